// SPDX-License-Identifier: MIT
// Header utilities: method and header-line checks, lookups in request
// lines and header blocks, Content-Range parsing.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tarnix-http-util.h"
#include "tarnix_http_internal.h"

namespace {

// Checks and builds header text, and finds values by name in two layouts: "Name: value" request
// lines and the NUL-separated block that tarnix_hdrs_add writes and tarnix_hdrs_get walks. Names
// are compared with ASCII-only folding, independent of the locale, and lookups return pointers
// into the caller's storage instead of copies. Content-Range values are read by a small parser on
// top of strtoll.
bool is_tchar(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    // strchr also finds the terminating NUL, so 0 has to be ruled out first.
    return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// Length of s when it is a non-empty run of token characters; 0 otherwise.
size_t token_len(const char* s) {
    if (!s) return 0;
    size_t len = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(s); *p; ++p, ++len)
        if (!is_tchar(*p)) return 0;
    return len;
}

unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }

// strtoll as the parser's number reader; the end pointer is null when no
// digits were found. Out-of-range values are rejected rather than clamped,
// since a clamped position would silently describe a different range.
bool read_num(const char* s, long long* out, const char** end) {
    char* e = nullptr;
    // strtoll sets errno on overflow but doesn't clear it on success, so a stale ERANGE would
    // reject a good number.
    errno = 0;
    long long v = std::strtoll(s, &e, 10);
    if (e == s) return false;
    if (errno == ERANGE) return false;
    *out = v;
    *end = e;
    return true;
}

}  // namespace

extern "C" {

int tarnix_hdrs_add(tarnix_buf* b, const char* name, size_t nl, const char* value, size_t vl) {
    // An entry takes four appends and any of them can fail; this length is the point to roll back
    // to.
    const size_t before = b->n;
    if (tarnix_buf_add(b, name, nl) || tarnix_buf_addc(b, 0) || tarnix_buf_add(b, value, vl) ||
        tarnix_buf_addc(b, 0)) {
        // Drop the half-written entry so the block stays well formed.
        if (b->p) {
            b->n = before;
            // The buffer may have grown but never shrinks, so the byte at the old length is still
            // inside the storage.
            b->p[before] = 0;
        }
        return -1;
    }
    return 0;
}

// Returns the text right after the colon, leading blanks included, or null. Both arguments must be
// non-null.
const char* tarnix_line_named(const char* line, const char* name) {
    size_t k = 0;
    // A line shorter than name stops the loop at its NUL, which differs from name[k], so nothing
    // past its end is read.
    while (name[k] &&
           fold(static_cast<unsigned char>(line[k])) == fold(static_cast<unsigned char>(name[k])))
        ++k;
    // For name "Host", "Host: x" gives " x", while "Hosts: x" fails because an 's' stands where
    // the colon must be.
    if (name[k] || line[k] != ':') return nullptr;
    return line + k + 1;
}

int tarnix_method_ok(const char* m) {
    size_t len = token_len(m);
    return len && len <= 32 ? 1 : 0;
}

// Everything is checked before the first write, so out is untouched on failure. Name "A" with
// value "b" needs n of at least 5: four characters and the NUL.
int tarnix_header_line(const char* name, const char* value, char* out, size_t n) {
    const size_t nl = token_len(name);
    if (!nl || !out || n <= 3) return -1;
    if (!value) value = "";
    size_t vl = 0;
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

const char* tarnix_header_get(const tarnix_http_request* rq, const char* name) {
    if (!rq || !name || !*name || rq->header_count == 0 || !rq->headers) return nullptr;
    for (size_t i = 0; i < rq->header_count; ++i) {
        // Null entries are allowed in the header list and are skipped.
        const char* v = rq->headers[i] ? tarnix_line_named(rq->headers[i], name) : nullptr;
        if (!v) continue;
        while (*v == ' ' || *v == '\t') ++v;
        return v;
    }
    return nullptr;
}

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
        size_t vpos = pos + nlen + 1;
        // The value may be missing when the name's NUL is the last byte; the test keeps memchr
        // inside the block.
        const void* vz = vpos < n ? std::memchr(p + vpos, 0, n - vpos) : nullptr;
        if (!vz) return nullptr;
        // Comparing lengths first rules out prefix matches and keeps the loop within the stored
        // name.
        if (nlen == len) {
            size_t k = 0;
            while (k < len && fold(p[pos + k]) == fold(static_cast<unsigned char>(name[k]))) ++k;
            if (k == len) return reinterpret_cast<const char*>(p + vpos);
        }
        // Steps past the value's NUL to the next name. For the block A, NUL, b, NUL, the value's
        // NUL is at 3, so pos becomes 4, equal to n, and the walk ends.
        pos = static_cast<size_t>(static_cast<const unsigned char*>(vz) - p) + 1;
    }
    return nullptr;
}

int tarnix_content_range(const char* v, int64_t* a, int64_t* b, int64_t* total) {
    int64_t da, db, dt;
    // Outputs the caller doesn't want go to locals, so the code below can write and read all three
    // without null checks.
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
            // The last position may be followed by the total or end the text.
            if (!read_num(s, &last, &e) || last < 0 || (*e != '/' && *e)) return -1;
            *b = last;
            if (last < first) return -1;
            s = e;
        }
    }
    // A missing total is accepted and stays -1, as it does for '*' below.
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

}  // extern "C"
