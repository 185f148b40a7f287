// SPDX-License-Identifier: MIT
// The bundled corpus: every source is served and parses, and reads as a
// real catalogue through the client.
#include <gtest/gtest.h>
#include <simdjson.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "fake_fixture.h"

namespace {

using namespace tavi_test;

// ---- The bundled corpus -----------------------------------------------------

TEST(Corpus, EverySourceIsServedAndParses) {
    const fsys::path src = fsys::path(TAVI_SOURCE_DIR) / "corpus";
    // One parser serves the whole loop. An element points into the parser's own document, which
    // the next parse overwrites, so root must not outlive its iteration.
    simdjson::dom::parser parser;
    int sources = 0;
    for (const auto& e : fsys::directory_iterator(src)) {
        if (e.path().extension() != ".json") continue;
        ++sources;
        const std::string name = e.path().filename().string();
        SCOPED_TRACE(name);
        const std::string text = slurp(e.path());
        EXPECT_EQ(slurp(corpus_path(name.c_str())), text);
        simdjson::dom::element root;
        // A failed parse leaves nothing valid to inspect, so this ends the whole test rather than
        // moving on to the next file.
        ASSERT_EQ(parser.parse(text).get(root), simdjson::SUCCESS);
        // rfind with position 0 is a prefix test. collections.en-US.json must be an array, as must
        // a people-popular file unless its name contains 404; every other source, such as
        // people-detail.nm0000138.json, must be an object.
        const bool is_array =
            name.rfind("collections.", 0) == 0 ||
            (name.rfind("people-popular.", 0) == 0 && name.find("404") == std::string::npos);
        EXPECT_EQ(root.type(), is_array ? simdjson::dom::element_type::ARRAY
                                        : simdjson::dom::element_type::OBJECT);
    }
    // Without this floor a directory holding no .json files would pass, since the loop body would
    // never run.
    EXPECT_GE(sources, 12);

    // The served homepages are zlib streams of exactly their JSON sources.
    for (const char* base : {"homepage.auth-profile0", "homepage.anonymous-profile0"}) {
        SCOPED_TRACE(base);
        const std::string z = slurp(corpus_path((std::string(base) + ".zlib").c_str()));
        const std::string json = slurp(src / (std::string(base) + ".json"));
        // The spare byte exposes a stream that is too long. For a 1000-byte JSON, a stream
        // inflating to 1001 bytes still fits and fails the comparison below, while a longer one
        // makes uncompress return Z_BUF_ERROR.
        std::string out(json.size() + 1, '\0');
        // uncompress reads n as the buffer's capacity and overwrites it with the number of bytes
        // produced.
        uLongf n = out.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                             reinterpret_cast<const Bytef*>(z.data()), z.size()),
                  Z_OK);
        // Drops the unused tail; otherwise the spare NUL would make equal texts compare as
        // different.
        out.resize(n);
        EXPECT_EQ(out, json);
    }
}

// Accepts tt followed by seven or eight digits and nothing else. tt1375666 passes with n = 7,
// tt123456 fails with n = 6, and nm0000138 fails on the prefix. Null is rejected, so accessor
// results can be passed in unchecked.
bool imdb_title_id(const char* s) {
    if (!s || std::strncmp(s, "tt", 2) != 0) return false;
    // Reached only once both prefix characters have matched, so s + 2 is at worst the terminating
    // NUL.
    size_t n = std::strlen(s + 2);
    return n >= 7 && n <= 8 && std::strspn(s + 2, "0123456789") == n;
}

