// SPDX-License-Identifier: MIT
// Buffers, the response collector, header utilities and context recovery:
// the toolkit every transport and every consumer of one shares.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarnix-http-exports.h"
#include "tarnix-http-util.h"
#include "tarnix-http.h"
#include "tarnix-io.h"
#include "tarnix_alloc.h"
#include "tarnix_http_internal.h"

// These records cross module boundaries: a separately built host lays them
// out the same way, so any drift here breaks it silently.
static_assert(sizeof(tarnix_http_request) == 128);
// With the size word at offset 0, code that receives a record can learn how long it is before
// touching a field that an older build may lack.
static_assert(offsetof(tarnix_http_request, struct_size) == 0);
static_assert(offsetof(tarnix_http_request, method) == 8);
static_assert(offsetof(tarnix_http_request, url) == 16);
static_assert(offsetof(tarnix_http_request, headers) == 24);
static_assert(offsetof(tarnix_http_request, header_count) == 32);
static_assert(offsetof(tarnix_http_request, body) == 40);
static_assert(offsetof(tarnix_http_request, body_len) == 48);
static_assert(offsetof(tarnix_http_request, username) == 56);
static_assert(offsetof(tarnix_http_request, password) == 64);
static_assert(offsetof(tarnix_http_request, timeout_ms) == 72);
static_assert(offsetof(tarnix_http_request, connect_timeout_ms) == 80);
static_assert(offsetof(tarnix_http_request, flags) == 88);
static_assert(offsetof(tarnix_http_request, stall_ms) == 96);
static_assert(offsetof(tarnix_http_request, on_header) == 104);
static_assert(offsetof(tarnix_http_request, on_body) == 112);
static_assert(offsetof(tarnix_http_request, user) == 120);

static_assert(sizeof(tarnix_http) == 32);
static_assert(offsetof(tarnix_http, struct_size) == 0);
static_assert(offsetof(tarnix_http, abi) == 4);
static_assert(offsetof(tarnix_http, ctx) == 8);
static_assert(offsetof(tarnix_http, request) == 16);
static_assert(offsetof(tarnix_http, free_buf) == 24);

// This record has no size or version word of its own, so a transport behind it is recognised only
// by the magic at the start of what ctx points to.
static_assert(sizeof(tarnix_io) == 32);
static_assert(offsetof(tarnix_io, ctx) == 0);
static_assert(offsetof(tarnix_io, http_get) == 8);
static_assert(offsetof(tarnix_io, http_post) == 16);
static_assert(offsetof(tarnix_io, free_buf) == 24);

static_assert(sizeof(tarnix_io_http_ctx) == 24);
static_assert(offsetof(tarnix_io_http_ctx, magic) == 0);
static_assert(offsetof(tarnix_io_http_ctx, struct_size) == 4);
static_assert(offsetof(tarnix_io_http_ctx, http) == 8);
static_assert(offsetof(tarnix_io_http_ctx, user) == 16);

// Under LLP64 long has 4 bytes, so the build stops here instead of producing records of another
// shape.
static_assert(sizeof(long) == 8 && sizeof(size_t) == 8 && sizeof(void*) == 8,
              "the transport records are laid out for LP64");

namespace {

// The sizes this copy knows; a record from another module may be larger.
constexpr uint32_t kRequestSize = sizeof(tarnix_http_request);
constexpr uint32_t kHttpSize = sizeof(tarnix_http);
constexpr uint32_t kCtxSize = sizeof(tarnix_io_http_ctx);

bool is_tchar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also matches the terminating NUL of its list, so without the test for 0 a NUL byte
    // would count as a token character.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Length of s when it is a non-empty run of token characters; 0 otherwise.
size_t token_len(const char* s) {
    // One bad character makes the whole result 0, so callers reject null, empty and malformed
    // names with a single test.
    if (!s) return 0;
    size_t len = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p, ++len)
        if (!is_tchar(*p)) return 0;
    return len;
}

// Works on ASCII alone and ignores the locale; bytes above 127 come back unchanged.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// strtoll as the parser's number reader; the end pointer is null when no
// digits were found. Out-of-range values are rejected rather than clamped,
// since a clamped position would silently describe a different range.
bool read_num(const char* s, long long* out, const char** end) {
    char* e = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // make a good number look out of range.
    errno = 0;
    long long v = std::strtoll(s, &e, 10);
    // With no digits strtoll sets e back to s. Neither output is written on failure, so callers
    // must not read them then.
    if (e == s) return false;
    if (errno == ERANGE) return false;
    *out = v;
    *end = e;
    return true;
}

}  // namespace

