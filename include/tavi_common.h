// SPDX-License-Identifier: MIT
/*
 * tavi_common.h: what every source file of the catalogue client shares and
 * that needs no JSON: internal result codes, the error path, strings and
 * text helpers, the GET, inflation, the content hash, the cache key rule and
 * the offline backend, and the JSON handles as opaque names. Nothing here
 * is exported. Files that use the held data include tavi_state.h, files
 * that read JSON tavi_internal.h; both include this one.
 */
#ifndef TAVI_COMMON_H
#define TAVI_COMMON_H

#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "tarnix-http-exports.h"
#include "tarnix-http-util.h"
#include "tarnix-http.h"
#include "tarnix-io.h"
#include "tarnix_alloc.h"
#include "tavi.h"
#include "tavi_block.h"

/* No request reaches a third party unless the application sets its host. */
#define TAVI_DEFAULT_HOST "https://catalogue.invalid"
#define TAVI_NO_IO_TEXT "no transport installed (tavi_use_curl / tavi_set_io)"

/* Default lifetimes, in seconds. */
enum { TAVI_TTL_HOME = 900, TAVI_TTL_COLLS = 1560, TAVI_TTL_PERSON = 21600, TAVI_TTL_POP = 1560 };

/* Readable bytes the parser needs after a text to parse it without a copy;
 * tavi_json.cpp checks it against the parser's own figure. */
inline constexpr size_t TAVI_JSON_PADDING = 64;

/* Results of internal operations; exported calls answer with the TAVI_*
 * status codes of tavi.h instead. Callers compare with the names. */
enum tavi_result {
    TAVI_R_OK = 0,
    /* Failed; the reason is the text given to the caller's buffer (or the
     * last error). */
    TAVI_R_FAILED = -1,
    /* An allocation failed, whichever operation it was. */
    TAVI_R_OOM = -2,
    /* A document whose root is not an object. */
    TAVI_R_NOT_OBJECT = -3,
    /* A text that is not valid JSON (or no text at all). */
    TAVI_R_NOT_JSON = -4,
};

/* ---- JSON handles, opaque here: a file that reads no JSON does without
 * simdjson's header (tavi_json.h defines them and everything that reads
 * them). A document lives on the heap; an element is a handle into one. */
namespace simdjson::dom {
class document;
class element;
}  // namespace simdjson::dom
using tavi_doc = simdjson::dom::document;
using tavi_elem = simdjson::dom::element;
void tavi_doc_free(tavi_doc* doc);
/* Gives back the shared parser's scratch (about 4 bytes per byte of the
 * largest text parsed); the next parse allocates it again. */
void tavi_json_release_parser(void);

