// SPDX-License-Identifier: MIT
// The response cache: expiry, lifetimes, the cache controls, release and
// shutdown.
#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <string>

#include "resource_fixture.h"
#include "script_transport.h"
#include "tavi_internal.h"

namespace {

using tavi_test::ScriptTransport;

// Keys of the entries hold_all() creates. It passes no language for the person and popular calls,
// yet their keys say en-US, the default filled in by the library. Changing the calls in hold_all()
// means changing these too.
constexpr const char* kHomeKey = "home|parsed|2";
constexpr const char* kPersonKey = "person|nm1|en-US";
constexpr const char* kPopKey = "pop|1|1|en-US";

// Which of the four entries are held, in the order home, collections, person, popular. The tables
// below fill it by position.
struct Held {
    bool home, colls, person, pop;
};

// Reads the valid flags, which say that an entry is held, not that it is still fresh: an expired
// entry stays valid until it is released.
Held held() {
    return {g_tavi.home_valid == 1, g_tavi.coll_valid == 1, g_tavi.person_valid == 1,
            g_tavi.pop_valid == 1};
}

void expect_held(const Held& want) {
    Held got = held();
    EXPECT_EQ(got.home, want.home) << "home";
    EXPECT_EQ(got.colls, want.colls) << "collections";
    EXPECT_EQ(got.person, want.person) << "person";
    EXPECT_EQ(got.pop, want.pop) << "popular";
}

// Gives each test an empty cache with a scripted transport installed. The cache lives in the
// global g_tavi, shared by the whole process, so it is shut down both before and after a test.
class Cache : public ::testing::Test {
  protected:
    void SetUp() override {
        tavi_shutdown();
        // Shutdown keeps the lifetimes, so they are zeroed by hand. Zero makes the next commit
        // install the default, which would otherwise depend on the tests run earlier.
        g_tavi.home_ttl = g_tavi.coll_ttl = g_tavi.person_ttl = g_tavi.pop_ttl = 0;
        script().reset();
        // Installed after the shutdown above, which would drop the transport again.
        ASSERT_EQ(tavi_set_io(script().io()), 0);
    }
    void TearDown() override { tavi_shutdown(); }
    static ScriptTransport& script() { return ScriptTransport::get(); }