extern "C" {

const tarnix_http* tarnix_http_from_ctx(const void* ctx) {
    if (!ctx) return nullptr;
    // The context comes from another module: read the header words first and
    // the pointer only once struct_size vouches that it is there.
    const unsigned char* raw = static_cast<const unsigned char*>(ctx);
    uint32_t magic, size;
    // Copying the words out bytewise makes no assumption about the alignment of ctx. The magic
    // comes first because size means nothing until it matches.
    std::memcpy(&magic, raw + offsetof(tarnix_io_http_ctx, magic), sizeof magic);
    if (magic != TARNIX_IO_HTTP_MAGIC) return nullptr;
    std::memcpy(&size, raw + offsetof(tarnix_io_http_ctx, struct_size), sizeof size);
    if (size < kCtxSize) return nullptr;
    const tarnix_http* h;
    std::memcpy(&h, raw + offsetof(tarnix_io_http_ctx, http), sizeof h);
    if (!h) return nullptr;
    // The transport record gets the same treatment: its size is checked before abi and request are
    // read. A larger size passes, so a record with fields added at the end is still accepted.
    if (h->struct_size < kHttpSize) return nullptr;
    if (h->abi != TARNIX_HTTP_ABI) return nullptr;
    if (!h->request) return nullptr;
    return h;
}

const tarnix_http* tarnix_http_of(const tarnix_io* io) {
    if (!io || !io->ctx) return nullptr;
    return tarnix_http_from_ctx(io->ctx);
}

// A zeroed tarnix_buf is a valid empty one. After a successful add, p[n] is a NUL that n does not
// count, so the content can be read as a C string. The data must not point into the buffer itself,
// because growing may move it.
int tarnix_buf_add(tarnix_buf* b, const void* d, size_t n) {
    if (!b || (n && !d)) return -1;
    // Keeps the sum on the next line from wrapping to a small value, which would skip the growth
    // and let memcpy write out of bounds.
    if (n > SIZE_MAX - b->n - 1) return -1;
    size_t need = b->n + n + 1;
    if (need > b->cap) {
        // Capacity starts at 64 and doubles: with 60 bytes held, adding 10 needs 71, so it becomes
        // 128.
        size_t cap = b->cap ? b->cap : 64;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return -1;
            cap *= 2;
        }
        void* p = tarnix_realloc(b->p, cap);
        if (!p) return -1;
        b->p = static_cast<unsigned char*>(p);
        b->cap = cap;
    }
    // Adding zero bytes is allowed even with a null d, and still gives an empty buffer its storage
    // and terminator.
    if (n) std::memcpy(b->p + b->n, d, n);
    b->n += n;
    b->p[b->n] = 0;
    return 0;
}

int tarnix_buf_addc(tarnix_buf* b, unsigned char c) { return tarnix_buf_add(b, &c, 1); }

int tarnix_buf_adds(tarnix_buf* b, const char* s) {
    if (!s) return -1;
    return tarnix_buf_add(b, s, std::strlen(s));
}

void tarnix_buf_free(tarnix_buf* b) {
    if (!b) return;
    free(b->p);
    // Resetting the fields makes a second free harmless and lets the buffer be filled again.
    b->p = nullptr;
    b->n = 0;
    b->cap = 0;
}

// Copies exactly n bytes and does not stop at a NUL, so s must have n readable bytes. SIZE_MAX is
// refused because n + 1 would wrap to 0.
char* tarnix_strndup(const char* s, size_t n) {
    if (!s || n == SIZE_MAX) return nullptr;
    char* r = static_cast<char*>(tarnix_malloc(n + 1));
    if (!r) return nullptr;
    std::memcpy(r, s, n);
    r[n] = 0;
    return r;
}

char* tarnix_strdup(const char* s) {
    if (!s) return nullptr;
    return tarnix_strndup(s, std::strlen(s));
}

// A max of 0 means no limit. Buffers already held are overwritten, not released, so call this on a
// new collector or after tarnix_collect_free.
void tarnix_collect_init(tarnix_collect* c, size_t max) {
    if (!c) return;
    std::memset(c, 0, sizeof *c);
    c->max = max;
}

