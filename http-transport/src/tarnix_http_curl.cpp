// SPDX-License-Identifier: MIT
// libcurl transport: one easy handle per request, headers of the final
// response held back until the first body bytes so the caller sees them all
// before any body. tarnix_curl_perform is the request path of both curl
// transports: the configurable one (tarnix_http_curl_config.cpp) only adds
// its options through the hooks.
#include <curl/curl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "tarnix-http-exports.h"
#include "tarnix-http-util.h"
#include "tarnix-http.h"
#include "tarnix_alloc.h"
#include "tarnix_curl_perform.h"
#include "tarnix_curl_setopt.h"
#include "tarnix_curl_wire.h"
#include "tarnix_http_internal.h"

namespace {

pthread_mutex_t s_init_lock = PTHREAD_MUTEX_INITIALIZER;
int s_inited = 0;

struct xfer {
    const tarnix_http_request* rq;
    tarnix_buf hdr;
    long status;
    int delivered;
    int stopped;
    const tarnix_request_line_check* line;
};

struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct BufFree {
    void operator()(tarnix_buf* b) const { tarnix_buf_free(b); }
};

bool has_crlf(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int flush_headers(xfer* x) {
    const tarnix_http_request* rq = x->rq;
    char code[16];
    snprintf(code, sizeof code, "%ld", x->status);
    if (rq->on_header(rq->user, ":status", code) != 0) {
        x->stopped = 1;
        return 1;
    }
    const char* p = reinterpret_cast<const char*>(x->hdr.p);
    const char* end = p + x->hdr.n;
    while (p && p < end) {
        const char* name = p;
        const char* value = name + strlen(name) + 1;
        p = value + strlen(value) + 1;
        if (rq->on_header(rq->user, name, value) != 0) {
            x->stopped = 1;
            return 1;
        }
    }
    return 0;
}

size_t on_hdr(char* data, size_t size, size_t count, void* user) {
    xfer* x = static_cast<xfer*>(user);
    size_t n = size * count;
    if (n > 4 && memcmp(data, "HTTP/", 5) == 0) {
        // A new response begins (after 100 Continue, say): forget the last one's headers.
        x->hdr.n = 0;
        // The request that went out was not the one asked for: read no answer to it.
        if (x->line && x->line->mismatch()) return 0;
        const char* sp = static_cast<const char*>(memchr(data, ' ', n));
        long st = 0;
        if (sp) {
            for (const char* q = sp + 1; q < data + n && *q >= '0' && *q <= '9'; ++q) {
                if (st < 100000) st = st * 10 + (*q - '0');
            }
        }
        x->status = st;
        return n;
    }
    const char* colon = static_cast<const char*>(memchr(data, ':', n));
    if (!colon) return n;
    const char* v = colon + 1;
    const char* end = data + n;
    while (v < end && (*v == ' ' || *v == '\t')) ++v;
    while (end > v && is_space(static_cast<unsigned char>(end[-1]))) --end;
    if (tarnix_hdrs_add(&x->hdr, data, static_cast<size_t>(colon - data), v,
                        static_cast<size_t>(end - v)) != 0) {
        return 0;
    }
    return n;
}

size_t on_data(char* data, size_t size, size_t count, void* user) {
    xfer* x = static_cast<xfer*>(user);
    const tarnix_http_request* rq = x->rq;
    size_t n = size * count;
    if (!x->delivered) {
        x->delivered = 1;
        if (rq->on_header && flush_headers(x) != 0) return 0;
    } else if (x->stopped) {
        return 0;
    }
    if (!rq->on_body) return n;
    if (rq->on_body(rq->user, reinterpret_cast<const unsigned char*>(data), n) != 0) {
        x->stopped = 1;
        return 0;
    }
    return n;
}

int fail(char** out_err, const char* msg) {
    *out_err = tarnix_strdup(msg);
    return -1;
}

}  // namespace

int tarnix_curl_perform(const tarnix_http_request* rq, const tarnix_curl_hooks* hooks,
                        long* http_code, char** out_err) {
    *http_code = 0;
    *out_err = nullptr;
    if (!rq || rq->struct_size < sizeof(tarnix_http_request) || !rq->method || !rq->url) {
        return fail(out_err, "bad request");
    }
    // A count without a table is a caller slip; send no extra lines rather
    // than read through a null table.
    const size_t n_headers = rq->headers ? rq->header_count : 0;
    // A CR or LF inside a line would reach the wire as extra header lines.
    for (size_t i = 0; i < n_headers; ++i) {
        const char* line = rq->headers[i];
        if (line && has_crlf(line)) return fail(out_err, "bad header line");
    }

    pthread_mutex_lock(&s_init_lock);
    if (!s_inited) {
        tarnix_curl_global_init();
        s_inited = 1;
    }
    pthread_mutex_unlock(&s_init_lock);

    // Outlives the handle, whose debug callback points at it.
    tarnix_request_line_check line;
    std::unique_ptr<CURL, EasyFree> h(curl_easy_init());
    if (!h) return fail(out_err, "curl_easy_init failed");

    xfer x{};
    x.rq = rq;
    std::unique_ptr<tarnix_buf, BufFree> hdr_guard(&x.hdr);

    // curl_slist_append keeps the list intact when it fails, so the guard
    // frees whatever was built so far.
    std::unique_ptr<curl_slist, SlistFree> list;
    auto append = [&list](const char* line) {
        curl_slist* l = curl_slist_append(list.get(), line);
        if (!l) return false;
        (void)list.release();
        list.reset(l);
        return true;
    };
    bool ok = true;
    for (size_t i = 0; ok && i < n_headers; ++i) {
        const char* line = rq->headers[i];
        if (!line) continue;
        // libcurl writes these itself; "Host : x" is not one of them.
        if (tarnix_line_named(line, "host") || tarnix_line_named(line, "content-length") ||
            tarnix_line_named(line, "accept-encoding") ||
            (rq->username && tarnix_line_named(line, "authorization"))) {
            continue;
        }
        ok = append(line);
    }
    ok = ok && append("Expect:");
    ok = ok && append((rq->flags & TARNIX_HTTP_ACCEPT_COMPRESSED) ? "Accept-Encoding: gzip, deflate"
                                                                  : "Accept-Encoding: identity");
    if (!ok) return fail(out_err, "out of memory");

    char errbuf[CURL_ERROR_SIZE];
    memset(errbuf, 0, sizeof errbuf);

    CURL* e = h.get();
    tarnix_curl_setopt set(e);
    set(CURLOPT_URL, rq->url)(CURLOPT_HTTPHEADER, list.get());
    set(CURLOPT_HEADERFUNCTION, on_hdr)(CURLOPT_HEADERDATA, &x);
    set(CURLOPT_WRITEFUNCTION, on_data)(CURLOPT_WRITEDATA, &x);
    set(CURLOPT_ERRORBUFFER, errbuf)(CURLOPT_NOSIGNAL, 1L)(CURLOPT_FOLLOWLOCATION, 0L);
    // libcurl would otherwise take a proxy from http_proxy and friends; the
    // library reads no environment.
    set(CURLOPT_PROXY, "");
    // Each request has its own handle, so a cached TLS session is never
    // reused; and under allocation failure libcurl 7.88 with OpenSSL 3.0
    // frees an entry of that cache twice.
    set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
    set(CURLOPT_CONNECTTIMEOUT_MS, tarnix_curl_connect_ms(rq));
    if (!(rq->flags & TARNIX_HTTP_NO_STALL)) {
        set(CURLOPT_LOW_SPEED_LIMIT, 1L)(CURLOPT_LOW_SPEED_TIME, tarnix_curl_stall_seconds(rq));
    }
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    if (rq->timeout_ms > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(rq->timeout_ms));
    if (rq->username) {
        set(CURLOPT_USERNAME, rq->username)(CURLOPT_PASSWORD, rq->password ? rq->password : "");
        set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
    }
    if (strcmp(rq->method, "GET") == 0) {
        set(CURLOPT_HTTPGET, 1L);
    } else if (strcmp(rq->method, "HEAD") == 0) {
        set(CURLOPT_NOBODY, 1L);
    } else {
        set(CURLOPT_CUSTOMREQUEST, rq->method);
    }
    if (rq->body) {
        set(CURLOPT_POSTFIELDS, rq->body);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(rq->body_len));
    }