    // Holds all four entries: a parsed homepage, the collections asked for
    // with no language, person nm1 and popular page 1.
    static void hold_all() {
        // The homepage is parsed from text and needs no scripted answer; the other three each
        // queue theirs just before the call that consumes it. A failed ASSERT here leaves this
        // helper but not the calling test, which would go on with fewer entries.
        ASSERT_EQ(tavi_parse_homepage_json("{}", 2), TAVI_OK) << tavi_last_error();
        script().push_body(200, R"([{"Id":3,"Name":"Noir"}])");
        ASSERT_EQ(tavi_get_collections(nullptr), TAVI_OK) << tavi_last_error();
        script().push_body(200, R"({"Id":1,"Name":"Ann"})");
        ASSERT_EQ(tavi_get_people_detail("nm1", nullptr), TAVI_OK) << tavi_last_error();
        script().push_body(200, R"([{"Id":9,"Name":"Bo"}])");
        ASSERT_EQ(tavi_get_people_popular(1, 20, 1, nullptr), TAVI_OK) << tavi_last_error();
        ASSERT_EQ(tavi_cache_entries(), 4);
    }
};

// Runs check(now) until the clock stayed on one second throughout, so a
// second boundary between reading the clock and the check cannot flip it.
template <typename F>
void at_stable_second(F check) {
    // The check may run several times and must set up its state anew from the `now` it is given. A
    // result is thrown away if the second changed meanwhile, but an EXPECT inside the check counts
    // even in a discarded run.
    for (;;) {
        time_t before = std::time(nullptr);
        bool ok = check(before);
        if (std::time(nullptr) == before) {
            EXPECT_TRUE(ok);
            return;
        }
    }
}

// The rule is that an entry is expired once its age exceeds its lifetime: with 900, age 900 is
// still fresh and 901 is not. A lifetime of zero or less never expires, and a storing time ahead
// of the clock gives a negative age, which counts as fresh.
TEST(CacheExpiry, FreshThroughTPlusNExpiredFromTPlusNPlusOne) {
    struct Case {
        const char* name;
        time_t age;  // now - at
        int ttl;
        int expired;
    };
    const std::array<Case, 8> cases{{
        {"just stored", 0, 900, 0},
        {"at T+N", 900, 900, 0},
        {"at T+N+1", 901, 900, 1},
        {"one-second life at T+1", 1, 1, 0},
        {"one-second life at T+2", 2, 1, 1},
        {"zero lifetime never expires", 1000000, 0, 0},
        {"negative lifetime never expires", 1000000, -5, 0},
        {"stored in the future", -50, 10, 0},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // tavi_cache_expired() takes no current time, so the storing time is worked out backwards
        // from `now` and the call has to land in the same second.
        at_stable_second(
            [&](time_t now) { return tavi_cache_expired(now - c.age, c.ttl) == c.expired; });
    }
}

TEST(CacheExpiry, TimeZeroIsExpiredUnlessTheLifetimeIsNotPositive) {
    EXPECT_TRUE(tavi_cache_expired(0, 900));
    EXPECT_TRUE(tavi_cache_expired(0, 1));
    EXPECT_FALSE(tavi_cache_expired(0, 0));
}

// SetUp left the lifetimes at zero, so the first commit of each resource fills in its own: 15
// minutes for the homepage, 26 for collections and popular people, 6 hours for a person.
TEST_F(Cache, FirstCommitsInstallTheDefaultLifetimes) {
    hold_all();
    EXPECT_EQ(g_tavi.home_ttl, 900);
    EXPECT_EQ(g_tavi.coll_ttl, 1560);
    EXPECT_EQ(g_tavi.person_ttl, 21600);
    EXPECT_EQ(g_tavi.pop_ttl, 1560);
}

TEST_F(Cache, HomepageIsFreshAtTPlus900AndExpiredAtTPlus901) {
    ASSERT_EQ(tavi_parse_homepage_json("{}", 2), TAVI_OK);
    struct Case {
        time_t age;
        int has;
    };
    for (const Case& c : std::array<Case, 2>{{{900, 1}, {901, 0}}}) {
        SCOPED_TRACE(c.age);
        at_stable_second([&](time_t now) {
            // The entry is aged by moving its storing time back instead of waiting. This sits
            // inside the check so that a retry uses the new `now`.
            g_tavi.home_at = now - c.age;
            int has = -1;
            // An expired entry is not an error: the call returns 0 and puts the answer in `has`,
            // which starts at -1 to show that it was written.
            EXPECT_EQ(tavi_cache_has("home", nullptr, &has), 0);
            return has == c.has;
        });
        EXPECT_EQ(tavi_cache_entries(), 1) << "expiry releases nothing";
        EXPECT_NE(tavi_home_json(), nullptr);
    }
}

// The call takes home, person, popular, collections, which is not the order of the Held fields.
// Zero and negative arguments leave the lifetime as it was.
TEST_F(Cache, SetTtlChangesOnlyPositiveArgumentsInItsOrder) {
    struct Case {
        const char* name;
        int home, person, popular, colls;  // arguments, in the call's order
        int want_home, want_person, want_pop, want_coll;
    };
    const std::array<Case, 7> cases{{
        {"nothing", 0, -5, 0, 0, 11, 22, 33, 44},
        {"all negative", -1, -1, -1, -1, 11, 22, 33, 44},
        {"home only", 60, 0, 0, 0, 60, 22, 33, 44},
        {"person only", 0, 70, 0, 0, 11, 70, 33, 44},
        {"popular only", 0, 0, 80, 0, 11, 22, 80, 44},
        {"collections only", 0, 0, 0, 90, 11, 22, 33, 90},
        {"all", 1, 2, 3, 4, 1, 2, 3, 4},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four different starting values, so an argument stored in the wrong lifetime changes a
        // number that the row expects to stay.
        g_tavi.home_ttl = 11;
        g_tavi.person_ttl = 22;
        g_tavi.pop_ttl = 33;
        g_tavi.coll_ttl = 44;
        tavi_cache_set_ttl(c.home, c.person, c.popular, c.colls);
        EXPECT_EQ(g_tavi.home_ttl, c.want_home);
        EXPECT_EQ(g_tavi.person_ttl, c.want_person);
        EXPECT_EQ(g_tavi.pop_ttl, c.want_pop);
        EXPECT_EQ(g_tavi.coll_ttl, c.want_coll);
    }
}

TEST_F(Cache, LoweredLifetimeExpiresAnEntryAlreadyHeld) {
    ASSERT_EQ(tavi_parse_homepage_json("{}", 2), TAVI_OK);
    // Expiry is worked out when asked, from the storing time and the current lifetime. At an age
    // of 100 the entry is fresh under 900 and expired under 60, and both margins are wide enough
    // for the test to be slow.
    g_tavi.home_at = std::time(nullptr) - 100;
    int has = 0;
    ASSERT_EQ(tavi_cache_has("home", nullptr, &has), 0);
    EXPECT_EQ(has, 1);
    tavi_cache_set_ttl(60, 0, 0, 0);
    ASSERT_EQ(tavi_cache_has("home", nullptr, &has), 0);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(tavi_cache_entries(), 1);
    EXPECT_STREQ(tavi_home_json(), "{}");
}

// A missing or empty key asks about whatever is held, and any other key must match exactly,
// including case. Collections are matched by language alone, and "*" ignores the key.
TEST_F(Cache, HasAnswersPerEntryAndMatchesANonEmptyKey) {
    hold_all();
    struct Case {
        const char* what;
        const char* key;
        int rc;
        int has;
    };
    const std::array<Case, 20> cases{{
        {nullptr, nullptr, TAVI_ERR_INVALID_ARG, 0},
        {"nope", nullptr, TAVI_ERR_INVALID_ARG, 0},
        {"Home", nullptr, TAVI_ERR_INVALID_ARG, 0},
        {"", nullptr, TAVI_ERR_INVALID_ARG, 0},
        {"home", nullptr, 0, 1},
        {"home", "", 0, 1},
        {"home", kHomeKey, 0, 1},
        {"home", "home|parsed|3", 0, 0},
        {"home", "HOME|parsed|2", 0, 0},
        {"collections", nullptr, 0, 1},
        {"collections", "en-US", 0, 1},
        {"collections", "fr-FR", 0, 0},
        {"person", nullptr, 0, 1},
        {"person", kPersonKey, 0, 1},
        {"person", "person|nm2|en-US", 0, 0},
        {"popular", "", 0, 1},
        {"popular", kPopKey, 0, 1},
        {"popular", "pop|2|1|en-US", 0, 0},
        {"*", nullptr, 0, 1},
        {"*", "matches nothing", 0, 1},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what ? c.what : "(null)") + " / " + (c.key ? c.key : "(null)"));
        // The 7 shows that `has` is overwritten in every row, with 0 even when the name is
        // refused.
        int has = 7;
        EXPECT_EQ(tavi_cache_has(c.what, c.key, &has), c.rc);
        EXPECT_EQ(has, c.has);
        EXPECT_EQ(tavi_cache_has(c.what, c.key, nullptr), c.rc) << "null out_has";
    }
}

// "*" answers whether anything is held, regardless of age, so it still says 1 here while "home"
// says 0. A caller must not take it as proof of a fresh entry.
TEST_F(Cache, ExpiredEntryCountsButIsNotReportedFresh) {
    ASSERT_EQ(tavi_parse_homepage_json("{}", 2), TAVI_OK);
    g_tavi.home_at = std::time(nullptr) - 10000;
    int has = 0;
    EXPECT_EQ(tavi_cache_has("home", nullptr, &has), 0);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(tavi_cache_has("home", kHomeKey, &has), 0);
    EXPECT_EQ(has, 0);
    EXPECT_EQ(tavi_cache_has("*", nullptr, &has), 0);
    EXPECT_EQ(has, 1);
    EXPECT_EQ(tavi_cache_entries(), 1);
}

// A known name with nothing held returns 0 and answers "no"; the error return is kept for unknown
// names.
TEST_F(Cache, NothingHeldAnswersZero) {
    for (const char* what : {"home", "collections", "person", "popular", "*"}) {
        SCOPED_TRACE(what);
        int has = 7;
        EXPECT_EQ(tavi_cache_has(what, nullptr, &has), 0);
        EXPECT_EQ(has, 0);
    }
    EXPECT_EQ(tavi_cache_entries(), 0);
}

TEST_F(Cache, EntriesCountsEachHeldResource) {
    EXPECT_EQ(tavi_cache_entries(), 0);
    ASSERT_EQ(tavi_parse_homepage_json("{}", 2), TAVI_OK);
    EXPECT_EQ(tavi_cache_entries(), 1);
    // An empty list is a valid answer and is held like any other, so it raises the count.
    script().push_body(200, "[]");
    ASSERT_EQ(tavi_get_collections("de-DE"), TAVI_OK);
    EXPECT_EQ(tavi_cache_entries(), 2);
    g_tavi.coll_at = 1;  // long expired
    EXPECT_EQ(tavi_cache_entries(), 2);
}

// A null name means everything here, whereas tavi_cache_has() refuses it. Unknown names and keys
// that do not match release nothing, and since the function reports no result, the table checks
// what is left.
TEST_F(Cache, InvalidateReleasesWhatItNames) {
    const Held all{true, true, true, true};
    const Held none{false, false, false, false};
    struct Case {
        const char* what;
        const char* key;
        Held left;
    };
    const std::array<Case, 18> cases{{
        {"home", nullptr, {false, true, true, true}},
        {"home", "", {false, true, true, true}},
        {"home", kHomeKey, {false, true, true, true}},
        {"home", "home|parsed|3", all},
        {"collections", "en-US", {true, false, true, true}},
        {"collections", "de-DE", all},
        {"collections", "EN-US", all},
        {"person", kPersonKey, {true, true, false, true}},
        {"person", "person|nm9|en-US", all},
        {"person", nullptr, {true, true, false, true}},
        {"popular", kPopKey, {true, true, true, false}},
        {"popular", "pop|1|2|en-US", all},
        {"*", nullptr, none},
        {"*", "ignored", none},
        {nullptr, nullptr, none},
        {"unknown", nullptr, all},
        {"Home", nullptr, all},
        {"", nullptr, all},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what ? c.what : "(null)") + " / " + (c.key ? c.key : "(null)"));
        // Every row starts from four held entries. Clearing first also makes the calls in
        // hold_all() fetch again instead of being served from the cache, which would leave their
        // scripted answers unused.
        tavi_cache_clear();
        script().reset();
        hold_all();
        // Set after hold_all(), so that the check below is about invalidation alone: it must not
        // touch the last error.
        tavi_set_err("kept");
        tavi_cache_invalidate(c.what, c.key);
        expect_held(c.left);
        EXPECT_STREQ(tavi_last_error(), "kept");
    }
}

// The language of the held list decides, not the default one: en-US misses a list fetched for
// fr-FR.
TEST_F(Cache, InvalidateLeavesCollectionsOfAnotherLanguage) {
    script().push_body(200, "[]");
    ASSERT_EQ(tavi_get_collections("fr-FR"), TAVI_OK);
    tavi_cache_invalidate("collections", "en-US");
    EXPECT_EQ(g_tavi.coll_valid, 1);
    tavi_cache_invalidate("collections", "fr-FR");
    EXPECT_EQ(g_tavi.coll_valid, 0);
}

// Releasing has to leave an entry in a state that can be released again, through any of the three
// ways used here, without a double free.
TEST_F(Cache, ReleasedEntryCanBeReleasedAgain) {
    hold_all();
    tavi_cache_clear();
    tavi_cache_clear();
    tavi_cache_invalidate("person", kPersonKey);
    tavi_free_all();
    EXPECT_EQ(tavi_cache_entries(), 0);
}

// Clearing drops the entries and nothing else. The values set before it are arbitrary markers that
// must survive, together with the installed transport.
TEST_F(Cache, ClearReleasesEverythingAndKeepsTheRest) {
    hold_all();
    tavi_cache_set_ttl(100, 200, 300, 400);
    g_tavi.last_content_hash = 1234;
    g_tavi.http_code = 418;
    tavi_set_err("kept");
    tavi_cache_clear();
    EXPECT_EQ(tavi_cache_entries(), 0);
    // With nothing held, the accessors fall back to null, 0 or a count of 0, so a pointer fetched
    // before the clear must not be used any more.
    EXPECT_EQ(tavi_home_json(), nullptr);
    EXPECT_EQ(tavi_homepage_hash(), 0);
    EXPECT_EQ(tavi_collection_count(), 0);
    EXPECT_EQ(tavi_people_name(), nullptr);
    EXPECT_EQ(tavi_people_pop_count(), 0);
    EXPECT_EQ(tavi_last_content_hash(), 1234);
    EXPECT_EQ(tavi_last_http_code(), 418);
    EXPECT_STREQ(tavi_last_error(), "kept");
    EXPECT_EQ(g_tavi.have_http, 1);
    EXPECT_EQ(g_tavi.home_ttl, 100);
    EXPECT_EQ(g_tavi.person_ttl, 200);
    EXPECT_EQ(g_tavi.pop_ttl, 300);
    EXPECT_EQ(g_tavi.coll_ttl, 400);
}

// This is the difference from tavi_cache_clear(), which keeps the hash: here it goes back to -1,
// while the transport stays installed.
TEST_F(Cache, FreeAllAlsoForgetsTheContentHash) {
    hold_all();
    g_tavi.last_content_hash = 1234;
    tavi_free_all();
    EXPECT_EQ(tavi_cache_entries(), 0);
    EXPECT_EQ(tavi_last_content_hash(), -1);
    EXPECT_EQ(g_tavi.have_http, 1);
}

// Separates what belongs to the session (entries, error, status, hashes, transport) from the
// configuration (host and lifetimes), which survives a shutdown.
TEST_F(Cache, ShutdownResetsTheSessionAndKeepsTheConfiguration) {
    tavi_set_host("cat.example");
    // Set before the entries are stored. The commits install a default just where no lifetime is
    // set, so these values are still in place at the end.
    tavi_cache_set_ttl(100, 200, 300, 400);
    hold_all();
    tavi_set_homepage_hash(77);
    ASSERT_EQ(g_tavi.send_hash, 77);
    g_tavi.last_content_hash = 1234;
    // A failing request for another language leaves a status and an error text behind, so the
    // checks after the shutdown have something to see reset.
    script().push_body(500, "down");
    ASSERT_NE(tavi_get_collections("xx-XX"), TAVI_OK);
    ASSERT_EQ(tavi_last_http_code(), 500);
    ASSERT_STRNE(tavi_last_error(), "");

    tavi_shutdown();
    EXPECT_EQ(tavi_cache_entries(), 0);
    EXPECT_STREQ(tavi_last_error(), "");
    EXPECT_EQ(tavi_last_http_code(), 0);
    EXPECT_EQ(tavi_last_content_hash(), -1);
    EXPECT_EQ(g_tavi.send_hash, 0) << "the announced hash must not outlive the session";
    EXPECT_EQ(g_tavi.http, nullptr);
    EXPECT_EQ(g_tavi.have_http, 0);
    EXPECT_STREQ(g_tavi.host, "https://cat.example");
    EXPECT_EQ(g_tavi.home_ttl, 100);
    EXPECT_EQ(g_tavi.person_ttl, 200);
    EXPECT_EQ(g_tavi.pop_ttl, 300);
    EXPECT_EQ(g_tavi.coll_ttl, 400);

    // Without a transport the call must fail before sending. The script's own counter confirms
    // that the old transport is not used any more.
    size_t sent = script().request_count();
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_NO_IO);
    EXPECT_STREQ(tavi_last_error(), tavi_test::kNoIoText);
    EXPECT_EQ(script().request_count(), sent);
}

TEST_F(Cache, LibraryWorksAgainAfterShutdownAndANewInstall) {
    tavi_set_host("cat.example");
    tavi_cache_set_ttl(0, 0, 0, 400);
    hold_all();
    tavi_shutdown();

    // The transport has to be installed again, as shutdown removed it. The reset then empties the
    // script, so the request counts below start from zero.
    ASSERT_EQ(tavi_set_io(script().io()), 0);
    script().reset();
    script().push_body(200, R"([{"Id":5,"Name":"Again"}])");
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    ASSERT_EQ(script().request_count(), 1u);
    // rfind with position 0 tests for a prefix, so the host and path are fixed while the query
    // stays open. It shows that the host set before the shutdown is still used.
    EXPECT_EQ(script().last().url.rfind("https://cat.example/api/AAA/GetCollectionPopular?", 0), 0u)
        << script().last().url;
    EXPECT_EQ(tavi_collection_id(0), 5);
    EXPECT_EQ(g_tavi.coll_ttl, 400) << "lifetime set before shutdown still applies";
    // No second answer is scripted; the call succeeds because the list just fetched is held and
    // fresh.
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK);
    EXPECT_EQ(script().request_count(), 1u) << "second call served from the cache";
}

}  // namespace
