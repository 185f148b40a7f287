/*
 * tavi_internal.h: the catalogue client's internal interface: the
 * process-wide state, the homepage index records and the functions the
 * client's source files share. Nothing here is exported.
 *
 * JSON documents are simdjson DOM documents held on the heap; a JSON value
 * handle is an optional element (nullopt stands for "no value").
 */
#ifndef TAVI_INTERNAL_H
#define TAVI_INTERNAL_H

#include <simdjson.h>

#include <cstddef>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

#include "tarnix-http-exports.h"
#include "tarnix-http-util.h"
#include "tarnix-http.h"
#include "tarnix-io.h"
#include "tarnix_alloc.h"
#include "tavi.h"

using tavi_doc = simdjson::dom::document;
using tavi_elem = simdjson::dom::element;
using tavi_val = std::optional<simdjson::dom::element>;

/* Readable bytes the parser needs after a text to parse it without a copy. */
inline constexpr size_t TAVI_JSON_PADDING = simdjson::SIMDJSON_PADDING;

/* No request reaches a third party unless the application sets its host. */
#define TAVI_DEFAULT_HOST "https://catalogue.invalid"
#define TAVI_NO_IO_TEXT "no transport installed (tavi_use_curl / tavi_set_io)"

/* Default lifetimes, in seconds. */
enum { TAVI_TTL_HOME = 900, TAVI_TTL_COLLS = 1560, TAVI_TTL_PERSON = 21600, TAVI_TTL_POP = 1560 };

/* ---- Homepage index records; every string is borrowed from the document. */

typedef struct tavi_idval {
    const char* id;
    const char* value;
} tavi_idval;

typedef struct tavi_continue {
    const char* imdb;
    int season;
    int episode;
    double value;
    long long size;
    const char* duration;
    const char* size_str;
    int is_duration;
    const char* updated;
} tavi_continue;

typedef struct tavi_level30 {
    const char* imdb;
    long long size;
    const char* filename;
} tavi_level30;

typedef struct tavi_spotlight {
    const char* logo;
    const char* items;
    const char* title;
    int order;
} tavi_spotlight;

typedef struct tavi_home_basic {
    const char* imdb;
    const char* title;
    const char* tagline;
    const char* plot;
    const char* poster;
    const char* picture;
    int id;
    int year;
    int duration;
    int is_tv;
    const char** genres;
    size_t n_genres;
    const char** directors;
    size_t n_directors;
    const char** rating_src;
    double* rating_val;
    size_t n_ratings;
} tavi_home_basic;

typedef struct tavi_person {
    int id;
    const char* name;
    const char* knowsfor;
    const char* profileurl;
    const char* imdbid;
} tavi_person;

typedef struct tavi_playlist {
    const char* name;
    const char* origin;
    const char* logo;
    const char** imdb;
    size_t n_imdb;
} tavi_playlist;

typedef struct tavi_collection {
    int id;
    const char* backdrop;
    const char* logo;
    const char* cover;
    const char* name;
    int is_auto;
    tavi_playlist* playlists;
    size_t n_playlists;
} tavi_collection;

typedef struct tavi_membership {
    int type;
    const char* name;
    int active;
    const char* expiration;
} tavi_membership;

typedef struct tavi_profile {
    int id;
    const char* name;
    const char* poster;
    int deleted;
    int enabled;
    int empty;
} tavi_profile;

typedef struct tavi_userinfo {
    const char* id;
    const char* email;
    tavi_membership* members;
    size_t n_members;
    tavi_profile* profiles;
    size_t n_profiles;
} tavi_userinfo;

typedef struct tavi_home_index {
    tavi_idval* list;
    size_t n_list;
    tavi_continue* continues;
    size_t n_continues;
    tavi_level30* level30;
    size_t n_level30;
    tavi_spotlight* spotlights;
    size_t n_spotlights;
    tavi_idval* extent;
    size_t n_extent;
    tavi_home_basic* basics;
    size_t n_basics;
    tavi_person* peoples;
    size_t n_peoples;
    tavi_collection* collections;
    size_t n_collections;
    tavi_userinfo user;
    int has_user;
} tavi_home_index;

/* ---- The process-wide state. Zero at load; no lock (calls must not overlap). */

struct tavi_state {
    const tarnix_http* http;
    int have_http;
    char host[256];
    char err[256];
    long http_code;
    long long last_content_hash;

    tavi_doc* home_doc;
    tavi_val home_root;
    char* home_json;
    size_t home_json_len;
    tavi_home_index home;
    long long home_hash;
    long long send_hash;
    char home_key[160];
    time_t home_at;
    int home_ttl;
    int home_valid;

    tavi_doc* coll_doc;
    tavi_val coll_arr;
    tavi_collection* colls;
    size_t n_colls;
    size_t cap_colls;
    char coll_lang[32];
    time_t coll_at;
    int coll_ttl;
    int coll_valid;

