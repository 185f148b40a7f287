// SPDX-License-Identifier: MIT
/*
 * tavi_json.h: JSON documents and member access for the catalogue client
 * (internal, never exported). The only client header that includes
 * simdjson: a file that reads no JSON includes tavi_common.h alone.
 *
 * JSON documents are simdjson DOM documents held on the heap; a JSON value
 * handle is an optional element (nullopt stands for "no value").
 */
#ifndef TAVI_JSON_H
#define TAVI_JSON_H

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "tavi_common.h"

using tavi_doc = simdjson::dom::document;
using tavi_elem = simdjson::dom::element;
using tavi_val = std::optional<simdjson::dom::element>;

static_assert(TAVI_JSON_PADDING >= simdjson::SIMDJSON_PADDING,
              "texts parsed in place carry the parser's padding");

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
/* The strings of an array (other elements skipped); TAVI_R_FAILED when the
 * pointer array could not be allocated. */
int tavi_load_strarr(tavi_val arr, const char*** out, size_t* n);
/* Element / member counts; exact even past the DOM's 24-bit saturated count. */
size_t tavi_json_array_len(simdjson::dom::array a);
size_t tavi_json_object_len(simdjson::dom::object o);
/* The element handles of a, so positional reads need no walk; none for an
 * empty array. TAVI_R_FAILED when the allocation failed. */
int tavi_json_elems(simdjson::dom::array a, tavi_elem** out, size_t* n);
/* Parses len bytes of buf into a new heap document (strict JSON, UTF-8
 * validated). When padded is true, buf has TAVI_JSON_PADDING readable bytes
 * after len and is parsed in place; otherwise a padded copy is made.
 * Returns TAVI_R_OK (the document is the caller's, *out_root its root),
 * TAVI_R_FAILED for invalid JSON, TAVI_R_OOM out of memory (ours or the
 * parser's own buffers). */
int tavi_json_parse(const char* buf, size_t len, bool padded, tavi_doc** out_doc,
                    tavi_val* out_root);
/* The same, into a document the caller holds (from tavi_doc_new), reusing its
 * storage; after a failure the document reads nothing but can be parsed into
 * again or freed. */
int tavi_json_parse_into(tavi_doc* doc, const char* buf, size_t len, bool padded,
                         tavi_val* out_root);
tavi_doc* tavi_doc_new(void); /* empty heap document; null when out of memory */
/* Gives back the shared parser's scratch (about 4 bytes per byte of the
 * largest text parsed); the next parse allocates it again. */
void tavi_json_release_parser(void);
/* Hands back the pages of the shared parser's scratch past what the last
 * parse used (the homepage after each parse). */
void tavi_json_trim_parser(void);
void tavi_doc_free(tavi_doc* doc);

struct tavi_doc_deleter {
    void operator()(tavi_doc* d) const noexcept { tavi_doc_free(d); }
};
using tavi_doc_ptr = std::unique_ptr<tavi_doc, tavi_doc_deleter>;

#endif /* TAVI_JSON_H */
