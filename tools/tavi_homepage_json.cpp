// SPDX-License-Identifier: MIT
#include "tavi_homepage_json.h"

#include "tavi.h"

namespace tavi_cli {

namespace {

// Writes the loaded homepage into a JSON document that the caller has open. json_home_section
// finds a section name in kSectionRows and lets the matching writer fill the array, while
// json_home_user writes the user object with its memberships and profiles. All of them append to
// the same Json object, so each must close what it opens before returning. The values come from
// the library's global homepage by index, so one has to be loaded first.
void json_ratings(Json& j, int i) {
    j.key("ratings").begin_arr();
    for (int r = 0; r < tavi_home_basic_ratings_count(i); ++r)
        j.begin_obj()
            .kstr("source", tavi_home_basic_rating_source(i, r))
            .kreal("value", tavi_home_basic_rating_value(i, r))
            .end_obj();
    j.end_arr();
}

// Writes bare row objects, with no key and no array around them: json_home_section opens the array
// before the call and closes it after. The other row writers keep to the same rule.
void basics_rows(Json& j) {
    for (int i = 0; i < tavi_home_basics_count(); ++i) {
        // This object stays open over several statements, because genres, directors and ratings
        // are arrays nested inside it.
        j.begin_obj()
            .kstr("imdb_id", tavi_home_basic_imdb(i))
            .knum("id", tavi_home_basic_id(i))
            .kstr("title", tavi_home_basic_title(i))
            .knum("year", tavi_home_basic_year(i))
            .knum("duration", tavi_home_basic_duration(i))
            .kbool("is_tv", tavi_home_basic_is_tv(i) != 0)
            .kstr("tagline", tavi_home_basic_tagline(i))
            .kstr("plot", tavi_home_basic_plot(i))
            .kstr("poster_url", tavi_home_basic_poster(i))
            .kstr("picture_url", tavi_home_basic_picture(i));
        // The lambda fixes the title index i, leaving the genre index k as the single argument
        // that str_array supplies.
        j.key("genres").str_array(tavi_home_basic_genres_count(i),
                                  [i](int k) { return tavi_home_basic_genre(i, k); });
        j.key("directors").str_array(tavi_home_basic_directors_count(i), [i](int k) {
            return tavi_home_basic_director(i, k);
        });
        json_ratings(j, i);
        j.end_obj();
    }
}

// The size goes out twice, as a number and as the library's own text, and the is_duration flag
// becomes a JSON boolean.
void continues_rows(Json& j) {
    for (int i = 0; i < tavi_home_continues_count(); ++i)
        j.begin_obj()
            .kstr("imdb_id", tavi_home_continue_imdb(i))
            .knum("season", tavi_home_continue_season(i))
            .knum("episode", tavi_home_continue_episode(i))
            .kreal("value", tavi_home_continue_value(i))
            .knum("size", tavi_home_continue_size(i))
            .kstr("size_str", tavi_home_continue_size_str(i))
            .kstr("duration", tavi_home_continue_duration(i))
            .kbool("is_duration", tavi_home_continue_is_duration(i) != 0)
            .kstr("updated_at", tavi_home_continue_updated(i))
            .end_obj();
}

void level30_rows(Json& j) {
    for (int i = 0; i < tavi_home_level30_count(); ++i)
        j.begin_obj()
            .kstr("imdb_id", tavi_home_level30_imdb(i))
            .knum("size", tavi_home_level30_size(i))
            .kstr("file_name", tavi_home_level30_filename(i))
            .end_obj();
}

// Rows stay in library index order; the order value is only written as a member and does not sort
// them.
void spotlights_rows(Json& j) {
    for (int i = 0; i < tavi_home_spotlight_count(); ++i)
        j.begin_obj()
            .knum("order", tavi_home_spotlight_order(i))
            .kstr("title", tavi_home_spotlight_title(i))
            .kstr("logo", tavi_home_spotlight_logo(i))
            .kstr("items", tavi_home_spotlight_items(i))
            .end_obj();
}

void people_rows(Json& j) {
    for (int i = 0; i < tavi_home_peoples_count(); ++i)
        j.begin_obj()
            .knum("id", tavi_home_people_id(i))
            .kstr("name", tavi_home_people_name(i))
            .kstr("knows_for", tavi_home_people_knowsfor(i))
            .kstr("profile_url", tavi_home_people_profileurl(i))
            .end_obj();
}

// Nests three levels: a collection holds playlists, and each playlist holds its title ids,
// addressed by i, p and k. A collection without playlists still gets an empty array.
void collections_rows(Json& j) {
    for (int i = 0; i < tavi_home_collections_count(); ++i) {
        j.begin_obj()
            .knum("id", tavi_home_collection_id(i))
            .kstr("name", tavi_home_collection_name(i));
        j.key("playlists").begin_arr();
        for (int p = 0; p < tavi_home_collection_playlists_count(i); ++p) {
            j.begin_obj().kstr("name", tavi_home_collection_playlist_name(i, p));
            j.key("imdb_ids").str_array(tavi_home_collection_playlist_imdb_count(i, p), [&](int k) {
                return tavi_home_collection_playlist_imdb(i, p, k);
            });
            j.end_obj();
        }
        // Closes in the reverse of the opening order, first the playlists array and then the
        // collection object.
        j.end_arr().end_obj();
    }
}

// The list and the extent are both id/value pairs.
void id_value_rows(Json& j, int n, const char* (*id)(int), const char* (*value)(int)) {
    for (int i = 0; i < n; ++i) j.begin_obj().kstr("id", id(i)).kstr("value", value(i)).end_obj();
}

// Binds the list accessors so that the function has the one-parameter signature the kSectionRows
// table needs.
void list_rows(Json& j) {
    id_value_rows(j, tavi_home_list_count(), tavi_home_list_id, tavi_home_list_value);
}

void extent_rows(Json& j) {
    id_value_rows(j, tavi_home_extent_count(), tavi_home_extent_id, tavi_home_extent_value);
}

// Pairs a section name with its row writer. write runs inside an open array, so it may add
// complete elements only, never a key.
struct SectionRows {
    std::string_view name;
    void (*write)(Json&);
};

// The names must match those that section_counts gives the homepage command, since a section
// missing here would come out as an empty array rather than an error. "user" has no entry because
// it is an object, written by json_home_user.
constexpr SectionRows kSectionRows[] = {
    {"basics", basics_rows},   {"continues", continues_rows},
    {"level30", level30_rows}, {"spotlights", spotlights_rows},
    {"people", people_rows},   {"collections", collections_rows},
    {"list", list_rows},       {"extent", extent_rows},
};

void json_memberships(Json& j) {
    j.key("memberships").begin_arr();
    for (int i = 0; i < tavi_home_user_memberships_count(); ++i)
        j.begin_obj()
            .knum("type", tavi_home_user_membership_type(i))
            .kstr("name", tavi_home_user_membership_name(i))
            .kbool("active", tavi_home_user_membership_active(i) != 0)
            .kstr("expiration", tavi_home_user_membership_expiration(i))
            .end_obj();
    j.end_arr();
}

// Deleted and disabled profiles are not filtered out; the flags let the reader of the document
// decide.
void json_profiles(Json& j) {
    j.key("profiles").begin_arr();
    for (int i = 0; i < tavi_home_user_profiles_count(); ++i)
        j.begin_obj()
            .knum("id", tavi_home_user_profile_id(i))
            .kstr("name", tavi_home_user_profile_name(i))
            .kstr("poster", tavi_home_user_profile_poster(i))
            .kbool("deleted", tavi_home_user_profile_deleted(i) != 0)
            .kbool("enabled", tavi_home_user_profile_enabled(i) != 0)
            .kbool("empty", tavi_home_user_profile_empty(i) != 0)
            .end_obj();
    j.end_arr();
}

}  // namespace

void json_home_section(Json& j, std::string_view name) {
    // Opened before the lookup, so a name that matches no entry still leaves valid JSON with an
    // empty array.
    j.key(name).begin_arr();
    for (const auto& s : kSectionRows)
        if (s.name == name) s.write(j);
    j.end_arr();
}

void json_home_user(Json& j) {
    j.key("user");
    // The key is already written, so a value has to follow it before returning; null fills that
    // place.
    if (!tavi_home_has_userinfo()) {
        j.null();
        return;
    }
    j.begin_obj().kstr("id", tavi_home_user_id()).kstr("email", tavi_home_user_email());
    json_memberships(j);
    json_profiles(j);
    j.end_obj();
}

}  // namespace tavi_cli
