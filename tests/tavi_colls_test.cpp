// SPDX-License-Identifier: MIT
// Popular collections against a scripted transport: request, checks,
// indexing, cache decisions and the accessors.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "resource_fixture.h"
#include "tavi_internal.h"

namespace {

using tavi_test::answer;
using tavi_test::FailureCase;

// The tests append the percent-encoded language to this and compare the whole URL, so a change of
// host, path or parameter order shows up as a failure.
constexpr const char* kPrefix = "http://cat.test/api/AAA/GetCollectionPopular?language=";

// Two collections with playlists, and non-objects that take no place.
constexpr const char* kDoc = R"([
  {"Id": 7, "Name": "Noir", "Backdrop": "b.jpg", "Cover": "c.jpg", "Logo": "l.png",
   "IsAuto": true,
   "Playlists": [
     {"Name": "Classics", "OriginCountry": "US", "Logo": "pl.png",
      "IMDbIds": ["tt1", 5, "tt2", null, "tt3"]},
     42,
     {"Name": "Neo"}
   ]},
  "skip",
  {"Id": 8, "Name": "Empty"},
  null
])";

// The tests read and write the global g_tavi directly, beside the public calls, so they depend on
// its field names and on the state the previous test left behind.
class Colls : public tavi_test::ResourceTest {
  protected:
    // The lifetime is cleared as well as the entry because a commit keeps a positive lifetime: the
    // 5 set by the expiry test would otherwise survive and defeat the test that expects the
    // default of 1560.
    void release_entry() override {
        tavi_free_colls();
        g_tavi.coll_ttl = 0;
        g_tavi.coll_lang[0] = '\0';
    }
    // Holds kDoc for "en-US".
    static void hold_doc() {
        // This uses up one scripted answer and one request, so request counts in tests that start
        // here begin at 1. A failed ASSERT leaves just this helper; the calling test goes on.
        script().push(answer(200, kDoc));
        ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK);
    }
    // Checks both ends of the held data: the counts, the last id of a nested list and the stored
    // language. A fetch that failed after replacing part of the entry would break at least one of
    // them. "tt3" is at 2, not 4, because the 5 and the null in the list take no place.
    static void expect_doc_held() {
        EXPECT_EQ(tavi_collection_count(), 2);
        EXPECT_STREQ(tavi_collection_name(0), "Noir");
        EXPECT_STREQ(tavi_collection_name(1), "Empty");
        EXPECT_EQ(tavi_collection_playlist_imdb_count(0, 0), 3);
        EXPECT_STREQ(tavi_collection_playlist_imdb(0, 0, 2), "tt3");
        EXPECT_STREQ(g_tavi.coll_lang, "en-US");
    }
};

