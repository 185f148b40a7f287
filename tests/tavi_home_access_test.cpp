// SPDX-License-Identifier: MIT
// The exported homepage readers over a crafted document: the last record in
// range, the defaults at -1 and at the count, with nothing held, and after a
// cache clear.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "accessor_table.h"
#include "tavi_internal.h"

namespace {

using tavi_test::show;

// Loads one crafted homepage document into the library's global state and checks what the exported
// readers give back. Readers with different signatures are wrapped as functions from an index to
// text, so one loop can compare the last record and the out-of-range defaults for the whole table.
// The expected defaults come from the shared accessor table. The fixture shuts the library down
// around each test, so a test that wants data has to call load() first. Where a section has sparse
// records they come first and the full one last, so reading the wrong index gives a visibly
// different value.
const std::string kDoc = R"({
  "List": [{"Id": "l0", "Value": "v0"}, {"Id": "l1", "Value": "v1"}],
  "Continues": [{"IMDbId": "c0"}, {"IMDbId": "c1"},
                {"IMDbId": "c2", "Season": 3, "Episode": 4, "Value": 0.5, "Size": 6000000000,
                 "Duration": "d2", "SizeStr": "s2", "IsDuration": true, "UpdatedAt": "u2"}],
  "Level30s": [{"IMDbID": "x0"}, {"IMDbID": "x1", "Size": 77, "FileName": "f1"}],
  "Spotlights": [{"Logo": "lg", "Items": "it", "Title": "ti", "OrderIndex": 5}],
  "ExtentList": [{"Id": "e0", "Value": "ev0"}],
  "Basics": [{"Title": "no imdb"},
             {"IMDbId": "tt0", "Title": "T0", "TagLine": "tg", "Plot": "pl", "PosterUrl": "po",
              "PictureUrl": "pi", "ID": 10, "Year": 2001, "Duration": 95, "IsTVShow": true,
              "Genres": ["g0", "g1"], "Directors": ["d0"],
              "Ratings": {"imdb": 7.5, "rt": "x", "meta": 91}}],
  "Peoples": [{"ID": 3, "Name": "n", "KnowsFor": "k", "ProfileUrl": "p"}],
  "CollectionPlaylists": [{"Name": "c0"},
                          {"Id": 9, "Name": "c1",
                           "Playlists": [{"Name": "p0", "IMDbIds": ["a", "b"]},
                                         {"Name": "p1", "IMDbIds": ["z"]}]}],
  "UserInfo": {"ID": "uid", "Email": "em",
               "Memberships": [{"Type": 2, "Name": "m", "IsActive": true, "Expiration": "ex"}],
               "Profiles": [{"ID": 1}, {"ID": 6, "Name": "pn", "Poster": "pp", "Deleted": true,
                                        "IsEnabled": true, "IsEmpty": true}]}
})";

// One reader over one array: f(i) for i in [0, n) reads the record, anything
// else the default.
struct Reader {
    // Doubles as the lookup key for accessor_default, so it has to be the name under which the
    // accessor table knows the reader.
    const char* name;
    // Returns text rather than the reader's own type, so that integers, reals and strings fit in
    // one table.
    std::function<std::string(int)> f;
    // Count of valid values for the index that f takes, so n itself is the first index past the
    // end. For a nested reader this is the inner length: 2 for the genres of basics record 1.
    int n;
    std::string last;  // f(n - 1)
    // Looked up by name because readers differ here: a collection id falls back to -1, while a
    // rating value falls back to 0.0.
    std::string dflt() const { return tavi_test::accessor_default(name); }
};

// Adapts a reader with a single index to Reader::f. R is deduced from the function pointer, which
// selects the matching show() for the result. Readers with two or three indices don't fit this
// shape and use lambdas in the table instead.
template <typename R>
std::function<std::string(int)> of(R (*fn)(int)) {
    return [fn](int i) { return show(fn(i)); };
}