int tarnix_collect_body(void* user, const unsigned char* data, size_t n) {
    auto* c = static_cast<tarnix_collect*>(user);
    if (!c) return 1;
    if (n && !data) return 1;
    // The first comparison protects the subtraction from wrapping. With max 10 and 8 bytes held, a
    // chunk of 5 exceeds the remaining 2: two bytes are kept, truncated is set and 1 is returned.
    // A body of exactly 10 is not truncated.
    if (c->max && (c->body.n > c->max || n > c->max - c->body.n)) {
        if (c->body.n < c->max) (void)tarnix_buf_add(&c->body, data, c->max - c->body.n);
        c->truncated = 1;
        return 1;
    }
    if (n == 0) return 0;
    // Running out of memory also returns 1 but leaves truncated at 0, which tells it apart from
    // reaching the limit.
    return tarnix_buf_add(&c->body, data, n) ? 1 : 0;
}

int tarnix_collect_header(void* user, const char* name, const char* value) {
    auto* c = static_cast<tarnix_collect*>(user);
    if (!c || !name) return 1;
    // The status arrives as a pseudo-header and goes to code, not into the header block. A later
    // one replaces the earlier; a null value or one without leading digits gives 0.
    if (std::strcmp(name, ":status") == 0) {
        long code = 0;
        for (const char* p = value; p && *p >= '0' && *p <= '9'; ++p) {
            int d = *p - '0';
            // Tests before multiplying, since signed overflow is undefined. A number too large for
            // long ends up as LONG_MAX.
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

int tarnix_hdrs_add(tarnix_buf* b, const char* name, size_t nl, const char* value, size_t vl) {
    const size_t before = b->n;
    // The two NULs are added as data and counted in n, unlike the buffer's own terminator: name
    // "A" with value "b" adds 4 bytes.
    if (tarnix_buf_add(b, name, nl) || tarnix_buf_addc(b, 0) || tarnix_buf_add(b, value, vl) ||
        tarnix_buf_addc(b, 0)) {
        // Drop the half-written entry so the block stays well formed.
        if (b->p) {
            b->n = before;
            b->p[before] = 0;
        }
        return -1;
    }
    return 0;
}

const char* tarnix_line_named(const char* line, const char* name) {
    size_t k = 0;
    // If line is the shorter one, its NUL differs from the next name character, so the loop stops
    // before reading past the end.
    while (name[k] &&
           fold(static_cast<unsigned char>(line[k])) == fold(static_cast<unsigned char>(name[k])))
        ++k;
    if (name[k] || line[k] != ':') return nullptr;
    return line + k + 1;
}

int tarnix_method_ok(const char* m) {
    size_t len = token_len(m);
    return len && len <= 32 ? 1 : 0;
}

int tarnix_header_line(const char* name, const char* value, char* out, size_t n) {
    const size_t nl = token_len(name);
    // The shortest result, a one-letter name with an empty value, takes 4 bytes: letter, colon,
    // space and NUL.
    if (!nl || !out || n <= 3) return -1;
    if (!value) value = "";
    size_t vl = 0;
    // Refusing control characters, CR and LF among them, keeps a value from ending its line and
    // starting another header. Tabs are refused too; bytes above 127 pass.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p, ++vl)
        if (*p < 32 || *p == 127) return -1;
    // name ": " value NUL, counted without overflow.
    if (nl >= n || vl >= n || nl + vl + 3 > n) return -1;
    std::memcpy(out, name, nl);
    out[nl] = ':';
    out[nl + 1] = ' ';
    std::memcpy(out + nl + 2, value, vl);
    out[nl + 2 + vl] = 0;
    return 0;
}

// The first matching line wins. The result points into the caller's own header string, and a
// header with nothing after the colon gives "" rather than null.
const char* tarnix_header_get(const tarnix_http_request* rq, const char* name) {
    if (!rq || !name || !*name || rq->header_count == 0 || !rq->headers) return nullptr;
    for (size_t i = 0; i < rq->header_count; ++i) {
        const char* v = rq->headers[i] ? tarnix_line_named(rq->headers[i], name) : nullptr;
        if (!v) continue;
        while (*v == ' ' || *v == '\t') ++v;
        return v;
    }
    return nullptr;
}

// Returns the first match, as a pointer into the block that the next append or free may
// invalidate.
const char* tarnix_hdrs_get(const tarnix_buf* hdrs, const char* name) {
    if (!hdrs || !name || !hdrs->p || hdrs->n == 0) return nullptr;
    const unsigned char* p = hdrs->p;
    const size_t n = hdrs->n;
    const size_t len = std::strlen(name);
    size_t pos = 0;
    while (pos < n) {
        // A block cut short (no terminator inside n) ends the walk.
        const void* nz = std::memchr(p + pos, 0, n - pos);
        if (!nz) return nullptr;
        size_t nlen = static_cast<const unsigned char*>(nz) - (p + pos);
        // For the block A, NUL, b, NUL: nlen is 1, the value starts at 2, its NUL is at 3 and the
        // next entry would start at 4.
        size_t vpos = pos + nlen + 1;
        const void* vz = vpos < n ? std::memchr(p + vpos, 0, n - vpos) : nullptr;
        if (!vz) return nullptr;
        // Comparing lengths first keeps a name from matching an entry that merely begins with it.
        if (nlen == len) {
            size_t k = 0;
            while (k < len && fold(p[pos + k]) == fold(static_cast<unsigned char>(name[k]))) ++k;
            if (k == len) return reinterpret_cast<const char*>(p + vpos);
        }
        pos = static_cast<size_t>(static_cast<const unsigned char*>(vz) - p) + 1;
    }
    return nullptr;
}

int tarnix_content_range(const char* v, int64_t* a, int64_t* b, int64_t* total) {
    int64_t da, db, dt;
    // Null outputs are pointed at locals, so the parsing below can store and compare without
    // further tests.
    if (!a) a = &da;
    if (!b) b = &db;
    if (!total) total = &dt;
    *a = *b = *total = -1;
    if (!v || std::strncmp(v, "bytes", 5) != 0) return -1;
    const char* s = v + 5;
    while (*s == ' ') ++s;
    if (*s == '*') {
        ++s;
    } else if (*s) {
        long long first;
        const char* e;
        if (!read_num(s, &first, &e) || *e != '-' || first < 0) return -1;
        *a = first;
        s = e + 1;
        if (*s == '*') {
            ++s;
        } else {
            long long last;
            if (!read_num(s, &last, &e) || last < 0 || (*e != '/' && *e)) return -1;
            *b = last;
            if (last < first) return -1;
            s = e;
        }
    }
    if (!*s) return 0;
    if (*s != '/') return -1;
    ++s;
    if (*s == '*') return 0;
    long long t;
    const char* e;
    if (!read_num(s, &t, &e) || t < 0 || *e) return -1;
    if (*a >= 0 && *b >= 0 && *a > t) return -1;
    *total = t;
    return 0;
}

int tarnix_http_range(const tarnix_http* h, const char* url, int64_t start, int64_t end,
                      tarnix_collect* c, long* status, char** out_err) {
    // Without these two there is nowhere to report to, so this failure leaves no message.
    if (!status || !out_err) return -1;
    // Both ends are inclusive, so start equal to end asks for one byte.
    if (!h || !h->request || !url || !c || start < 0 || end < start) {
        *out_err = tarnix_strdup("bad range args");
        return -1;
    }
    char line[128];
    std::snprintf(line, sizeof line, "Range: bytes=%lld-%lld", static_cast<long long>(start),
                  static_cast<long long>(end));
    const char* lines[1] = {line};
    tarnix_http_request rq;
    // Zeroing leaves every field not set below at null or 0. The record and its header line live
    // on this stack frame, so they are valid only during the request call.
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
    // A server that honours the range answers 206, and its body already begins at start. After a
    // 200 with start 100 and 250 bytes collected, the last 150 move to the front and n becomes
    // 150.
    if (rc == 0 && *status == 200 && start > 0) {
        // The server ignored the range and sent the whole entity.
        size_t skip = static_cast<size_t>(start);
        if (c->body.n > skip) {
            // Source and destination can overlap, hence memmove; the terminator is then put back
            // at the new end.
            std::memmove(c->body.p, c->body.p + skip, c->body.n - skip);
            c->body.n -= skip;
            c->body.p[c->body.n] = 0;
        }
    }
    return rc;
}

}  // extern "C"