TEST_F(Colls, RequestsPopularCollectionsWithEncodedLanguage) {
    // The query holds the encoded form and stored the raw one: "fr FR" goes out as fr%20FR but is
    // kept with its space, since later calls are matched against the caller's text. Null and ""
    // both become en-US.
    struct Case {
        const char* lang;
        const char* query;
        const char* stored;
    };
    // The last case is one letter of two UTF-8 bytes, and each byte is escaped on its own.
    // Letters, digits and the marks - . _ ~ pass unchanged.
    const Case cases[] = {
        {nullptr, "en-US", "en-US"},
        {"", "en-US", "en-US"},
        {"fr FR", "fr%20FR", "fr FR"},
        {"a.b_c~d-e", "a.b_c~d-e", "a.b_c~d-e"},
        {"pt/BR&x=1", "pt%2FBR%26x%3D1", "pt/BR&x=1"},
        {"\xC3\xA9", "%C3%A9", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // The first two cases both resolve to en-US, so without this the second would be answered
        // from the cache and send no request to examine.
        tavi_free_colls();
        script().reset();
        script().push(answer(200, "[]"));
        ASSERT_EQ(tavi_get_collections(c.lang), TAVI_OK);
        ASSERT_NO_FATAL_FAILURE(tavi_test::expect_plain_get_ok(std::string(kPrefix) + c.query));
        EXPECT_STREQ(g_tavi.coll_lang, c.stored);
    }
}

TEST_F(Colls, IndexesObjectElementsAndServesEveryField) {
    hold_doc();
    // Capacity follows the array's four elements, while the count covers its two objects; the
    // string and the null account for the difference.
    EXPECT_EQ(g_tavi.cap_colls, 4u);
    ASSERT_EQ(tavi_collection_count(), 2);

    EXPECT_EQ(tavi_collection_id(0), 7);
    EXPECT_STREQ(tavi_collection_name(0), "Noir");
    EXPECT_STREQ(tavi_collection_backdrop(0), "b.jpg");
    EXPECT_STREQ(tavi_collection_cover(0), "c.jpg");
    EXPECT_STREQ(tavi_collection_logo(0), "l.png");
    EXPECT_EQ(tavi_collection_is_auto(0), 1);
    // The 42 between the playlists is dropped, so "Neo", third in the document, is reached at
    // index 1.
    ASSERT_EQ(tavi_collection_playlists_count(0), 2);
    EXPECT_STREQ(tavi_collection_playlist_name(0, 0), "Classics");
    EXPECT_STREQ(tavi_collection_playlist_origin(0, 0), "US");
    EXPECT_STREQ(tavi_collection_playlist_logo(0, 0), "pl.png");
    ASSERT_EQ(tavi_collection_playlist_imdb_count(0, 0), 3);
    EXPECT_STREQ(tavi_collection_playlist_imdb(0, 0, 0), "tt1");
    EXPECT_STREQ(tavi_collection_playlist_imdb(0, 0, 1), "tt2");
    EXPECT_STREQ(tavi_collection_playlist_imdb(0, 0, 2), "tt3");
    EXPECT_STREQ(tavi_collection_playlist_name(0, 1), "Neo");
    EXPECT_EQ(tavi_collection_playlist_origin(0, 1), nullptr);
    EXPECT_EQ(tavi_collection_playlist_imdb_count(0, 1), 0);

    // The second object: absent texts are null, absent flags and lists empty.
    EXPECT_EQ(tavi_collection_id(1), 8);
    EXPECT_EQ(tavi_collection_backdrop(1), nullptr);
    EXPECT_EQ(tavi_collection_is_auto(1), 0);
    EXPECT_EQ(tavi_collection_playlists_count(1), 0);
    // A collection without playlists holds a null list pointer, so code that walks the struct
    // directly must go by the count.
    EXPECT_EQ(g_tavi.colls[1].playlists, nullptr);
}

TEST_F(Colls, OutOfRangeIndicesGiveDefaults) {
    hold_doc();
    // With two collections held, 2 is the first index past the end. Id and flag answer -1 here,
    // which sets a bad index apart from a valid collection that lacks the field and reads 0.
    for (int i : {-1, 2, 1000}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tavi_collection_id(i), -1);
        EXPECT_EQ(tavi_collection_name(i), nullptr);
        EXPECT_EQ(tavi_collection_backdrop(i), nullptr);
        EXPECT_EQ(tavi_collection_cover(i), nullptr);
        EXPECT_EQ(tavi_collection_logo(i), nullptr);
        EXPECT_EQ(tavi_collection_is_auto(i), -1);
        EXPECT_EQ(tavi_collection_playlists_count(i), 0);
        EXPECT_EQ(tavi_collection_playlist_name(i, 0), nullptr);
        EXPECT_EQ(tavi_collection_playlist_imdb_count(i, 0), 0);
        EXPECT_EQ(tavi_collection_playlist_imdb(i, 0, 0), nullptr);
    }
    for (int p : {-1, 2}) {
        SCOPED_TRACE(p);
        EXPECT_EQ(tavi_collection_playlist_name(0, p), nullptr);
        EXPECT_EQ(tavi_collection_playlist_origin(0, p), nullptr);
        EXPECT_EQ(tavi_collection_playlist_logo(0, p), nullptr);
        EXPECT_EQ(tavi_collection_playlist_imdb_count(0, p), 0);
        EXPECT_EQ(tavi_collection_playlist_imdb(0, p, 0), nullptr);
    }
    EXPECT_EQ(tavi_collection_playlist_imdb(0, 0, -1), nullptr);
    // Three ids are indexed, so 3 is out of range even though the document's own list has five
    // elements.
    EXPECT_EQ(tavi_collection_playlist_imdb(0, 0, 3), nullptr);

    // Once the entry is freed, index 0 is out of range too and gives the same defaults.
    tavi_free_colls();
    EXPECT_EQ(tavi_collection_count(), 0);
    EXPECT_EQ(tavi_collection_id(0), -1);
    EXPECT_EQ(tavi_collection_is_auto(0), -1);
    EXPECT_EQ(tavi_collection_playlist_name(0, 0), nullptr);
}