// The table of indexed readers, with the length and last value that kDoc gives them. It has to be
// kept in step with kDoc: adding a record to a section changes both n and last for the readers of
// that section.
std::vector<Reader> readers() {
    // The lambdas fix the outer indices on a record that exists, so that only the innermost index
    // leaves its range. For example, the playlist title ids use collection 1 and playlist 0, whose
    // ids are "a" and "b", hence n = 2 and last "b". In the ratings of record 1 the text member
    // "rt" is not counted, so "meta" with 91 sits at index 1, not 2.
    return {
        {"tavi_home_list_id", of(tavi_home_list_id), 2, show("l1")},
        {"tavi_home_list_value", of(tavi_home_list_value), 2, show("v1")},
        {"tavi_home_continue_imdb", of(tavi_home_continue_imdb), 3, show("c2")},
        {"tavi_home_continue_season", of(tavi_home_continue_season), 3, "3"},
        {"tavi_home_continue_episode", of(tavi_home_continue_episode), 3, "4"},
        {"tavi_home_continue_value", of(tavi_home_continue_value), 3, show(0.5)},
        {"tavi_home_continue_size", of(tavi_home_continue_size), 3, show(6000000000LL)},
        {"tavi_home_continue_duration", of(tavi_home_continue_duration), 3, show("d2")},
        {"tavi_home_continue_size_str", of(tavi_home_continue_size_str), 3, show("s2")},
        {"tavi_home_continue_is_duration", of(tavi_home_continue_is_duration), 3, "1"},
        {"tavi_home_continue_updated", of(tavi_home_continue_updated), 3, show("u2")},
        {"tavi_home_level30_imdb", of(tavi_home_level30_imdb), 2, show("x1")},
        {"tavi_home_level30_size", of(tavi_home_level30_size), 2, show(77LL)},
        {"tavi_home_level30_filename", of(tavi_home_level30_filename), 2, show("f1")},
        {"tavi_home_spotlight_logo", of(tavi_home_spotlight_logo), 1, show("lg")},
        {"tavi_home_spotlight_items", of(tavi_home_spotlight_items), 1, show("it")},
        {"tavi_home_spotlight_title", of(tavi_home_spotlight_title), 1, show("ti")},
        {"tavi_home_spotlight_order", of(tavi_home_spotlight_order), 1, "5"},
        {"tavi_home_extent_id", of(tavi_home_extent_id), 1, show("e0")},
        {"tavi_home_extent_value", of(tavi_home_extent_value), 1, show("ev0")},
        {"tavi_home_basic_imdb", of(tavi_home_basic_imdb), 2, show("tt0")},
        {"tavi_home_basic_title", of(tavi_home_basic_title), 2, show("T0")},
        {"tavi_home_basic_id", of(tavi_home_basic_id), 2, "10"},
        {"tavi_home_basic_year", of(tavi_home_basic_year), 2, "2001"},
        {"tavi_home_basic_duration", of(tavi_home_basic_duration), 2, "95"},
        {"tavi_home_basic_is_tv", of(tavi_home_basic_is_tv), 2, "1"},
        {"tavi_home_basic_tagline", of(tavi_home_basic_tagline), 2, show("tg")},
        {"tavi_home_basic_plot", of(tavi_home_basic_plot), 2, show("pl")},
        {"tavi_home_basic_poster", of(tavi_home_basic_poster), 2, show("po")},
        {"tavi_home_basic_picture", of(tavi_home_basic_picture), 2, show("pi")},
        {"tavi_home_basic_genres_count", of(tavi_home_basic_genres_count), 2, "2"},
        {"tavi_home_basic_genre", [](int g) { return show(tavi_home_basic_genre(1, g)); }, 2,
         show("g1")},
        {"tavi_home_basic_directors_count", of(tavi_home_basic_directors_count), 2, "1"},
        {"tavi_home_basic_director", [](int d) { return show(tavi_home_basic_director(1, d)); }, 1,
         show("d0")},
        {"tavi_home_basic_ratings_count", of(tavi_home_basic_ratings_count), 2, "2"},
        {"tavi_home_basic_rating_source",
         [](int r) { return show(tavi_home_basic_rating_source(1, r)); }, 2, show("meta")},
        {"tavi_home_basic_rating_value",
         [](int r) { return show(tavi_home_basic_rating_value(1, r)); }, 2, show(91.0)},
        {"tavi_home_user_membership_type", of(tavi_home_user_membership_type), 1, "2"},
        {"tavi_home_user_membership_name", of(tavi_home_user_membership_name), 1, show("m")},
        {"tavi_home_user_membership_active", of(tavi_home_user_membership_active), 1, "1"},
        {"tavi_home_user_membership_expiration", of(tavi_home_user_membership_expiration), 1,
         show("ex")},
        {"tavi_home_user_profile_id", of(tavi_home_user_profile_id), 2, "6"},
        {"tavi_home_user_profile_name", of(tavi_home_user_profile_name), 2, show("pn")},
        {"tavi_home_user_profile_poster", of(tavi_home_user_profile_poster), 2, show("pp")},
        {"tavi_home_user_profile_deleted", of(tavi_home_user_profile_deleted), 2, "1"},
        {"tavi_home_user_profile_enabled", of(tavi_home_user_profile_enabled), 2, "1"},
        {"tavi_home_user_profile_empty", of(tavi_home_user_profile_empty), 2, "1"},
        {"tavi_home_people_id", of(tavi_home_people_id), 1, "3"},
        {"tavi_home_people_name", of(tavi_home_people_name), 1, show("n")},
        {"tavi_home_people_knowsfor", of(tavi_home_people_knowsfor), 1, show("k")},
        {"tavi_home_people_profileurl", of(tavi_home_people_profileurl), 1, show("p")},
        {"tavi_home_collection_id", of(tavi_home_collection_id), 2, "9"},
        {"tavi_home_collection_name", of(tavi_home_collection_name), 2, show("c1")},
        {"tavi_home_collection_playlists_count", of(tavi_home_collection_playlists_count), 2, "2"},
        {"tavi_home_collection_playlist_name",
         [](int p) { return show(tavi_home_collection_playlist_name(1, p)); }, 2, show("p1")},
        {"tavi_home_collection_playlist_imdb_count",
         [](int p) { return show(tavi_home_collection_playlist_imdb_count(1, p)); }, 2, "1"},
        {"tavi_home_collection_playlist_imdb",
         [](int k) { return show(tavi_home_collection_playlist_imdb(1, 0, k)); }, 2, show("b")},
    };
}

