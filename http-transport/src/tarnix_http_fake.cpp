// SPDX-License-Identifier: MIT
// A scriptable in-process HTTP server behind the transport contract, for
// testing code that talks to a transport without a network.
//
// One mutex guards the route table, the counters and the last-request
// record. Every answer is copied out under the mutex and delivered after it
// is released, so a callback may register routes or make nested requests.
#include <pthread.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tarnix-http-exports.h"
#include "tarnix-http-util.h"
#include "tarnix-http.h"
#include "tarnix_alloc.h"
#include "tarnix_http_internal.h"

namespace {

// Answers requests from a table of routes in memory, matched by method and exact URL. The
// registering calls copy their data into a route_def, which install() moves into the table.
// fake_request records and counts the request, finds its route, copies out the answer and then
// feeds the request's callbacks with no lock held. What happens there depends on the route's kind:
// a canned answer, a file with range support, a slow drip, or a transport failure. State lasts for
// the whole process until tarnix_fake_reset clears it.
constexpr int kMaxRoutes = 256;
constexpr size_t kChunk = 65536;
constexpr size_t kDripChunk = 64;
constexpr long kDripPauseNs = 10L * 1000 * 1000;
constexpr const char* kDefaultFail = "fake: transport failure";
constexpr const char* kDripHeaders = "Content-Type: application/octet-stream\n";

// One slot of the table. It owns every block it points to, and body is null exactly when body_len
// is 0.
struct route {
    char* method;
    char* url;
    int kind;
    long code;
    char* headers;
    unsigned char* body;
    size_t body_len;
    int range_support;
    // Pieces a drip route sends before it stops; 0 or less sends them all.
    int drop_after;
    char* err;
    // Requests this route answered. It survives a new registration of the same method and URL.
    uint64_t calls;
};

pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
// Growing the table can move it, so a route pointer is good only while s_lock is held.
route* s_routes;
int s_n_routes;
int s_cap_routes;
// Counts requests that match no route too, but not those refused as malformed.
uint64_t s_requests;
uint64_t s_writes;
char* s_last_request;

// s_lock is a plain mutex, not a recursive one: code holding this must not call another function
// that takes the lock.
struct lock_guard {
    lock_guard() { pthread_mutex_lock(&s_lock); }
    ~lock_guard() { pthread_mutex_unlock(&s_lock); }
    lock_guard(const lock_guard&) = delete;
    lock_guard& operator=(const lock_guard&) = delete;
};

// Owns a malloc'ed block until released or handed on.
template <class T>
struct owned {
    T* p = nullptr;
    owned() = default;
    explicit owned(T* q) : p(q) {}
    ~owned() { free(p); }
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    T* release() {
        T* q = p;
        p = nullptr;
        return q;
    }
};

void free_route(route* r) {
    free(r->method);
    free(r->url);
    free(r->headers);
    free(r->body);
    free(r->err);
    std::memset(r, 0, sizeof *r);
}

// The caller holds s_lock. Both comparisons are exact and case-sensitive, and install() replaces
// instead of adding a duplicate, so there is at most one match.
route* find(const char* method, const char* url) {
    for (int i = 0; i < s_n_routes; ++i)
        if (std::strcmp(s_routes[i].url, url) == 0 && std::strcmp(s_routes[i].method, method) == 0)
            return &s_routes[i];
    return nullptr;
}

// Null means either an empty input or no memory; callers tell them apart by n.
unsigned char* dup_bytes(const void* p, size_t n) {
    if (n == 0) return nullptr;
    auto* r = static_cast<unsigned char*>(tarnix_malloc(n));
    if (r) std::memcpy(r, p, n);
    return r;
}

// What a register call installs. Every copy is made before the table is
// touched, so a failed registration leaves the table as it was, an existing
// route included.
struct route_def {
    int kind;
    long code;
    owned<char> headers;
    owned<unsigned char> body;
    size_t body_len = 0;
    int range_support = 0;
    int drop_after = 0;
    owned<char> err;
};

// Takes over the blocks in s on success. On -1 they stay in s, whose destructors free them.
int install(const char* method, const char* url, route_def& s) {
    lock_guard lk;
    route* r = find(method, url);
    if (r) {
        // Only the old answer goes; the slot keeps its method, URL and call count.
        free(r->headers);
        free(r->body);
        free(r->err);
    } else {
        if (s_n_routes >= kMaxRoutes) return -1;
        if (s_n_routes == s_cap_routes) {
            // Grows 16, 32, 64 and so on up to 256, which is also kMaxRoutes.
            int cap = s_cap_routes ? s_cap_routes * 2 : 16;
            void* p = tarnix_realloc(s_routes, sizeof(route) * static_cast<size_t>(cap));
            if (!p) return -1;
            // Stored at once because realloc may have freed the old block. If a copy below fails,
            // the table is merely roomier.
            s_routes = static_cast<route*>(p);
            s_cap_routes = cap;
        }
        owned<char> m(tarnix_strdup(method));
        owned<char> u(tarnix_strdup(url));
        if (!m.p || !u.p) return -1;
        // The count goes up only after both copies succeeded, so find() cannot meet a slot without
        // its strings.
        r = &s_routes[s_n_routes++];
        std::memset(r, 0, sizeof *r);
        r->method = m.release();
        r->url = u.release();
    }
    r->kind = s.kind;
    r->code = s.code;
    r->headers = s.headers.release();
    r->body = s.body.release();
    r->body_len = r->body ? s.body_len : 0;
    r->range_support = s.range_support;
    r->drop_after = s.drop_after;
    r->err = s.err.release();
    return 0;
}

// Copies body bytes into the route definition; false only when memory ran out.
bool take_body(route_def& s, const void* data, size_t n) {
    s.body.p = dup_bytes(data, n);
    s.body_len = s.body.p ? n : 0;
    return n == 0 || s.body.p;
}

// Decides what s_writes counts. The comparison is case-sensitive, and a method outside the list
// adds only to s_requests.
bool is_write_method(const char* m) {
    static const char* const kWrites[] = {"PUT",       "MKCOL", "DELETE", "MOVE", "COPY",
                                          "PROPPATCH", "LOCK",  "UNLOCK", "POST"};
    for (const char* w : kWrites)
        if (std::strcmp(m, w) == 0) return true;
    return false;
}

int json_escape(const void* data, size_t n, tarnix_buf* out) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = p[i];
        int rc;
        if (c == '"') {
            rc = tarnix_buf_add(out, "\\\"", 2);
        } else if (c == '\\') {
            rc = tarnix_buf_add(out, "\\\\", 2);
        } else if (c < 32) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            rc = tarnix_buf_add(out, u, 6);
        } else {
            rc = tarnix_buf_addc(out, c);
        }
        if (rc) return -1;
    }
    return 0;
}

