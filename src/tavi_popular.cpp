// SPDX-License-Identifier: MIT
// Popular people: one page at a time, held as its JSON array; the accessors
// read the elements directly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tavi_internal.h"

namespace {

// Fetches one page of popular people and serves its entries by index. tavi_pop_fetch checks the
// arguments, reuses the held page if the key matches, and otherwise lets tavi_fetch_json work
// through kPopular, whose callbacks build the element handles and place them in g_tavi. The
// accessors go through ppop, which checks the valid flag, the index and the element type, so a bad
// index gives null or -1.
constexpr const char* kDefaultLang = "en-US";

// What a fetch builds for the accessors: the page's element handles, so each
// accessor is one indexed read.
struct built_page {
    // A plain pointer with no owner of its own; install_page passes it to g_tavi, and
    // tavi_free_pop frees it.
    tavi_elem* elems;
    size_t n;
};

int index_page(tavi_val root, built_page* out) {
    // The skeleton has checked that the root is an array.
    simdjson::dom::array arr = root->get_array().value_unsafe();
    if (tavi_json_elems(arr, &out->elems, &out->n) != TAVI_R_OK)
        return tavi_fail(TAVI_ERR_OOM, "oom");
    return TAVI_OK;
}

void install_page(tavi_doc* doc, built_page* b) {
    g_tavi.pop_doc = doc;
    g_tavi.pop_elems = b->elems;
    g_tavi.n_pop = b->n;
}

constexpr tavi_json_resource<built_page> kPopular = {
    TAVI_ENTRY_POP,
    TAVI_ROOT_ARRAY,
    "people popular: HTTP 404 (dead page)",
    "people popular: invalid JSON",
    "people popular: root is not an array",
    index_page,
    install_page,
};

tavi_val ppop(int i) {
    if (!g_tavi.pop_valid || !g_tavi.pop_doc || !tavi_in_range(i, g_tavi.n_pop))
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
    std::free(g_tavi.pop_elems);
    g_tavi.pop_elems = nullptr;
    g_tavi.n_pop = 0;
    g_tavi.pop_valid = 0;
}

int tavi_pop_fetch(int page, int page_size, int page_numbers, const char* lang) {
    if (int rc = tavi_require_transport(); rc != TAVI_OK) return rc;
    if (page <= 0)
        return tavi_fail(TAVI_ERR_INVALID_ARG,
                         "pageIndex must be >= 1 (the server 404s 0 — measured 2026-10-01)");
    // The cast turns a negative size into a huge one, -1 into 4294967295, so one comparison
    // rejects both ends and leaves 0 to 100000.
    if (static_cast<uint32_t>(page_size) > 100000u)
        return tavi_fail(TAVI_ERR_INVALID_ARG, "pageSize out of range");
    if (page_numbers < 1 || page_numbers > 1000)
        return tavi_fail(TAVI_ERR_INVALID_ARG, "pageNumbers out of range (1..1000)");
    if (!lang || !*lang) lang = kDefaultLang;

    char key[sizeof g_tavi.pop_key];
    // The defaulted language goes into the key, so a null language and "en-US" give the same text,
    // such as "pop|1|1|en-US".
    bool key_fits = tavi_key_format(key, sizeof key, "pop|%d|%d|%s", page, page_numbers, lang);
    if (tavi_entry_answers(TAVI_ENTRY_POP, key, key_fits)) {
        tavi_clear_err();
        return TAVI_OK;
    }

    // A failed encoding skips the formatting and leaves url null, so the check below covers both
    // allocations.
    tavi_heap_ptr<char> enc(tavi_url_encode(lang));
    tavi_heap_ptr<char> url(
        enc ? tavi_aprintf("%s/api/AAA/GetPeoplePopular?pageIndex=%d&language=%s&pageNumbers=%d",
                           g_tavi.host, page, enc.get(), page_numbers)
            : nullptr);
    if (!url) return tavi_fail(TAVI_ERR_OOM, "oom");
    return tavi_fetch_json(kPopular, url.get(), key, key_fits);
}

extern "C" {

TAVI_API int tavi_get_people_popular(int pageIndex, int pageSize, int pageNumbers,
                                     const char* language) {
    // Must come before the fetch: it fills in the default host that the URL is built from.
    tavi_begin_call();
    return tavi_pop_fetch(pageIndex, pageSize, pageNumbers, language);
}

TAVI_API int tavi_people_pop_count(void) {
    return g_tavi.pop_valid ? static_cast<int>(g_tavi.n_pop) : 0;
}

TAVI_API int tavi_people_pop_id(int i) {
    int v = 0;
    // -1 stands for a bad index as well as for an entry without a usable id.
    return tavi_ji(&v, ppop(i), "ID", "id") ? v : -1;
}

TAVI_API const char* tavi_people_pop_name(int i) { return popstr(i, "Name", "name"); }
TAVI_API const char* tavi_people_pop_knowsfor(int i) { return popstr(i, "KnowsFor", "knowsFor"); }

TAVI_API const char* tavi_people_pop_profileurl(int i) {
    return popstr(i, "ProfileUrl", "profileUrl");
}

TAVI_API const char* tavi_people_pop_imdbid(int i) { return popstr(i, "IMDbId", "imDbId"); }

}  // extern "C"