// A reader without an index, with the value expected while kDoc is loaded. With nothing held the
// expected value is 0 for the whole table.
struct Count {
    const char* name;
    int (*fn)();
    int want;
};

// The last entry is a flag rather than a length, but it follows the same pattern: 1 with kDoc
// loaded and 0 with nothing held.
const Count kCounts[] = {
    {"list", tavi_home_list_count, 2},
    {"continues", tavi_home_continues_count, 3},
    {"level30", tavi_home_level30_count, 2},
    {"spotlights", tavi_home_spotlight_count, 1},
    {"extent", tavi_home_extent_count, 1},
    {"basics", tavi_home_basics_count, 2},
    {"memberships", tavi_home_user_memberships_count, 1},
    {"profiles", tavi_home_user_profiles_count, 2},
    {"peoples", tavi_home_peoples_count, 1},
    {"collections", tavi_home_collections_count, 2},
    {"has_userinfo", tavi_home_has_userinfo, 1},
};

// Shared check for the state in which no homepage is held, whether it was never loaded or has been
// cleared. It covers the readers that read_all visits, then the counts, then three readers called
// directly.
void expect_all_default() {
    // The callback compares each read with the default that comes along with it, and r.where names
    // the failing call in the message.
    tavi_test::read_all(tavi_test::Resource::kHome, [](const tavi_test::AccessorRead& r) {
        EXPECT_EQ(r.value, r.dflt) << r.where;
    });
    for (const Count& c : kCounts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fn(), 0);
    }
    EXPECT_EQ(tavi_home_user_id(), nullptr);
    EXPECT_EQ(tavi_home_user_email(), nullptr);
    // Index 1 and "title" give "T0" while kDoc is loaded, so null here comes from the missing
    // homepage and not from a bad argument.
    EXPECT_EQ(tavi_home_basic_field(1, "title"), nullptr);
}

// The homepage lives in global state, so the fixture clears it on both sides of a test. Without
// that, a document loaded by one test could still be readable in the next.
class HomeAccess : public ::testing::Test {
  protected:
    void SetUp() override { tavi_shutdown(); }
    void TearDown() override { tavi_shutdown(); }
    // Not part of SetUp, because some tests need the state before any load. It returns void since
    // ASSERT_EQ can be used only in a void function.
    static void load() { ASSERT_EQ(tavi_parse_homepage_json(kDoc.data(), kDoc.size()), TAVI_OK); }
};

TEST_F(HomeAccess, ReadersGiveRecordsInRangeAndDefaultsOutside) {
    load();
    for (const Reader& r : readers()) {
        SCOPED_TRACE(r.name);
        // For tavi_home_continue_size this reads index 2 and expects 6000000000, a value too large
        // for 32 bits, so a narrowed result would fail.
        EXPECT_EQ(r.f(r.n - 1), r.last);
        EXPECT_EQ(r.f(-1), r.dflt());
        // The count itself is the nearest bad index above the range, which catches a bound check
        // that uses <= in place of <.
        EXPECT_EQ(r.f(r.n), r.dflt());
        EXPECT_EQ(r.f(INT_MIN + 1), r.dflt());
        EXPECT_EQ(r.f(INT_MAX), r.dflt());
    }
    for (const Count& c : kCounts) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fn(), c.want);
    }
    EXPECT_STREQ(tavi_home_user_id(), "uid");
    EXPECT_STREQ(tavi_home_user_email(), "em");
    // A record that exists but lacks the member reads as 0, whereas an index with no record reads
    // as -1. Callers can tell the two cases apart by this.
    EXPECT_EQ(tavi_home_collection_id(0), 0);  // present without "Id"
}

