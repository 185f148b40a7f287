// SPDX-License-Identifier: MIT
// The homepage index: plain record arrays built once over a parsed homepage,
// every string borrowed from the document.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tavi_internal.h"

namespace {

using simdjson::dom::element_type;

// For records whose fields are borrowed strings and plain numbers, where freeing the array itself
// is enough.
template <typename R>
void release_nothing(R*) {}

constexpr tavi_member_name kIdval[] = {{"Id", "id"}, {"Value", "value"}};
static_assert(tavi_names_distinct(kIdval));

tavi_result fill_idval(tavi_val o, tavi_idval* r) {
    auto f = tavi_find(o, kIdval);
    r->id = tavi_as_str(f.v[0]);
    r->value = tavi_as_str(f.v[1]);
    return TAVI_R_OK;
}

constexpr tavi_member_name kContinue[] = {{"IMDbId", "imDbId"},      {"Season", "season"},
                                          {"Episode", "episode"},    {"Value", "value"},
                                          {"Size", "size"},          {"Duration", "duration"},
                                          {"SizeStr", "sizeStr"},    {"IsDuration", "isDuration"},
                                          {"UpdatedAt", "updatedAt"}};
static_assert(tavi_names_distinct(kContinue));

tavi_result fill_continue(tavi_val o, tavi_continue* r) {
    auto f = tavi_find(o, kContinue);
    r->imdb = tavi_as_str(f.v[0]);
    r->season = tavi_as_int(f.v[1]);
    r->episode = tavi_as_int(f.v[2]);
    r->value = tavi_as_double(f.v[3]);
    r->size = tavi_as_ll(f.v[4]);
    r->duration = tavi_as_str(f.v[5]);
    r->size_str = tavi_as_str(f.v[6]);
    r->is_duration = tavi_as_bool(f.v[7]);
    r->updated = tavi_as_str(f.v[8]);
    return TAVI_R_OK;
}

constexpr tavi_member_name kLevel30[] = {
    {"IMDbID", "imDbID"}, {"Size", "size"}, {"FileName", "fileName"}};
static_assert(tavi_names_distinct(kLevel30));

tavi_result fill_level30(tavi_val o, tavi_level30* r) {
    auto f = tavi_find(o, kLevel30);
    r->imdb = tavi_as_str(f.v[0]);
    r->size = tavi_as_ll(f.v[1]);
    r->filename = tavi_as_str(f.v[2]);
    return TAVI_R_OK;
}

constexpr tavi_member_name kSpotlight[] = {
    {"Logo", "logo"}, {"Items", "items"}, {"Title", "title"}, {"OrderIndex", "orderIndex"}};
static_assert(tavi_names_distinct(kSpotlight));

tavi_result fill_spotlight(tavi_val o, tavi_spotlight* r) {
    auto f = tavi_find(o, kSpotlight);
    r->logo = tavi_as_str(f.v[0]);
    r->items = tavi_as_str(f.v[1]);
    r->title = tavi_as_str(f.v[2]);
    r->order = tavi_as_int(f.v[3]);
    return TAVI_R_OK;
}

// Integer ratings keep only their low 32 bits, as the server's own
// reader does.
double rating_number(simdjson::dom::element v, bool* ok) {
    *ok = true;
    switch (v.type()) {
        case element_type::DOUBLE: {
            double d = 0.0;
            if (v.get_double().get(d) == simdjson::SUCCESS) return d;
            break;
        }
        case element_type::INT64: {
            int64_t i = 0;
            // Going through uint32_t drops the high bits and the int32_t step restores a sign:
            // 4294967297 becomes 1 and 4294967295 becomes -1.
            if (v.get_int64().get(i) == simdjson::SUCCESS)
                return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(i)));
            break;
        }
        // simdjson reports this type for integers too large for int64_t, and the same cut applies:
        // 9223372036854775813, which is 2^63 + 5, becomes 5.
        case element_type::UINT64: {
            uint64_t u = 0;
            if (v.get_uint64().get(u) == simdjson::SUCCESS)
                return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(u)));
            break;
        }
        // Strings, booleans, null and nested values are not ratings. The flag is what tells them
        // apart from a genuine rating of 0.
        default:
            break;
    }
    *ok = false;
    return 0.0;
}

