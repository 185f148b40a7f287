// SPDX-License-Identifier: MIT
// Exported readers of the held homepage index: a bounds check and a load,
// a fixed default when nothing is held or an index is out of range.
#include <cstdint>

#include "tavi_state.h"

namespace {

// The record at i, or null when no homepage is held or i is out of range.
template <typename R>
const R* at(const R* arr, size_t n, int i) {
    // Expiry is not looked at, so an old homepage stays readable until it is released. The result
    // points into the held array itself and goes stale with it.
    return g_tavi.home_valid && tavi_in_range(i, n) ? &arr[i] : nullptr;
}

// This and the helpers below pair an array with its own count. The pairs must stay matched,
// because at takes n as given and has no other bound.
const tavi_idval* list_at(int i) { return at(g_tavi.home.list, g_tavi.home.n_list, i); }
const tavi_continue* cont_at(int i) {
    return at(g_tavi.home.continues, g_tavi.home.n_continues, i);
}
const tavi_level30* l30_at(int i) { return at(g_tavi.home.level30, g_tavi.home.n_level30, i); }
const tavi_spotlight* spot_at(int i) {
    return at(g_tavi.home.spotlights, g_tavi.home.n_spotlights, i);
}
// The same record type as list_at, but a separate array with its own count.
const tavi_idval* ext_at(int i) { return at(g_tavi.home.extent, g_tavi.home.n_extent, i); }
const tavi_home_basic* basic_at(int i) { return at(g_tavi.home.basics, g_tavi.home.n_basics, i); }
const tavi_person* person_at(int i) { return at(g_tavi.home.peoples, g_tavi.home.n_peoples, i); }
const tavi_collection* coll_at(int i) {
    return at(g_tavi.home.collections, g_tavi.home.n_collections, i);
}
// The user's arrays are bounded by their counts alone; has_user is not consulted.
const tavi_membership* member_at(int i) {
    return at(g_tavi.home.user.members, g_tavi.home.user.n_members, i);
}
const tavi_profile* profile_at(int i) {
    return at(g_tavi.home.user.profiles, g_tavi.home.user.n_profiles, i);
}

// The caller reads n from g_tavi.home before this check, but it is reported only while a homepage
// is held. So 0 means either no homepage or an empty array.
int count(size_t n) { return g_tavi.home_valid ? static_cast<int>(n) : 0; }

// A bad i reaches tavi_playlist_at as a null collection, so one null result covers both indexes.
const tavi_playlist* hc_playlist_at(int i, int p) { return tavi_playlist_at(coll_at(i), p); }

}  // namespace

