// SPDX-License-Identifier: MIT
// A ranged GET through any transport into a collector.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tarnix-http-util.h"
#include "tarnix-http.h"

namespace {

// The request size this copy knows; the transport may know a larger one.
constexpr uint32_t kRequestSize = sizeof(tarnix_http_request);

}  // namespace

extern "C" {

int tarnix_http_range(const tarnix_http* h, const char* url, int64_t start, int64_t end,
                      tarnix_collect* c, long* status, char** out_err) {
    if (!status || !out_err) return -1;
    if (!h || !h->request || !url || !c || start < 0 || end < start) {
        *out_err = tarnix_strdup("bad range args");
        return -1;
    }
    char line[128];
    std::snprintf(line, sizeof line, "Range: bytes=%lld-%lld", static_cast<long long>(start),
                  static_cast<long long>(end));
    const char* lines[1] = {line};
    tarnix_http_request rq;
    std::memset(&rq, 0, sizeof rq);
    rq.struct_size = kRequestSize;
    rq.method = "GET";
    rq.url = url;
    rq.headers = lines;
    rq.header_count = 1;
    rq.on_header = tarnix_collect_header;
    rq.on_body = tarnix_collect_body;
    rq.user = c;
    int rc = h->request(h->ctx, &rq, status, out_err);
    if (rc == 0 && *status == 200 && start > 0) {
        // The server ignored the range and sent the whole entity.
        size_t skip = static_cast<size_t>(start);
        if (c->body.n > skip) {
            std::memmove(c->body.p, c->body.p + skip, c->body.n - skip);
            c->body.n -= skip;
            c->body.p[c->body.n] = 0;
        }
    }
    return rc;
}

}  // extern "C"