// A title basic's genres, directors and ratings share one block, which
// starts at the first of them present: one allocation per record, not four,
// since there are thousands of records. Each pointer is set only when its
// array or object has members, as the JSON getters would give.
tavi_result basic_arrays(const tavi_val& genres, const tavi_val& directors, const tavi_val& ratings,
                         tavi_home_basic* r) {
    static_assert(sizeof(double) == sizeof(const char*) && alignof(double) <= alignof(const char*));
    simdjson::dom::array ga, da;
    simdjson::dom::object ro;
    size_t ng =
        genres && genres->get_array().get(ga) == simdjson::SUCCESS ? tavi_json_array_len(ga) : 0;
    size_t nd = directors && directors->get_array().get(da) == simdjson::SUCCESS
                    ? tavi_json_array_len(da)
                    : 0;
    size_t nr = ratings && ratings->get_object().get(ro) == simdjson::SUCCESS
                    ? tavi_json_object_len(ro)
                    : 0;
    // Each count is bounded by the document's size, so the sum cannot wrap.
    size_t slots = ng + nd + 2 * nr;
    if (slots == 0) return TAVI_R_OK;
    auto* p = static_cast<const char**>(tarnix_calloc(slots, sizeof(const char*)));
    if (!p) return TAVI_R_OOM;
    if (ng) {
        r->genres = p;
        r->n_genres = tavi_json_strings(ga, p);
        p += ng;
    }
    if (nd) {
        r->directors = p;
        r->n_directors = tavi_json_strings(da, p);
        p += nd;
    }
    if (nr) {
        r->rating_src = p;
        r->rating_val = reinterpret_cast<double*>(p + nr);
        size_t n = 0;
        for (simdjson::dom::key_value_pair kv : ro) {
            bool ok;
            double d = rating_number(kv.value, &ok);
            if (!ok) continue;
            // Keys live NUL-terminated in the document's string buffer.
            r->rating_src[n] = kv.key.data();
            r->rating_val[n] = d;
            ++n;
        }
        r->n_ratings = n;
    }
    return TAVI_R_OK;
}

// Frees the one block through whichever pointer marks its start, so the tests must follow the
// order in which basic_arrays lays the parts out. The remaining pointers lie inside the block and
// must not be passed to free. A record without arrays ends in free(nullptr), which does nothing.
void release_basic(tavi_home_basic* r) {
    if (r->genres)
        std::free(r->genres);
    else if (r->directors)
        std::free(r->directors);
    else
        std::free(r->rating_src);
}

constexpr tavi_member_name kBasic[] = {{"IMDbId", "imDbId"},
                                       {"Title", "title"},
                                       {"TagLine", "tagLine"},
                                       {"Plot", "plot"},
                                       {"PosterUrl", "posterUrl"},
                                       {"PictureUrl", "pictureUrl"},
                                       {"ID", "id"},
                                       {"Year", "year"},
                                       {"Duration", "duration"},
                                       {"IsTVShow", "isTVShow"},
                                       {"Genres", "genres"},
                                       {"Directors", "directors"},
                                       {"Ratings", "ratings"}};
static_assert(tavi_names_distinct(kBasic));

tavi_result fill_basic(tavi_val o, tavi_home_basic* r) {
    auto f = tavi_find(o, kBasic);
    r->imdb = tavi_as_str(f.v[0]);
    r->title = tavi_as_str(f.v[1]);
    r->tagline = tavi_as_str(f.v[2]);
    r->plot = tavi_as_str(f.v[3]);
    r->poster = tavi_as_str(f.v[4]);
    r->picture = tavi_as_str(f.v[5]);
    r->id = tavi_as_int(f.v[6]);
    r->year = tavi_as_int(f.v[7]);
    r->duration = tavi_as_int(f.v[8]);
    r->is_tv = tavi_as_bool(f.v[9]);
    return basic_arrays(f.v[10], f.v[11], f.v[12], r);
}

constexpr tavi_member_name kPerson[] = {{"ID", "id"},
                                        {"Name", "name"},
                                        {"KnowsFor", "knowsFor"},
                                        {"ProfileUrl", "profileUrl"},
                                        {"IMDbId", "imDbId"}};
static_assert(tavi_names_distinct(kPerson));

tavi_result fill_person(tavi_val o, tavi_person* r) {
    auto f = tavi_find(o, kPerson);
    r->id = tavi_as_int(f.v[0]);
    r->name = tavi_as_str(f.v[1]);
    r->knowsfor = tavi_as_str(f.v[2]);
    r->profileurl = tavi_as_str(f.v[3]);
    r->imdbid = tavi_as_str(f.v[4]);
    return TAVI_R_OK;
}

constexpr tavi_member_name kMembership[] = {
    {"Type", "type"}, {"Name", "name"}, {"IsActive", "isActive"}, {"Expiration", "expiration"}};
static_assert(tavi_names_distinct(kMembership));

tavi_result fill_membership(tavi_val o, tavi_membership* r) {
    auto f = tavi_find(o, kMembership);
    r->type = tavi_as_int(f.v[0]);
    r->name = tavi_as_str(f.v[1]);
    r->active = tavi_as_bool(f.v[2]);
    r->expiration = tavi_as_str(f.v[3]);
    return TAVI_R_OK;
}

constexpr tavi_member_name kProfile[] = {
    {"ID", "id"},           {"Name", "name"},           {"Poster", "poster"},
    {"Deleted", "deleted"}, {"IsEnabled", "isEnabled"}, {"IsEmpty", "isEmpty"}};
static_assert(tavi_names_distinct(kProfile));

tavi_result fill_profile(tavi_val o, tavi_profile* r) {
    auto f = tavi_find(o, kProfile);
    r->id = tavi_as_int(f.v[0]);
    r->name = tavi_as_str(f.v[1]);
    r->poster = tavi_as_str(f.v[2]);
    r->deleted = tavi_as_bool(f.v[3]);
    r->enabled = tavi_as_bool(f.v[4]);
    r->empty = tavi_as_bool(f.v[5]);
    return TAVI_R_OK;
}

