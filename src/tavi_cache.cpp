// The four one-entry caches: expiry, the exported cache controls, release
// and shutdown.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "tavi_internal.h"

namespace {

// One cache entry as the controls see it; the release function belongs to
// the resource that owns the entry.
struct entry {
    const char* name;
    const int* valid;
    const time_t* at;
    const int* ttl;
    const char* key;
    void (*release)(void);
};

// Order matters: releases run homepage, collections, person, popular.
constexpr entry kEntries[] = {
    {"home", &g_tavi.home_valid, &g_tavi.home_at, &g_tavi.home_ttl, g_tavi.home_key,
     tavi_free_home},
    {"collections", &g_tavi.coll_valid, &g_tavi.coll_at, &g_tavi.coll_ttl, g_tavi.coll_lang,
     tavi_free_colls},
    {"person", &g_tavi.person_valid, &g_tavi.person_at, &g_tavi.person_ttl, g_tavi.person_key,
     tavi_free_person},
    {"popular", &g_tavi.pop_valid, &g_tavi.pop_at, &g_tavi.pop_ttl, g_tavi.pop_key, tavi_free_pop},
};

const entry* find(const char* what) {
    for (const entry& e : kEntries)
        if (std::strcmp(what, e.name) == 0) return &e;
    return nullptr;
}

bool key_matches(const entry& e, const char* key) {
    return !key || !*key || std::strcmp(key, e.key) == 0;
}

}  // namespace

int tavi_cache_expired(time_t at, int ttl) {
    if (ttl <= 0) return 0;
    if (at == 0) return 1;
    return std::time(nullptr) - at > ttl ? 1 : 0;
}

bool tavi_key_format(char* key, size_t cap, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(key, cap, fmt, ap);
    va_end(ap);
    return n >= 0 && static_cast<size_t>(n) < cap;
}

bool tavi_key_answers(const char* key, const char* held, bool both_whole, int valid, time_t at,
                      int ttl) {
    return both_whole && valid && !tavi_cache_expired(at, ttl) && std::strcmp(key, held) == 0;
}

int tavi_cache_entries_count(void) {
    int n = 0;
    for (const entry& e : kEntries) n += *e.valid == 1;
    return n;
}

void tavi_free_all(void) {
    tavi_cache_clear();
    g_tavi.last_content_hash = -1;
}

extern "C" {

TAVI_API void tavi_cache_set_ttl(int home_s, int person_s, int popular_s, int collections_s) {
    if (home_s > 0) g_tavi.home_ttl = home_s;
    if (person_s > 0) g_tavi.person_ttl = person_s;
    if (popular_s > 0) g_tavi.pop_ttl = popular_s;
    if (collections_s > 0) g_tavi.coll_ttl = collections_s;
}

TAVI_API int tavi_cache_has(const char* what, const char* key, int* out_has) {
    if (out_has) *out_has = 0;
    if (!what) return TAVI_ERR_INVALID_ARG;
    int has;
    if (std::strcmp(what, "*") == 0) {
        has = tavi_cache_entries_count() > 0;
    } else {
        const entry* e = find(what);
        if (!e) return TAVI_ERR_INVALID_ARG;
        has = *e->valid == 1 && !tavi_cache_expired(*e->at, *e->ttl) && key_matches(*e, key);
    }
    if (out_has) *out_has = has;
    return TAVI_OK;
}

TAVI_API int tavi_cache_entries(void) { return tavi_cache_entries_count(); }

TAVI_API void tavi_cache_clear(void) {
    for (const entry& e : kEntries) e.release();
}

TAVI_API void tavi_cache_invalidate(const char* what, const char* key) {
    if (!what || std::strcmp(what, "*") == 0) {
        tavi_cache_clear();
        return;
    }
    const entry* e = find(what);
    if (e && key_matches(*e, key)) e->release();
}

TAVI_API void tavi_shutdown(void) {
    tavi_free_all();
    // A host shuts the library down to get its memory back: all of it.
    tavi_json_release_parser();
    g_tavi.http = nullptr;
    g_tavi.have_http = 0;
    g_tavi.http_code = 0;
    g_tavi.send_hash = 0;
    g_tavi.err[0] = '\0';
}

}  // extern "C"