TEST_F(Colls, KeysAreFoundInAnyLetterCaseAndPascalCaseWins) {
    // In the first object "name" stands before "Name", so taking the first match in document order
    // would give "camel" and fail.
    script().push(answer(200, R"([
      {"name": "camel", "Name": "pascal", "id": 3, "isAuto": true,
       "playlists": [{"name": "p", "originCountry": "FR", "imDbIds": ["tt9"]}]},
      {"NAME": "caps", "ISAUTO": 1, "BACKDROP": "B"},
      {"IsAuto": false, "Id": "12"}
    ])"));
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK);
    ASSERT_EQ(tavi_collection_count(), 3);
    EXPECT_STREQ(tavi_collection_name(0), "pascal");
    EXPECT_EQ(tavi_collection_id(0), 3);
    EXPECT_EQ(tavi_collection_is_auto(0), 1);
    EXPECT_STREQ(tavi_collection_playlist_origin(0, 0), "FR");
    EXPECT_STREQ(tavi_collection_playlist_imdb(0, 0, 0), "tt9");
    EXPECT_STREQ(tavi_collection_name(1), "caps");
    EXPECT_STREQ(tavi_collection_backdrop(1), "B");
    EXPECT_EQ(tavi_collection_is_auto(1), 0) << "a number is not a boolean";
    EXPECT_EQ(tavi_collection_id(1), 0) << "an absent id reads 0, not -1";
    EXPECT_EQ(tavi_collection_id(2), 0) << "a string is not a number";
}

TEST_F(Colls, OnlyObjectElementsTakePlaces) {
    script().push(answer(200, R"([1, {"Name": "only"}, "x"])"));
    ASSERT_EQ(tavi_get_collections(nullptr), TAVI_OK);
    EXPECT_EQ(tavi_collection_count(), 1);
    // Three elements give a capacity of 3, and the object at document position 1 moves to index 0.
    EXPECT_EQ(g_tavi.cap_colls, 3u);
    EXPECT_STREQ(tavi_collection_name(0), "only");
}

TEST_F(Colls, EmptyArrayIsHeldAndServedFromCache) {
    script().push(answer(200, "[]"));
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK);
    EXPECT_EQ(g_tavi.coll_valid, 1);
    // An empty result is still a held one: coll_valid marks it, and neither the count nor the
    // capacity may be used to decide whether to fetch. The second call has no scripted answer to
    // consume.
    EXPECT_NE(g_tavi.colls, nullptr);
    EXPECT_EQ(g_tavi.cap_colls, 0u);
    EXPECT_EQ(tavi_collection_count(), 0);
    EXPECT_EQ(tavi_collection_name(0), nullptr);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK);
    EXPECT_EQ(script().request_count(), 1u);
}

