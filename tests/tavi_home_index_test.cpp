// SPDX-License-Identifier: MIT
// The homepage index over parsed documents: the array rule, key forms,
// ratings, user info, playlists, and clean failure on allocation faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "alloc_sweep.h"
#include "tavi_internal.h"
#include "test_text.h"

namespace {

using tavi_test::str;

// Compares raw bytes, padding included, so the reference is cleared with memset; an initialiser
// need not set the padding. The index passes only if it was cleared as a whole, which catches a
// leftover count or pointer in any section.
bool all_zero(const tavi_home_index& h) {
    tavi_home_index z;
    std::memset(&z, 0, sizeof z);
    return std::memcmp(&h, &z, sizeof h) == 0;
}

// A parsed document and the index built over it.
class Indexed {
  public:
    // Most callers pass a temporary string, so nothing in the index may point into the input text
    // once the constructor has returned. Indexing is skipped after a failed parse; rc_ then keeps
    // its initial failure value and ok() reports false.
    explicit Indexed(const std::string& json) {
        rc_parse_ = tavi_json_parse(json.data(), json.size(), false, &doc_, &root_);
        if (rc_parse_ == TAVI_R_OK) rc_ = tavi_index_home_doc(root_, &idx_);
    }
    ~Indexed() {
        // Runs even when the parse failed and no index was built, so freeing a zeroed index has to
        // be harmless. The index goes before the document it was built over.
        tavi_free_home_index(&idx_);
        tavi_doc_free(doc_);
    }
    // The object owns the index and the document through raw pointers; a copy would release both a
    // second time.
    Indexed(const Indexed&) = delete;
    Indexed& operator=(const Indexed&) = delete;
    bool ok() const { return rc_parse_ == TAVI_R_OK && rc_ == TAVI_R_OK; }
    const tavi_home_index& idx() const { return idx_; }
    tavi_val root() const { return root_; }