int add_json_str(tarnix_buf* b, const char* s) {
    if (tarnix_buf_addc(b, '"')) return -1;
    if (json_escape(s, std::strlen(s), b)) return -1;
    return tarnix_buf_addc(b, '"');
}

// The JSON record of a request; null when memory runs out.
char* record(const tarnix_http_request* rq) {
    tarnix_buf b{};
    bool ok = tarnix_buf_adds(&b, "{\"method\":") == 0 && add_json_str(&b, rq->method) == 0 &&
              tarnix_buf_adds(&b, ",\"url\":") == 0 && add_json_str(&b, rq->url) == 0 &&
              tarnix_buf_adds(&b, ",\"headers\":[") == 0;
    for (size_t i = 0; ok && rq->headers && i < rq->header_count; ++i) {
        if (i && tarnix_buf_addc(&b, ',')) ok = false;
        // A null line is recorded as "", so positions in the array match the request's header
        // table.
        const char* h = rq->headers[i] ? rq->headers[i] : "";
        if (ok && add_json_str(&b, h)) ok = false;
    }
    if (ok) {
        char tail[96];
        // Tells whether a user name was given, not what it was. Header lines, though, are recorded
        // word for word.
        std::snprintf(tail, sizeof tail, "],\"body_len\":%zu,\"credentials\":%s}", rq->body_len,
                      rq->username ? "true" : "false");
        ok = tarnix_buf_adds(&b, tail) == 0;
    }
    if (!ok) {
        tarnix_buf_free(&b);
        return nullptr;
    }
    return reinterpret_cast<char*>(b.p);
}

