// SPDX-License-Identifier: MIT
// Person detail: the request, the checks on the answer, and the accessors,
// which read the held JSON object directly.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "tavi_internal.h"

namespace {

// Fetches the detail record of one person into the process-wide g_tavi and serves its fields
// through the exported accessors. A fetch checks its arguments, reuses the held entry if the key
// matches, and otherwise passes kPerson to tavi_fetch_json along with the URL; the two callbacks
// in that table check and index the payload, then move it into g_tavi. The accessors reach the
// data through pobj, so with no valid person held they give null, zero or a default. A fetch
// therefore has to succeed before they have anything to report.
constexpr const char* kDefaultLang = "en-US";
constexpr const char* kBadId = "id must be an nmID (nm…) or a numeric TMDb person id";

using elem_array = tavi_heap_ptr<tavi_elem>;

// The first two characters decide the nm case by themselves, in either letter case; what follows
// them is not examined. Anything else must be digits to the end, so "138" passes and "13x" fails.
// An empty string would fall through the loop and pass, which is why callers reject it beforehand.
bool id_ok(const char* id) {
    if ((id[0] == 'n' || id[0] == 'N') && (id[1] == 'm' || id[1] == 'M')) return true;
    for (const char* p = id; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

tavi_val pobj() { return g_tavi.person_valid ? tavi_doc_root(g_tavi.person_doc) : std::nullopt; }

// The element handles of one member array; an absent array gives none.
// TAVI_R_OOM when the allocation failed.
tavi_result collect(tavi_val obj, const char* pascal, const char* camel, elem_array* out,
                    size_t* n) {
    out->reset();
    *n = 0;
    tavi_val v = tavi_geti(obj, pascal, camel);
    simdjson::dom::array a;
    if (!v || v->get_array().get(a) != simdjson::SUCCESS) return TAVI_R_OK;
    tavi_elem* h = nullptr;
    if (tavi_result rc = tavi_json_elems(a, &h, n); rc != TAVI_R_OK) return rc;
    out->reset(h);
    return TAVI_R_OK;
}

// What a fetch builds for the accessors: the handles of the three arrays
// read by position.
struct built_person {
    // The arrays are owned here until install_person releases them, so a build that fails halfway
    // frees what it had collected.
    elem_array names, pics, related;
    size_t n_names, n_pics, n_related;
};

int index_person(tavi_val root, built_person* out) {
    tavi_val name = tavi_geti(root, "Name", "name");
    std::string_view name_text;
    if (!name || name->get_string().get(name_text) != simdjson::SUCCESS || name_text.empty())
        return tavi_fail(TAVI_ERR_EMPTY, "people detail: no person payload");
    if (collect(root, "NamesTranslate", "namesTranslate", &out->names, &out->n_names) !=
            TAVI_R_OK ||
        collect(root, "Pictures", "pictures", &out->pics, &out->n_pics) != TAVI_R_OK ||
        collect(root, "RelatedIMDbIds", "relatedIMDbIds", &out->related, &out->n_related) !=
            TAVI_R_OK)
        return tavi_fail(TAVI_ERR_OOM, "oom");
    return TAVI_OK;
}

void install_person(tavi_doc* doc, built_person* b) {
    g_tavi.person_doc = doc;
    g_tavi.p_names = b->names.release();
    g_tavi.n_p_names = b->n_names;
    g_tavi.p_pics = b->pics.release();
    g_tavi.n_p_pics = b->n_pics;
    g_tavi.p_related = b->related.release();
    g_tavi.n_p_related = b->n_related;
}

// The initializers are positional: entry, required root type, the texts for a 404, bad JSON and a
// wrong root, then the index and install callbacks.
constexpr tavi_json_resource<built_person> kPerson = {
    TAVI_ENTRY_PERSON,
    TAVI_ROOT_OBJECT,
    "no such person (HTTP 404)",
    "people detail: invalid JSON",
    "people detail: root is not an object",
    index_person,
    install_person,
};

// An entry that is not an object gives nothing, so the picture accessors fall back to null or 0
// for it while the count still includes it.
tavi_val ppic(int i) {
    if (!pobj() || !tavi_in_range(i, g_tavi.n_p_pics)) return std::nullopt;
    tavi_elem e = g_tavi.p_pics[i];
    if (!e.is_object()) return std::nullopt;
    return e;
}

// The text belongs to the held document and is not a copy, so it is valid only until that person
// is released. With nothing held, h is null but n is 0, and the checks return before h is read.
const char* str_at(const tavi_elem* h, size_t n, int i) {
    if (!pobj() || !tavi_in_range(i, n)) return nullptr;
    const char* s = nullptr;
    if (h[i].get_c_str().get(s) != simdjson::SUCCESS) return nullptr;
    return s;
}

const char* pstr(const char* pascal, const char* camel) {
    const char* s = nullptr;
    tavi_js(&s, pobj(), pascal, camel);
    return s;
}

// The default tells a missing number from a real one: -1 for the id and gender, 0 for picture
// sizes.
int pint(tavi_val obj, const char* pascal, const char* camel, int dflt) {
    int v = 0;
    return tavi_ji(&v, obj, pascal, camel) ? v : dflt;
}

}  // namespace

void tavi_free_person(void) {
    tavi_doc_free(g_tavi.person_doc);
    g_tavi.person_doc = nullptr;
    g_tavi.person_valid = 0;
    std::free(g_tavi.p_names);
    std::free(g_tavi.p_pics);
    std::free(g_tavi.p_related);
    g_tavi.p_names = g_tavi.p_pics = g_tavi.p_related = nullptr;
    g_tavi.n_p_names = g_tavi.n_p_pics = g_tavi.n_p_related = 0;
}

int tavi_person_fetch(const char* id, const char* lang) {
    // A missing id is the caller's mistake whatever the configuration, so it
    // is named even with no transport installed; the id's form is the
    // catalogue's rule and is judged only once a request could be sent. The
    // held person answers after both (never without a transport).
    if (!id || !*id) return tavi_fail(TAVI_ERR_INVALID_ARG, "id required");
    if (int rc = tavi_require_transport(); rc != TAVI_OK) return rc;
    if (!id_ok(id)) return tavi_fail(TAVI_ERR_INVALID_ARG, "%s", kBadId);
    if (!lang || !*lang) lang = kDefaultLang;

    char key[sizeof g_tavi.person_key];
    bool key_fits = tavi_key_format(key, sizeof key, "person|%s|%s", id, lang);
    if (tavi_entry_answers(TAVI_ENTRY_PERSON, key, key_fits)) {
        tavi_clear_err();
        return TAVI_OK;
    }

    tavi_heap_ptr<char> enc_id(tavi_url_encode(id));
    tavi_heap_ptr<char> enc_lang(enc_id ? tavi_url_encode(lang) : nullptr);
    tavi_heap_ptr<char> url(enc_lang ? tavi_aprintf("%s/api/AAA/GetPeopleDetail?id=%s&language=%s",
                                                    g_tavi.host, enc_id.get(), enc_lang.get())
                                     : nullptr);
    if (!url) return tavi_fail(TAVI_ERR_OOM, "oom");
    return tavi_fetch_json(kPerson, url.get(), key, key_fits);
}

extern "C" {

TAVI_API int tavi_get_people_detail(const char* id, const char* language) {
    tavi_begin_call();
    return tavi_person_fetch(id, language);
}

TAVI_API int tavi_people_id(void) { return pint(pobj(), "ID", "id", -1); }
TAVI_API const char* tavi_people_name(void) { return pstr("Name", "name"); }
TAVI_API const char* tavi_people_knowsfor(void) { return pstr("KnowsFor", "knowsFor"); }
TAVI_API const char* tavi_people_profileurl(void) { return pstr("ProfileUrl", "profileUrl"); }
TAVI_API const char* tavi_people_imdbid(void) { return pstr("IMDbId", "imDbId"); }
TAVI_API const char* tavi_people_biography(void) { return pstr("Biography", "biography"); }
TAVI_API const char* tavi_people_birthday(void) { return pstr("Birthday", "birthday"); }
TAVI_API const char* tavi_people_deathday(void) { return pstr("Deathday", "deathday"); }
TAVI_API const char* tavi_people_homepage(void) { return pstr("Homepage", "homepage"); }

TAVI_API const char* tavi_people_placeofbirth(void) { return pstr("PlaceOfBirth", "placeOfBirth"); }

TAVI_API const char* tavi_people_knownfor_department(void) {
    return pstr("KnownForDepartment", "knownForDepartment");
}

TAVI_API const char* tavi_people_knowncredits(void) { return pstr("KnownCredits", "knownCredits"); }

TAVI_API int tavi_people_gender(void) { return pint(pobj(), "Gender", "gender", -1); }

TAVI_API int tavi_people_popularity_permille(void) {
    double d = 0.0;
    if (!tavi_jd(&d, pobj(), "Popularity", "popularity")) return -1;
    // Adding a half before the cut rounds a positive value to the nearest thousandth: 12.3456
    // becomes 12346.1, then 12346.
    double x = d * 1000.0 + 0.5;
    // Clamped before the conversion: a huge popularity must not overflow it.
    if (x >= 2000000000.0) return 2000000000;
    // Both limits lie within a 32-bit int, whose maximum is 2147483647, so the final narrowing
    // cannot wrap.
    if (x <= -2000000000.0) return -2000000000;
    return static_cast<int>(static_cast<long long>(x));
}

TAVI_API int tavi_people_names_translate_count(void) {
    return pobj() ? static_cast<int>(g_tavi.n_p_names) : 0;
}

TAVI_API const char* tavi_people_names_translate(int i) {
    return str_at(g_tavi.p_names, g_tavi.n_p_names, i);
}

TAVI_API int tavi_people_pictures_count(void) {
    return pobj() ? static_cast<int>(g_tavi.n_p_pics) : 0;
}

TAVI_API const char* tavi_people_picture_url(int i) {
    const char* s = nullptr;
    tavi_js(&s, ppic(i), "Url", "url");
    return s;
}

TAVI_API const char* tavi_people_picture_lang(int i) {
    const char* s = nullptr;
    tavi_js(&s, ppic(i), "Language", "language");
    return s;
}

TAVI_API int tavi_people_picture_w(int i) { return pint(ppic(i), "Width", "width", 0); }
TAVI_API int tavi_people_picture_h(int i) { return pint(ppic(i), "Height", "height", 0); }

TAVI_API int tavi_people_related_count(void) {
    return pobj() ? static_cast<int>(g_tavi.n_p_related) : 0;
}

TAVI_API const char* tavi_people_related(int i) {
    return str_at(g_tavi.p_related, g_tavi.n_p_related, i);
}

}  // extern "C"