  private:
    tavi_doc* doc_ = nullptr;
    tavi_val root_;
    tavi_home_index idx_{};
    // Both results start as failures, so a step that did not run cannot be taken for one that
    // succeeded.
    tavi_result rc_parse_ = TAVI_R_FAILED;
    tavi_result rc_ = TAVI_R_FAILED;
};

TEST(HomeIndex, EmptyObjectAndNonObjectRootsGiveEmptyIndex) {
    // A root of another type is not an error: the call reports success and the index is simply
    // empty.
    for (const char* json : {"{}", "[1,2]", "null", "\"text\""}) {
        SCOPED_TRACE(json);
        Indexed d(json);
        ASSERT_TRUE(d.ok());
        EXPECT_TRUE(all_zero(d.idx()));
    }
    tavi_home_index idx;
    // Filled with a non-zero pattern to show that the call clears its output itself, even for an
    // absent root, and does not depend on the caller having zeroed it.
    std::memset(&idx, 0xAB, sizeof idx);
    EXPECT_EQ(tavi_index_home_doc(std::nullopt, &idx), TAVI_R_OK);
    EXPECT_TRUE(all_zero(idx));
}

// Elements that are not objects are dropped, and the records after them close up. Anything but an
// array counts as an empty list, so a lone object is not taken as a list of one.
TEST(HomeIndex, ArrayRuleSkipsNonObjectsWithoutGaps) {
    struct Case {
        const char* list;
        size_t n;
        // Whether a block is expected. Any array with elements gets one, even if no element turns
        // out to be an object, so a non-null pointer does not imply a record; the count has to be
        // checked.
        bool storage;
        const char* first_id;
    };
    const Case cases[] = {
        {"[1, {\"Id\": \"a\"}, \"s\"]", 1, true, "a"},
        {"[{\"Id\": \"a\"}, null, [], {\"Id\": \"b\"}]", 2, true, "a"},
        {"[1, 2, \"x\"]", 0, true, nullptr},  // storage without records
        {"[]", 0, false, nullptr},
        {"{\"Id\": \"a\"}", 0, false, nullptr},
        {"\"List\"", 0, false, nullptr},
        {"null", 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        Indexed d(std::string("{\"List\": ") + c.list + "}");
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d.idx().n_list, c.n);
        EXPECT_EQ(d.idx().list != nullptr, c.storage);
        if (c.n) {
            EXPECT_EQ(str(d.idx().list[0].id), str(c.first_id));
            // A member missing from the record reads as null.
            EXPECT_EQ(d.idx().list[0].value, nullptr);
        }
    }
    // The 7 between the two objects leaves no hole: "b" moves from position 2 in the JSON to
    // position 1 in the index.
    Indexed d("{\"List\": [{\"Id\": \"a\"}, 7, {\"Id\": \"b\", \"Value\": \"v\"}]}");
    ASSERT_EQ(d.idx().n_list, 2u);
    EXPECT_EQ(str(d.idx().list[1].id), "b");
    EXPECT_EQ(str(d.idx().list[1].value), "v");
}

TEST(HomeIndex, EverySectionIsFoundUnderBothKeyForms) {
    struct Case {
        const char* pascal;
        const char* camel;
        // A pointer to member lets a single loop check the counter that belongs to each section,
        // so a section stored under the wrong counter shows up.
        size_t tavi_home_index::*count;
    };
    const Case cases[] = {
        {"List", "list", &tavi_home_index::n_list},
        {"Continues", "continues", &tavi_home_index::n_continues},
        {"Level30s", "level30s", &tavi_home_index::n_level30},
        {"Spotlights", "spotlights", &tavi_home_index::n_spotlights},
        {"ExtentList", "extentList", &tavi_home_index::n_extent},
        {"Basics", "basics", &tavi_home_index::n_basics},
        {"Peoples", "peoples", &tavi_home_index::n_peoples},
        {"CollectionPlaylists", "collectionPlaylists", &tavi_home_index::n_collections},
    };
    for (const Case& c : cases) {
        for (const char* key : {c.pascal, c.camel}) {
            SCOPED_TRACE(key);
            // Empty objects are still records, so the count is 2 although there is no field to
            // read.
            Indexed d(std::string("{\"") + key + "\": [{}, {}]}");
            ASSERT_TRUE(d.ok());
            EXPECT_EQ(d.idx().*c.count, 2u);
        }
    }
}

TEST(HomeIndex, ContinueEntryFieldsAndWrongTypesGiveDefaults) {
    // The first record holds the right type for each field, the second mixes in wrong types, a
    // null and missing members. A wrong type gives the field its default and does not discard the
    // record or spoil its other fields.
    Indexed d(R"({"Continues": [
        {"IMDbId": "tt1", "Season": 2, "Episode": 5, "Value": 0.25, "Size": 5000000000,
         "Duration": "1:02:03", "SizeStr": "4.7 GB", "IsDuration": true, "UpdatedAt": "2024"},
        {"imDbId": "tt2", "Season": "3", "Episode": null, "Value": 3, "Size": "big",
         "IsDuration": 1}
    ]})");
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.idx().n_continues, 2u);
    const tavi_continue& a = d.idx().continues[0];
    EXPECT_EQ(str(a.imdb), "tt1");
    EXPECT_EQ(a.season, 2);
    EXPECT_EQ(a.episode, 5);
    EXPECT_DOUBLE_EQ(a.value, 0.25);
    // Five thousand million does not fit 32 bits, so this fails if the size passes through an int
    // on the way.
    EXPECT_EQ(a.size, 5000000000LL);
    EXPECT_EQ(str(a.duration), "1:02:03");
    EXPECT_EQ(str(a.size_str), "4.7 GB");
    EXPECT_EQ(a.is_duration, 1);
    EXPECT_EQ(str(a.updated), "2024");
    const tavi_continue& b = d.idx().continues[1];
    EXPECT_EQ(str(b.imdb), "tt2");
    EXPECT_EQ(b.season, 0);  // a string is not a number
    EXPECT_EQ(b.episode, 0);
    // An integer in the JSON is accepted where a double is wanted; the reverse case, a string
    // holding digits, is not converted.
    EXPECT_DOUBLE_EQ(b.value, 3.0);
    EXPECT_EQ(b.size, 0);
    EXPECT_EQ(b.is_duration, 0);  // a number is not a boolean
    EXPECT_EQ(b.duration, nullptr);
}

