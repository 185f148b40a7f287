// SPDX-License-Identifier: MIT
// The simple get/post io record built on top of a full transport, so that a
// host speaking io can hand a transport across a module boundary.
#include <cstdlib>
#include <cstring>

#include "tarnix-http-exports.h"
#include "tarnix-http-util.h"
#include "tarnix-http.h"
#include "tarnix-io.h"
#include "tarnix_alloc.h"

namespace {

int io_get(void* ctx, const char* url, char** out_body, long* http_code, char** out_err);
int io_post(void* ctx, const char* url, const char* body, const char* content_type, char** out_body,
            long* http_code, char** out_err);
void io_free_buf(void* ctx, void* p);

// One io per copy of the adapter; unguarded, so it is built before sharing.
tarnix_io_http_ctx s_ctx;
tarnix_io s_io;
int s_io_built;

const tarnix_io kIoTemplate = {&s_ctx, io_get, io_post, io_free_buf};

struct strsink {
    tarnix_buf b;
    // Set once an append failed: a later chunk must not be glued on behind
    // the gap, and the caller must not mistake the short body for the whole.
    int oom;
};

int sink_body(void* user, const unsigned char* data, size_t n) {
    auto* s = static_cast<strsink*>(user);
    if (s->oom) return 1;
    if (n == 0) return 0;
    if (tarnix_buf_add(&s->b, data, n)) {
        s->oom = 1;
        return 1;
    }
    return 0;
}

void set_err(char** out_err, const char* msg) {
    if (out_err) *out_err = tarnix_strdup(msg);
}

int io_do(const char* method, const char* url, const char* body, const char* content_type,
          const tarnix_http* h, char** out_body, long* http_code, char** out_err) {
    if (!out_body || !http_code || !out_err) return -1;
    if (!h) {
        set_err(out_err, "io_over_http: no transport installed");
        return -1;
    }
    tarnix_http_request rq;
    std::memset(&rq, 0, sizeof rq);
    rq.struct_size = sizeof rq;
    rq.method = method;
    rq.url = url;

    char ct_line[256];
    const char* lines[1] = {ct_line};
    if (body) {
        const char* ct = content_type ? content_type : "application/x-www-form-urlencoded";
        if (tarnix_header_line("Content-Type", ct, ct_line, sizeof ct_line)) {
            set_err(out_err, "bad content type");
            return -1;
        }
        rq.headers = lines;
        rq.header_count = 1;
        rq.body = reinterpret_cast<const unsigned char*>(body);
        rq.body_len = std::strlen(body);
    }

    *out_body = nullptr;
    strsink sink{};
    rq.on_body = sink_body;
    rq.user = &sink;

    int rc = h->request(h->ctx, &rq, http_code, out_err);
    if (rc != 0) {
        tarnix_buf_free(&sink.b);
        return rc;
    }
    if (*out_err) {
        // A success carries no message; one handed out anyway belongs to the
        // transport's allocator.
        if (h->free_buf) {
            h->free_buf(h->ctx, *out_err);
            *out_err = nullptr;
        }
    }
    if (sink.oom || tarnix_buf_addc(&sink.b, 0)) {
        tarnix_buf_free(&sink.b);
        if (!*out_err) set_err(out_err, "oom");
        return -1;
    }
    *out_body = reinterpret_cast<char*>(sink.b.p);
    return 0;
}

int io_get(void* ctx, const char* url, char** out_body, long* http_code, char** out_err) {
    return io_do("GET", url, nullptr, nullptr, tarnix_http_from_ctx(ctx), out_body, http_code,
                 out_err);
}

int io_post(void* ctx, const char* url, const char* body, const char* content_type, char** out_body,
            long* http_code, char** out_err) {
    return io_do("POST", url, body ? body : "", content_type, tarnix_http_from_ctx(ctx), out_body,
                 http_code, out_err);
}

void io_free_buf(void*, void* p) { free(p); }

}  // namespace

extern "C" const tarnix_io* tarnix_io_over_http(const tarnix_http* http, void* user) {
    if (!http) return nullptr;
    if (!s_io_built) {
        s_ctx.magic = TARNIX_IO_HTTP_MAGIC;
        s_ctx.struct_size = sizeof(tarnix_io_http_ctx);
        s_io = kIoTemplate;
        s_io_built = 1;
    }
    s_ctx.http = http;
    s_ctx.user = user;
    return &s_io;
}
