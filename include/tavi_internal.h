/* SPDX-License-Identifier: MIT */
/*
 * tavi_internal.h: what the client's JSON readers share: a resource's GET
 * and parse, the mapping of their results onto exported statuses, the
 * skeleton of a JSON resource's fetch, the homepage index builder and the
 * shared collection records. Nothing here is exported. It includes
 * tavi_state.h (the held data, no JSON) and tavi_json.h (simdjson); a file
 * that reads no JSON includes tavi_state.h or tavi_common.h instead.
 */
#ifndef TAVI_INTERNAL_H
#define TAVI_INTERNAL_H

#include <cstddef>

#include "tavi_json.h"
#include "tavi_state.h"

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
/* The one mapping of internal results onto exported statuses, each with its
 * last-error text. A failed tavi_http_get (its result and text):
 * TAVI_ERR_OOM with the text, else TAVI_ERR_TRANSPORT with
 * "transport: <text>". A failed parse: TAVI_ERR_OOM with oom_text, else
 * TAVI_ERR_PARSE with invalid_text. */
int tavi_fail_get(tavi_result r, const char* text);
int tavi_fail_parse(tavi_result r, const char* oom_text, const char* invalid_text);

/* ---- One JSON resource's fetch, written once for collections, person and
 * popular. Each resource supplies its texts, the kind of its root, and two
 * steps over its own record of what the accessors read (Built). */
enum tavi_root_kind { TAVI_ROOT_ARRAY, TAVI_ROOT_OBJECT };

inline bool tavi_root_is(const tavi_val& root, tavi_root_kind kind) {
    return root && (kind == TAVI_ROOT_ARRAY ? root->is_array() : root->is_object());
}

template <typename Built>
struct tavi_json_resource {
    tavi_entry_id entry;
    tavi_root_kind root;
    const char* not_found_text;  /* status 404 */
    const char* invalid_text;    /* the body is not JSON */
    const char* wrong_root_text; /* the root is of the other kind */
    /* Checks the document beyond its root and builds *out: TAVI_OK, or a
     * status with its text and nothing left in *out to release. */
    int (*index)(tavi_val root, Built* out);
    /* Takes over doc and *built into g_tavi, the held entry already
     * released; cannot fail. */
    void (*install)(tavi_doc* doc, Built* built);
};

/* GET, parse, root check, index, then release the held entry, install and
 * commit under key. Any failure returns its status and leaves the held entry
 * as it was. */
template <typename Built>
int tavi_fetch_json(const tavi_json_resource<Built>& r, const char* url, const char* key,
                    bool key_fits) {
    tavi_doc_ptr doc;
    tavi_val root;
    int rc = tavi_http_get_json(url, r.not_found_text, r.invalid_text, &doc, &root);
    if (rc != TAVI_OK) return rc;
    if (!tavi_root_is(root, r.root)) return tavi_fail(TAVI_ERR_PARSE, "%s", r.wrong_root_text);
    Built built{};
    rc = r.index(root, &built);
    if (rc != TAVI_OK) return rc;
    tavi_entry_release(r.entry);
    r.install(doc.release(), &built);
    tavi_entry_commit(r.entry, key, key_fits);
    return TAVI_OK;
}

/* ---- Homepage index (tavi_home_index.cpp) */
/* The index builder: TAVI_R_OK, or TAVI_R_OOM with nothing left to release. */
tavi_result tavi_index_home_doc(tavi_val root, tavi_home_index* out);
void tavi_free_home_index(tavi_home_index* h);

/* ---- Records both the homepage and the collections resource build
 * (tavi_records.cpp) */
/* The array rule: one zeroed slot per element, object elements filled in
 * order, others skipped. fill may leave a half-built record behind on
 * failure; release copes with any record that started zeroed. */
template <typename R, typename Fill, typename Release>
tavi_result tavi_index_objects(tavi_val v, R** out, size_t* n, Fill fill, Release release) {
    *out = nullptr;
    *n = 0;
    simdjson::dom::array arr;
    if (!v || v->get_array().get(arr) != simdjson::SUCCESS) return TAVI_R_OK;
    size_t len = tavi_json_array_len(arr);
    if (len == 0) return TAVI_R_OK;
    R* recs = static_cast<R*>(tarnix_calloc(len, sizeof(R)));
    if (!recs) return TAVI_R_OOM;
    size_t k = 0;
    for (simdjson::dom::element e : arr) {
        if (!e.is_object()) continue;
        if (tavi_result rc = fill(tavi_val(e), &recs[k]); rc != TAVI_R_OK) {
            for (size_t j = 0; j <= k; ++j) release(&recs[j]);
            std::free(recs);
            return rc;
        }
        ++k;
    }
    *out = recs;
    *n = k;
    return TAVI_R_OK;
}

/* The playlist records of a JSON array: TAVI_R_OK, or TAVI_R_OOM with
 * nothing left to release. */
tavi_result tavi_index_playlists(tavi_val arr, tavi_playlist** out, size_t* n);
/* One collection record from a JSON object; TAVI_R_OOM when its playlists
 * could not be allocated, and the record then holds nothing to release. */
tavi_result tavi_fill_collection(tavi_val obj, tavi_collection* r);
void tavi_release_collection(tavi_collection* c);
#endif /* TAVI_INTERNAL_H */