// The two spellings are alternatives for the key, not for the value. Once the Pascal key is
// present its value is final, even if it is null or of the wrong type, and the camel key is not
// consulted.
TEST(HomeIndex, PascalKeyWinsEvenWhenItHoldsNull) {
    // In the first record the camel title stands earlier in the text, which shows that document
    // order does not decide. In the second, Logo holds 5, so the logo is null and not "l".
    Indexed d(R"({"Spotlights": [
        {"title": "camel first", "Title": "pascal", "OrderIndex": 4, "orderIndex": 9},
        {"Title": null, "title": "camel", "Logo": 5, "logo": "l"}
    ]})");
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.idx().n_spotlights, 2u);
    EXPECT_EQ(str(d.idx().spotlights[0].title), "pascal");
    EXPECT_EQ(d.idx().spotlights[0].order, 4);
    EXPECT_EQ(d.idx().spotlights[1].title, nullptr);
    EXPECT_EQ(d.idx().spotlights[1].logo, nullptr);
}

// There are two ways to read a member, and they must give the same answer. No expected value is
// written down here: tavi_js is the reference, so a change to the key rules has to be made in
// both.
TEST(HomeIndex, ElementLookupAgreesWithTheJsonGetters) {
    // Spotlight "Title" as the index reads it and as tavi_js reads it.
    const char* elements[] = {
        R"({"title": "c", "Title": "p"})",
        R"({"TITLE": "i", "title": "c"})",
        R"({"tItLe": "1", "TITLE": "2"})",
        R"({"Title": null, "title": "c"})",
        R"({"title": null, "TITLE": "i"})",
        R"({"Titl": "x", "Titles": "y", "Title ": "z"})",
        R"({"Title\u0000x": "nul"})",
        R"({"title\u0000": "a", "TITLE": "b"})",
        R"({"Ti\u0000le": "a"})",
        R"({"Title": 5, "title": "c"})",
        R"({"Title": "first", "Title": "second"})",
        R"({})",
    };
    for (const char* e : elements) {
        SCOPED_TRACE(e);
        Indexed d(std::string("{\"Spotlights\": [") + e + "]}");
        ASSERT_TRUE(d.ok());
        ASSERT_EQ(d.idx().n_spotlights, 1u);
        tavi_doc* doc = nullptr;
        tavi_val obj;
        // Measuring with strlen works because the NULs are written as JSON escapes; the C string
        // itself has no zero byte before its end.
        ASSERT_EQ(tavi_json_parse(e, std::strlen(e), false, &doc, &obj), TAVI_R_OK);
        const char* want = nullptr;
        tavi_js(&want, obj, "Title", "title");
        EXPECT_EQ(str(d.idx().spotlights[0].title), str(want));
        // Comes after the comparison, because the text found by tavi_js is borrowed and not
        // released separately.
        tavi_doc_free(doc);
    }
}

TEST(HomeIndex, RatingsTakeNumericMembersInDocumentOrder) {
    struct Case {
        const char* ratings;
        std::vector<std::pair<std::string, double>> want;
        // As with lists, the arrays exist whenever the object has members, even if none of them is
        // a number. An empty object, an array or a bare number gives null pointers.
        bool arrays;
    };
    // Integers pass through 32 bits before they become doubles: 4294967297 is 2^32 + 1 and gives
    // 1, and 18446744073709551615 is 2^64 - 1 and gives -1. Fractions such as 7.5 are kept. Text,
    // booleans and null are skipped, and the order of the remaining members is preserved.
    const Case cases[] = {
        {R"({"imdb": 7.5, "rt": "91%", "meta": 91})", {{"imdb", 7.5}, {"meta", 91.0}}, true},
        {R"({"a": 4294967297, "b": -1, "c": 18446744073709551615, "d": true})",
         {{"a", 1.0}, {"b", -1.0}, {"c", -1.0}},
         true},
        {R"({"x": "n/a", "y": null})", {}, true},
        {"{}", {}, false},
        {"[7.5, 8]", {}, false},
        {"8.1", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratings);
        Indexed d(std::string(R"({"Basics": [{"IMDbId": "tt1", "Ratings": )") + c.ratings + "}]}");
        ASSERT_TRUE(d.ok());
        ASSERT_EQ(d.idx().n_basics, 1u);
        const tavi_home_basic& b = d.idx().basics[0];
        // Asserted because the loop below uses the expected count to index the arrays.
        ASSERT_EQ(b.n_ratings, c.want.size());
        EXPECT_EQ(b.rating_src != nullptr, c.arrays);
        EXPECT_EQ(b.rating_val != nullptr, c.arrays);
        for (size_t i = 0; i < c.want.size(); ++i) {
            EXPECT_EQ(str(b.rating_src[i]), c.want[i].first);
            EXPECT_DOUBLE_EQ(b.rating_val[i], c.want[i].second);
        }
    }
}

