// SPDX-License-Identifier: MIT
#include "fake_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "tavi_common.h"
#include "transport_record.h"

namespace tavi_test {

// Sends one GET straight to the offline backend and gathers what comes back in a Reply. The
// request's user pointer carries a Sink, through which on_header and on_body append, while
// run_request fills in the code and error text. Header lookup is case-sensitive and returns the
// first match.
const std::string* Reply::header(const char* name) const {
    for (const auto& h : headers)
        if (h.first == name) return &h.second;
    return nullptr;
}

namespace {

struct Sink {
    Reply* r;
    int stop;
};

int on_header(void* user, const char* name, const char* value) {
    auto* s = static_cast<Sink*>(user);
    s->r->headers.emplace_back(name, value);
    return s->stop;
}

int on_body(void* user, const unsigned char* data, size_t n) {
    auto* s = static_cast<Sink*>(user);
    s->r->body.append(reinterpret_cast<const char*>(data), n);
    // Counts deliveries apart from bytes, so a body split over several calls can be told from one
    // sent whole.
    ++s->r->body_calls;
    return s->stop;
}

}  // namespace

Reply send(const char* url, std::vector<const char*> lines, int stop) {
    const tarnix_http* h = tavi_fake_backend(nullptr);
    Reply r;
    Sink sink{&r, stop};
    tarnix_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = url;
    // data() of an empty vector need not be null, so no headers is pinned to null with count 0.
    rq.headers = lines.empty() ? nullptr : lines.data();
    rq.header_count = lines.size();
    rq.on_header = on_header;
    rq.on_body = on_body;
    rq.user = &sink;
    r.rc = run_request(h, rq, &r.code, &r.has_err, &r.err);
    return r;
}

long long hash_of(const std::string& text) { return tavi_stable_hash(text.data(), text.size()); }

}  // namespace tavi_test