TEST_F(Colls, FailuresReportStatusAndKeepHeldCollections) {
    const std::vector<FailureCase> cases =
        tavi_test::json_resource_failures({"collections", true, "HTTP 404", "[]"});
    hold_doc();
    // The failures ask for de-DE because en-US is held and would be answered from the cache
    // without reaching the failing step.
    tavi_test::expect_failures_keep_entry(
        cases, [] { return tavi_get_collections("de-DE"); }, expect_doc_held, &g_tavi.coll_at);
    // The held entry still answers its own language, and clears the text.
    tavi_test::expect_cache_answers([] { return tavi_get_collections("en-US"); });
}

TEST_F(Colls, CacheAnswersBeforeTheTransportTest) {
    hold_doc();
    uninstall();
    // The cast gives the null the same type as the decayed literals; a bare nullptr would keep the
    // list's element type from being deduced.
    for (const char* lang : {"en-US", "", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(lang ? lang : "(null)");
        // Plants a stale code in each round, since the round before has already left 0 and a call
        // that forgot to clear it would go unnoticed.
        g_tavi.http_code = 123;
        EXPECT_EQ(tavi_get_collections(lang), TAVI_OK);
        EXPECT_EQ(tavi_last_http_code(), 0);
        EXPECT_EQ(tavi_last_content_hash(), -1);
    }
    EXPECT_EQ(script().request_count(), 1u);

    // Case matters: another language misses and meets the missing transport.
    EXPECT_EQ(tavi_get_collections("en-us"), TAVI_ERR_NO_IO);
    EXPECT_STREQ(tavi_last_error(), tavi_test::kNoIoText);
    expect_doc_held();
}

TEST_F(Colls, AnotherLanguageReplacesHeldCollections) {
    hold_doc();
    // There is room for one language at a time: the held entry is still fresh, but a different
    // language misses and its result takes over the place.
    script().push(answer(200, R"([{"Name": "Kino"}])"));
    ASSERT_EQ(tavi_get_collections("de-DE"), TAVI_OK);
    EXPECT_EQ(tavi_collection_count(), 1);
    EXPECT_STREQ(tavi_collection_name(0), "Kino");
    EXPECT_STREQ(g_tavi.coll_lang, "de-DE");
    EXPECT_EQ(script().request_count(), 2u);
}

TEST_F(Colls, LanguageLongerThanItsFieldIsFetchedEveryTime) {
    // Forty characters exceed the field, which keeps 31 and the terminator. The stored text can
    // then never equal the full language, so the second round fetches again.
    const std::string lang(40, 'x');
    for (int round = 0; round < 2; ++round) {
        script().push(answer(200, "[]"));
        ASSERT_EQ(tavi_get_collections(lang.c_str()), TAVI_OK);
    }
    EXPECT_EQ(script().request_count(), 2u);
    EXPECT_EQ(script().last().url, std::string(kPrefix) + lang) << "the URL is never cut";
    EXPECT_EQ(std::string(g_tavi.coll_lang), lang.substr(0, 31));
}

TEST_F(Colls, LanguageEqualToACutLanguageIsNotServedItsCollections) {
    // The long language is stored cut to exactly the short one.
    const std::string long_lang(40, 'x'), short_lang(31, 'x');
    script().push(answer(200, R"([{"Name": "long"}])"));
    ASSERT_EQ(tavi_get_collections(long_lang.c_str()), TAVI_OK);
    // Confirms the trap is set: comparing the request with coll_lang alone would now match and
    // hand "long" to the caller of the short language.
    ASSERT_EQ(std::string(g_tavi.coll_lang), short_lang);

    script().push(answer(200, R"([{"Name": "short"}])"));
    ASSERT_EQ(tavi_get_collections(short_lang.c_str()), TAVI_OK);
    EXPECT_EQ(script().request_count(), 2u);
    EXPECT_STREQ(tavi_collection_name(0), "short");
    EXPECT_EQ(script().last().url, std::string(kPrefix) + short_lang);
    // Held whole, the short language is served from the cache again.
    EXPECT_EQ(tavi_get_collections(short_lang.c_str()), TAVI_OK);
    EXPECT_EQ(script().request_count(), 2u);
}

TEST_F(Colls, ExpiredEntryIsRefetchedButStaysReadableUntilReplaced) {
    // The fourth argument is the lifetime of the collections. Setting it before the first commit
    // shows that the commit does not overwrite it with the default.
    tavi_cache_set_ttl(0, 0, 0, 5);
    hold_doc();
    EXPECT_EQ(g_tavi.coll_ttl, 5);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK);
    EXPECT_EQ(script().request_count(), 1u);

    // Moving the commit time back 6 seconds against a lifetime of 5 expires the entry without a
    // wait.
    g_tavi.coll_at = std::time(nullptr) - 6;
    script().push(answer(500, ""));
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_HTTP);
    EXPECT_EQ(script().request_count(), 2u);
    expect_doc_held();

    // The failed refetch did not renew the entry, so the same language goes to the transport once
    // more, and this time the old collections are replaced.
    script().push(answer(200, "[]"));
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK);
    EXPECT_EQ(script().request_count(), 3u);
    EXPECT_EQ(tavi_collection_count(), 0);
    EXPECT_EQ(g_tavi.coll_ttl, 5) << "a positive lifetime is kept";
}