/* ---- Errors, entry step, transport (tavi_state.cpp) */
/* Formats the last-error text, cut to 255 bytes; an empty format clears it. */
void tavi_set_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
/* The one failure path of the client: sets the last-error text, returns rc. */
int tavi_fail(int rc, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
/* The failure path of internal operations that report into a caller's
 * buffer: formats the text there (nothing when errbuf is null or errcap 0)
 * and returns TAVI_R_FAILED. */
tavi_result tavi_put_err(char* errbuf, size_t errcap, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
/* Empties the last-error text: a success, a cache hit, an installation. */
void tavi_clear_err(void);
/* The defaulting step of every configuration call and fetch. */
void ensure_defaults(void);
/* The entry step of the four tavi_get_* calls: defaults, then the error
 * text and the last HTTP status cleared. */
void tavi_begin_call(void);
/* Threads a homepage fetch may use (tavi_set_threads): 1 or 2. */
int tavi_threads(void);
/* Installs h as the transport (never releases cached resources); a
 * transport of tavi_use_curl_with that h replaces is released. */
void tavi_install_http(const tarnix_http* h);
/* TAVI_OK when a transport is installed, else TAVI_ERR_NO_IO with its text. */
int tavi_require_transport(void);

/* ---- The library's own curl transport and cancel flag (tavi_curl_with.cpp) */
/* Releases the transport tavi_use_curl_with installed, unless it is keep. */
void tavi_release_owned_http(const tarnix_http* keep);
/* Forgets a tavi_cancel that came before this fetch began. */
void tavi_cancel_clear(void);

/* ---- Retry-After of the last GET (tavi_retry_after.cpp) */
/* Reads the first Retry-After of a response's header block (Date too); -1
 * when there is none or it cannot be read. */
void tavi_retry_after_note(const tarnix_buf* hdrs);
/* Back to -1: no GET made yet. */
void tavi_retry_after_reset(void);

/* ---- Strings (tavi_state.cpp); every result is the caller's, free()-able */
char* tavi_strdup(const char* s);
char* tavi_strndup(const char* s, size_t n);
/* The whole formatted text in a new allocation, never cut; null when out of
 * memory. */
char* tavi_aprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/* ASCII-only case folding: names match alike whatever the locale. */
constexpr unsigned char tavi_fold(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}
/* Whether a and b are equal ignoring ASCII case in their first n bytes; a NUL
 * both reach ends the comparison, so SIZE_MAX compares whole strings. */
inline int tavi_eqicase(const char* a, const char* b, size_t n) {
    if (!a || !b) return 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = tavi_fold(static_cast<unsigned char>(a[i]));
        if (ca != tavi_fold(static_cast<unsigned char>(b[i]))) return 0;
        if (!ca) break;
    }
    return 1;
}

/* Whether i indexes one of n elements. */
inline bool tavi_in_range(int i, size_t n) { return i >= 0 && static_cast<size_t>(i) < n; }
inline const char* tavi_str_at(const char* const* arr, size_t n, int i) {
    return tavi_in_range(i, n) ? arr[i] : nullptr;
}

/* Owner of a block from tarnix_malloc & co., so every early return releases it. */
struct tavi_free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using tavi_heap_ptr = std::unique_ptr<T, tavi_free_deleter>;

/* Owner of a block (tavi_block.h). */
struct tavi_block_deleter {
    void operator()(void* p) const noexcept { tavi_block_free(p); }
};

/* ---- Catalogue GET (tavi_http.cpp)
 * The body is a block (tavi_block.h) with a NUL after its bytes, released
 * with tavi_block_free; none for an empty body. */
/* TAVI_R_OK when a response arrived within the bound (any status);
 * TAVI_R_FAILED when the transport failed or the body exceeded 32 MiB;
 * TAVI_R_OOM when the response could not be kept for lack of memory
 * ("oom: response"). The text goes to errbuf. */
tavi_result tavi_http_get(const char* url, const char* const* extra_headers,
                          unsigned char** out_body, size_t* out_len, tarnix_buf* out_hdrs,
                          long* out_code, char* errbuf, size_t errcap);
char* tavi_url_encode(const char* s);

/* ---- Compressed payloads and content hash (tavi_inflate.cpp, tavi_hash.cpp)
 * On success *out holds *out_len bytes, a NUL, and TAVI_JSON_PADDING more
 * readable bytes, so the text can be parsed in place; it is a block
 * (tavi_block.h), released with tavi_block_free. On failure the text is in
 * errbuf, and nothing is handed out. */
tavi_result tavi_inflate_zlib(const unsigned char* in, size_t in_len, unsigned char** out,
                              size_t* out_len, char* errbuf, size_t errcap);
/* The same, with a started helper thread (tavi_helper.h) that runs the block
 * walk beside ISA-L; null or a helper that did not start: all on this
 * thread. */
struct tavi_helper;
tavi_result tavi_inflate_zlib_with(const unsigned char* in, size_t in_len, unsigned char** out,
                                   size_t* out_len, char* errbuf, size_t errcap,
                                   tavi_helper* helper);
/* The same with zlib alone: the reference tavi_inflate_zlib must agree with
 * byte for byte and text for text, whichever inflater it uses. */
tavi_result tavi_inflate_zlib_only(const unsigned char* in, size_t in_len, unsigned char** out,
                                   size_t* out_len, char* errbuf, size_t errcap);
long long tavi_stable_hash(const char* utf8, size_t len);

/* ---- Cache expiry and the key rule (tavi_cache.cpp) */
bool tavi_cache_expired(time_t at, int ttl);
/* Formats a cache key into its fixed field; false when it was cut to fit. */
bool tavi_key_format(char* key, size_t cap, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

/* ---- Fake catalogue backend (tavi_fake.cpp) */
const tarnix_http* tavi_fake_backend(const char* corpus_dir);
void tavi_fake_set_mode(int mode);
void tavi_fake_wipe_stats(void);
long long tavi_fake_calls_internal(void);
long long tavi_fake_fail_internal(void);
const char* tavi_fake_last_url_internal(void);

#endif /* TAVI_COMMON_H */
