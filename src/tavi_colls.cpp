// Popular collections: the request, the indexing of the root array into
// collection records, and the exported accessors over those records.
#include <cstdlib>
#include <ctime>

#include "tavi_internal.h"

namespace {

constexpr const char* kDefaultLang = "en-US";

// The held language was cut to its field: a shorter language equal to those
// bytes is another language and must not be served the held collections.
bool held_lang_cut = false;

void free_records(tavi_collection* recs, size_t n) {
    if (!recs) return;
    for (size_t i = 0; i < n; ++i) tavi_release_collection(&recs[i]);
    std::free(recs);
}

// Builds one record per object element; -1 when an allocation failed, with
// everything built so far released.
int index_colls(simdjson::dom::array arr, tavi_collection** out, size_t* n_out) {
    *out = nullptr;
    *n_out = 0;
    size_t cap = tavi_json_array_len(arr);
    auto* recs =
        static_cast<tavi_collection*>(tarnix_calloc(cap ? cap : 1, sizeof(tavi_collection)));
    if (!recs) return -1;
    size_t n = 0;
    for (tavi_elem e : arr) {
        if (!e.is_object()) continue;
        if (tavi_fill_collection(e, &recs[n]) != 0) {
            free_records(recs, n);
            return -1;
        }
        ++n;
    }
    *out = recs;
    *n_out = n;
    return 0;
}

const tavi_collection* coll(int i) {
    return g_tavi.coll_valid && tavi_in_range(i, g_tavi.n_colls) ? &g_tavi.colls[i] : nullptr;
}

const tavi_playlist* cp(int i, int p) { return tavi_playlist_at(coll(i), p); }

}  // namespace

void tavi_free_colls(void) {
    free_records(g_tavi.colls, g_tavi.n_colls);
    g_tavi.colls = nullptr;
    g_tavi.n_colls = 0;
    g_tavi.cap_colls = 0;
    tavi_doc_free(g_tavi.coll_doc);
    g_tavi.coll_doc = nullptr;
    g_tavi.coll_arr = std::nullopt;
    g_tavi.coll_valid = 0;
}

int tavi_colls_fetch(const char* lang) {
    if (!g_tavi.have_http) {
        tavi_set_err("%s", TAVI_NO_IO_TEXT);
        return TAVI_ERR_NO_IO;
    }
    if (!lang || !*lang) lang = kDefaultLang;

    tavi_heap_ptr<char> enc(tavi_url_encode(lang));
    // Built in full: a long host or language must never be cut.
    tavi_heap_ptr<char> url(
        enc ? tavi_aprintf("%s/api/AAA/GetCollectionPopular?language=%s", g_tavi.host, enc.get())
            : nullptr);
    if (!url) {
        tavi_set_err("oom");
        return TAVI_ERR_OOM;
    }

    tavi_doc_ptr doc;
    tavi_val root;
    int rc = tavi_http_get_json(url.get(), "HTTP 404", "collections: invalid JSON", &doc, &root);
    if (rc != TAVI_OK) return rc;
    simdjson::dom::array arr;
    if (!root || root->get_array().get(arr) != simdjson::SUCCESS) {
        tavi_set_err("collections: root is not an array");
        return TAVI_ERR_PARSE;
    }

    tavi_collection* recs = nullptr;
    size_t n = 0;
    if (index_colls(arr, &recs, &n) != 0) {
        tavi_set_err("oom: collections");
        return TAVI_ERR_OOM;
    }

    tavi_free_colls();
    g_tavi.coll_doc = doc.release();
    g_tavi.coll_arr = root;
    g_tavi.colls = recs;
    g_tavi.n_colls = n;
    g_tavi.cap_colls = tavi_json_array_len(arr);
    g_tavi.coll_valid = 1;
    if (g_tavi.coll_ttl <= 0) g_tavi.coll_ttl = TAVI_TTL_COLLS;
    g_tavi.coll_at = std::time(nullptr);
    held_lang_cut = !tavi_key_format(g_tavi.coll_lang, sizeof g_tavi.coll_lang, "%s", lang);
    g_tavi.err[0] = '\0';
    return TAVI_OK;
}

extern "C" {

TAVI_API int tavi_get_collections(const char* language) {
    ensure_defaults();
    g_tavi.err[0] = '\0';
    g_tavi.http_code = 0;
    if (!language || !*language) language = kDefaultLang;
    // A language too long for the field cannot equal a held whole one.
    if (tavi_key_answers(language, g_tavi.coll_lang, !held_lang_cut, g_tavi.coll_valid,
                         g_tavi.coll_at, g_tavi.coll_ttl))
        return TAVI_OK;
    return tavi_colls_fetch(language);
}

TAVI_API int tavi_collection_count(void) {
    return g_tavi.coll_valid ? static_cast<int>(g_tavi.n_colls) : 0;
}

TAVI_API int tavi_collection_id(int i) {
    const tavi_collection* c = coll(i);
    return c ? c->id : -1;
}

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

TAVI_API int tavi_collection_is_auto(int i) {
    const tavi_collection* c = coll(i);
    return c ? c->is_auto : -1;
}

TAVI_API int tavi_collection_playlists_count(int i) {
    const tavi_collection* c = coll(i);
    return c ? static_cast<int>(c->n_playlists) : 0;
}

TAVI_API const char* tavi_collection_playlist_name(int i, int p) {
    const tavi_playlist* pl = cp(i, p);
    return pl ? pl->name : nullptr;
}

TAVI_API const char* tavi_collection_playlist_origin(int i, int p) {
    const tavi_playlist* pl = cp(i, p);
    return pl ? pl->origin : nullptr;
}

TAVI_API const char* tavi_collection_playlist_logo(int i, int p) {
    const tavi_playlist* pl = cp(i, p);
    return pl ? pl->logo : nullptr;
}

TAVI_API int tavi_collection_playlist_imdb_count(int i, int p) {
    const tavi_playlist* pl = cp(i, p);
    return pl ? static_cast<int>(pl->n_imdb) : 0;
}

TAVI_API const char* tavi_collection_playlist_imdb(int i, int p, int k) {
    const tavi_playlist* pl = cp(i, p);
    return pl ? tavi_str_at(pl->imdb, pl->n_imdb, k) : nullptr;
}

}  // extern "C"
