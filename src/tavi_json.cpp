// SPDX-License-Identifier: MIT
// JSON member access by PascalCase, camelCase or any-case name, one member
// or a table of them in one walk, the typed getters and readers, and parsing
// into heap-held documents.
#include "tavi_json.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

using simdjson::dom::element_type;

namespace {

// One parser for the process: its scratch space grows to the largest text
// seen and is reused, so a re-fetch does not pay for it again. The
// constructor is noexcept and allocates nothing; buffers come on first use.
simdjson::dom::parser& shared_parser() {
    static simdjson::dom::parser parser;
    return parser;
}

// Short keys: an inline loop beats a library call per comparison.
bool eq_exact(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// The member value, or nothing when absent or JSON null.
inline bool present(const tavi_val& v) { return v && v->type() != element_type::NULL_VALUE; }

int to_int_saturated(double d) {
    if (d >= 2.1e9) return 2147483647;
    if (d <= -2.1e9) return -2147483647 - 1;
    return static_cast<int>(d);
}

long long to_ll_saturated(double d) {
    if (d >= 9e18) return INT64_MAX;
    if (d <= -9e18) return INT64_MIN;
    return static_cast<long long>(d);
}

}  // namespace

// One walk does the work of the three passes: an exact PascalCase key ends
// it at once; the first exact camelCase key and the first any-case key are
// remembered in document order and ranked after it.
tavi_val tavi_geti(tavi_val obj, const char* pascal, const char* camel) {
    if (!obj || (!pascal && !camel)) return std::nullopt;
    simdjson::dom::object o;
    if (obj->get_object().get(o) != simdjson::SUCCESS) return std::nullopt;

    const size_t plen = pascal ? std::strlen(pascal) : 0;
    const bool use_camel = camel && (!pascal || std::strcmp(pascal, camel) != 0);
    const size_t clen = use_camel ? std::strlen(camel) : 0;
    const std::string_view n = pascal ? std::string_view(pascal, plen) : std::string_view(camel);

    tavi_val camel_hit;
    tavi_val icase_hit;
    for (auto it = o.begin(), end = o.end(); it != end; ++it) {
        std::string_view key = it.key();
        if (pascal && eq_exact(key, {pascal, plen})) return it.value();
        if (camel_hit) continue;
        if (use_camel && eq_exact(key, {camel, clen})) {
            camel_hit = it.value();
            continue;
        }
        if (!icase_hit && tavi_key_eq_icase(key, n)) icase_hit = it.value();
    }
    return camel_hit ? camel_hit : icase_hit;
}

namespace {

// A number member in its stored form; false for absent, null or non-numbers.
struct number {
    element_type type;
    int64_t i;
    uint64_t u;
    double d;
};

bool read_number(const tavi_val& v, number* n) {
    if (!present(v)) return false;
    n->type = v->type();
    switch (n->type) {
        case element_type::INT64:
            return v->get_int64().get(n->i) == simdjson::SUCCESS;
        case element_type::UINT64:
            return v->get_uint64().get(n->u) == simdjson::SUCCESS;
        case element_type::DOUBLE:
            return v->get_double().get(n->d) == simdjson::SUCCESS;
        default:
            return false;
    }
}

// The readers of one value found: true when present and of the type; *out
// is otherwise null or zero.
bool read_str(const char** out, const tavi_val& v) {
    *out = nullptr;
    const char* s;
    if (!present(v) || v->get_c_str().get(s) != simdjson::SUCCESS) return false;
    *out = s;
    return true;
}

// v read as a number and converted from its stored form: from_i for a
// signed integer, from_u for an unsigned one, from_d for a double.
template <typename T, typename FromI, typename FromU, typename FromD>
bool convert_number(T* out, const tavi_val& v, FromI from_i, FromU from_u, FromD from_d) {
    *out = T{};
    number n;
    if (!read_number(v, &n)) return false;
    if (n.type == element_type::INT64)
        *out = from_i(n.i);
    else if (n.type == element_type::UINT64)
        *out = from_u(n.u);
    else
        *out = from_d(n.d);
    return true;
}

bool read_int(int* out, const tavi_val& v) {
    // Integers are taken modulo 2^32; doubles saturate.
    return convert_number(
        out, v, [](int64_t i) { return static_cast<int>(static_cast<uint32_t>(i)); },
        [](uint64_t u) { return static_cast<int>(static_cast<uint32_t>(u)); }, to_int_saturated);
}

bool read_ll(long long* out, const tavi_val& v) {
    // An unsigned value keeps its bit pattern; doubles saturate.
    return convert_number(
        out, v, [](int64_t i) { return static_cast<long long>(i); },
        [](uint64_t u) { return static_cast<long long>(u); }, to_ll_saturated);
}

bool read_double(double* out, const tavi_val& v) {
    return convert_number(
        out, v, [](int64_t i) { return static_cast<double>(i); },
        [](uint64_t u) { return static_cast<double>(u); }, [](double d) { return d; });
}

bool read_bool(int* out, const tavi_val& v) {
    *out = 0;
    bool b = false;
    if (!present(v) || v->get_bool().get(b) != simdjson::SUCCESS) return false;
    *out = b ? 1 : 0;
    return true;
}

}  // namespace

const char* tavi_as_str(const tavi_val& v) {
    const char* s;
    read_str(&s, v);
    return s;
}

int tavi_as_int(const tavi_val& v) {
    int i;
    read_int(&i, v);
    return i;
}

long long tavi_as_ll(const tavi_val& v) {
    long long i;
    read_ll(&i, v);
    return i;
}

double tavi_as_double(const tavi_val& v) {
    double d;
    read_double(&d, v);
    return d;
}

int tavi_as_bool(const tavi_val& v) {
    int b;
    read_bool(&b, v);
    return b;
}

bool tavi_js(const char** out, tavi_val obj, const char* pascal, const char* camel) {
    return read_str(out, tavi_geti(obj, pascal, camel));
}

bool tavi_ji(int* out, tavi_val obj, const char* pascal, const char* camel) {
    return read_int(out, tavi_geti(obj, pascal, camel));
}

bool tavi_jll(long long* out, tavi_val obj, const char* pascal, const char* camel) {
    return read_ll(out, tavi_geti(obj, pascal, camel));
}

bool tavi_jd(double* out, tavi_val obj, const char* pascal, const char* camel) {
    return read_double(out, tavi_geti(obj, pascal, camel));
}

bool tavi_jb(int* out, tavi_val obj, const char* pascal, const char* camel) {
    return read_bool(out, tavi_geti(obj, pascal, camel));
}

void tavi_find_members(tavi_val obj, const tavi_member_name* names, size_t k, tavi_val* out) {
    enum : unsigned char { NONE, ICASE, CAMEL, PASCAL };
    unsigned char rank[TAVI_MAX_MEMBER_NAMES] = {};
    for (size_t i = 0; i < k; ++i) out[i] = std::nullopt;
    size_t settled = 0;
    simdjson::dom::object o;
    if (!obj || obj->get_object().get(o) != simdjson::SUCCESS) return;
    // Members mostly come in the table's order: try the name after the last
    // exact hit first.
    size_t start = 0;
    for (auto it = o.begin(), end = o.end(); it != end && settled < k; ++it) {
        std::string_view key = it.key();
        for (size_t step = 0; step < k; ++step) {
            size_t i = start + step < k ? start + step : start + step - k;
            if (rank[i] == PASCAL) continue;
            const tavi_member_name& n = names[i];
            if (eq_exact(key, n.pascal)) {
                out[i] = it.value();
                rank[i] = PASCAL;
                ++settled;
                start = i + 1 < k ? i + 1 : 0;
                break;
            }
            if (rank[i] >= CAMEL) continue;
            if (eq_exact(key, n.camel)) {
                out[i] = it.value();
                rank[i] = CAMEL;
                continue;
            }
            if (rank[i] == ICASE) continue;
            if (tavi_key_eq_icase(key, n.pascal)) {
                out[i] = it.value();
                rank[i] = ICASE;
            }
        }
    }
}

// The tape stores child counts in 24 bits and saturates at 2^24 - 1; count
// by walking past that so storage sized by the count is never too small.
size_t tavi_json_array_len(simdjson::dom::array a) {
    size_t n = a.size();
    if (n < 0xFFFFFF) return n;
    n = 0;
    for (auto it = a.begin(), end = a.end(); it != end; ++it) ++n;
    return n;
}

size_t tavi_json_object_len(simdjson::dom::object o) {
    size_t n = o.size();
    if (n < 0xFFFFFF) return n;
    n = 0;
    for (auto it = o.begin(), end = o.end(); it != end; ++it) ++n;
    return n;
}

// Handles are copied into malloc'ed arrays.
static_assert(std::is_trivially_copyable_v<tavi_elem>);

tavi_result tavi_json_elems(simdjson::dom::array a, tavi_elem** out, size_t* n) {
    *out = nullptr;
    *n = 0;
    size_t len = tavi_json_array_len(a);
    if (len == 0) return TAVI_R_OK;
    auto* h = static_cast<tavi_elem*>(tarnix_calloc(len, sizeof(tavi_elem)));
    if (!h) return TAVI_R_OOM;
    size_t k = 0;
    for (tavi_elem e : a) h[k++] = e;
    *out = h;
    *n = k;
    return TAVI_R_OK;
}

tavi_result tavi_load_strarr(tavi_val arr, const char*** out, size_t* n) {
    *out = nullptr;
    *n = 0;
    if (!arr) return TAVI_R_OK;
    simdjson::dom::array a;
    if (arr->get_array().get(a) != simdjson::SUCCESS) return TAVI_R_OK;
    size_t count = tavi_json_array_len(a);
    if (count == 0) return TAVI_R_OK;
    auto** ptrs = static_cast<const char**>(tarnix_calloc(count, sizeof(const char*)));
    if (!ptrs) return TAVI_R_OOM;
    *n = tavi_json_strings(a, ptrs);
    *out = ptrs;
    return TAVI_R_OK;
}

tavi_result tavi_json_parse_into(tavi_doc* doc, const char* buf, size_t len, bool padded,
                                 tavi_val* out_root) {
    *out_root = std::nullopt;
    // A null document is what tavi_doc_new gives when out of memory.
    if (!doc) return TAVI_R_OOM;
    if (!buf) return TAVI_R_NOT_JSON;
    if (len > SIZE_MAX - TAVI_JSON_PADDING) return TAVI_R_OOM;

    const char* src = buf;
    char* copy = nullptr;
    if (!padded) {
        copy = static_cast<char*>(tarnix_malloc(len + TAVI_JSON_PADDING));
        if (!copy) return TAVI_R_OOM;
        std::memcpy(copy, buf, len);
        std::memset(copy + len, 0, TAVI_JSON_PADDING);
        src = copy;
    }

    // The document copies every string it keeps, so the text is not needed
    // after the parse. Its storage is kept when large enough, so a document
    // parsed into again touches no fresh pages.
    simdjson::dom::element root;
    simdjson::error_code err = shared_parser().parse_into_document(*doc, src, len, false).get(root);
    std::free(copy);
    // The parser's own buffers running out is a lack of memory, not bad JSON.
    if (err == simdjson::MEMALLOC) return TAVI_R_OOM;
    if (err != simdjson::SUCCESS) return TAVI_R_NOT_JSON;
    *out_root = root;
    return TAVI_R_OK;
}

tavi_result tavi_json_parse(const char* buf, size_t len, bool padded, tavi_doc** out_doc,
                            tavi_val* out_root) {
    *out_doc = nullptr;
    *out_root = std::nullopt;
    if (!buf) return TAVI_R_NOT_JSON;
    if (len > SIZE_MAX - TAVI_JSON_PADDING) return TAVI_R_OOM;

    tavi_doc* doc = tavi_doc_new();
    if (!doc) return TAVI_R_OOM;
    tavi_result rc = tavi_json_parse_into(doc, buf, len, padded, out_root);
    if (rc != TAVI_R_OK) {
        tavi_doc_free(doc);
        return rc;
    }
    *out_doc = doc;
    return TAVI_R_OK;
}

// The structural indexes are the one scratch array a parse writes in
// proportion to its text; past what the last parse used, its pages go back,
// so a large homepage replaced by a small one does not leave them resident.
// A parse as large as the last one touches no fresh page.
void tavi_json_trim_parser(void) {
    simdjson::dom::parser& p = shared_parser();
    if (!p.implementation || !p.implementation->structural_indexes) return;
    // Stage 1 writes a few entries past the count as padding.
    size_t used =
        (static_cast<size_t>(p.implementation->n_structural_indexes) + 64) * sizeof(uint32_t);
    size_t all = (SIMDJSON_ROUNDUP_N(p.capacity(), 64) + 2 + 7) * sizeof(uint32_t);
    if (used >= all) return;
    tavi_release_pages(
        reinterpret_cast<unsigned char*>(p.implementation->structural_indexes.get()) + used,
        all - used);
}

// Documents own everything they hold, so the scratch can go at any time
// between parses; a fresh parser allocates again on its first parse.
void tavi_json_release_parser(void) { shared_parser() = simdjson::dom::parser{}; }

tavi_doc* tavi_doc_new(void) {
    void* mem = tarnix_malloc(sizeof(tavi_doc));
    return mem ? new (mem) tavi_doc() : nullptr;
}

void tavi_doc_free(tavi_doc* doc) {
    if (!doc) return;
    doc->~tavi_doc();
    std::free(doc);
}
