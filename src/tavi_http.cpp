// SPDX-License-Identifier: MIT
// The one catalogue GET every resource goes through, the GET-and-parse the
// JSON resources share, and the percent-encoding of query values.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tavi_internal.h"

namespace {

constexpr size_t kBodyBound = 33554432;  // 32 MiB
constexpr unsigned kBodyBoundMb = 32;
constexpr size_t kHeaderSlots = 16;  // 15 lines and the terminating null

// The response as it arrives: the collector takes the status and headers,
// the body goes into a block (tavi_block.h) of its own, grown by doubling,
// so that a large body is mapped and unmapped whole instead of raising the
// allocator's mapping threshold when freed. The collector's bound rules hold
// for it as for the collector's own body.
struct Response {
    tarnix_collect c;  // first: the header callback hands it on as the collector
    unsigned char* body = nullptr;
    size_t n = 0;
};

// Room for n more bytes and a NUL; false when out of memory.
bool reserve(Response* r, size_t more) {
    size_t need = r->n + more + 1;
    size_t cap = tavi_block_size(r->body);
    if (need <= cap) return true;
    if (cap == 0) cap = 16384;
    while (cap < need) cap *= 2;
    void* p = tavi_block_resize(r->body, cap);
    if (!p) return false;
    r->body = static_cast<unsigned char*>(p);
    return true;
}

bool append(Response* r, const unsigned char* data, size_t n) {
    if (!reserve(r, n)) return false;
    std::memcpy(r->body + r->n, data, n);
    r->n += n;
    r->body[r->n] = 0;
    return true;
}

// The transfer stops both at the bound (truncated set) and when an append
// fails (truncated left 0); the transport then reports success. These
// callbacks note every stop in `stopped` so a body or header block cut short
// by a lack of memory is never handed out as a whole response.
int on_header(void* user, const char* name, const char* value) {
    int rc = tarnix_collect_header(user, name, value);
    if (rc) static_cast<tarnix_collect*>(user)->stopped = 1;
    return rc;
}

int on_body(void* user, const unsigned char* data, size_t n) {
    auto* r = static_cast<Response*>(user);
    tarnix_collect& c = r->c;
    if (n && !data) return c.stopped = 1;
    if (n > c.max - r->n) {
        (void)append(r, data, c.max - r->n);
        c.truncated = 1;
        return c.stopped = 1;
    }
    if (n && !append(r, data, n)) return c.stopped = 1;
    return 0;
}

}  // namespace

tavi_result tavi_http_get(const char* url, const char* const* extra_headers,
                          unsigned char** out_body, size_t* out_len, tarnix_buf* out_hdrs,
                          long* out_code, char* errbuf, size_t errcap) {
    *out_body = nullptr;
    *out_len = 0;
    Response resp;
    tarnix_collect& c = resp.c;
    tarnix_collect_init(&c, kBodyBound);

    tarnix_http_request rq{};
    rq.struct_size = static_cast<uint32_t>(sizeof rq);
    rq.method = "GET";
    rq.url = url;
    rq.timeout_ms = 120000;
    rq.connect_timeout_ms = 15000;
    rq.flags = 0;
    rq.stall_ms = 0;
    rq.on_header = on_header;
    rq.on_body = on_body;
    rq.user = &resp;

    const char* table[kHeaderSlots] = {};
    if (extra_headers) {
        size_t n = 0;
        while (n < kHeaderSlots - 1 && extra_headers[n]) {
            table[n] = extra_headers[n];
            ++n;
        }
        table[n] = nullptr;
        rq.headers = table;
        rq.header_count = n;
    }

    const tarnix_http* h = g_tavi.http;
    char* terr = nullptr;
    int rc = h->request(h->ctx, &rq, out_code, &terr);
    // Whatever the status, and even when the body is refused: the server's
    // wish is told with the response, not with its success.
    tavi_retry_after_note(rc == 0 ? &c.hdrs : nullptr);

    if (c.truncated || rc != 0 || c.stopped) {
        if (c.truncated)
            tavi_put_err(errbuf, errcap, "body exceeds %u MB bound", kBodyBoundMb);
        else if (rc != 0 && terr)
            tavi_put_err(errbuf, errcap, "transport: %s", terr);
        else if (rc != 0)
            tavi_put_err(errbuf, errcap, "transport failure");
        else
            tavi_put_err(errbuf, errcap, "oom: response");
        if (terr && h->free_buf) h->free_buf(h->ctx, terr);
        tarnix_collect_free(&c);
        tavi_block_free(resp.body);
        g_tavi.http_code = *out_code;
        // Out of memory is told apart so the caller can report it as such.
        return (c.truncated || rc != 0) ? TAVI_R_FAILED : TAVI_R_OOM;
    }

    if (terr && h->free_buf) h->free_buf(h->ctx, terr);
    g_tavi.http_code = *out_code;
    if (resp.n) {
        *out_body = resp.body;
        *out_len = resp.n;
        resp.body = nullptr;
    }
    tavi_block_free(resp.body);
    if (out_hdrs) {
        *out_hdrs = c.hdrs;
        c.hdrs = tarnix_buf{};
    }
    tarnix_collect_free(&c);
    return TAVI_R_OK;
}