TEST(HomeIndex, TitleBasicReadsEveryField) {
    // Besides the plain fields, the year is given as 1999.9 and is cut, not rounded, to 1999.
    // Genres contains a number that is skipped, which puts "Crime" at index 1, and Directors is a
    // string where an array is wanted, so it yields no entries and no pointer.
    Indexed d(R"({"Basics": [{"IMDbId": "tt9", "Title": "Été", "TagLine": "t", "Plot": "p",
        "PosterUrl": "po", "PictureUrl": "pi", "ID": 12, "Year": 1999.9, "Duration": 130,
        "IsTVShow": true, "Genres": ["Drama", 3, "Crime"], "Directors": "nobody"}]})");
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.idx().n_basics, 1u);
    const tavi_home_basic& b = d.idx().basics[0];
    EXPECT_EQ(str(b.imdb), "tt9");
    EXPECT_EQ(str(b.title), "Été");
    EXPECT_EQ(str(b.tagline), "t");
    EXPECT_EQ(str(b.plot), "p");
    EXPECT_EQ(str(b.poster), "po");
    EXPECT_EQ(str(b.picture), "pi");
    EXPECT_EQ(b.id, 12);
    EXPECT_EQ(b.year, 1999);
    EXPECT_EQ(b.duration, 130);
    EXPECT_EQ(b.is_tv, 1);
    ASSERT_EQ(b.n_genres, 2u);
    EXPECT_EQ(str(b.genres[1]), "Crime");
    EXPECT_EQ(b.n_directors, 0u);
    EXPECT_EQ(b.directors, nullptr);
    EXPECT_EQ(b.n_ratings, 0u);
}

// Three forms of three members make 27 records. Going through them all shows that the place and
// count of one array do not depend on whether the others are present.
TEST(HomeIndex, BasicArraysAreRightWhicheverOfThemArePresent) {
    // Each of genres, directors and ratings absent, empty, or with members
    // (one of which does not count), in every combination.
    struct Form {
        const char* json;  // empty: the member is left out
        size_t n;
        const char* first;
    };
    const Form genres[] = {{"", 0, nullptr}, {"[]", 0, nullptr}, {R"(["g1", 5, "g2"])", 2, "g1"}};
    const Form directors[] = {{"", 0, nullptr}, {"[]", 0, nullptr}, {R"([null, "d1"])", 1, "d1"}};
    const Form ratings[] = {{"", 0, nullptr},
                            {"{}", 0, nullptr},
                            {R"({"rt": "9%", "imdb": 7.5, "mc": 80})", 2, "imdb"}};
    for (const Form& g : genres)
        for (const Form& d : directors)
            for (const Form& r : ratings) {
                // The id always comes first, so each optional member can be added with a leading
                // comma and the record remains valid JSON whichever are left out.
                std::string rec = R"({"IMDbId": "tt1")";
                if (*g.json) rec += std::string(R"(, "Genres": )") + g.json;
                if (*d.json) rec += std::string(R"(, "Directors": )") + d.json;
                if (*r.json) rec += std::string(R"(, "Ratings": )") + r.json;
                rec += "}";
                SCOPED_TRACE(rec);
                // Two records, so that each block is released on its own.
                Indexed x("{\"Basics\": [" + rec + "," + rec + "]}");
                ASSERT_TRUE(x.ok());
                ASSERT_EQ(x.idx().n_basics, 2u);
                for (size_t i = 0; i < 2; ++i) {
                    const tavi_home_basic& b = x.idx().basics[i];
                    EXPECT_EQ(b.n_genres, g.n);
                    // In these forms a pointer is set exactly when there are entries, since each
                    // non-empty array here has at least one that counts.
                    EXPECT_EQ(b.genres != nullptr, g.n > 0);
                    if (g.n) {
                        EXPECT_EQ(str(b.genres[0]), g.first);
                    }
                    EXPECT_EQ(b.n_directors, d.n);
                    EXPECT_EQ(b.directors != nullptr, d.n > 0);
                    if (d.n) {
                        EXPECT_EQ(str(b.directors[0]), d.first);
                    }
                    EXPECT_EQ(b.n_ratings, r.n);
                    EXPECT_EQ(b.rating_src != nullptr, r.n > 0);
                    EXPECT_EQ(b.rating_val != nullptr, r.n > 0);
                    if (r.n) {
                        // The text value "9%" is skipped although it comes first, so "imdb" moves
                        // up to index 0 and "mc" to index 1, with source and value still paired.
                        EXPECT_EQ(str(b.rating_src[0]), r.first);
                        EXPECT_DOUBLE_EQ(b.rating_val[0], 7.5);
                        EXPECT_EQ(str(b.rating_src[1]), "mc");
                        EXPECT_DOUBLE_EQ(b.rating_val[1], 80.0);
                    }
                }
            }
}

