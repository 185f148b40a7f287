// Popular people: one page at a time, held as its JSON array; the accessors
// read the elements directly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tavi_internal.h"

namespace {

constexpr const char* kDefaultLang = "en-US";

// The held key was cut to its field: a shorter request whose whole key equals
// those bytes asks for another page and must not be served from it.
bool held_key_cut = false;

tavi_val ppop(int i) {
    if (!g_tavi.pop_valid || !g_tavi.pop_arr || !tavi_in_range(i, g_tavi.n_pop))
        return std::nullopt;
    tavi_elem e = g_tavi.pop_elems[i];
    if (!e.is_object()) return std::nullopt;
    return e;
}

const char* popstr(int i, const char* pascal, const char* camel) {
    const char* s = nullptr;
    tavi_js(&s, ppop(i), pascal, camel);
    return s;
}

}  // namespace

void tavi_free_pop(void) {
    tavi_doc_free(g_tavi.pop_doc);
    g_tavi.pop_doc = nullptr;
    g_tavi.pop_arr = std::nullopt;
    std::free(g_tavi.pop_elems);
    g_tavi.pop_elems = nullptr;
    g_tavi.n_pop = 0;
    g_tavi.pop_valid = 0;
}

int tavi_pop_fetch(int page, int page_size, int page_numbers, const char* lang) {
    if (!g_tavi.have_http) {
        tavi_set_err("%s", TAVI_NO_IO_TEXT);
        return TAVI_ERR_NO_IO;
    }
    if (page <= 0) {
        tavi_set_err("pageIndex must be >= 1 (the server 404s 0 — measured 2026-10-01)");
        return TAVI_ERR_INVALID_ARG;
    }
    if (static_cast<uint32_t>(page_size) > 100000u) {
        tavi_set_err("pageSize out of range");
        return TAVI_ERR_INVALID_ARG;
    }
    if (page_numbers < 1 || page_numbers > 1000) {
        tavi_set_err("pageNumbers out of range (1..1000)");
        return TAVI_ERR_INVALID_ARG;
    }
    if (!lang || !*lang) lang = kDefaultLang;

    char key[sizeof g_tavi.pop_key];
    bool key_fits = tavi_key_format(key, sizeof key, "pop|%d|%d|%s", page, page_numbers, lang);
    if (tavi_key_answers(key, g_tavi.pop_key, key_fits && !held_key_cut, g_tavi.pop_valid,
                         g_tavi.pop_at, g_tavi.pop_ttl)) {
        g_tavi.err[0] = '\0';
        return TAVI_OK;
    }

    tavi_heap_ptr<char> enc(tavi_url_encode(lang));
    tavi_heap_ptr<char> url(
        enc ? tavi_aprintf("%s/api/AAA/GetPeoplePopular?pageIndex=%d&language=%s&pageNumbers=%d",
                           g_tavi.host, page, enc.get(), page_numbers)
            : nullptr);
    if (!url) {
        tavi_set_err("oom");
        return TAVI_ERR_OOM;
    }

    tavi_doc_ptr doc;
    tavi_val root;
    int rc = tavi_http_get_json(url.get(), "people popular: HTTP 404 (dead page)",
                                "people popular: invalid JSON", &doc, &root);
    if (rc != TAVI_OK) return rc;
    simdjson::dom::array arr;
    if (!root || root->get_array().get(arr) != simdjson::SUCCESS) {
        tavi_set_err("people popular: root is not an array");
        return TAVI_ERR_PARSE;
    }

    // Handles collected once so each accessor is one indexed read.
    tavi_elem* elems = nullptr;
    size_t n = 0;
    if (tavi_json_elems(arr, &elems, &n) != 0) {
        tavi_set_err("oom");
        return TAVI_ERR_OOM;
    }

    tavi_free_pop();
    g_tavi.pop_doc = doc.release();
    g_tavi.pop_arr = root;
    g_tavi.pop_elems = elems;
    g_tavi.n_pop = n;
    g_tavi.pop_valid = 1;
    if (g_tavi.pop_ttl <= 0) g_tavi.pop_ttl = TAVI_TTL_POP;
    g_tavi.pop_at = std::time(nullptr);
    std::memcpy(g_tavi.pop_key, key, sizeof key);
    held_key_cut = !key_fits;
    g_tavi.err[0] = '\0';
    return TAVI_OK;
}

extern "C" {

TAVI_API int tavi_get_people_popular(int pageIndex, int pageSize, int pageNumbers,
                                     const char* language) {
    ensure_defaults();
    g_tavi.err[0] = '\0';
    g_tavi.http_code = 0;
    return tavi_pop_fetch(pageIndex, pageSize, pageNumbers, language);
}

TAVI_API int tavi_people_pop_count(void) {
    return g_tavi.pop_valid ? static_cast<int>(g_tavi.n_pop) : 0;
}

TAVI_API int tavi_people_pop_id(int i) {
    int v = 0;
    return tavi_ji(&v, ppop(i), "ID", "id") ? v : -1;
}

TAVI_API const char* tavi_people_pop_name(int i) { return popstr(i, "Name", "name"); }
TAVI_API const char* tavi_people_pop_knowsfor(int i) { return popstr(i, "KnowsFor", "knowsFor"); }

TAVI_API const char* tavi_people_pop_profileurl(int i) {
    return popstr(i, "ProfileUrl", "profileUrl");
}

TAVI_API const char* tavi_people_pop_imdbid(int i) { return popstr(i, "IMDbId", "imDbId"); }

}  // extern "C"
