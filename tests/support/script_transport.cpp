// SPDX-License-Identifier: MIT
#include "script_transport.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace tavi_test {

namespace {
// The C record holds plain function pointers, so the object travels as ctx, which the constructor
// sets to this.
int st_request(void* ctx, const tarnix_http_request* rq, long* code, char** out_err) {
    return static_cast<ScriptTransport*>(ctx)->request(rq, code, out_err);
}
// Counts each call, so a test can compare errors_freed() with errors_handed_out() to see that each
// message came back.
void st_free(void* ctx, void* p) {
    static_cast<ScriptTransport*>(ctx)->freed();
    std::free(p);
}
// These only fill the function slots of the tarnix_io; requests are meant to go through the record
// in its context. A call that lands here fails with -1 and leaves the outputs untouched.
int io_unused_get(void*, const char*, char**, long*, char**) { return -1; }
int io_unused_post(void*, const char*, const char*, const char*, char**, long*, char**) {
    return -1;
}
void io_unused_free(void*, void* p) { std::free(p); }
}  // namespace

ScriptTransport& ScriptTransport::get() {
    // Built on first use and kept until the program exits, so pointers to its record_ stay valid
    // from test to test.
    static ScriptTransport t;
    return t;
}

ScriptTransport::ScriptTransport() {
    record_.struct_size = sizeof(tarnix_http);
    record_.abi = 1;
    record_.ctx = this;
    record_.request = st_request;
    record_.free_buf = st_free;
}

// Leaves record_ alone, so a transport already installed keeps working. next_ is an index into
// queue_ and has to go back to 0 with it.
void ScriptTransport::reset() {
    queue_.clear();
    next_ = 0;
    requests_.clear();
    errors_freed_ = 0;
    errors_handed_out_ = 0;
}

void ScriptTransport::push(Answer a) { queue_.push_back(std::move(a)); }

const tarnix_io* ScriptTransport::io() {
    ctx_.magic = TARNIX_IO_HTTP_MAGIC;
    ctx_.struct_size = sizeof(tarnix_io_http_ctx);
    ctx_.http = &record_;
    ctx_.user = nullptr;
    io_.ctx = &ctx_;
    io_.http_get = io_unused_get;
    io_.http_post = io_unused_post;
    io_.free_buf = io_unused_free;
    return &io_;
}

// Returns -1 only for an answer marked as a failure. A callback that returns nonzero stops the
// delivery, yet the result is still 0 and *code already holds the status.
int ScriptTransport::request(const tarnix_http_request* rq, long* code, char** out_err) {
    *code = 0;
    *out_err = nullptr;
    // The texts are copied because rq's pointers belong to the caller and need not outlive the
    // call. A null method or URL is recorded as an empty string.
    Request r;
    r.struct_size = rq->struct_size;
    r.method = rq->method ? rq->method : "";
    r.url = rq->url ? rq->url : "";
    for (size_t i = 0; i < rq->header_count; ++i)
        if (rq->headers && rq->headers[i]) r.headers.emplace_back(rq->headers[i]);
    r.timeout_ms = rq->timeout_ms;
    r.connect_timeout_ms = rq->connect_timeout_ms;
    r.flags = rq->flags;
    r.stall_ms = rq->stall_ms;
    // Recorded before an answer is picked, so failed requests count too.
    requests_.push_back(std::move(r));

    Answer fallback;
    fallback.status = 599;
    // Both branches are lvalues, so a refers to the queued answer or to fallback without a copy.
    // Used answers stay in queue_ until reset(); only next_ moves on.
    const Answer& a = next_ < queue_.size() ? queue_[next_++] : fallback;
    auto hand_out = [&](const std::string& msg) {
        *out_err = static_cast<char*>(std::malloc(msg.size() + 1));
        // The extra byte carries the terminating NUL. The buffer comes from malloc because st_free
        // releases it with free.
        std::memcpy(*out_err, msg.c_str(), msg.size() + 1);
        ++errors_handed_out_;
    };
    if (a.fail) {
        if (a.error) hand_out(*a.error);
        return -1;
    }
    // Lets a test check that a caller also frees a text that arrives with result 0.
    if (a.error_on_success) hand_out("spurious text");
    *code = a.status;
    if (rq->on_header) {
        std::string st = std::to_string(a.status);
        // The status goes first, as a pseudo-header named ":status", before the answer's own
        // headers.
        if (rq->on_header(rq->user, ":status", st.c_str())) return 0;
        for (auto& h : a.headers)
            if (rq->on_header(rq->user, h.first.c_str(), h.second.c_str())) return 0;
    }
    if (rq->on_body && !a.body.empty()) {
        // A 10-byte body with chunk 4 arrives as 4, 4 and 2 bytes; with chunk 0 the step is 10 and
        // there is one call. An empty body makes no call, so the step is never 0.
        size_t step = a.chunk ? a.chunk : a.body.size();
        for (size_t off = 0; off < a.body.size(); off += step) {
            size_t n = std::min(step, a.body.size() - off);
            if (rq->on_body(rq->user, reinterpret_cast<const unsigned char*>(a.body.data()) + off,
                            n))
                return 0;
        }
    }
    return 0;
}

Answer answer(long status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

Answer failure(std::optional<std::string> msg) {
    // The status keeps its default of 200 but is not used: request() returns before it reads it.
    Answer a;
    a.fail = true;
    a.error = std::move(msg);
    return a;
}

std::string zlib_compress(const std::string& text, int level) {
    // compressBound gives the worst-case size. compress2 then overwrites cap with the real length,
    // which the resize below trims to.
    uLongf cap = compressBound(text.size());
    std::string out(cap, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap,
                  reinterpret_cast<const Bytef*>(text.data()), text.size(), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(cap);
    return out;
}

}  // namespace tavi_test