    const bool may_proxy = hooks && hooks->may_proxy;
    if (line.watch(set, rq->method, rq->body != nullptr, rq->url, may_proxy) != 0) {
        return fail(out_err, "out of memory");
    }
    x.line = &line;
    tarnix_curl_test_trust(set);
    // After the test trust, so that a configured CA wins over it.
    if (hooks && hooks->setup) hooks->setup(hooks->ctx, set, rq);
    char why_buf[64];
    if (!set.ok()) return fail(out_err, set.error(why_buf, sizeof why_buf));

    const char* why = nullptr;
    CURLcode rc =
        hooks && hooks->perform ? hooks->perform(hooks->ctx, e, &why) : curl_easy_perform(e);
    // An answer to a request other than the one asked for is no answer.
    const bool done = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && x.stopped);
    if (line.mismatch() || (done && !line.ok())) {
        return fail(out_err, TARNIX_REQUEST_LINE_ERROR);
    }
    if (done) {
        long code = 0;
        if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
            return fail(out_err,
                        tarnix_curl_setopt::name_error(why_buf, sizeof why_buf, "response_code"));
        }
        if (x.status == 0) x.status = code;
        if (!x.delivered) {
            x.delivered = 1;
            if (rq->on_header) (void)flush_headers(&x);
        }
        *http_code = x.status;
        return 0;
    }
    if (!why && hooks && hooks->failure) why = hooks->failure(hooks->ctx, rc);
    if (why) return fail(out_err, why);
    return fail(out_err, errbuf[0] ? errbuf : curl_easy_strerror(rc));
}

namespace {

int curl_request(void*, const tarnix_http_request* rq, long* http_code, char** out_err) {
    return tarnix_curl_perform(rq, nullptr, http_code, out_err);
}

void curl_free_buf(void*, void* p) { free(p); }

const tarnix_http kCurlHttp = {sizeof(tarnix_http), TARNIX_HTTP_ABI, nullptr, curl_request,
                               curl_free_buf};

}  // namespace

extern "C" const tarnix_http* tarnix_http_curl(void) { return &kCurlHttp; }