// Delivers one answer to the request's callbacks. Returns false when a
// callback asked to stop.
bool deliver_headers(const tarnix_http_request* rq, long code, const char* headers) {
    if (!rq->on_header) return true;
    char st[32];
    std::snprintf(st, sizeof st, "%ld", code);
    // The status goes first, under the name ":status", as in the libcurl transport, so callers can
    // handle both alike.
    if (rq->on_header(rq->user, ":status", st)) return false;
    if (!headers) return true;
    const char* line = headers;
    while (*line) {
        const char* eol = std::strchr(line, '\n');
        size_t len = eol ? static_cast<size_t>(eol - line) : std::strlen(line);
        const char* colon = static_cast<const char*>(std::memchr(line, ':', len));
        // Lines without a colon, empty ones included, are skipped.
        if (colon) {
            size_t nl = static_cast<size_t>(colon - line);
            const char* v = colon + 1;
            const char* end = line + len;
            while (v < end && *v == ' ') ++v;
            if (end > v && end[-1] == '\r') --end;
            size_t vl = static_cast<size_t>(end - v);
            // The limits leave room for the terminator in each buffer. A longer line is left out
            // whole, not cut short.
            if (nl <= 127 && vl <= 511) {
                char name[128];
                char value[512];
                std::memcpy(name, line, nl);
                name[nl] = 0;
                std::memcpy(value, v, vl);
                value[vl] = 0;
                if (rq->on_header(rq->user, name, value)) return false;
            }
        }
        // The last line needs no newline to be delivered.
        if (!eol) break;
        line = eol + 1;
    }
    return true;
}

void deliver(const tarnix_http_request* rq, long code, const char* headers,
             const unsigned char* body, size_t n) {
    if (!deliver_headers(rq, code, headers)) return;
    if (!rq->on_body) return;
    // A body of 150000 bytes arrives as 65536, 65536 and 18928. An empty body makes no call at
    // all.
    for (size_t off = 0; off < n; off += kChunk) {
        size_t k = n - off < kChunk ? n - off : kChunk;
        if (rq->on_body(rq->user, body + off, k)) return;
    }
}

void pause_drip() {
    timespec ts{0, kDripPauseNs};
    // When a signal interrupts the sleep, nanosleep leaves the remaining time in ts, and the loop
    // sleeps that off.
    while (nanosleep(&ts, &ts) != 0) {
    }
}

// The value of the request's first "Range:" line past any spaces (tabs are
// kept, unlike tarnix_header_get), or null.
const char* range_value(const tarnix_http_request* rq) {
    if (!rq->headers) return nullptr;
    for (size_t i = 0; i < rq->header_count; ++i) {
        const char* v = rq->headers[i] ? tarnix_line_named(rq->headers[i], "range") : nullptr;
        if (!v) continue;
        while (*v == ' ') ++v;
        return v;
    }
    return nullptr;
}

// Reads decimal digits, saturating; *any tells whether there were some.
uint64_t read_dec(const char** s, bool* any) {
    uint64_t v = 0;
    *any = false;
    while (**s >= '0' && **s <= '9') {
        unsigned d = static_cast<unsigned>(**s - '0');
        // The test comes before the multiplication, so it cannot wrap. Once at UINT64_MAX the
        // value stays there, while the remaining digits are still consumed and the caller finds s
        // just past the number.
        v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
        *any = true;
        ++*s;
    }
    return v;
}

struct range_answer {
    long status = 200;
    uint64_t first = 0;
    uint64_t count = 0;  // bytes of the content to send
    // The longest text is the 206 form with four 20-digit numbers: 121 characters and the
    // terminator.
    char headers[160];
};

// Decides the answer of a file route of length len to a Range value (null
// for none). Never selects bytes outside the content.
void plan_range(const char* v, int support, uint64_t len, range_answer* out) {
    out->status = 200;
    out->first = 0;
    out->count = len;
    std::snprintf(out->headers, sizeof out->headers,
                  "Content-Length: %" PRIu64 "\nAccept-Ranges: bytes\n", len);
    // The full 200 answer set up above stands when there is no range, when the route ignores
    // ranges, or when the value does not start with "bytes=".
    if (!v || support == TFX_RANGE_IGNORE || std::strncmp(v, "bytes=", 6) != 0) return;
    const char* s = v + 6;
    bool ok = false;  // satisfiable
    uint64_t a = 0, b = 0;
    bool any;
    if (*s == '-' && s[1] >= '0' && s[1] <= '9') {
        // Suffix form: the last N bytes.
        ++s;
        uint64_t suffix = read_dec(&s, &any);
        if (suffix > 0 && len > 0) {
            // For 100 bytes, "-30" gives 70 to 99, and "-500" gives the whole content. A suffix of
            // 0 or an empty file ends in 416.
            a = suffix >= len ? 0 : len - suffix;
            b = len - 1;
            ok = true;
        }
    } else {
        a = read_dec(&s, &any);
        // Open-ended form: for 100 bytes, "40-" gives 40 to 99 and "100-" gives 416.
        if (*s == '-' && s[1] == 0) {
            b = len ? len - 1 : 0;
            ok = a < len;
        } else {
            if (*s == '-') {
                ++s;
                b = read_dec(&s, &any);
            } else {
                b = len ? len - 1 : 0;
            }
            // For 100 bytes, "90-150" is refused with 416 by a strict route; otherwise the end is
            // clipped and 90 to 99 is sent. Since a is below len, clipping cannot put the end
            // before the start.
            ok = a < len && !(support == TFX_RANGE_STRICT && b >= len) && b >= a;
            if (ok && b >= len) b = len - 1;
        }
    }
    if (ok) {
        out->status = 206;
        out->first = a;
        // Both ends are inclusive, so 90 to 99 is 10 bytes.
        out->count = b - a + 1;
        std::snprintf(out->headers, sizeof out->headers,
                      "Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64
                      "\nContent-Length: %" PRIu64 "\n",
                      a, b, len, out->count);
    } else {
        out->status = 416;
        out->first = 0;
        out->count = 0;
        std::snprintf(out->headers, sizeof out->headers, "Content-Range: bytes */%" PRIu64 "\n",
                      len);
    }
}

