// SPDX-License-Identifier: MIT
// Shared pieces of the fuzz harnesses: a transport that answers with the fuzz
// bytes, full reads of borrowed strings, and index sweeps that include the
// out-of-range values a careless host would pass.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "accessor_table.h"
#include "tarnix-http-exports.h"
#include "tarnix-http.h"
#include "tavi.h"

namespace tavi_fuzz {

// Every byte of a handed-out string is read, so a string that points into
// released or foreign memory is caught by the address sanitizer.
inline volatile unsigned g_sink;
inline void touch(const char* s) {
    if (!s) return;
    unsigned acc = 0;
    for (const char* p = s; *p; ++p) acc += static_cast<unsigned char>(*p);
    g_sink = g_sink + acc;
}

[[noreturn]] inline void fault(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// Out of range must give the documented default: never a string.
inline void must_be_null(const char* s, const char* what) {
    if (s) fault(what);
}

// Every accessor of r at every valid index and the edges around it: every
// string read whole, out of range the documented default, and every value
// within its documented range.
inline void sweep_all(tavi_test::Resource r) {
    tavi_test::read_all(r, [](const tavi_test::AccessorRead& a) {
        touch(a.str);
        if (!a.value_ok || (!a.in_range && a.value != a.dflt)) {
            std::fprintf(stderr, "%s = %s\n", a.where.c_str(), a.value.c_str());
            fault(a.value_ok ? "out of range without the default" : "value outside its range");
        }
    });
}

// The answer the transport gives next: status, optional extra header, body
// delivered in chunks of `chunk` bytes (0 = one call).
struct Reply {
    long status = 200;
    const char* header_name = nullptr;
    const char* header_value = nullptr;
    const unsigned char* body = nullptr;
    size_t len = 0;
    size_t chunk = 0;
};

inline Reply g_reply;

inline int answer(void*, const tarnix_http_request* rq, long* code, char** out_err) {
    if (out_err) *out_err = nullptr;
    *code = g_reply.status;
    char st[32];
    std::snprintf(st, sizeof st, "%ld", g_reply.status);
    if (rq->on_header) {
        if (rq->on_header(rq->user, ":status", st)) return 0;
        if (g_reply.header_name &&
            rq->on_header(rq->user, g_reply.header_name, g_reply.header_value))
            return 0;
    }
    if (!rq->on_body) return 0;
    size_t off = 0;
    do {
        size_t n = g_reply.len - off;
        if (g_reply.chunk && n > g_reply.chunk) n = g_reply.chunk;
        if (rq->on_body(rq->user, g_reply.body ? g_reply.body + off : nullptr, n)) break;
        off += n;
    } while (off < g_reply.len);
    return 0;
}

// Installs the answering transport the way a host does, through an io.
inline void install_transport() {
    static tarnix_http rec = {sizeof(tarnix_http), TARNIX_HTTP_ABI, nullptr, answer, nullptr};
    if (tavi_set_io(tarnix_io_over_http(&rec, nullptr)) != 0) fault("tavi_set_io refused");
}

}  // namespace tavi_fuzz