    tavi_doc* person_doc;
    tavi_val p_root;
    char person_key[80];
    time_t person_at;
    int person_ttl;
    int person_valid;

    tavi_doc* pop_doc;
    tavi_val pop_arr;
    size_t n_pop;
    char pop_key[80];
    time_t pop_at;
    int pop_ttl;
    int pop_valid;

    /* Element handles collected at commit so positional accessors are O(1)
     * (the DOM's own positional access is a linear walk). Owned arrays. */
    tavi_elem* p_names;   /* "NamesTranslate" elements */
    size_t n_p_names;
    tavi_elem* p_pics;    /* "Pictures" elements */
    size_t n_p_pics;
    tavi_elem* p_related; /* "RelatedIMDbIds" elements */
    size_t n_p_related;
    tavi_elem* pop_elems; /* the n_pop elements of pop_arr */
};

extern tavi_state g_tavi;

/* ---- Frame: state, errors, strings (tavi_state.cpp) */
void tavi_set_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
char* tavi_strdup(const char* s);
char* tavi_strndup(const char* s, size_t n);
/* The whole formatted text in a new allocation, never cut; null when out of
 * memory. */
char* tavi_aprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ensure_defaults(void);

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
/* The any-case rule of member lookup: key, measured up to its first NUL,
 * equals name (which has none) ignoring ASCII case. */