TEST(HomeIndex, BasicsGivenAsObjectYieldNone) {
    Indexed d(R"({"Basics": {"IMDbId": "tt1"}})");
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.idx().n_basics, 0u);
    EXPECT_EQ(d.idx().basics, nullptr);
}

// For this section the exact key is "IMDbID" with a capital D. Other spellings are accepted when
// it is absent, but when both occur it wins, even though the loose one stands first in the third
// record.
TEST(HomeIndex, Level30KeyFallsBackToAnyCaseButExactFormWins) {
    Indexed d(R"({"Level30s": [
        {"IMDbId": "loose", "Size": 10, "FileName": "a.mkv"},
        {"imDbId": "loose camel"},
        {"IMDbId": "loose", "IMDbID": "exact"}
    ]})");
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.idx().n_level30, 3u);
    EXPECT_EQ(str(d.idx().level30[0].imdb), "loose");
    EXPECT_EQ(d.idx().level30[0].size, 10);
    EXPECT_EQ(str(d.idx().level30[0].filename), "a.mkv");
    EXPECT_EQ(str(d.idx().level30[1].imdb), "loose camel");
    EXPECT_EQ(str(d.idx().level30[2].imdb), "exact");
}

// A user object alone does not make a user. It takes an id given as a string, at least one
// membership object or at least one profile object.
TEST(HomeIndex, UserInfoSetsHasUserOnlyForIdMembershipOrProfile) {
    struct Case {
        const char* user;
        int has_user;
        const char* id;
        size_t members, profiles;
    };
    // An email is not enough, and a numeric ID is not taken as an id, so both rows leave has_user
    // at 0. In the membership row the 3 is dropped and one record remains. With "u-1" the id alone
    // suffices, although one list is empty and the other is an object.
    const Case cases[] = {
        {R"({"Email": "a@b.c"})", 0, nullptr, 0, 0},
        {R"({"ID": 17})", 0, nullptr, 0, 0},
        {R"({"Profiles": [{"Name": "kid"}]})", 1, nullptr, 0, 1},
        {R"({"Memberships": [3, {"Type": 2}]})", 1, nullptr, 1, 0},
        {R"({"id": "u-1", "Memberships": [], "Profiles": {}})", 1, "u-1", 0, 0},
        {R"([{"ID": "u-1"}])", 0, nullptr, 0, 0},
        {"\"u-1\"", 0, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        Indexed d(std::string("{\"UserInfo\": ") + c.user + "}");
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d.idx().has_user, c.has_user);
        EXPECT_EQ(str(d.idx().user.id), str(c.id));
        EXPECT_EQ(d.idx().user.n_members, c.members);
        EXPECT_EQ(d.idx().user.n_profiles, c.profiles);
    }
    Indexed none("{\"Basics\": []}");
    EXPECT_EQ(none.idx().has_user, 0);
}

TEST(HomeIndex, UserInfoRecordsReadEveryField) {
    // The spellings are mixed on purpose of coverage: "userInfo" and "profiles" are camel while
    // "Memberships" is Pascal, since each key is looked up on its own.
    Indexed d(R"({"userInfo": {"ID": "u", "Email": "e",
        "Memberships": [{"Type": 3, "Name": "gold", "IsActive": true, "Expiration": "2030"}],
        "profiles": [{"ID": 4, "Name": "n", "Poster": "p", "Deleted": false, "IsEnabled": true,
                      "IsEmpty": true}]}})");
    ASSERT_TRUE(d.ok());
    const tavi_userinfo& u = d.idx().user;
    EXPECT_EQ(str(u.email), "e");
    ASSERT_EQ(u.n_members, 1u);
    EXPECT_EQ(u.members[0].type, 3);
    EXPECT_EQ(str(u.members[0].name), "gold");
    EXPECT_EQ(u.members[0].active, 1);
    EXPECT_EQ(str(u.members[0].expiration), "2030");
    ASSERT_EQ(u.n_profiles, 1u);
    EXPECT_EQ(u.profiles[0].id, 4);
    EXPECT_EQ(str(u.profiles[0].poster), "p");
    EXPECT_EQ(u.profiles[0].deleted, 0);
    EXPECT_EQ(u.profiles[0].enabled, 1);
    EXPECT_EQ(u.profiles[0].empty, 1);
}