int fake_request(void*, const tarnix_http_request* rq, long* http_code, char** out_err) {
    // The one failure without a message, as there may be nowhere to put it.
    if (!http_code || !out_err) return -1;
    *http_code = 0;
    *out_err = nullptr;
    if (!rq || rq->struct_size < sizeof(tarnix_http_request) || !rq->method || !rq->url) {
        *out_err = tarnix_strdup("fake: bad request");
        return -1;
    }
    if (!tarnix_method_ok(rq->method)) {
        *out_err = tarnix_strdup("fake: bad method");
        return -1;
    }
    // Built before the lock: it reads only the caller's request.
    char* rec = record(rq);

    // Locked by hand rather than with lock_guard, because the lock has to be dropped before any
    // callback runs. Each path below unlocks exactly once.
    pthread_mutex_lock(&s_lock);
    ++s_requests;
    if (is_write_method(rq->method)) ++s_writes;
    free(s_last_request);
    // The table side now owns the record, and a pointer handed out earlier by
    // tarnix_fake_last_request is dead. If memory ran out, the record is null and the request goes
    // on.
    s_last_request = rec;

    route* r = find(rq->method, rq->url);
    // A HEAD without its own route is answered by the GET route and counted there.
    if (!r && std::strcmp(rq->method, "HEAD") == 0) r = find("GET", rq->url);
    if (!r) {
        pthread_mutex_unlock(&s_lock);
        // An unknown route is an HTTP answer, not a transport failure: the result is 0 and the
        // only header is ":status".
        deliver(rq, 404, nullptr, nullptr, 0);
        *http_code = 404;
        return 0;
    }
    ++r->calls;

    if (r->kind == TFX_FAIL) {
        *out_err = tarnix_strdup(r->err ? r->err : kDefaultFail);
        pthread_mutex_unlock(&s_lock);
        return -1;
    }

    long code = r->code;
    owned<char> hdrs;
    owned<unsigned char> body;
    size_t body_n = 0;
    int drop_after = 0;
    int kind = r->kind;
    if (kind == TFX_FILE) {
        range_answer ra;
        // The range is worked out against the stored length while the lock is held, so the offset
        // used for the copy below cannot go stale.
        plan_range(range_value(rq), r->range_support, r->body_len, &ra);
        code = ra.status;
        hdrs.p = tarnix_strdup(ra.headers);
        // HEAD keeps the status and headers of the matching GET but gets no bytes.
        if (std::strcmp(rq->method, "HEAD") != 0 && ra.count) {
            body.p = dup_bytes(r->body + ra.first, static_cast<size_t>(ra.count));
            if (body.p) body_n = static_cast<size_t>(ra.count);
        }
    } else {
        hdrs.p = tarnix_strdup(r->headers ? r->headers : "");
        body.p = dup_bytes(r->body, r->body_len);
        if (body.p) body_n = r->body_len;
        drop_after = r->drop_after;
    }
    // From here on r must not be used: another thread, or a callback of this request, may replace
    // or reset the route. Only the copies are used.
    pthread_mutex_unlock(&s_lock);

    if (kind != TFX_DRIPROUTE) {
        deliver(rq, code, hdrs.p, body.p, body_n);
        *http_code = code;
        return 0;
    }

    *http_code = code;
    // A caller that stops during the headers still gets the status and a result of 0.
    if (!deliver_headers(rq, code, hdrs.p)) return 0;
    int chunks = 0;
    // 200 bytes go out as 64, 64, 64 and 8, each followed by a 10 ms pause.
    for (size_t off = 0; off < body_n; off += kDripChunk) {
        size_t k = body_n - off < kDripChunk ? body_n - off : kDripChunk;
        if (rq->on_body && rq->on_body(rq->user, body.p + off, k)) break;
        ++chunks;
        // With drop_after at 2, those 200 bytes end after 128. The result is still 0 and the
        // headers give no length, so the caller sees just a shorter body.
        if (drop_after > 0 && chunks >= drop_after) break;
        pause_drip();
    }
    return 0;
}