// Inner index 0 is used throughout and would be valid under a filled record, so the default has to
// come from the outer level. Two cases use an outer record that exists but has no inner list,
// which must give the same default.
TEST_F(HomeAccess, BadOuterIndexGivesDefaultWhateverInnerIndex) {
    load();
    struct Case {
        const char* name;
        // Takes no argument because the calls have two or three indices; each lambda holds its
        // own.
        std::function<std::string()> f;
        std::string dflt;
    };
    // The bad outer values are -1, the count itself (2 basics, 2 collections, 2 playlists in
    // collection 1) and 5, which is well past the end.
    const Case cases[] = {
        {"genre", [] { return show(tavi_home_basic_genre(-1, 0)); }, "null"},
        {"genre past basics", [] { return show(tavi_home_basic_genre(2, 0)); }, "null"},
        {"director", [] { return show(tavi_home_basic_director(-1, 0)); }, "null"},
        {"rating source", [] { return show(tavi_home_basic_rating_source(2, 0)); }, "null"},
        {"rating value", [] { return show(tavi_home_basic_rating_value(-1, 0)); }, show(0.0)},
        {"entry without genres", [] { return show(tavi_home_basic_genre(0, 0)); }, "null"},
        {"playlist of bare collection",
         [] { return show(tavi_home_collection_playlist_name(0, 0)); }, "null"},
        {"playlist name", [] { return show(tavi_home_collection_playlist_name(2, 0)); }, "null"},
        {"playlist count", [] { return show(tavi_home_collection_playlist_imdb_count(-1, 0)); },
         "0"},
        {"imdb, playlist out", [] { return show(tavi_home_collection_playlist_imdb(1, 2, 0)); },
         "null"},
        {"imdb, playlist -1", [] { return show(tavi_home_collection_playlist_imdb(1, -1, 0)); },
         "null"},
        {"imdb, collection out", [] { return show(tavi_home_collection_playlist_imdb(5, 0, 0)); },
         "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.f(), c.dflt);
    }
}

// The whole name has to match, apart from case: "poster" is a prefix of "PosterUrl" and "titles"
// extends "title", and both give null. Empty and null names give null as well. Record 0 does have
// a Title but no IMDbId, and the expected answer for it is also null.
TEST_F(HomeAccess, BasicFieldSelectsByNameIgnoringCase) {
    load();
    struct Case {
        int i;
        const char* field;
        const char* want;
    };
    const Case cases[] = {
        {1, "imdbid", "tt0"},    {1, "IMDbId", "tt0"},   {1, "title", "T0"},
        {1, "TagLine", "tg"},    {1, "plot", "pl"},      {1, "POSTERURL", "po"},
        {1, "PictureUrl", "pi"}, {1, "poster", nullptr}, {1, "titles", nullptr},
        {1, "", nullptr},        {1, nullptr, nullptr},  {0, "title", nullptr},
        {-1, "title", nullptr},  {2, "title", nullptr},
    };
    for (const Case& c : cases) {
        // A null field can't be turned into a std::string, so the trace message puts the word null
        // in its place.
        SCOPED_TRACE(std::to_string(c.i) + " " + (c.field ? c.field : "null"));
        // Both sides go through show(), which compares text instead of pointers and turns a null
        // into "null".
        EXPECT_EQ(show(tavi_home_basic_field(c.i, c.field)), show(c.want));
    }
}

// Runs without load(), straight after the shutdown in SetUp.
TEST_F(HomeAccess, NothingHeldGivesDefaults) {
    expect_all_default();
    EXPECT_EQ(tavi_home_collection_id(0), -1);
    EXPECT_EQ(tavi_home_basic_rating_value(0, 0), 0.0);
}

TEST_F(HomeAccess, CacheClearReturnsEveryReaderToDefault) {
    load();
    // Plants a known error text before the clear. If the clear or one of the readers that follow
    // wrote an error, the last check would no longer find "x".
    g_tavi.err[0] = 'x';
    g_tavi.err[1] = '\0';
    tavi_cache_clear();
    expect_all_default();
    // With kDoc loaded this index held id 9, so -1 shows that the record is really gone.
    EXPECT_EQ(tavi_home_collection_id(1), -1);
    EXPECT_STREQ(tavi_last_error(), "x");  // readers leave the error text alone
}

TEST_F(HomeAccess, ExpiredHomepageStaysReadable) {
    load();
    // Moves the load time back to make the held page look old. The readers must still serve it,
    // since age alone does not remove the data.
    g_tavi.home_at -= 100000;
    EXPECT_EQ(tavi_home_basics_count(), 2);
    EXPECT_STREQ(tavi_home_basic_title(1), "T0");
    EXPECT_STREQ(tavi_home_collection_playlist_imdb(1, 0, 1), "b");
}

}  // namespace