TEST_F(OfflineBackend, SignedInHomepageReadsAsARealCatalogue) {
    // The accessors below take no handle and read the homepage this call leaves held, so a failure
    // has to stop the test here.
    ASSERT_EQ(tavi_get_homepage("u-42", 0, "en-US", 0), TAVI_OK) << tavi_last_error();
    const int n = tavi_home_basics_count();
    EXPECT_GE(n, 35);
    EXPECT_LE(n, 50);
    int series = 0;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(imdb_title_id(tavi_home_basic_imdb(i))) << tavi_home_basic_imdb(i);
        // strlen on the next line needs a non-null title, hence the fatal check.
        ASSERT_NE(tavi_home_basic_title(i), nullptr);
        EXPECT_GT(std::strlen(tavi_home_basic_title(i)), 0u);
        EXPECT_GE(tavi_home_basic_year(i), 1970);
        EXPECT_LE(tavi_home_basic_year(i), 2025);
        EXPECT_GT(tavi_home_basic_id(i), 0);
        EXPECT_GT(tavi_home_basic_duration(i), 0);
        EXPECT_GE(tavi_home_basic_genres_count(i), 1);
        EXPECT_GE(tavi_home_basic_directors_count(i), 1);
        EXPECT_NE(tavi_home_basic_plot(i), nullptr);
        EXPECT_NE(tavi_home_basic_poster(i), nullptr);
        // Rating 0 is read next, so an empty list must end the test. The value range excludes 5.0
        // and includes 10.0.
        ASSERT_GE(tavi_home_basic_ratings_count(i), 1);
        EXPECT_STREQ(tavi_home_basic_rating_source(i, 0), "IMDb");
        EXPECT_GT(tavi_home_basic_rating_value(i, 0), 5.0);
        EXPECT_LE(tavi_home_basic_rating_value(i, 0), 10.0);
        series += tavi_home_basic_is_tv(i);
    }
    EXPECT_GT(series, 5);
    EXPECT_STREQ(tavi_home_basic_field(0, "title"), "Inception");

    int with_episode = 0;
    ASSERT_GE(tavi_home_continues_count(), 3);
    for (int i = 0; i < tavi_home_continues_count(); ++i) {
        EXPECT_TRUE(imdb_title_id(tavi_home_continue_imdb(i)));
        // The bool adds 1 only when both numbers are positive; season 1 with episode 0 adds
        // nothing.
        with_episode += tavi_home_continue_season(i) > 0 && tavi_home_continue_episode(i) > 0;
    }
    // Both kinds of entry must occur: at least two with an episode and at least one without. With
    // three entries only a count of 2 passes.
    EXPECT_GE(with_episode, 2);
    EXPECT_LT(with_episode, tavi_home_continues_count());
    EXPECT_GT(tavi_home_level30_count(), 0);
    EXPECT_GT(tavi_home_spotlight_count(), 0);
    EXPECT_GT(tavi_home_list_count(), 0);
    EXPECT_GT(tavi_home_extent_count(), 0);
    ASSERT_GT(tavi_home_peoples_count(), 5);
    EXPECT_STREQ(tavi_home_people_name(0), "Leonardo DiCaprio");
    ASSERT_GT(tavi_home_collections_count(), 0);
    // Playlists and their ids may be empty here; whatever ids do exist must be well formed.
    for (int c = 0; c < tavi_home_collections_count(); ++c)
        for (int p = 0; p < tavi_home_collection_playlists_count(c); ++p)
            for (int k = 0; k < tavi_home_collection_playlist_imdb_count(c, p); ++k)
                EXPECT_TRUE(imdb_title_id(tavi_home_collection_playlist_imdb(c, p, k)));
    EXPECT_EQ(tavi_home_has_userinfo(), 1);
    EXPECT_GT(tavi_home_user_memberships_count(), 0);
    EXPECT_GT(tavi_home_user_profiles_count(), 1);
}

TEST_F(OfflineBackend, CollectionsAndPeopleFixturesReadCompletely) {
    ASSERT_EQ(tavi_get_collections(nullptr), TAVI_OK) << tavi_last_error();
    ASSERT_GE(tavi_collection_count(), 3);
    for (int i = 0; i < tavi_collection_count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(tavi_collection_id(i), 0);
        EXPECT_NE(tavi_collection_name(i), nullptr);
        EXPECT_NE(tavi_collection_logo(i), nullptr);
        // These counts are asserted at each level because element 0 is read further down, and a
        // playlist's id check covers only its first title.
        ASSERT_GT(tavi_collection_playlists_count(i), 0);
        for (int p = 0; p < tavi_collection_playlists_count(i); ++p) {
            EXPECT_NE(tavi_collection_playlist_origin(i, p), nullptr);
            ASSERT_NE(tavi_collection_playlist_logo(i, p), nullptr);
            EXPECT_EQ(std::strncmp(tavi_collection_playlist_logo(i, p), "https://", 8), 0);
            ASSERT_GT(tavi_collection_playlist_imdb_count(i, p), 0);
            EXPECT_TRUE(imdb_title_id(tavi_collection_playlist_imdb(i, p, 0)));
        }
    }

    // The order matters: each fetch replaces the held person, and the check after the loop reads
    // the last one. With 6193 at the end, directly after nm0614165, a leftover entry could not
    // satisfy that check.
    for (const char* id : {"nm0000138", "nm0634240", "nm0000206", "nm0614165", "6193"}) {
        SCOPED_TRACE(id);
        ASSERT_EQ(tavi_get_people_detail(id, nullptr), TAVI_OK) << tavi_last_error();
        EXPECT_GT(tavi_people_id(), 0);
        EXPECT_EQ(std::strncmp(tavi_people_imdbid(), "nm", 2), 0);
        EXPECT_NE(tavi_people_biography(), nullptr);
        EXPECT_NE(tavi_people_birthday(), nullptr);
        EXPECT_NE(tavi_people_placeofbirth(), nullptr);
        EXPECT_EQ(tavi_people_gender(), 2);
        EXPECT_GT(tavi_people_popularity_permille(), 0);
        EXPECT_GT(tavi_people_names_translate_count(), 0);
        ASSERT_GT(tavi_people_pictures_count(), 0);
        EXPECT_GT(tavi_people_picture_w(0), 0);
        ASSERT_GT(tavi_people_related_count(), 0);
        EXPECT_TRUE(imdb_title_id(tavi_people_related(0)));
    }
    // The TMDb-id fixture describes the same person as the IMDb-id one.
    EXPECT_STREQ(tavi_people_imdbid(), "nm0000138");

    // The first argument is the page index and the third the number of pages, so this asks for two
    // pages starting at page 1.
    ASSERT_EQ(tavi_get_people_popular(1, 20, 2, nullptr), TAVI_OK) << tavi_last_error();
    for (int i = 0; i < tavi_people_pop_count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(tavi_people_pop_id(i), 0);
        EXPECT_NE(tavi_people_pop_name(i), nullptr);
        EXPECT_NE(tavi_people_pop_knowsfor(i), nullptr);
        EXPECT_NE(tavi_people_pop_profileurl(i), nullptr);
    }
}

}  // namespace