int tavi_http_get_json(const char* url, const char* not_found_text, const char* invalid_text,
                       tavi_doc_ptr* out_doc, tavi_val* out_root) {
    out_doc->reset();
    *out_root = std::nullopt;
    unsigned char* raw = nullptr;
    size_t len = 0;
    long code = 0;
    char gerr[256] = "";
    tavi_result grc = tavi_http_get(url, nullptr, &raw, &len, nullptr, &code, gerr, sizeof gerr);
    std::unique_ptr<unsigned char, tavi_block_deleter> body(raw);
    if (grc != TAVI_R_OK) return tavi_fail_get(grc, gerr);
    if (code == 404) return tavi_fail(TAVI_ERR_NOT_FOUND, "%s", not_found_text);
    if (code < 200 || code > 299) return tavi_fail(TAVI_ERR_HTTP, "HTTP %ld", code);
    if (!body || len == 0) return tavi_fail(TAVI_ERR_EMPTY, "empty body");

    tavi_doc* doc = nullptr;
    tavi_result prc =
        tavi_json_parse(reinterpret_cast<const char*>(body.get()), len, false, &doc, out_root);
    if (prc != TAVI_R_OK) return tavi_fail_parse(prc, "oom", invalid_text);
    out_doc->reset(doc);
    return TAVI_OK;
}

int tavi_fail_get(tavi_result r, const char* text) {
    if (r == TAVI_R_OOM) return tavi_fail(TAVI_ERR_OOM, "%s", text);
    return tavi_fail(TAVI_ERR_TRANSPORT, "transport: %s", text);
}

int tavi_fail_parse(tavi_result r, const char* oom_text, const char* invalid_text) {
    if (r == TAVI_R_OOM) return tavi_fail(TAVI_ERR_OOM, "%s", oom_text);
    return tavi_fail(TAVI_ERR_PARSE, "%s", invalid_text);
}

char* tavi_url_encode(const char* s) {
    if (!s) return tavi_strndup("", 0);
    size_t len = std::strlen(s);
    if (len > (SIZE_MAX - 1) / 3) return nullptr;
    char* out = static_cast<char*>(tarnix_malloc(3 * len + 1));
    if (!out) return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    char* w = out;
    for (size_t i = 0; i < len; ++i) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        bool plain = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                     b == '-' || b == '.' || b == '_' || b == '~';
        if (plain) {
            *w++ = static_cast<char>(b);
        } else {
            *w++ = '%';
            *w++ = hex[b >> 4];
            *w++ = hex[b & 0xF];
        }
    }
    *w = '\0';
    return out;
}