TEST_F(Colls, FirstCommitInstallsDefaultLifetime) {
    hold_doc();
    EXPECT_EQ(g_tavi.coll_ttl, 1560);
    // Allows the clock to tick over once between the commit and this check.
    EXPECT_LE(std::time(nullptr) - g_tavi.coll_at, 1);
}

TEST_F(Colls, MissingTransportFailsWithoutRequest) {
    uninstall();
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_NO_IO);
    EXPECT_STREQ(tavi_last_error(), tavi_test::kNoIoText);
    EXPECT_EQ(tavi_last_http_code(), 0);
    EXPECT_EQ(script().request_count(), 0u);
    EXPECT_EQ(g_tavi.coll_valid, 0);
}

TEST_F(Colls, AllocationFailureGivesOomAndKeepsHeldCollections) {
    hold_doc();
    // Resets the script for each run, so that answers left by a run that failed early do not pile
    // up. The held document is not set up again, because surviving each failed run is what is
    // being tested.
    auto setup = [] {
        script().reset();
        script().push(answer(200, R"([{"Id": 1, "Name": "A",
            "Playlists": [{"Name": "p1", "IMDbIds": ["tt1", "tt2"]},
                          {"Name": "p2", "IMDbIds": ["tt3"]}]},
          {"Id": 2, "Playlists": [{"IMDbIds": ["tt4"]}]}])"));
    };
    auto call = [] { return tavi_get_collections("de-DE"); };
    bool index_failed = false;
    // The flag gathers over all failed runs whether one of them reported this exact text; a sweep
    // that failed only in earlier steps would leave it false.
    auto check = [&index_failed](long, int rc) {
        index_failed |= std::string(tavi_last_error()) == "oom: collections";
        tavi_test::expect_out_of_memory(rc, "oom: collections");
        expect_doc_held();
    };
    tavi_test::SweepResult r = tavi_test::alloc_sweep(setup, call, check, TAVI_OK);
    EXPECT_GT(r.failed_runs, 3);
    EXPECT_TRUE(index_failed) << "the sweep must reach the indexing";
    // The sweep ends with a run that succeeds, so the new document has replaced the held one. The
    // ids read below lie in different playlists and collections, which shows that the nested lists
    // are kept apart.
    EXPECT_EQ(tavi_collection_count(), 2);
    EXPECT_STREQ(tavi_collection_name(0), "A");
    EXPECT_STREQ(tavi_collection_playlist_imdb(0, 1, 0), "tt3");
    EXPECT_STREQ(tavi_collection_playlist_imdb(1, 0, 0), "tt4");
}

}  // namespace