extern "C" {

// The readers of each group take indexes from 0 up to one less than the group's count.
TAVI_API int tavi_home_list_count(void) { return count(g_tavi.home.n_list); }
// Returns the stored pointer, not a copy. The text must be copied if it is needed after the
// homepage is released or replaced.
TAVI_API const char* tavi_home_list_id(int i) {
    const tavi_idval* r = list_at(i);
    return r ? r->id : nullptr;
}
TAVI_API const char* tavi_home_list_value(int i) {
    const tavi_idval* r = list_at(i);
    return r ? r->value : nullptr;
}

TAVI_API int tavi_home_continues_count(void) { return count(g_tavi.home.n_continues); }
TAVI_API const char* tavi_home_continue_imdb(int i) {
    const tavi_continue* r = cont_at(i);
    return r ? r->imdb : nullptr;
}
// A record may hold 0 as well, so the result alone does not reveal a bad index; compare i with the
// count first.
TAVI_API int tavi_home_continue_season(int i) {
    const tavi_continue* r = cont_at(i);
    return r ? r->season : 0;
}
TAVI_API int tavi_home_continue_episode(int i) {
    const tavi_continue* r = cont_at(i);
    return r ? r->episode : 0;
}
// 0.0 is the default for a bad index, and it looks the same as a stored zero.
TAVI_API double tavi_home_continue_value(int i) {
    const tavi_continue* r = cont_at(i);
    return r ? r->value : 0.0;
}
TAVI_API long long int tavi_home_continue_size(int i) {
    const tavi_continue* r = cont_at(i);
    return r ? r->size : 0;
}
TAVI_API const char* tavi_home_continue_duration(int i) {
    const tavi_continue* r = cont_at(i);
    return r ? r->duration : nullptr;
}
TAVI_API const char* tavi_home_continue_size_str(int i) {
    const tavi_continue* r = cont_at(i);
    return r ? r->size_str : nullptr;
}
// A bad index reads as 0 here, the same as a cleared flag, whereas tavi_collection_is_auto returns
// -1 for it.
TAVI_API int tavi_home_continue_is_duration(int i) {
    const tavi_continue* r = cont_at(i);
    return r ? r->is_duration : 0;
}
TAVI_API const char* tavi_home_continue_updated(int i) {
    const tavi_continue* r = cont_at(i);
    return r ? r->updated : nullptr;
}

TAVI_API int tavi_home_level30_count(void) { return count(g_tavi.home.n_level30); }
TAVI_API const char* tavi_home_level30_imdb(int i) {
    const tavi_level30* r = l30_at(i);
    return r ? r->imdb : nullptr;
}
TAVI_API long long int tavi_home_level30_size(int i) {
    const tavi_level30* r = l30_at(i);
    return r ? r->size : 0;
}
TAVI_API const char* tavi_home_level30_filename(int i) {
    const tavi_level30* r = l30_at(i);
    return r ? r->filename : nullptr;
}

TAVI_API int tavi_home_spotlight_count(void) { return count(g_tavi.home.n_spotlights); }
TAVI_API const char* tavi_home_spotlight_logo(int i) {
    const tavi_spotlight* r = spot_at(i);
    return r ? r->logo : nullptr;
}
// The items come as one stored string; there is no count or per-item reader for them.
TAVI_API const char* tavi_home_spotlight_items(int i) {
    const tavi_spotlight* r = spot_at(i);
    return r ? r->items : nullptr;
}
TAVI_API const char* tavi_home_spotlight_title(int i) {
    const tavi_spotlight* r = spot_at(i);
    return r ? r->title : nullptr;
}
// Reports the stored order value. Records are still addressed by their position i, which this
// number does not change.
TAVI_API int tavi_home_spotlight_order(int i) {
    const tavi_spotlight* r = spot_at(i);
    return r ? r->order : 0;
}

TAVI_API int tavi_home_extent_count(void) { return count(g_tavi.home.n_extent); }
TAVI_API const char* tavi_home_extent_id(int i) {
    const tavi_idval* r = ext_at(i);
    return r ? r->id : nullptr;
}
TAVI_API const char* tavi_home_extent_value(int i) {
    const tavi_idval* r = ext_at(i);
    return r ? r->value : nullptr;
}

// These records also hold lists of genres, directors and ratings, each read through a count and a
// second index.
TAVI_API int tavi_home_basics_count(void) { return count(g_tavi.home.n_basics); }
TAVI_API const char* tavi_home_basic_imdb(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? r->imdb : nullptr;
}
TAVI_API const char* tavi_home_basic_title(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? r->title : nullptr;
}
// A bad index gives 0, unlike tavi_home_collection_id, which gives -1.
TAVI_API int tavi_home_basic_id(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? r->id : 0;
}
TAVI_API int tavi_home_basic_year(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? r->year : 0;
}
TAVI_API int tavi_home_basic_duration(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? r->duration : 0;
}
TAVI_API int tavi_home_basic_is_tv(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? r->is_tv : 0;
}
TAVI_API const char* tavi_home_basic_tagline(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? r->tagline : nullptr;
}
TAVI_API const char* tavi_home_basic_plot(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? r->plot : nullptr;
}
TAVI_API const char* tavi_home_basic_poster(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? r->poster : nullptr;
}
TAVI_API const char* tavi_home_basic_picture(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? r->picture : nullptr;
}
// 0 stands for an empty list and for a bad i alike, so a loop up to this count needs no separate
// check of i.
TAVI_API int tavi_home_basic_genres_count(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? static_cast<int>(r->n_genres) : 0;
}
// Two checks in turn: basic_at covers i, then tavi_str_at tests g against n_genres.
TAVI_API const char* tavi_home_basic_genre(int i, int g) {
    const tavi_home_basic* r = basic_at(i);
    return r ? tavi_str_at(r->genres, r->n_genres, g) : nullptr;
}
TAVI_API int tavi_home_basic_directors_count(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? static_cast<int>(r->n_directors) : 0;
}
TAVI_API const char* tavi_home_basic_director(int i, int d) {
    const tavi_home_basic* r = basic_at(i);
    return r ? tavi_str_at(r->directors, r->n_directors, d) : nullptr;
}
// One count covers two parallel arrays, rating_src and rating_val, so the same k names one rating
// in both readers below.
TAVI_API int tavi_home_basic_ratings_count(int i) {
    const tavi_home_basic* r = basic_at(i);
    return r ? static_cast<int>(r->n_ratings) : 0;
}
TAVI_API const char* tavi_home_basic_rating_source(int i, int k) {
    const tavi_home_basic* r = basic_at(i);
    return r ? tavi_str_at(r->rating_src, r->n_ratings, k) : nullptr;
}
TAVI_API double tavi_home_basic_rating_value(int i, int k) {
    const tavi_home_basic* r = basic_at(i);
    // The values are doubles, so tavi_str_at cannot serve here and the range test on k is written
    // out. It uses the same count as the source names.
    if (!r || !tavi_in_range(k, r->n_ratings)) return 0.0;
    return r->rating_val[k];
}

// Finds a string field by name, for callers that choose the field at run time. The result is the
// same stored pointer that the dedicated reader returns.
TAVI_API const char* tavi_home_basic_field(int i, const char* field) {
    const tavi_home_basic* r = basic_at(i);
    // A record without an imdb string answers no name at all, not even "title".
    if (!r || !field || !r->imdb) return nullptr;
    // Built on each call because the values come from the record at i. Numbers and lists are not
    // in the table, so "year" or "genres" gives null.
    const struct {
        const char* name;
        const char* value;
    } fields[] = {
        {"imdbid", r->imdb}, {"title", r->title},      {"tagline", r->tagline},
        {"plot", r->plot},   {"posterurl", r->poster}, {"pictureurl", r->picture},
    };
    // SIZE_MAX sets no practical length limit, where the header match in the fake backend compares
    // only a prefix.
    for (const auto& f : fields)
        if (tavi_eqicase(field, f.name, SIZE_MAX)) return f.value;
    // An unknown name looks the same to the caller as a known field whose stored value is null.
    return nullptr;
}

// Folds the two flags into exactly 0 or 1, so 0 can also mean that no homepage is held.
TAVI_API int tavi_home_has_userinfo(void) {
    return g_tavi.home_valid && g_tavi.home.has_user ? 1 : 0;
}
// Tests only that a homepage is held, not has_user; tavi_home_has_userinfo answers that question.
TAVI_API const char* tavi_home_user_id(void) {
    return g_tavi.home_valid ? g_tavi.home.user.id : nullptr;
}
TAVI_API const char* tavi_home_user_email(void) {
    return g_tavi.home_valid ? g_tavi.home.user.email : nullptr;
}
TAVI_API int tavi_home_user_memberships_count(void) { return count(g_tavi.home.user.n_members); }
// The stored number is passed on as it is, and 0 doubles as the answer for a bad index.
TAVI_API int tavi_home_user_membership_type(int i) {
    const tavi_membership* r = member_at(i);
    return r ? r->type : 0;
}
TAVI_API const char* tavi_home_user_membership_name(int i) {
    const tavi_membership* r = member_at(i);
    return r ? r->name : nullptr;
}
TAVI_API int tavi_home_user_membership_active(int i) {
    const tavi_membership* r = member_at(i);
    return r ? r->active : 0;
}
// Handed out as the stored text; nothing here parses it or compares it with the clock.
TAVI_API const char* tavi_home_user_membership_expiration(int i) {
    const tavi_membership* r = member_at(i);
    return r ? r->expiration : nullptr;
}
TAVI_API int tavi_home_user_profiles_count(void) { return count(g_tavi.home.user.n_profiles); }
// The id stored in the profile, not its position; the other profile readers take the position i.
TAVI_API int tavi_home_user_profile_id(int i) {
    const tavi_profile* r = profile_at(i);
    return r ? r->id : 0;
}
TAVI_API const char* tavi_home_user_profile_name(int i) {
    const tavi_profile* r = profile_at(i);
    return r ? r->name : nullptr;
}
TAVI_API const char* tavi_home_user_profile_poster(int i) {
    const tavi_profile* r = profile_at(i);
    return r ? r->poster : nullptr;
}
// Nothing is filtered by this flag: a profile marked deleted is still counted, keeps its index and
// can be read like the rest.
TAVI_API int tavi_home_user_profile_deleted(int i) {
    const tavi_profile* r = profile_at(i);
    return r ? r->deleted : 0;
}
// Read from its own field, independently of the deleted and empty flags, so a caller that wants
// usable profiles has to test each one.
TAVI_API int tavi_home_user_profile_enabled(int i) {
    const tavi_profile* r = profile_at(i);
    return r ? r->enabled : 0;
}
TAVI_API int tavi_home_user_profile_empty(int i) {
    const tavi_profile* r = profile_at(i);
    return r ? r->empty : 0;
}

TAVI_API int tavi_home_peoples_count(void) { return count(g_tavi.home.n_peoples); }
// 0 for a bad index, as with the ids of basics and profiles.
TAVI_API int tavi_home_people_id(int i) {
    const tavi_person* r = person_at(i);
    return r ? r->id : 0;
}
TAVI_API const char* tavi_home_people_name(int i) {
    const tavi_person* r = person_at(i);
    return r ? r->name : nullptr;
}
TAVI_API const char* tavi_home_people_knowsfor(int i) {
    const tavi_person* r = person_at(i);
    return r ? r->knowsfor : nullptr;
}
TAVI_API const char* tavi_home_people_profileurl(int i) {
    const tavi_person* r = person_at(i);
    return r ? r->profileurl : nullptr;
}

// These collections are part of the homepage. They share a record type with those of
// tavi_get_collections but live in separate storage under a separate valid flag, so clearing one
// set leaves the other readable.
TAVI_API int tavi_home_collections_count(void) { return count(g_tavi.home.n_collections); }
// -1 for a bad index, matching tavi_collection_id.
TAVI_API int tavi_home_collection_id(int i) {
    const tavi_collection* r = coll_at(i);
    return r ? r->id : -1;
}
TAVI_API const char* tavi_home_collection_name(int i) {
    const tavi_collection* r = coll_at(i);
    return r ? r->name : nullptr;
}
// 0 for a bad i as well as for a collection without playlists.
TAVI_API int tavi_home_collection_playlists_count(int i) {
    const tavi_collection* r = coll_at(i);
    return r ? static_cast<int>(r->n_playlists) : 0;
}
// i selects the collection and p the playlist inside it; either one out of range gives null.
TAVI_API const char* tavi_home_collection_playlist_name(int i, int p) {
    const tavi_playlist* pl = hc_playlist_at(i, p);
    return pl ? pl->name : nullptr;
}
TAVI_API int tavi_home_collection_playlist_imdb_count(int i, int p) {
    const tavi_playlist* pl = hc_playlist_at(i, p);
    return pl ? static_cast<int>(pl->n_imdb) : 0;
}
// Adds a third index, checked last: k must be below the count that
// tavi_home_collection_playlist_imdb_count returns for the same i and p.
TAVI_API const char* tavi_home_collection_playlist_imdb(int i, int p, int k) {
    const tavi_playlist* pl = hc_playlist_at(i, p);
    return pl ? tavi_str_at(pl->imdb, pl->n_imdb, k) : nullptr;
}

}  // extern "C"
