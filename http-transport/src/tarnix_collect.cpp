// SPDX-License-Identifier: MIT
// The response collector: status, header block and a bounded body from a
// transport's callbacks.
#include <climits>
#include <cstring>

#include "tarnix-http-util.h"
#include "tarnix_http_internal.h"

extern "C" {

// Gathers one response as the transport's callbacks deliver it: the status goes into a number, the
// other headers into a NUL-separated block and the body into a bounded buffer. A nonzero return
// asks the transport to stop.
void tarnix_collect_init(tarnix_collect* c, size_t max) {
    if (!c) return;
    std::memset(c, 0, sizeof *c);
    c->max = max;
}

int tarnix_collect_body(void* user, const unsigned char* data, size_t n) {
    auto* c = static_cast<tarnix_collect*>(user);
    if (!c) return 1;
    if (n && !data) return 1;
    // Subtracting instead of adding avoids overflow. With max 10 and 8 bytes held, a piece of 5
    // stores 2, sets truncated and stops; a piece of 2 fits exactly and goes on.
    if (c->max && (c->body.n > c->max || n > c->max - c->body.n)) {
        if (c->body.n < c->max) (void)tarnix_buf_add(&c->body, data, c->max - c->body.n);
        c->truncated = 1;
        return 1;
    }
    // An empty piece allocates nothing, so body.p stays null until real bytes arrive.
    if (n == 0) return 0;
    return tarnix_buf_add(&c->body, data, n) ? 1 : 0;
}

int tarnix_collect_header(void* user, const char* name, const char* value) {
    auto* c = static_cast<tarnix_collect*>(user);
    if (!c || !name) return 1;
    if (std::strcmp(name, ":status") == 0) {
        long code = 0;
        for (const char* p = value; p && *p >= '0' && *p <= '9'; ++p) {
            int d = *p - '0';
            // Tested before multiplying, since signed overflow is undefined; a too long number
            // sticks at LONG_MAX.
            if (code > (LONG_MAX - d) / 10) {
                code = LONG_MAX;
                break;
            }
            code = code * 10 + d;
        }
        c->code = code;
        return 0;
    }
    if (!value) value = "";
    return tarnix_hdrs_add(&c->hdrs, name, std::strlen(name), value, std::strlen(value)) ? 1 : 0;
}

void tarnix_collect_free(tarnix_collect* c) {
    if (!c) return;
    tarnix_buf_free(&c->body);
    tarnix_buf_free(&c->hdrs);
}

}  // extern "C"