TEST(HomeIndex, CollectionsAndPlaylists) {
    // The list rules hold at each level of nesting: the "skip" text between the playlists is
    // dropped, so "p2" becomes the second, and the 2 and the null among the ids are dropped, so
    // "tt3" becomes the second id.
    Indexed d(R"({"CollectionPlaylists": [
        {"Id": 7, "Name": "Noir", "Backdrop": "b", "Cover": "c", "Logo": "l", "IsAuto": true,
         "Playlists": [{"Name": "p1", "OriginCountry": "FR", "Logo": "pl",
                        "IMDbIds": ["tt1", 2, "tt3", null]},
                       "skip",
                       {"name": "p2", "imDbIds": []}]},
        {"Name": "bare"}
    ]})");
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.idx().n_collections, 2u);
    const tavi_collection& c = d.idx().collections[0];
    EXPECT_EQ(c.id, 7);
    EXPECT_EQ(str(c.name), "Noir");
    EXPECT_EQ(str(c.backdrop), "b");
    EXPECT_EQ(str(c.cover), "c");
    EXPECT_EQ(str(c.logo), "l");
    EXPECT_EQ(c.is_auto, 1);
    ASSERT_EQ(c.n_playlists, 2u);
    EXPECT_EQ(str(c.playlists[0].origin), "FR");
    EXPECT_EQ(str(c.playlists[0].logo), "pl");
    ASSERT_EQ(c.playlists[0].n_imdb, 2u);
    EXPECT_EQ(str(c.playlists[0].imdb[0]), "tt1");
    EXPECT_EQ(str(c.playlists[0].imdb[1]), "tt3");
    EXPECT_EQ(str(c.playlists[1].name), "p2");
    EXPECT_EQ(c.playlists[1].n_imdb, 0u);
    // With just a name, the number falls back to 0 and the playlists to a null pointer with count
    // 0.
    const tavi_collection& bare = d.idx().collections[1];
    EXPECT_EQ(bare.id, 0);
    EXPECT_EQ(bare.n_playlists, 0u);
    EXPECT_EQ(bare.playlists, nullptr);
}

TEST(HomeIndex, PeopleRecords) {
    // A person has two ids of different types: the numeric ID and the IMDb id, which is text.
    Indexed d(R"({"Peoples": [{"ID": 5, "Name": "Ann", "KnowsFor": "Acting",
        "ProfileUrl": "u", "IMDbId": "nm1"}]})");
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d.idx().n_peoples, 1u);
    const tavi_person& p = d.idx().peoples[0];
    EXPECT_EQ(p.id, 5);
    EXPECT_EQ(str(p.name), "Ann");
    EXPECT_EQ(str(p.knowsfor), "Acting");
    EXPECT_EQ(str(p.profileurl), "u");
    EXPECT_EQ(str(p.imdbid), "nm1");
}