inline bool tavi_key_eq_icase(std::string_view key, std::string_view name) {
    if (key.size() < name.size()) return false;
    if (key.size() > name.size() && key[name.size()] != '\0') return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (tavi_fold(static_cast<unsigned char>(key[i])) !=
            tavi_fold(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

/* Whether i indexes one of n elements. */
inline bool tavi_in_range(int i, size_t n) { return i >= 0 && static_cast<size_t>(i) < n; }
inline const char* tavi_str_at(const char* const* arr, size_t n, int i) {
    return tavi_in_range(i, n) ? arr[i] : nullptr;
}

/* ---- Catalogue GET (tavi_http.cpp) */
/* 0 when a response arrived within the bound (any status); -1 when the
 * transport failed or the body exceeded 32 MiB; -2 when the response could not
 * be kept for lack of memory ("oom: response"). The text goes to errbuf. */
int tavi_http_get(const char* url, const char* const* extra_headers, unsigned char** out_body,
                  size_t* out_len, tarnix_buf* out_hdrs, long* out_code, char* errbuf,
                  size_t errcap);
char* tavi_url_encode(const char* s);

/* ---- JSON field access (tavi_json.cpp) */
tavi_val tavi_geti(tavi_val obj, const char* pascal, const char* camel);
int tavi_js(const char** out, tavi_val obj, const char* pascal, const char* camel);
int tavi_ji(int* out, tavi_val obj, const char* pascal, const char* camel);
int tavi_jll(long long* out, tavi_val obj, const char* pascal, const char* camel);
int tavi_jd(double* out, tavi_val obj, const char* pascal, const char* camel);
int tavi_jb(int* out, tavi_val obj, const char* pascal, const char* camel);
/* The same conversions of one value already found (nullopt and JSON null are
 * absent): the getters above are these applied to tavi_geti's result. */
int tavi_vs(const char** out, tavi_val v);
int tavi_vi(int* out, tavi_val v);
int tavi_vll(long long* out, tavi_val v);
int tavi_vd(double* out, tavi_val v);
int tavi_vb(int* out, tavi_val v);
int tavi_load_strarr(tavi_val arr, const char*** out, size_t* n);
/* Element / member counts; exact even past the DOM's 24-bit saturated count. */
size_t tavi_json_array_len(simdjson::dom::array a);
size_t tavi_json_object_len(simdjson::dom::object o);
/* The element handles of a, so positional reads need no walk; none for an
 * empty array. -1 when the allocation failed. */
int tavi_json_elems(simdjson::dom::array a, tavi_elem** out, size_t* n);
/* Parses len bytes of buf into a new heap document (strict JSON, UTF-8
 * validated). When padded is true, buf has TAVI_JSON_PADDING readable bytes
 * after len and is parsed in place; otherwise a padded copy is made.
 * Returns 0 (the document is the caller's, *out_root its root), -1 invalid
 * JSON, -2 out of memory (ours or the parser's own buffers). */
int tavi_json_parse(const char* buf, size_t len, bool padded, tavi_doc** out_doc,
                    tavi_val* out_root);
/* The same, into a document the caller holds (from tavi_doc_new), reusing its
 * storage; after a failure the document reads nothing but can be parsed into
 * again or freed. */
int tavi_json_parse_into(tavi_doc* doc, const char* buf, size_t len, bool padded,
                         tavi_val* out_root);
tavi_doc* tavi_doc_new(void); /* empty heap document; null when out of memory */
void tavi_doc_free(tavi_doc* doc);

/* ---- Owners, so every early return releases what it holds */
struct tavi_free_deleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
template <typename T>
using tavi_heap_ptr = std::unique_ptr<T, tavi_free_deleter>; /* from tarnix_malloc & co. */
struct tavi_doc_deleter {
    void operator()(tavi_doc* d) const noexcept { tavi_doc_free(d); }
};
using tavi_doc_ptr = std::unique_ptr<tavi_doc, tavi_doc_deleter>;

/* ---- A resource's GET and parse (tavi_http.cpp)
 * GETs url with no extra headers and parses the body as one JSON document.
 * TAVI_OK: *out_doc holds the document, *out_root its root. Otherwise, tested
 * in this order, a status with the last-error text: the GET failed
 * (TAVI_ERR_TRANSPORT, "transport: <its text>"), status 404
 * (TAVI_ERR_NOT_FOUND, not_found_text), another status outside 200..299
 * (TAVI_ERR_HTTP, "HTTP <status>"), no body (TAVI_ERR_EMPTY, "empty body"),
 * no memory to parse (TAVI_ERR_OOM, "oom"), invalid JSON (TAVI_ERR_PARSE,
 * invalid_text); *out_doc is then empty. The body is released either way. */
int tavi_http_get_json(const char* url, const char* not_found_text, const char* invalid_text,
                       tavi_doc_ptr* out_doc, tavi_val* out_root);

/* ---- Compressed payloads and content hash (tavi_inflate.cpp, tavi_hash.cpp)
 * On success *out holds *out_len bytes, a NUL, and TAVI_JSON_PADDING more
 * readable bytes, so the text can be parsed in place. */
int tavi_inflate_zlib(const unsigned char* in, size_t in_len, unsigned char** out,
                      size_t* out_len, char* errbuf, size_t errcap);
/* The same with zlib alone: the reference tavi_inflate_zlib must agree with
 * byte for byte and text for text, whichever inflater it uses. */
int tavi_inflate_zlib_only(const unsigned char* in, size_t in_len, unsigned char** out,
                           size_t* out_len, char* errbuf, size_t errcap);
long long tavi_stable_hash(const char* utf8, size_t len);

/* ---- Response cache, release and shutdown (tavi_cache.cpp) */
int tavi_cache_expired(time_t at, int ttl);
/* A key is held in a fixed field and may be cut to fit it. A cut key could
 * equal the whole key of another request, so it never answers one:
 * tavi_key_format says whether the key fit whole, and a held entry answers
 * when it is valid and unexpired, both keys are whole and they are equal. */
bool tavi_key_format(char* key, size_t cap, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
bool tavi_key_answers(const char* key, const char* held, bool both_whole, int valid, time_t at,
                      int ttl);
int tavi_cache_entries_count(void);
void tavi_free_all(void);

/* ---- Homepage (tavi_homepage.cpp, tavi_home_index.cpp, tavi_home_access.cpp) */
/* Served from the held homepage when its key answers, else fetched. */
int tavi_home_fetch(const char* user_id, int profile_id, const char* lang, unsigned int opts);
int tavi_home_retain(tavi_doc* doc, const char* json, size_t json_len);
void tavi_free_home(void);
int tavi_index_home_doc(tavi_val root, tavi_home_index* out);
int tavi_index_playlists(tavi_val arr, tavi_playlist** out, size_t* n);
void tavi_free_home_index(tavi_home_index* h);
/* One collection record from a JSON object, as the homepage and the
 * collections resource read it; -1 when its playlists could not be
 * allocated, and the record then holds nothing to release. */
int tavi_fill_collection(tavi_val obj, tavi_collection* r);
void tavi_release_collection(tavi_collection* c);
inline const tavi_playlist* tavi_playlist_at(const tavi_collection* c, int p) {
    return c && tavi_in_range(p, c->n_playlists) ? &c->playlists[p] : nullptr;
}

/* ---- Collections (tavi_colls.cpp), person (tavi_people.cpp), popular (tavi_popular.cpp) */
int tavi_colls_fetch(const char* lang);
void tavi_free_colls(void);
int tavi_person_fetch(const char* id, const char* lang);
void tavi_free_person(void);
int tavi_pop_fetch(int page, int page_size, int page_numbers, const char* lang);
void tavi_free_pop(void);

/* ---- Fake catalogue backend (tavi_fake.cpp) */
const tarnix_http* tavi_fake_backend(const char* corpus_dir);
void tavi_fake_set_mode(int mode);
void tavi_fake_wipe_stats(void);
long long tavi_fake_calls_internal(void);
long long tavi_fake_fail_internal(void);
const char* tavi_fake_last_url_internal(void);

#endif /* TAVI_INTERNAL_H */