void fake_free(void*, void* p) { free(p); }

const tarnix_http kFakeHttp = {sizeof(tarnix_http), TARNIX_HTTP_ABI, nullptr, fake_request,
                               fake_free};

}  // namespace

extern "C" {

const tarnix_http* tarnix_http_fake(void) { return &kFakeHttp; }

// Frees the last-request text as well, so pointers to it die here. A request already past its
// unlock finishes from its own copies.
void tarnix_fake_reset(void) {
    lock_guard lk;
    for (int i = 0; i < s_n_routes; ++i) free_route(&s_routes[i]);
    free(s_routes);
    s_routes = nullptr;
    s_n_routes = 0;
    s_cap_routes = 0;
    s_requests = 0;
    s_writes = 0;
    free(s_last_request);
    s_last_request = nullptr;
}

int tarnix_fake_set(const char* method, const char* url, long http_code, const char* headers,
                    const void* body, size_t body_len) {
    if (!method || !url || !tarnix_method_ok(method)) return -1;
    // A null body is accepted only with length 0.
    if (body_len && !body) return -1;
    route_def s;
    s.kind = TFX_CANNED;
    s.code = http_code;
    if (headers) {
        s.headers.p = tarnix_strdup(headers);
        if (!s.headers.p) return -1;
    }
    if (!take_body(s, body, body_len)) return -1;
    return install(method, url, s);
}

// Registered under GET, which also serves HEAD. No headers are stored, since plan_range writes
// them for each request.
int tarnix_fake_file(const char* url, const void* data, size_t n, int range_support) {
    if (!url || (n && !data)) return -1;
    route_def s;
    s.kind = TFX_FILE;
    s.code = 200;
    s.range_support = range_support;
    if (!take_body(s, data, n)) return -1;
    return install("GET", url, s);
}

int tarnix_fake_drip(const char* url, long http_code, const void* data, size_t n, int drop_after) {
    if (!url || (n && !data)) return -1;
    route_def s;
    s.kind = TFX_DRIPROUTE;
    s.code = http_code;
    s.drop_after = drop_after;
    s.headers.p = tarnix_strdup(kDripHeaders);
    if (!s.headers.p) return -1;
    if (!take_body(s, data, n)) return -1;
    return install("GET", url, s);
}

int tarnix_fake_fail(const char* method, const char* url, const char* transport_error) {
    if (!method || !url) return -1;
    route_def s;
    s.kind = TFX_FAIL;
    s.code = 0;
    // Null is replaced by the default text here, so a null copy can only mean that memory ran out.
    s.err.p = tarnix_strdup(transport_error ? transport_error : kDefaultFail);
    if (!s.err.p) return -1;
    return install(method, url, s);
}

uint64_t tarnix_fake_calls(const char* method, const char* url) {
    lock_guard lk;
    // If either argument is null, the total over all accepted requests is returned, matched or
    // not.
    if (!method || !url) return s_requests;
    route* r = find(method, url);
    return r ? r->calls : 0;
}

uint64_t tarnix_fake_calls_method(const char* method) {
    lock_guard lk;
    if (!method) return s_requests;
    uint64_t sum = 0;
    // Sums by the route's method, not the request's: a HEAD served by a GET route counts as GET,
    // and unmatched requests are not included.
    for (int i = 0; i < s_n_routes; ++i)
        if (std::strcmp(s_routes[i].method, method) == 0) sum += s_routes[i].calls;
    return sum;
}

uint64_t tarnix_fake_writes_sent(void) {
    lock_guard lk;
    // Includes writes that matched no route or hit a failing one, since they are counted before
    // the lookup.
    return s_writes;
}

const char* tarnix_fake_last_request(void) {
    // Taken only to read the pointer without a data race; the text stays
    // valid until the next accepted request or reset, as documented.
    lock_guard lk;
    return s_last_request;
}

}  // extern "C"