tavi_result index_idvals(tavi_val v, tavi_idval** out, size_t* n) {
    return tavi_index_objects(v, out, n, fill_idval, release_nothing<tavi_idval>);
}
tavi_result index_continues(tavi_val v, tavi_continue** out, size_t* n) {
    return tavi_index_objects(v, out, n, fill_continue, release_nothing<tavi_continue>);
}
tavi_result index_level30s(tavi_val v, tavi_level30** out, size_t* n) {
    return tavi_index_objects(v, out, n, fill_level30, release_nothing<tavi_level30>);
}
tavi_result index_spotlights(tavi_val v, tavi_spotlight** out, size_t* n) {
    return tavi_index_objects(v, out, n, fill_spotlight, release_nothing<tavi_spotlight>);
}
tavi_result index_home_basics(tavi_val v, tavi_home_basic** out, size_t* n) {
    return tavi_index_objects(v, out, n, fill_basic, release_basic);
}
tavi_result index_persons(tavi_val v, tavi_person** out, size_t* n) {
    return tavi_index_objects(v, out, n, fill_person, release_nothing<tavi_person>);
}
tavi_result index_home_collections(tavi_val v, tavi_collection** out, size_t* n) {
    return tavi_index_objects(v, out, n, tavi_fill_collection, tavi_release_collection);
}

tavi_result index_userinfo(tavi_val v, tavi_userinfo* u) {
    std::memset(u, 0, sizeof *u);
    if (!v || v->type() != element_type::OBJECT) return TAVI_R_OK;
    tavi_js(&u->id, v, "ID", "id");
    tavi_js(&u->email, v, "Email", "email");
    if (tavi_index_objects(tavi_geti(v, "Memberships", "memberships"), &u->members, &u->n_members,
                           fill_membership, release_nothing<tavi_membership>) != TAVI_R_OK)
        return TAVI_R_OOM;
    return tavi_index_objects(tavi_geti(v, "Profiles", "profiles"), &u->profiles, &u->n_profiles,
                              fill_profile, release_nothing<tavi_profile>);
}

}  // namespace

tavi_result tavi_index_home_doc(tavi_val root, tavi_home_index* out) {
    std::memset(out, 0, sizeof *out);
    if (!root || root->type() != element_type::OBJECT) return TAVI_R_OK;
    tavi_home_index& h = *out;
    bool ok = index_idvals(tavi_geti(root, "List", "list"), &h.list, &h.n_list) == TAVI_R_OK &&
              index_continues(tavi_geti(root, "Continues", "continues"), &h.continues,
                              &h.n_continues) == TAVI_R_OK &&
              index_level30s(tavi_geti(root, "Level30s", "level30s"), &h.level30, &h.n_level30) ==
                  TAVI_R_OK &&
              index_spotlights(tavi_geti(root, "Spotlights", "spotlights"), &h.spotlights,
                               &h.n_spotlights) == TAVI_R_OK &&
              index_idvals(tavi_geti(root, "ExtentList", "extentList"), &h.extent, &h.n_extent) ==
                  TAVI_R_OK &&
              index_home_basics(tavi_geti(root, "Basics", "basics"), &h.basics, &h.n_basics) ==
                  TAVI_R_OK &&
              index_persons(tavi_geti(root, "Peoples", "peoples"), &h.peoples, &h.n_peoples) ==
                  TAVI_R_OK &&
              index_home_collections(tavi_geti(root, "CollectionPlaylists", "collectionPlaylists"),
                                     &h.collections, &h.n_collections) == TAVI_R_OK &&
              index_userinfo(tavi_geti(root, "UserInfo", "userInfo"), &h.user) == TAVI_R_OK;
    if (!ok) {
        tavi_free_home_index(out);
        return TAVI_R_OOM;
    }
    h.has_user = h.user.id != nullptr || h.user.n_members > 0 || h.user.n_profiles > 0;
    return TAVI_R_OK;
}

// Frees the index but not the document its strings point into, so the document has to outlive
// every use of the index.
void tavi_free_home_index(tavi_home_index* h) {
    if (!h) return;
    std::free(h->list);
    std::free(h->continues);
    std::free(h->level30);
    std::free(h->spotlights);
    std::free(h->extent);
    // The blocks inside the records go first, since the loop reads their pointers from the array
    // freed right after it. Unused slots past n_basics were never filled and own nothing.
    for (size_t i = 0; i < h->n_basics; ++i) release_basic(&h->basics[i]);
    std::free(h->basics);
    std::free(h->peoples);
    for (size_t i = 0; i < h->n_collections; ++i) tavi_release_collection(&h->collections[i]);
    std::free(h->collections);
    std::free(h->user.members);
    std::free(h->user.profiles);
    // Leaves no stale pointers or counts, so a second call on the same index frees nothing.
    std::memset(h, 0, sizeof *h);
}
