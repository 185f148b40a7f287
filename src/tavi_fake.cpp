// SPDX-License-Identifier: MIT
// The offline catalogue backend: a transport that answers the four catalogue
// requests from fixture files in a corpus directory, plays the server's side
// of the homepage content-hash exchange, and can inject one of seven faults.
// Its state is unguarded: the client issues one request at a time.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "tavi_common.h"

namespace {

// The backend's settings together with what requests leave behind. Its address is also the
// transport's ctx, but fake_request ignores that argument and uses s_backend directly.
struct fake_state {
    char corpus[512];
    // A TAVI_FAULT_ value that stays in force for every request until it is set again; wiping the
    // statistics does not clear it.
    int mode;
    // Counts every request, including those answered by an injected fault.
    long long calls;
    // Counts requests the backend could not answer, such as a missing fixture; injected faults are
    // left out.
    long long fails;
    char last_url[1024];
    // Set anew for each request; seen_hash means something only while this is 1.
    int have_hash;
    long long seen_hash;
};

fake_state s_backend{};
// The single transport handed out. It lives as long as the program, so callers must not free it.
tarnix_http s_transport{};
// What the host last gave tavi_fake_corpus, so that tavi_use_fake can apply it.
char s_corpus_dir[512];

// Takes back the error text that refuse allocated for the client.
void free_buf(void*, void* p) { std::free(p); }

void set_corpus(const char* dir) {
    std::snprintf(s_backend.corpus, sizeof s_backend.corpus, "%s", dir);
}

// Every failure of the backend, as a transport reports one: -1 and, when
// asked for, an allocated copy of the message. A message that cannot be
// allocated is simply not handed out.
int refuse(char** out_err, const char* msg, bool counted) {
    if (counted) ++s_backend.fails;
    if (out_err) *out_err = tavi_strdup(msg);
    return -1;
}

// Plays a whole response in order: the code, a ":status" header, one callback per "Name: value"
// line, then the body in one piece. It returns 0 even for a 404 or 500, because the transport
// itself worked.
int deliver(const tarnix_http_request* rq, long* http_code, long code, const char* headers,
            const char* body, size_t body_len) {
    *http_code = code;
    if (rq->on_header) {
        char status[32];
        std::snprintf(status, sizeof status, "%ld", code);
        rq->on_header(rq->user, ":status", status);
        const char* p = headers ? headers : "";
        while (*p) {
            const char* nl = std::strchr(p, '\n');
            size_t len = nl ? static_cast<size_t>(nl - p) : std::strlen(p);
            char line[512];
            // An overlong line is cut to 511 bytes for the callback, while p still moves on by the
            // full length, so the next line starts in the right place.
            size_t n = len < sizeof line - 1 ? len : sizeof line - 1;
            std::memcpy(line, p, n);
            line[n] = '\0';
            char* colon = std::strchr(line, ':');
            // A line without a colon is passed over.
            if (colon) {
                char name[256];
                size_t nn = static_cast<size_t>(colon - line);
                if (nn > sizeof name - 1) nn = sizeof name - 1;
                std::memcpy(name, line, nn);
                name[nn] = '\0';
                // "ContentHash: 42" is reported as the name "ContentHash" and the value "42", with
                // the blanks after the colon dropped.
                const char* value = colon + 1;
                while (*value == ' ') ++value;
                rq->on_header(rq->user, name, value);
            }
            if (!nl) break;
            p = nl + 1;
        }
    }
    // An empty body makes no on_body call at all, which is what TAVI_FAULT_EMPTY produces.
    if (body && body_len && rq->on_body)
        rq->on_body(rq->user, reinterpret_cast<const unsigned char*>(body), body_len);
    return 0;
}

// The raw (still encoded) value of query parameter name, or null when absent.
const char* qval(const char* url, const char* name, char* buf, size_t buf_len) {
    // Emptied first, so buf is a valid string even when null is returned.
    buf[0] = '\0';
    char pat[64];
    int pn = std::snprintf(pat, sizeof pat, "%s=", name);
    if (pn < 0 || static_cast<size_t>(pn) >= sizeof pat) return nullptr;
    // A case-sensitive substring search, so "id=" does not match inside "userId=".
    const char* at = std::strstr(url, pat);
    if (!at) return nullptr;
    const char* v = at + pn;
    // The value runs to the next '&' or the end: "id=12&x=1" gives "12". "id=&x=1" gives an empty
    // string, not null, and answer_popular treats the two differently.
    const char* amp = std::strchr(v, '&');
    size_t len = amp ? static_cast<size_t>(amp - v) : std::strlen(v);
    if (len > buf_len - 1) len = buf_len - 1;
    std::memcpy(buf, v, len);
    buf[len] = '\0';
    return buf;
}

// Loads a whole fixture into a heap buffer that the caller owns. Any failure returns null with the
// length at 0.
char* read_corpus(const char* name, size_t* out_len) {
    *out_len = 0;
    char path[1024];
    int pn = std::snprintf(path, sizeof path, "%s/%s", s_backend.corpus, name);
    // A cut path would name some other file.
    if (pn < 0 || static_cast<size_t>(pn) >= sizeof path) return nullptr;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    // Closes the file on every return from here on.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(f, std::fclose);
    // A directory opens fine on Linux but has no bytes to give, and its
    // "size" can be absurd.
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (std::fseek(f, 0, SEEK_END) != 0) return nullptr;
    long size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return nullptr;
    size_t n = static_cast<size_t>(size);
    // The extra byte holds the terminator and keeps the request above zero, so an empty fixture
    // gives a buffer of length 0 rather than null.
    tavi_heap_ptr<char> buf(static_cast<char*>(tarnix_malloc(n + 1)));
    if (!buf) return nullptr;
    // A short read counts as a failure, so a caller never gets part of a fixture.
    if (n && std::fread(buf.get(), 1, n, f) != n) return nullptr;
    buf.get()[n] = '\0';
    *out_len = n;
    return buf.release();
}

// A fixture name built from a query value must not leave the corpus.
bool safe_component(const char* v) {
    // The value is still encoded when it arrives, so "%2F" passes here as three ordinary
    // characters of a file name.
    if (std::strcmp(v, ".") == 0 || std::strcmp(v, "..") == 0) return false;
    return !std::strpbrk(v, "/\\");
}

// The standard decimal-to-int reading, without its undefined overflow.
int to_int(const char* s) {
    // Text without leading digits reads as 0, and "2abc" as 2. Values beyond int are pinned to its
    // limits instead of wrapping.
    long long v = std::strtoll(s, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

// Answers 200 with a fixture, or -1 (nothing delivered) when it is missing.
int answer_file(const tarnix_http_request* rq, long* http_code, long code, const char* name) {
    // A missing fixture touches neither out_err nor the fail counter, so callers can try another
    // fixture before they refuse.
    size_t len = 0;
    tavi_heap_ptr<char> body(read_corpus(name, &len));
    if (!body) return -1;
    return deliver(rq, http_code, code, "", body.get(), len);
}

int answer_homepage(const tarnix_http_request* rq, const char* url, long* http_code,
                    char** out_err) {
    char user[128];
    const char* uid = qval(url, "userId", user, sizeof user);
    const char* name =
        uid && *uid ? "homepage.auth-profile0.zlib" : "homepage.anonymous-profile0.zlib";
    size_t len = 0;
    tavi_heap_ptr<char> body(read_corpus(name, &len));
    if (!body) return refuse(out_err, "fake: homepage fixture missing", true);

    long long hash = -1;
    unsigned char* text = nullptr;
    size_t text_len = 0;
    char err[128];
    if (tavi_inflate_zlib(reinterpret_cast<const unsigned char*>(body.get()), len, &text, &text_len,
                          err, sizeof err) == 0) {
        if (text_len) hash = tavi_stable_hash(reinterpret_cast<const char*>(text), text_len);
        tavi_block_free(text);
    }

    char headers[128];
    if (s_backend.have_hash && hash >= 0 && hash == s_backend.seen_hash) {
        std::snprintf(headers, sizeof headers, "ContentHash: %lld\n", hash);
        return deliver(rq, http_code, 200, headers, "\xFF", 1);
    }
    std::snprintf(headers, sizeof headers, "ContentHash: %lld\nContentSize: %llu\n", hash,
                  static_cast<unsigned long long>(len));
    return deliver(rq, http_code, 200, headers, body.get(), len);
}

// An id of 12 reads people-detail.12.json. An unknown id, one with a path separator or one too
// long for the name buffer gets the 404 fixture, while a missing id is refused outright.
int answer_person(const tarnix_http_request* rq, const char* url, long* http_code, char** out_err) {
    char id[128];
    const char* v = qval(url, "id", id, sizeof id);
    if (!v || !*v) return refuse(out_err, "fake: GetPeopleDetail without id", true);
    if (safe_component(v)) {
        char name[128];
        int n = std::snprintf(name, sizeof name, "people-detail.%s.json", v);
        // A cut name could be some other person's fixture.
        if (n > 0 && static_cast<size_t>(n) < sizeof name &&
            answer_file(rq, http_code, 200, name) == 0)
            return 0;
    }
    if (answer_file(rq, http_code, 404, "people-detail.404.json") == 0) return 0;
    return refuse(out_err, "fake: 404 fixture missing", true);
}

int answer_popular(const tarnix_http_request* rq, const char* url, long* http_code,
                   char** out_err) {
    char nb[32], ib[32];
    const char* numbers = qval(url, "pageNumbers", nb, sizeof nb);
    const char* index = qval(url, "pageIndex", ib, sizeof ib);
    const char* page = nullptr;
    // A pageNumbers above 1 wins, whatever pageIndex says.
    if (numbers && *numbers && to_int(numbers) > 1) {
        page = "people-popular.pn2-camel.json";
    } else if (!index) {
        page = "people-popular.p1-pascal.json";
    } else {
        // An empty index also reads as 0, hence the explicit test for it below. Empty and 1 give
        // the first page and 2 the second; anything else, such as 0 or 3, leaves page null and
        // ends in a 404.
        int i = to_int(index);
        if (i == 2)
            page = "people-popular.p2-pascal.json";
        else if (!*index || i == 1)
            page = "people-popular.p1-pascal.json";
    }
    // A page whose fixture is missing falls through to the 404 answers as well; the person 404
    // body is the last resort.
    if (page && answer_file(rq, http_code, 200, page) == 0) return 0;
    if (answer_file(rq, http_code, 404, "people-popular.404.json") == 0) return 0;
    if (answer_file(rq, http_code, 404, "people-detail.404.json") == 0) return 0;
    return refuse(out_err, "fake: 404 fixture missing", true);
}

// Counting and recording come before the fault switch, and the switch before routing, so a faulted
// request still shows in the call count and last URL.
int fake_request(void*, const tarnix_http_request* rq, long* http_code, char** out_err) {
    *http_code = 0;
    if (out_err) *out_err = nullptr;
    const char* url = rq->url ? rq->url : "";

    ++s_backend.calls;
    std::snprintf(s_backend.last_url, sizeof s_backend.last_url, "%s", url);

    // Cleared first, so a hash sent with an earlier request cannot match this one.
    s_backend.have_hash = 0;
    for (size_t i = 0; rq->headers && i < rq->header_count; ++i) {
        const char* line = rq->headers[i];
        // 12 is the length of "MD5HomePage:", so the number is read from just after the colon;
        // strtoll skips the blank there. If the header is repeated, the last one counts.
        if (!line || !tavi_eqicase(line, "MD5HomePage:", 12)) continue;
        s_backend.have_hash = 1;
        s_backend.seen_hash = std::strtoll(line + 12, nullptr, 10);
    }

    // These bodies are sent with sizeof minus 1, which keeps the terminating NUL out of the
    // response.
    static const char kBad[] = "{ this is not json";
    static const char k500[] = "{\"error\":\"fake 500\"}";
    static const char k404[] = "{\"status\":404}";
    switch (s_backend.mode) {
        case TAVI_FAULT_NONE:
            break;
        case TAVI_FAULT_TRANSPORT:
            return refuse(out_err, "fake: injected transport failure", false);
        case TAVI_FAULT_HTTP_500:
            return deliver(rq, http_code, 500, "", k500, sizeof k500 - 1);
        case TAVI_FAULT_HTTP_404:
            return deliver(rq, http_code, 404, "", k404, sizeof k404 - 1);
        case TAVI_FAULT_BAD_JSON:
            return deliver(rq, http_code, 200, "", kBad, sizeof kBad - 1);
        case TAVI_FAULT_EMPTY:
            return deliver(rq, http_code, 200, "", nullptr, 0);
        case TAVI_FAULT_NULL:
            return deliver(rq, http_code, 200, "", "null", 4);
        // The same byte as a hash match in answer_homepage, but without a ContentHash header. A
        // mode outside the known range, possible through tavi_fake_set_mode, lands here too.
        default:  // TAVI_FAULT_ONE_BYTE
            return deliver(rq, http_code, 200, "", "\xFF", 1);
    }

    if (std::strstr(url, "GetHomePage")) return answer_homepage(rq, url, http_code, out_err);
    // The language parameter is not looked at: every language gets the en-US fixture.
    if (std::strstr(url, "GetCollectionPopular")) {
        if (answer_file(rq, http_code, 200, "collections.en-US.json") == 0) return 0;
        return refuse(out_err, "fake: collections fixture missing", true);
    }
    if (std::strstr(url, "GetPeopleDetail")) return answer_person(rq, url, http_code, out_err);
    if (std::strstr(url, "GetPeoplePopular")) return answer_popular(rq, url, http_code, out_err);
    return refuse(out_err, "fake: unrouted URL", true);
}

}  // namespace

// A null or empty directory keeps the one already set. Repeated calls refill the same struct and
// return the same address.
const tarnix_http* tavi_fake_backend(const char* corpus_dir) {
    if (corpus_dir && *corpus_dir) set_corpus(corpus_dir);
    s_transport.struct_size = sizeof s_transport;
    s_transport.abi = TARNIX_HTTP_ABI;
    s_transport.ctx = &s_backend;
    s_transport.request = fake_request;
    s_transport.free_buf = free_buf;
    return &s_transport;
}

// Takes the mode as given; the range check is in tavi_fake_mode.
void tavi_fake_set_mode(int mode) { s_backend.mode = mode; }

// The fault mode and the corpus directory survive this.
void tavi_fake_wipe_stats(void) {
    s_backend.calls = 0;
    s_backend.fails = 0;
    s_backend.last_url[0] = '\0';
    s_backend.have_hash = 0;
    s_backend.seen_hash = 0;
}

long long tavi_fake_calls_internal(void) { return s_backend.calls; }

long long tavi_fake_fail_internal(void) { return s_backend.fails; }

// Points at the live buffer, which the next request overwrites.
const char* tavi_fake_last_url_internal(void) { return s_backend.last_url; }

extern "C" {

TAVI_API int tavi_use_fake(void) {
    ensure_defaults();
    tavi_install_http(tavi_fake_backend(s_corpus_dir[0] ? s_corpus_dir : nullptr));
    return 0;
}

// Updates the remembered directory and the backend's own, so a backend that is already installed
// reads from the new one at its next request.
TAVI_API int tavi_fake_corpus(const char* dir) {
    if (!dir || !*dir) return tavi_fail(1, "corpus dir required");
    std::snprintf(s_corpus_dir, sizeof s_corpus_dir, "%s", dir);
    set_corpus(dir);
    return 0;
}

// A mode out of range is reported as an error and leaves the current one in force.
TAVI_API int tavi_fake_mode(int mode) {
    if (mode < TAVI_FAULT_NONE || mode > TAVI_FAULT_ONE_BYTE)
        return tavi_fail(1, "fake mode %d..%d", TAVI_FAULT_NONE, TAVI_FAULT_ONE_BYTE);
    tavi_fake_set_mode(mode);
    return 0;
}

TAVI_API long long int tavi_fake_calls(void) { return tavi_fake_calls_internal(); }

// The same counter as tavi_fake_calls: repeated URLs count each time.
TAVI_API long long int tavi_fake_url_count(void) { return tavi_fake_calls_internal(); }

TAVI_API long long int tavi_fake_fail_count(void) { return tavi_fake_fail_internal(); }

TAVI_API const char* tavi_fake_last_url(void) { return tavi_fake_last_url_internal(); }

TAVI_API void tavi_fake_reset(void) { tavi_fake_wipe_stats(); }

}  // extern "C"
