// Person detail: the request, the checks on the answer, and the accessors,
// which read the held JSON object directly.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "tavi_internal.h"

namespace {

constexpr const char* kDefaultLang = "en-US";
constexpr const char* kBadId = "id must be an nmID (nm…) or a numeric TMDb person id";

using hbuf = tavi_heap_ptr<tavi_elem>;

// The held key was cut to its field: a shorter request whose whole key equals
// those bytes is a different person and must not be served from it.
bool held_key_cut = false;

bool id_ok(const char* id) {
    if ((id[0] == 'n' || id[0] == 'N') && (id[1] == 'm' || id[1] == 'M')) return true;
    for (const char* p = id; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

tavi_val pobj() {
    if (!g_tavi.person_valid || !g_tavi.p_root) return std::nullopt;
    return g_tavi.p_root;
}

// The element handles of one member array; an absent array gives none. -1
// when the allocation failed.
int collect(tavi_val obj, const char* pascal, const char* camel, hbuf* out, size_t* n) {
    out->reset();
    *n = 0;
    tavi_val v = tavi_geti(obj, pascal, camel);
    simdjson::dom::array a;
    if (!v || v->get_array().get(a) != simdjson::SUCCESS) return 0;
    tavi_elem* h = nullptr;
    if (tavi_json_elems(a, &h, n) != 0) return -1;
    out->reset(h);
    return 0;
}

tavi_val ppic(int i) {
    if (!pobj() || !tavi_in_range(i, g_tavi.n_p_pics)) return std::nullopt;
    tavi_elem e = g_tavi.p_pics[i];
    if (!e.is_object()) return std::nullopt;
    return e;
}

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

int pint(tavi_val obj, const char* pascal, const char* camel, int dflt) {
    int v = 0;
    return tavi_ji(&v, obj, pascal, camel) ? v : dflt;
}

}  // namespace

void tavi_free_person(void) {
    tavi_doc_free(g_tavi.person_doc);
    g_tavi.person_doc = nullptr;
    g_tavi.p_root = std::nullopt;
    g_tavi.person_valid = 0;
    std::free(g_tavi.p_names);
    std::free(g_tavi.p_pics);
    std::free(g_tavi.p_related);
    g_tavi.p_names = g_tavi.p_pics = g_tavi.p_related = nullptr;
    g_tavi.n_p_names = g_tavi.n_p_pics = g_tavi.n_p_related = 0;
}

int tavi_person_fetch(const char* id, const char* lang) {
    if (!g_tavi.have_http) {
        tavi_set_err("%s", TAVI_NO_IO_TEXT);
        return TAVI_ERR_NO_IO;
    }
    if (!id || !*id) {
        tavi_set_err("id required");
        return TAVI_ERR_INVALID_ARG;
    }
    if (!id_ok(id)) {
        tavi_set_err("%s", kBadId);
        return TAVI_ERR_INVALID_ARG;
    }
    if (!lang || !*lang) lang = kDefaultLang;

    char key[sizeof g_tavi.person_key];
    bool key_fits = tavi_key_format(key, sizeof key, "person|%s|%s", id, lang);
    if (tavi_key_answers(key, g_tavi.person_key, key_fits && !held_key_cut, g_tavi.person_valid,
                         g_tavi.person_at, g_tavi.person_ttl)) {
        g_tavi.err[0] = '\0';
        return TAVI_OK;
    }

    tavi_heap_ptr<char> enc_id(tavi_url_encode(id));
    tavi_heap_ptr<char> enc_lang(enc_id ? tavi_url_encode(lang) : nullptr);
    tavi_heap_ptr<char> url(enc_lang ? tavi_aprintf("%s/api/AAA/GetPeopleDetail?id=%s&language=%s",
                                                    g_tavi.host, enc_id.get(), enc_lang.get())
                                     : nullptr);
    if (!url) {
        tavi_set_err("oom");
        return TAVI_ERR_OOM;
    }

    tavi_doc_ptr doc;
    tavi_val root;
    int rc = tavi_http_get_json(url.get(), "no such person (HTTP 404)",
                                "people detail: invalid JSON", &doc, &root);
    if (rc != TAVI_OK) return rc;
    if (!root || !root->is_object()) {
        tavi_set_err("people detail: root is not an object");
        return TAVI_ERR_PARSE;
    }
    tavi_val name = tavi_geti(root, "Name", "name");
    std::string_view name_text;
    if (!name || name->get_string().get(name_text) != simdjson::SUCCESS || name_text.empty()) {
        tavi_set_err("people detail: no person payload");
        return TAVI_ERR_EMPTY;
    }

    hbuf names, pics, related;
    size_t n_names = 0, n_pics = 0, n_related = 0;
    if (collect(root, "NamesTranslate", "namesTranslate", &names, &n_names) != 0 ||
        collect(root, "Pictures", "pictures", &pics, &n_pics) != 0 ||
        collect(root, "RelatedIMDbIds", "relatedIMDbIds", &related, &n_related) != 0) {
        tavi_set_err("oom");
        return TAVI_ERR_OOM;
    }

    tavi_free_person();
    g_tavi.person_doc = doc.release();
    g_tavi.p_root = root;
    g_tavi.p_names = names.release();
    g_tavi.n_p_names = n_names;
    g_tavi.p_pics = pics.release();
    g_tavi.n_p_pics = n_pics;
    g_tavi.p_related = related.release();
    g_tavi.n_p_related = n_related;
    g_tavi.person_valid = 1;
    if (g_tavi.person_ttl <= 0) g_tavi.person_ttl = TAVI_TTL_PERSON;
    g_tavi.person_at = std::time(nullptr);
    std::memcpy(g_tavi.person_key, key, sizeof key);
    held_key_cut = !key_fits;
    g_tavi.err[0] = '\0';
    return TAVI_OK;
}

extern "C" {

TAVI_API int tavi_get_people_detail(const char* id, const char* language) {
    ensure_defaults();
    g_tavi.err[0] = '\0';
    g_tavi.http_code = 0;
    if (!id || !*id) {
        tavi_set_err("id required");
        return TAVI_ERR_INVALID_ARG;
    }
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
    double x = d * 1000.0 + 0.5;
    // Clamped before the conversion: a huge popularity must not overflow it.
    if (x >= 2000000000.0) return 2000000000;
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
