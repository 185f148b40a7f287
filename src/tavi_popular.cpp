// Popular people: one page at a time, held as its JSON array; the accessors
// read the elements directly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "tavi_internal.h"

static_assert(std::is_trivially_copyable_v<tavi_elem>);

namespace {

constexpr const char* kDefaultLang = "en-US";

// The held key was cut to its field: a shorter request whose whole key equals
// those bytes asks for another page and must not be served from it.
bool held_key_cut = false;

char* build_url(int page, const char* enc_lang, int page_numbers) {
    const char* fmt = "%s/api/AAA/GetPeoplePopular?pageIndex=%d&language=%s&pageNumbers=%d";
    int n = std::snprintf(nullptr, 0, fmt, g_tavi.host, page, enc_lang, page_numbers);
    if (n < 0) return nullptr;
    char* url = static_cast<char*>(tarnix_malloc(static_cast<size_t>(n) + 1));
    if (!url) return nullptr;
    std::snprintf(url, static_cast<size_t>(n) + 1, fmt, g_tavi.host, page, enc_lang, page_numbers);
    return url;
}

tavi_val ppop(int i) {
    if (!g_tavi.pop_valid || !g_tavi.pop_arr || i < 0 || static_cast<size_t>(i) >= g_tavi.n_pop)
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
    int kn = std::snprintf(key, sizeof key, "pop|%d|%d|%s", page, page_numbers, lang);
    // A key cut to its field could belong to another page: never serve it.
    bool key_fits = kn >= 0 && static_cast<size_t>(kn) < sizeof key;
    if (key_fits && !held_key_cut && g_tavi.pop_valid &&
        !tavi_cache_expired(g_tavi.pop_at, g_tavi.pop_ttl) &&
        std::strcmp(key, g_tavi.pop_key) == 0) {
        g_tavi.err[0] = '\0';
        return TAVI_OK;
    }

    tavi_heap_ptr<char> enc(tavi_url_encode(lang));
    tavi_heap_ptr<char> url(enc ? build_url(page, enc.get(), page_numbers) : nullptr);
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
    size_t n = tavi_json_array_len(arr);
    tavi_elem* elems = nullptr;
    if (n) {
        elems = static_cast<tavi_elem*>(tarnix_calloc(n, sizeof(tavi_elem)));
        if (!elems) {
            tavi_set_err("oom");
            return TAVI_ERR_OOM;
        }
        size_t k = 0;
        for (tavi_elem e : arr) elems[k++] = e;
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