// Calls the playlist step directly, without the homepage around it. The outputs have to be set in
// each case, because the caller goes on to loop over and free them.
TEST(HomeIndex, PlaylistIndexerOnNonArraysGivesNothing) {
    Indexed d(R"({"a": {"Name": "x"}, "b": [], "c": [{"Name": "x"}, 1]})");
    struct Case {
        const char* key;
        size_t n;
        bool storage;
    };
    const Case cases[] = {{"a", 0, false}, {"b", 0, false}, {"c", 1, true}, {"none", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        tavi_playlist sentinel{};
        // Points at a local object and pairs with the count of 99, so an output left untouched is
        // noticed. The assertion on it must stop the test before the release below, as this
        // address may not be passed to free.
        tavi_playlist* out = &sentinel;  // must be overwritten
        size_t n = 99;
        ASSERT_EQ(tavi_index_playlists(tavi_geti(d.root(), c.key, nullptr), &out, &n), TAVI_R_OK);
        ASSERT_NE(out, &sentinel);
        EXPECT_EQ(n, c.n);
        EXPECT_EQ(out != nullptr, c.storage);
        // The caller owns the result in two layers: the id list of each playlist, then the array
        // itself. Freeing the array first would lose the pointers to the lists.
        for (size_t i = 0; i < n; ++i) std::free(out[i].imdb);
        std::free(out);
    }
    tavi_playlist* out = nullptr;
    size_t n = 5;
    // An absent value behaves like an empty array: success, with the count brought from 5 to 0.
    EXPECT_EQ(tavi_index_playlists(std::nullopt, &out, &n), TAVI_R_OK);
    EXPECT_EQ(n, 0u);
}

// Fills each section and each nested array, so that the sweep below can fail an allocation in all
// of them. Some sections hold several records, which makes a late failure clean up after records
// already finished.
const char* kFull = R"({
  "List": [{"Id": "1", "Value": "a"}],
  "Continues": [{"IMDbId": "tt1"}],
  "Level30s": [{"IMDbID": "tt2"}],
  "Spotlights": [{"Title": "s"}],
  "ExtentList": [{"Id": "2"}],
  "Basics": [{"IMDbId": "tt3", "Genres": ["g"], "Directors": ["d"], "Ratings": {"r": 1}},
             {"IMDbId": "tt4", "Genres": ["g", "h"], "Ratings": {"r": 2.5}}],
  "Peoples": [{"ID": 1}],
  "CollectionPlaylists": [{"Id": 1, "Playlists": [{"IMDbIds": ["tt5"]}, {"IMDbIds": ["tt6"]}]},
                          {"Id": 2, "Playlists": [{"IMDbIds": ["tt7"]}]}],
  "UserInfo": {"ID": "u", "Memberships": [{"Type": 1}], "Profiles": [{"ID": 1}]}
})";

TEST(HomeIndex, AllocationFailureAnywhereLeavesIndexEmpty) {
    tavi_doc* doc = nullptr;
    tavi_val root;
    // Parsed before the sweep, so the failures fall on the indexing step and not on the parser.
    ASSERT_EQ(tavi_json_parse(kFull, std::strlen(kFull), false, &doc, &root), TAVI_R_OK);
    tavi_home_index idx{};
    // The first lambda empties the index between attempts, the second builds it, and the third
    // checks a failed attempt: out of memory must be the result, and the index must be all zero,
    // with no finished section left in it.
    auto res = tavi_test::alloc_sweep([&] { tavi_free_home_index(&idx); },
                                      [&] { return tavi_index_home_doc(root, &idx); },
                                      [&](long, int rc) {
                                          EXPECT_EQ(rc, TAVI_R_OOM);
                                          EXPECT_TRUE(all_zero(idx));
                                      },
                                      TAVI_R_OK);
    // Guards the test itself: a sweep that failed almost no allocation would pass without having
    // checked anything.
    EXPECT_GT(res.failed_runs, 10);
    // The last attempt succeeds and its index is still in place, so its content can be checked
    // before it is freed.
    EXPECT_EQ(idx.n_collections, 2u);
    EXPECT_EQ(idx.collections[1].playlists[0].n_imdb, 1u);
    tavi_free_home_index(&idx);
    // Freeing also clears the structure, so no stale pointer remains and another free would find
    // nothing to release.
    EXPECT_TRUE(all_zero(idx));
    tavi_doc_free(doc);
}

TEST(HomeIndex, PlaylistAllocationFailureReleasesEverything) {
    Indexed d(R"({"P": [{"IMDbIds": ["a"]}, {"IMDbIds": ["b", "c"]}, {"IMDbIds": ["d"]}]})");
    tavi_playlist* out = nullptr;
    size_t n = 0;
    // Releases the id lists before the array that points to them, then resets both variables. The
    // reset lets it run again, or before anything was built, without touching freed memory.
    auto release = [&] {
        for (size_t i = 0; i < n; ++i) std::free(out[i].imdb);
        std::free(out);
        out = nullptr;
        n = 0;
    };
    tavi_test::alloc_sweep(
        release, [&] { return tavi_index_playlists(tavi_geti(d.root(), "P", nullptr), &out, &n); },
        [&](long, int rc) {
            EXPECT_EQ(rc, TAVI_R_OOM);
            // After a failure the caller gets no array and a count of 0, so the id lists of
            // playlists already built must have been released inside the call.
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(n, 0u);
        },
        TAVI_R_OK);
    EXPECT_EQ(n, 3u);
    release();
}

}  // namespace
