// SPDX-License-Identifier: MIT
/*
 * tavi_json.h: JSON documents and member access for the catalogue client
 * (internal, never exported). The only client header that includes
 * simdjson: a file that reads no JSON includes tavi_common.h or
 * tavi_state.h instead.
 *
 * JSON documents (tavi_doc) are simdjson DOM documents held on the heap,
 * elements (tavi_elem) handles into them, both named in tavi_common.h; a
 * JSON value handle is an optional element (nullopt stands for "no value").
 */
#ifndef TAVI_JSON_H
#define TAVI_JSON_H

#include <simdjson.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "tavi_common.h"

using tavi_val = std::optional<simdjson::dom::element>;

static_assert(TAVI_JSON_PADDING >= simdjson::SIMDJSON_PADDING,
              "texts parsed in place carry the parser's padding");

/* Whether a and b are equal ignoring ASCII case. */
constexpr bool tavi_same_icase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (tavi_fold(static_cast<unsigned char>(a[c])) !=
            tavi_fold(static_cast<unsigned char>(b[c])))
            return false;
    return true;
}

/* The any-case rule of member lookup: key, measured up to its first NUL,
 * equals name (which has none) ignoring ASCII case. */
inline bool tavi_key_eq_icase(std::string_view key, std::string_view name) {
    if (key.size() < name.size()) return false;
    if (key.size() > name.size() && key[name.size()] != '\0') return false;
    return tavi_same_icase(key.substr(0, name.size()), name);
}

/* ---- JSON field access (tavi_json.cpp) */
tavi_val tavi_geti(tavi_val obj, const char* pascal, const char* camel);
/* The typed getters: true when the member is present and of the type; *out
 * is otherwise null or zero. */
bool tavi_js(const char** out, tavi_val obj, const char* pascal, const char* camel);
bool tavi_ji(int* out, tavi_val obj, const char* pascal, const char* camel);
bool tavi_jll(long long* out, tavi_val obj, const char* pascal, const char* camel);
bool tavi_jd(double* out, tavi_val obj, const char* pascal, const char* camel);
bool tavi_jb(int* out, tavi_val obj, const char* pascal, const char* camel);
/* The same conversions of one value already found, giving the value itself:
 * null or zero for nullopt, JSON null or another type. */
const char* tavi_as_str(const tavi_val& v);
int tavi_as_int(const tavi_val& v);
long long tavi_as_ll(const tavi_val& v);
double tavi_as_double(const tavi_val& v);
int tavi_as_bool(const tavi_val& v);

/* ---- Many members in one walk (tavi_json.cpp). A record reads up to a
 * dozen members; looking each up with its own walk made indexing cost as
 * much as parsing. tavi_find gives every name of a table the member
 * tavi_geti would: the first exact PascalCase key, else the first exact
 * camelCase key, else the first key equal to the PascalCase name ignoring
 * ASCII case (measured up to its first NUL). */
struct tavi_member_name {
    std::string_view pascal, camel;
};

/* Each camelCase name differs from its PascalCase one only in case, and no
 * two names of a table are equal ignoring case: a key that is one name's
 * exact PascalCase form is then no other name's match, so the search for
 * that key may stop there. Every table is checked with a static_assert. */
template <size_t K>
constexpr bool tavi_names_distinct(const tavi_member_name (&names)[K]) {
    for (size_t i = 0; i < K; ++i) {
        if (!tavi_same_icase(names[i].pascal, names[i].camel)) return false;
        for (size_t j = i + 1; j < K; ++j)
            if (tavi_same_icase(names[i].pascal, names[j].pascal)) return false;
    }
    return true;
}

/* The most names one table may hold. */
inline constexpr size_t TAVI_MAX_MEMBER_NAMES = 16;

/* out[i] becomes the member of names[i] (nullopt when absent), for k names
 * of a table that passes tavi_names_distinct, k <= TAVI_MAX_MEMBER_NAMES. */
void tavi_find_members(tavi_val obj, const tavi_member_name* names, size_t k, tavi_val* out);

template <size_t K>
struct tavi_members {
    tavi_val v[K];
};

template <size_t K>
tavi_members<K> tavi_find(tavi_val obj, const tavi_member_name (&names)[K]) {
    static_assert(K <= TAVI_MAX_MEMBER_NAMES);
    tavi_members<K> f;
    tavi_find_members(obj, names, K, f.v);
    return f;
}

/* The string elements of a, in order, into out (room for every element);
 * their count. */
inline size_t tavi_json_strings(simdjson::dom::array a, const char** out) {
    size_t kept = 0;
    for (simdjson::dom::element e : a) {
        const char* s;
        if (e.get_c_str().get(s) == simdjson::SUCCESS) out[kept++] = s;
    }
    return kept;
}
/* The strings of an array (other elements skipped); TAVI_R_OOM when the
 * pointer array could not be allocated. */
tavi_result tavi_load_strarr(tavi_val arr, const char*** out, size_t* n);
/* Element / member counts; exact even past the DOM's 24-bit saturated count. */
size_t tavi_json_array_len(simdjson::dom::array a);
size_t tavi_json_object_len(simdjson::dom::object o);
/* The element handles of a, so positional reads need no walk; none for an
 * empty array. TAVI_R_OOM when the allocation failed. */
tavi_result tavi_json_elems(simdjson::dom::array a, tavi_elem** out, size_t* n);
/* Parses len bytes of buf into a new heap document (strict JSON, UTF-8
 * validated). When padded is true, buf has TAVI_JSON_PADDING readable bytes
 * after len and is parsed in place; otherwise a padded copy is made.
 * Returns TAVI_R_OK (the document is the caller's, *out_root its root),
 * TAVI_R_NOT_JSON for invalid JSON or a null buf, TAVI_R_OOM out of memory
 * (ours or the parser's own buffers). */
tavi_result tavi_json_parse(const char* buf, size_t len, bool padded, tavi_doc** out_doc,
                            tavi_val* out_root);
/* The same, into a document the caller holds (from tavi_doc_new), reusing its
 * storage; after a failure the document reads nothing but can be parsed into
 * again or freed. A null doc (tavi_doc_new out of memory) is TAVI_R_OOM. */
tavi_result tavi_json_parse_into(tavi_doc* doc, const char* buf, size_t len, bool padded,
                                 tavi_val* out_root);
tavi_doc* tavi_doc_new(void); /* empty heap document; null when out of memory */
/* Hands back the pages of the shared parser's scratch past what the last
 * parse used (the homepage after each parse). */
void tavi_json_trim_parser(void);
/* The root of a held document; nullopt for none or one that failed to
 * parse. */
inline tavi_val tavi_doc_root(const tavi_doc* doc) {
    if (!doc || !doc->tape) return std::nullopt;
    return tavi_val(doc->root());
}

struct tavi_doc_deleter {
    void operator()(tavi_doc* d) const noexcept { tavi_doc_free(d); }
};
using tavi_doc_ptr = std::unique_ptr<tavi_doc, tavi_doc_deleter>;

#endif /* TAVI_JSON_H */
