// SPDX-License-Identifier: MIT
// Popular collections: the request, the indexing of the root array into
// collection records, and the exported accessors over those records.
#include <cstdlib>
#include <ctime>

#include "tavi_internal.h"

namespace {

constexpr const char* kDefaultLang = "en-US";

// n must count only filled records, because each one is released before the array itself. A null
// recs is left alone, so a state with nothing held can be passed in.
void free_records(tavi_collection* recs, size_t n) {
    if (!recs) return;
    for (size_t i = 0; i < n; ++i) tavi_release_collection(&recs[i]);
    std::free(recs);
}

// What a fetch builds for the accessors: one record per object element.
struct built_colls {
    tavi_collection* recs;
    size_t n;
    // Counts the slots allocated, one for each array element of whatever type; n is lower when
    // elements were skipped.
    size_t cap;
};

// Everything built so far is released when an allocation fails.
int index_colls(tavi_val root, built_colls* out) {
    // The skeleton has checked that the root is an array.
    simdjson::dom::array arr = root->get_array().value_unsafe();
    size_t cap = tavi_json_array_len(arr);
    // An empty array still gets one slot, so a null result here can only mean a failed allocation.
    auto* recs =
        static_cast<tavi_collection*>(tarnix_calloc(cap ? cap : 1, sizeof(tavi_collection)));
    if (!recs) return tavi_fail(TAVI_ERR_OOM, "oom: collections");
    size_t n = 0;
    for (tavi_elem e : arr) {
        // Skipped elements leave no gap: for [object, null, object], cap is 3, n is 2, and index 1
        // reads the third element.
        if (!e.is_object()) continue;
        if (tavi_fill_collection(e, &recs[n]) != TAVI_R_OK) {
            free_records(recs, n);
            return tavi_fail(TAVI_ERR_OOM, "oom: collections");
        }
        ++n;
    }
    *out = {recs, n, cap};
    return TAVI_OK;
}

// Takes over doc and the records together, since the records' strings point into doc. The old
// pointers are overwritten without being freed, so the previous entry has to be released first.
void install_colls(tavi_doc* doc, built_colls* b) {
    g_tavi.coll_doc = doc;
    g_tavi.colls = b->recs;
    g_tavi.n_colls = b->n;
    g_tavi.cap_colls = b->cap;
}

constexpr tavi_json_resource<built_colls> kCollections = {
    TAVI_ENTRY_COLLS,
    TAVI_ROOT_ARRAY,
    "HTTP 404",
    "collections: invalid JSON",
    "collections: root is not an array",
    index_colls,
    install_colls,
};

// Checks coll_valid but not the age, so records past their lifetime stay readable until the entry
// is released.
const tavi_collection* coll(int i) {
    return g_tavi.coll_valid && tavi_in_range(i, g_tavi.n_colls) ? &g_tavi.colls[i] : nullptr;
}

const tavi_playlist* coll_playlist(int i, int p) { return tavi_playlist_at(coll(i), p); }

}  // namespace

// The pointers and counts are reset so that a second call finds nothing to free. coll_ttl is kept,
// so a lifetime set by the caller outlasts the entry; the old key stays too, but cannot answer
// while coll_valid is 0.
void tavi_free_colls(void) {
    free_records(g_tavi.colls, g_tavi.n_colls);
    g_tavi.colls = nullptr;
    g_tavi.n_colls = 0;
    g_tavi.cap_colls = 0;
    tavi_doc_free(g_tavi.coll_doc);
    g_tavi.coll_doc = nullptr;
    g_tavi.coll_valid = 0;
}

int tavi_colls_fetch(const char* lang) {
    // Done before the key is made, so null, "" and "en-US" share one entry.
    if (!lang || !*lang) lang = kDefaultLang;
    // As large as the field that holds it: 31 characters fit, while a language of 32 is cut, makes
    // key_fits false and is never answered from the held entry.
    char key[sizeof g_tavi.coll_lang];
    bool key_fits = tavi_key_format(key, sizeof key, "%s", lang);
    // Held collections answer even with no transport installed.
    if (tavi_entry_answers(TAVI_ENTRY_COLLS, key, key_fits)) return TAVI_OK;
    if (int rc = tavi_require_transport(); rc != TAVI_OK) return rc;

    tavi_heap_ptr<char> enc(tavi_url_encode(lang));
    // Built in full: a long host or language must never be cut.
    tavi_heap_ptr<char> url(
        enc ? tavi_aprintf("%s/api/AAA/GetCollectionPopular?language=%s", g_tavi.host, enc.get())
            : nullptr);
    // Catches a failed encoding as well, because a null enc leaves url null.
    if (!url) return tavi_fail(TAVI_ERR_OOM, "oom");
    return tavi_fetch_json(kCollections, url.get(), key, key_fits);
}

extern "C" {

TAVI_API int tavi_get_collections(const char* language) {
    tavi_begin_call();
    return tavi_colls_fetch(language);
}

TAVI_API int tavi_collection_count(void) {
    return g_tavi.coll_valid ? static_cast<int>(g_tavi.n_colls) : 0;
}

TAVI_API int tavi_collection_id(int i) {
    const tavi_collection* c = coll(i);
    return c ? c->id : -1;
}

// The string belongs to the held document and dies with it, so a caller that needs it after a
// release must copy it.
TAVI_API const char* tavi_collection_name(int i) {
    const tavi_collection* c = coll(i);
    return c ? c->name : nullptr;
}

TAVI_API const char* tavi_collection_backdrop(int i) {
    const tavi_collection* c = coll(i);
    return c ? c->backdrop : nullptr;
}

TAVI_API const char* tavi_collection_cover(int i) {
    const tavi_collection* c = coll(i);
    return c ? c->cover : nullptr;
}

TAVI_API const char* tavi_collection_logo(int i) {
    const tavi_collection* c = coll(i);
    return c ? c->logo : nullptr;
}

// -1 means no such collection, which keeps it apart from a 0 flag.
TAVI_API int tavi_collection_is_auto(int i) {
    const tavi_collection* c = coll(i);
    return c ? c->is_auto : -1;
}

TAVI_API int tavi_collection_playlists_count(int i) {
    const tavi_collection* c = coll(i);
    return c ? static_cast<int>(c->n_playlists) : 0;
}

TAVI_API const char* tavi_collection_playlist_name(int i, int p) {
    const tavi_playlist* pl = coll_playlist(i, p);
    return pl ? pl->name : nullptr;
}

TAVI_API const char* tavi_collection_playlist_origin(int i, int p) {
    const tavi_playlist* pl = coll_playlist(i, p);
    return pl ? pl->origin : nullptr;
}

TAVI_API const char* tavi_collection_playlist_logo(int i, int p) {
    const tavi_playlist* pl = coll_playlist(i, p);
    return pl ? pl->logo : nullptr;
}

TAVI_API int tavi_collection_playlist_imdb_count(int i, int p) {
    const tavi_playlist* pl = coll_playlist(i, p);
    return pl ? static_cast<int>(pl->n_imdb) : 0;
}

// A bad i or p ends as a null pl before its fields are read; k is a position among the n_imdb
// strings.
TAVI_API const char* tavi_collection_playlist_imdb(int i, int p, int k) {
    const tavi_playlist* pl = coll_playlist(i, p);
    return pl ? tavi_str_at(pl->imdb, pl->n_imdb, k) : nullptr;
}

}  // extern "C"
