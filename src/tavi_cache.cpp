// SPDX-License-Identifier: MIT
// The four one-entry caches: expiry, the exported cache controls, release
// and shutdown.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "tavi_state.h"

namespace {

// One cache entry as the controls see it; the release function belongs to
// the resource that owns the entry.
struct entry {
    const char* name;
    int* valid;
    time_t* at;
    int* ttl;
    char* key;
    size_t key_cap;
    int default_ttl;
    void (*release)(void);
};

// Indexed by tavi_entry_id; releases run homepage, collections, person, popular.
constexpr entry kEntries[] = {
    {"home", &g_tavi.home_valid, &g_tavi.home_at, &g_tavi.home_ttl, g_tavi.home_key,
     sizeof g_tavi.home_key, TAVI_TTL_HOME, tavi_free_home},
    {"collections", &g_tavi.coll_valid, &g_tavi.coll_at, &g_tavi.coll_ttl, g_tavi.coll_lang,
     sizeof g_tavi.coll_lang, TAVI_TTL_COLLS, tavi_free_colls},
    {"person", &g_tavi.person_valid, &g_tavi.person_at, &g_tavi.person_ttl, g_tavi.person_key,
     sizeof g_tavi.person_key, TAVI_TTL_PERSON, tavi_free_person},
    {"popular", &g_tavi.pop_valid, &g_tavi.pop_at, &g_tavi.pop_ttl, g_tavi.pop_key,
     sizeof g_tavi.pop_key, TAVI_TTL_POP, tavi_free_pop},
};
static_assert(std::size(kEntries) == TAVI_ENTRY_POP + 1);

// Whether each held key may answer a request (the key rule of
// tavi_entry_answers). False for a key that was cut to its field, and for
// the "home|parsed|N" key of a directly loaded homepage, which is also the
// key of a user named "parsed". Reset with the entry it belongs to.
bool s_servable[std::size(kEntries)];

const entry* find(const char* what) {
    for (const entry& e : kEntries)
        if (std::strcmp(what, e.name) == 0) return &e;
    return nullptr;
}

bool key_matches(const entry& e, const char* key) {
    return !key || !*key || std::strcmp(key, e.key) == 0;
}

void release(const entry& e) {
    e.release();
    s_servable[&e - kEntries] = false;
}

}  // namespace

bool tavi_cache_expired(time_t at, int ttl) {
    if (ttl <= 0) return false;
    if (at == 0) return true;
    return std::time(nullptr) - at > ttl;
}

bool tavi_key_format(char* key, size_t cap, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(key, cap, fmt, ap);
    va_end(ap);
    return n >= 0 && static_cast<size_t>(n) < cap;
}

bool tavi_entry_answers(tavi_entry_id id, const char* key, bool key_fits) {
    const entry& e = kEntries[id];
    return key_fits && s_servable[id] && *e.valid && !tavi_cache_expired(*e.at, *e.ttl) &&
           std::strcmp(key, e.key) == 0;
}

void tavi_entry_commit(tavi_entry_id id, const char* key, bool servable) {
    const entry& e = kEntries[id];
    *e.valid = 1;
    if (*e.ttl <= 0) *e.ttl = e.default_ttl;
    *e.at = std::time(nullptr);
    std::snprintf(e.key, e.key_cap, "%s", key);
    s_servable[id] = servable;
    tavi_clear_err();
}

void tavi_entry_release(tavi_entry_id id) { release(kEntries[id]); }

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

TAVI_API int tavi_cache_age(const char* what, long long* out_age_s) {
    if (out_age_s) *out_age_s = -1;
    if (!what) return tavi_fail(TAVI_ERR_INVALID_ARG, "cache age: what required");
    const entry* e = find(what);
    if (!e) return tavi_fail(TAVI_ERR_INVALID_ARG, "cache age: unknown entry '%s'", what);
    if (!out_age_s) return tavi_fail(TAVI_ERR_INVALID_ARG, "cache age: out_age_s required");
    if (*e->valid != 1) return tavi_fail(TAVI_ERR_NOT_FOUND, "cache age: no %s held", e->name);
    // The stored time, not renewed by an "unchanged" answer; a clock set
    // back since then gives no negative age.
    const time_t now = std::time(nullptr);
    *out_age_s = now > *e->at ? static_cast<long long>(now - *e->at) : 0;
    return TAVI_OK;
}

TAVI_API int tavi_cache_entries(void) { return tavi_cache_entries_count(); }

TAVI_API void tavi_cache_clear(void) {
    for (const entry& e : kEntries) release(e);
}

TAVI_API void tavi_cache_invalidate(const char* what, const char* key) {
    if (!what || std::strcmp(what, "*") == 0) {
        tavi_cache_clear();
        return;
    }
    const entry* e = find(what);
    if (e && key_matches(*e, key)) release(*e);
}

TAVI_API void tavi_shutdown(void) {
    tavi_free_all();
    // A host shuts the library down to get its memory back: all of it.
    tavi_json_release_parser();
    tavi_release_owned_http(nullptr);
    g_tavi.http = nullptr;
    g_tavi.have_http = 0;
    g_tavi.http_code = 0;
    tavi_retry_after_reset();
    g_tavi.send_hash = 0;
    tavi_clear_err();
}

}  // extern "C"
