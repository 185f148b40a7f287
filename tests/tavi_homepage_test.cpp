// SPDX-License-Identifier: MIT
// The homepage fetch through a scripted transport: the request on the wire,
// the response and failure tables, the cache decision, direct loading, and
// allocation faults, each leaving the held homepage as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alloc_sweep.h"
#include "resource_fixture.h"
#include "script_transport.h"
#include "tavi_internal.h"
#include "test_text.h"

namespace {

using tavi_test::Answer;
using tavi_test::ScriptTransport;
using tavi_test::str;
using tavi_test::zlib_compress;

// SetUp hands this host to tavi_set_host, so an expected URL is this prefix, then the
// percent-encoded user id and the query tail.
const std::string kHost = "http://cat.test";
const std::string kPrefix = kHost + "/api/AAA/GetHomePage?userId=";
const std::string kHomeA = R"({"Basics": [{"IMDbId": "ttA", "Title": "Alpha"}]})";
// B has what A lacks, a genre, a List entry and a UserInfo object. A leftover of B therefore shows
// in the counts once A has replaced it, and the titles tell which of the two is held.
const std::string kHomeB =
    R"({"Basics": [{"IMDbId": "ttB", "Title": "Beta", "Genres": ["g"]}], "List": [{"Id": "1"}],
        "UserInfo": {"ID": "u", "Profiles": [{"ID": 1}]}})";

// The script is reached through one accessor, so queued answers and recorded requests carry on
// from fetch to fetch until reset() is called. Request counts below are counted from the last
// reset.
ScriptTransport& st() { return ScriptTransport::get(); }

// The body travels compressed, as the fetch inflates it before parsing. Callers that need another
// status change it on the returned Answer before pushing it.
Answer home_answer(const std::string& json,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    Answer a;
    a.status = 200;
    a.body = zlib_compress(json);
    a.headers = std::move(headers);
    return a;
}

// What a failure must leave untouched.
struct Held {
    // The retention time is part of the snapshot along with the text, hash and key, so a failure
    // that only renewed the age of the held homepage would also be noticed.
    int valid;
    long long hash;
    std::string json;
    std::string key;
    time_t at;
    std::string title0;
    int basics;

    // Copies the strings rather than keeping pointers, because the snapshot is compared after
    // later calls that may replace the library's own buffers. It reads both the raw state and the
    // public getters, so a failure that upset either one shows.
    static Held now() {
        return {g_tavi.home_valid,       tavi_homepage_hash(), str(tavi_home_json()),
                g_tavi.home_key,         g_tavi.home_at,       str(tavi_home_basic_title(0)),
                tavi_home_basics_count()};
    }
    // The defaulted comparison covers each field in order, so a field added to the struct is
    // compared without further work, but now() must also fill it in the same position.
    bool operator==(const Held&) const = default;
};

class Homepage : public ::testing::Test {
  protected:
    // The library state is global and would carry over from the test before, so it is shut down
    // first and the transport is installed after that. The time to live is zeroed so that a test
    // can see a successful fetch set it to 900.
    void SetUp() override {
        tavi_shutdown();
        g_tavi.home_ttl = 0;
        st().reset();
        tavi_set_host(kHost.c_str());
        ASSERT_EQ(tavi_set_io(st().io()), 0);
    }
    // Shuts the library down even when an ASSERT has ended the test early, so the next test
    // doesn't inherit a held homepage.
    void TearDown() override {
        tavi_shutdown();
        g_tavi.home_ttl = 0;
    }

    // Retains homepage A for user "u", profile 1; with `times` 2 the first A
    // is replaced by a second, leaving its document for reuse.
    void hold_a(int times = 1) {
        // The first fetch passes no option because nothing is held yet. The second needs
        // TAVI_HOME_UPDATE: without it the cache would answer, no replacement would happen and the
        // pushed answer would stay queued for a later fetch.
        for (int k = 0; k < times; ++k) {
            st().push(home_answer(kHomeA));
            ASSERT_EQ(tavi_get_homepage("u", 1, nullptr, k ? TAVI_HOME_UPDATE : 0), TAVI_OK);
        }
        ASSERT_EQ(str(tavi_home_basic_title(0)), "Alpha");
    }

    // Runs body twice from a fresh start with homepage A held: once with
    // nothing else, once with a replaced one's document waiting to be parsed
    // into.
    void held_both_ways(const std::function<void()>& body) {
        // The shutdown in each round drops what the round before held and its transport, hence the
        // new tavi_set_io before hold_a. A body can't rely on anything it left behind in the first
        // round.
        for (int times : {1, 2}) {
            SCOPED_TRACE(times);
            tavi_shutdown();
            st().reset();
            ASSERT_EQ(tavi_set_io(st().io()), 0);
            hold_a(times);
            body();
        }
    }

    // Fails each allocation of a fetch of homepage B in turn.
    void sweep_fetch_of_b();
};

// Table of argument combinations against the exact URL sent. The fetches end in failure on
// purpose, so that no row can be answered from a homepage that an earlier row retained.
TEST_F(Homepage, RequestUrlCarriesEncodedArgumentsAndQueryTail) {
    // "&profileId=2&language=" and "&zip=true&version=2" take 41 characters.
    const std::string kLang214(214, 'L'), kLang215(215, 'L');
    // Each space becomes three characters, so 100 of them make 300 and overflow the tail. After
    // the 22 characters of "&profileId=2&language=" there is room for 233, which is 77 whole
    // escapes (231) and then "%2": the cut may fall inside an escape.
    const std::string kSpaces(100, ' ');
    std::string kSpacesEncoded;
    for (size_t i = 0; i < kSpaces.size(); ++i) kSpacesEncoded += "%20";
    const std::string kSpacesCut = kSpacesEncoded.substr(0, 255 - 22);
    struct Case {
        const char* user;
        int profile;
        const char* lang;
        unsigned opts;
        std::string want;
    };
    // A null or empty user sends profileId=0 whatever profile was passed, and a null or empty
    // language becomes en-US. The 0x80 bit adds nothing to the URL. With 214 letters the tail is
    // 22 + 214 + 19 = 255 and fits whole; with 215 the final version digit is lost, and the update
    // arguments with it when they were asked for.
    const Case cases[] = {
        {"a b", 2, nullptr, 0, "a%20b&profileId=2&language=en-US&zip=true&version=2"},
        {nullptr, 5, "de", 0, "&profileId=0&language=de&zip=true&version=2"},
        {"", 5, "", 0, "&profileId=0&language=en-US&zip=true&version=2"},
        {"u/1", 0, "pt BR", TAVI_HOME_VERSION1,
         "u%2F1&profileId=0&language=pt%20BR&zip=true&version=1"},
        {"u", 3, "fr-FR", TAVI_HOME_UPDATE,
         "u&profileId=3&language=fr-FR&zip=true&version=2&update=true&read=true"},
        {"é", 1, nullptr, TAVI_HOME_UPDATE | TAVI_HOME_VERSION1 | 0x80,
         "%C3%A9&profileId=1&language=en-US&zip=true&version=1&update=true&read=true"},
        // The query tail after the user id holds at most 255 characters,
        // counted after encoding; the user id itself is never cut.
        {"u", 2, kLang214.c_str(), 0, "u&profileId=2&language=" + kLang214 + "&zip=true&version=2"},
        {"u", 2, kLang215.c_str(), 0, "u&profileId=2&language=" + kLang215 + "&zip=true&version="},
        {"u", 2, kLang215.c_str(), TAVI_HOME_UPDATE,
         "u&profileId=2&language=" + kLang215 + "&zip=true&version="},
        {"u", 2, kSpaces.c_str(), 0, "u&profileId=2&language=" + kSpacesCut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        st().reset();
        // A 404 retains nothing, so several rows can use the same user and profile and still reach
        // the transport.
        st().push_body(404, "");
        EXPECT_EQ(tavi_get_homepage(c.user, c.profile, c.lang, c.opts), TAVI_ERR_NOT_FOUND);
        ASSERT_EQ(st().request_count(), 1u);
        EXPECT_EQ(st().last().method, "GET");
        EXPECT_EQ(st().last().url, kPrefix + c.want);
        // No homepage hash has been set since SetUp, so the request carries no header at all.
        EXPECT_TRUE(st().last().headers.empty());
    }
}

TEST_F(Homepage, AnonymousHomepageIsStoredUnderEmptyUserAndProfileZero) {
    st().push(home_answer(kHomeA));
    // Profile 5 is dropped for a user without an id, which is why the key ends in 0.
    ASSERT_EQ(tavi_get_homepage(nullptr, 5, nullptr, 0), TAVI_OK);
    EXPECT_STREQ(g_tavi.home_key, "home||0");
    // No second answer is queued. The empty id, another profile and another language all lead to
    // the key "home||0", so the cache has to answer.
    EXPECT_EQ(tavi_get_homepage("", 9, "xx", 0), TAVI_OK);  // same entry
    EXPECT_EQ(st().request_count(), 1u);
}

// The id is 400 characters long, 600 once encoded. The URL carries all of it, while the key keeps
// "home|" and the first 154 characters, 159 in total, and so loses the profile at its end.
TEST_F(Homepage, LongUserIdIsSentWholeAndItsKeyIsCut) {
    std::string user, encoded;
    for (int i = 0; i < 100; ++i) {
        user += "ab c";
        encoded += "ab%20c";
    }
    st().push(home_answer(kHomeA));
    ASSERT_EQ(tavi_get_homepage(user.c_str(), 3, nullptr, 0), TAVI_OK);
    EXPECT_EQ(st().last().url,
              kPrefix + encoded + "&profileId=3&language=en-US&zip=true&version=2");
    EXPECT_EQ(std::string(g_tavi.home_key), ("home|" + user).substr(0, 159));
}

TEST_F(Homepage, HeldKeyThatIsNotThatUsersNeverAnswers) {
    // A cut key that equals another user's whole key.
    const std::string shorter(152, 'a');
    // The longer id has 200 characters. Its key is cut after 5 + 152 + 2 = 159, right behind "|7",
    // which is exactly the whole key of the shorter user with profile 7. Comparing key strings
    // alone would serve one user's homepage to the other.
    const std::string longer = shorter + "|7" + std::string(46, 'x');
    st().push(home_answer(kHomeA));
    ASSERT_EQ(tavi_get_homepage(longer.c_str(), 1, nullptr, 0), TAVI_OK);
    ASSERT_EQ(std::string(g_tavi.home_key), "home|" + shorter + "|7");
    // B is queued for the shorter user, so its title proves that the second call was fetched and
    // did not read the longer user's A.
    st().push(home_answer(kHomeB));
    ASSERT_EQ(tavi_get_homepage(shorter.c_str(), 7, nullptr, 0), TAVI_OK);
    EXPECT_EQ(st().request_count(), 2u);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Beta");
    // Now held under its own whole key, it answers from the cache again.
    ASSERT_EQ(tavi_get_homepage(shorter.c_str(), 7, nullptr, 0), TAVI_OK);
    EXPECT_EQ(st().request_count(), 2u);

    // A directly loaded text is nobody's homepage, not even user "parsed"'s.
    ASSERT_EQ(tavi_parse_homepage_json(kHomeA.data(), kHomeA.size()), TAVI_OK);
    // A direct load is keyed by its byte length, here "home|parsed|49". A user named "parsed" with
    // profile 49 forms the same string, so the fetch below has to go out although the keys are
    // equal.
    const std::string parsed_key = "home|parsed|" + std::to_string(kHomeA.size());
    ASSERT_EQ(std::string(g_tavi.home_key), parsed_key);
    st().push(home_answer(kHomeB));
    ASSERT_EQ(tavi_get_homepage("parsed", static_cast<int>(kHomeA.size()), nullptr, 0), TAVI_OK);
    EXPECT_EQ(st().request_count(), 3u);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Beta");
}

TEST_F(Homepage, WholeKeyOfAFullFieldIsNotServedALongerUserCutToIt) {
    // "home|" + 152 characters + "|0" fills the 159-byte field exactly and
    // is held whole; a longer id that starts with that id and "|0" is cut
    // to the very same key.
    const std::string held(152, 'h');
    ASSERT_EQ(("home|" + held + "|0").size(), 159u);
    st().push(home_answer(kHomeA));
    ASSERT_EQ(tavi_get_homepage(held.c_str(), 0, nullptr, 0), TAVI_OK);
    ASSERT_EQ(std::string(g_tavi.home_key), "home|" + held + "|0");

    // This is the collision in the other direction: the whole key is held first and the cut one
    // asks. "home|", the 152 characters and "|0" use up the 159, so "-other" and the profile fall
    // off and both keys read the same.
    const std::string longer = held + "|0-other";
    st().push(home_answer(kHomeB));
    ASSERT_EQ(tavi_get_homepage(longer.c_str(), 0, nullptr, 0), TAVI_OK);
    EXPECT_EQ(st().request_count(), 2u);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Beta");
    EXPECT_EQ(st().last().url,
              kPrefix + held + "%7C0-other&profileId=0&language=en-US&zip=true&version=2");
    // The longer user's homepage now holds the same cut key; it answers
    // neither user.
    ASSERT_EQ(std::string(g_tavi.home_key), "home|" + held + "|0");
    // The held text now belongs to the longer user, so even the user whose whole key equals the
    // stored one has to fetch again.
    st().push(home_answer(kHomeA));
    ASSERT_EQ(tavi_get_homepage(held.c_str(), 0, nullptr, 0), TAVI_OK);
    EXPECT_EQ(st().request_count(), 3u);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Alpha");
}

TEST_F(Homepage, KeysThatDoNotFitNeverAnswerFromCache) {
    const std::string common(200, 'p');
    // Both ids start with the same 200 letters and the key keeps only 154 characters of an id, so
    // the two keys are identical after the cut.
    const std::string a = common + "-alice", b = common + "-bob";
    st().push(home_answer(kHomeA));
    ASSERT_EQ(tavi_get_homepage(a.c_str(), 0, nullptr, 0), TAVI_OK);
    st().push(home_answer(kHomeB));
    ASSERT_EQ(tavi_get_homepage(b.c_str(), 0, nullptr, 0), TAVI_OK);
    EXPECT_EQ(st().request_count(), 2u);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Beta");
    // The third fetch shows that a cut key also doesn't answer for the user whose homepage was
    // fetched before.
    st().push(home_answer(kHomeA));
    ASSERT_EQ(tavi_get_homepage(a.c_str(), 0, nullptr, 0), TAVI_OK);
    EXPECT_EQ(st().request_count(), 3u);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Alpha");
    // The stored key is still the cut one, so invalidation by it works.
    tavi_cache_invalidate("home", ("home|" + a).substr(0, 159).c_str());
    EXPECT_EQ(g_tavi.home_valid, 0);

    // "home|" + id + "|0": 152 characters fill the 159 exactly, 153 do not.
    struct Case {
        size_t len;
        size_t requests;
    };
    // An id of 152 gives 5 + 152 + 2 = 159, a whole key, so the second call is a cache hit and one
    // request is seen. An id of 153 gives 160, the key is cut and both calls go out.
    for (Case c : {Case{152, 1}, Case{153, 2}}) {
        SCOPED_TRACE(c.len);
        st().reset();
        const std::string id(c.len, 'x');
        // Two answers are queued for either length. When the cache answers the second call, one is
        // left over, and the reset at the top of the loop discards it.
        st().push(home_answer(kHomeA));
        st().push(home_answer(kHomeA));
        ASSERT_EQ(tavi_get_homepage(id.c_str(), 0, nullptr, 0), TAVI_OK);
        ASSERT_EQ(tavi_get_homepage(id.c_str(), 0, nullptr, 0), TAVI_OK);
        EXPECT_EQ(st().request_count(), c.requests);
    }
}

// A negative hash is stored as 0, and 0 means that no header is sent. A positive one goes out in
// decimal with each request until it is changed.
TEST_F(Homepage, HashHeaderFollowsSetHomepageHash) {
    struct Case {
        long long set;
        long long stored;
        std::vector<std::string> headers;
    };
    const Case cases[] = {
        {-7, 0, {}},
        {0, 0, {}},
        {42, 42, {"MD5HomePage: 42"}},
        {2147483647, 2147483647, {"MD5HomePage: 2147483647"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        st().reset();
        tavi_set_homepage_hash(c.set);
        EXPECT_EQ(g_tavi.send_hash, c.stored);
        // The 500 answers keep anything from being retained, so both calls reach the transport.
        // One is a plain fetch and the other an update, as the header must not depend on the
        // option.
        st().push_body(500, "");
        st().push_body(500, "");
        tavi_get_homepage("u", 1, nullptr, 0);
        tavi_get_homepage("v", 2, nullptr, TAVI_HOME_UPDATE);
        ASSERT_EQ(st().request_count(), 2u);
        for (const auto& rq : st().requests()) EXPECT_EQ(rq.headers, c.headers);
    }
    // The hash is set again so that shutdown has something to clear. The following request without
    // headers shows that it doesn't survive into the next session.
    tavi_set_homepage_hash(42);
    tavi_shutdown();
    ASSERT_EQ(tavi_set_io(st().io()), 0);
    st().reset();
    tavi_get_homepage("u", 1, nullptr, 0);
    ASSERT_EQ(st().request_count(), 1u);
    EXPECT_TRUE(st().last().headers.empty());
}

TEST_F(Homepage, SuccessRetainsDocumentTextHashAndKey) {
    // The clock is read before the fetch and again after it, so home_at can be checked between two
    // bounds without assuming how long the fetch took.
    const time_t before = std::time(nullptr);
    st().push(home_answer(kHomeB, {{"ContentHash", "99"}}));
    // Plants a stale error text, so the empty text afterwards proves that success clears it.
    g_tavi.err[0] = 'x';
    ASSERT_EQ(tavi_get_homepage("u", 7, "de", 0), TAVI_OK);
    EXPECT_STREQ(tavi_last_error(), "");
    EXPECT_EQ(tavi_last_http_code(), 200);
    EXPECT_EQ(tavi_last_content_hash(), 99);
    EXPECT_EQ(str(tavi_home_json()), kHomeB);
    EXPECT_EQ(g_tavi.home_json_len, kHomeB.size());
    // The hash is taken over the inflated text, not over the compressed body, so it matches what
    // tavi_home_json returns.
    EXPECT_EQ(tavi_homepage_hash(), tavi_stable_hash(kHomeB.data(), kHomeB.size()));
    EXPECT_NE(tavi_homepage_hash(), 0);
    // The language "de" is no part of the key; only user and profile are.
    EXPECT_STREQ(g_tavi.home_key, "home|u|7");
    EXPECT_EQ(g_tavi.home_ttl, 900);
    EXPECT_GE(g_tavi.home_at, before);
    EXPECT_LE(g_tavi.home_at, std::time(nullptr));
    EXPECT_EQ(tavi_home_basics_count(), 1);
    EXPECT_EQ(str(tavi_home_basic_genre(0, 0)), "g");
    EXPECT_EQ(tavi_home_has_userinfo(), 1);

    // A later fetch replaces the whole homepage.
    st().push(home_answer(kHomeA));
    // The update option is needed because B was stored under this very key a moment ago and would
    // otherwise answer from the cache.
    ASSERT_EQ(tavi_get_homepage("u", 7, nullptr, TAVI_HOME_UPDATE), TAVI_OK);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Alpha");
    EXPECT_EQ(tavi_home_list_count(), 0);
    EXPECT_EQ(tavi_home_has_userinfo(), 0);
    EXPECT_EQ(str(tavi_home_json()), kHomeA);
}

TEST_F(Homepage, ContentHashHeaderSetsLastContentHash) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> headers;
        long status;
        long long want;
    };
    // The header name matches in any letter case. A missing or empty value gives -1, a value
    // without leading digits gives 0, and "77x" is read as 77 up to the first other character. The
    // error rows show that the header also counts when the status is not 200.
    const Case cases[] = {
        {{}, 200, -1},
        {{{"ContentHash", "123456789"}}, 200, 123456789},
        {{{"contenthash", "-5"}}, 200, -5},
        {{{"X-Other", "1"}, {"CONTENTHASH", "77x"}}, 200, 77},
        {{{"ContentHash", "abc"}}, 200, 0},
        {{{"ContentHash", ""}}, 200, -1},
        {{{"ContentHash", "9223372036854775807"}}, 200, 9223372036854775807LL},
        {{{"ContentHash", "31"}}, 500, 31},
        {{{"ContentHash", "32"}}, 404, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headers.empty() ? "none" : c.headers.back().second);
        Answer a = home_answer(kHomeA, c.headers);
        a.status = c.status;
        st().push(a);
        // Successful rows leave a homepage under this key, so each call asks for an update to
        // reach its own answer. The return code differs with the status and is not of interest
        // here.
        tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE);
        EXPECT_EQ(tavi_last_content_hash(), c.want);
    }
}

TEST_F(Homepage, FailuresLeaveHeldHomepageAndReportStatus) {
    // Returns a closure instead of pushing at once. The table is built a single time but run in
    // both rounds of held_both_ways, after a reset each time, so every row has to queue its answer
    // when its turn comes.
    auto answer = [](long status, std::string body,
                     std::vector<std::pair<std::string, std::string>> hdrs = {}) {
        Answer a = tavi_test::answer(status, std::move(body));
        a.headers = std::move(hdrs);
        return [a] { st().push(a); };
    };
    auto failing = [](std::optional<std::string> msg) {
        return [a = tavi_test::failure(std::move(msg))] { st().push(a); };
    };
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int profile;
        int rc;
        std::string text;
        long http_code;
        long long content_hash;
    };
    // Failures before a status arrives report code 0 and hash -1. Once a response is there, its
    // status and ContentHash are kept even if the body is refused, as with the null root and its
    // 8. A single byte of any value means unchanged, and a 204 is an HTTP error although its body
    // would parse.
    const Case cases[] = {
        {"no transport", [] { tavi_set_io(nullptr); }, 1, TAVI_ERR_NO_IO, tavi_test::kNoIoText, 0,
         -1},
        {"negative profile", [] {}, -1, TAVI_ERR_INVALID_ARG, "profileId must be >= 0", 0, -1},
        {"transport with text", failing("boom"), 1, TAVI_ERR_TRANSPORT,
         "transport: transport: boom", 0, -1},
        {"transport without text", failing(std::nullopt), 1, TAVI_ERR_TRANSPORT,
         "transport: transport failure", 0, -1},
        {"one byte", answer(200, "\xff", {{"ContentHash", "5"}}), 1, TAVI_UNCHANGED,
         "server: homepage unchanged (1-byte 0xFF)", 200, 5},
        {"one other byte", answer(200, "x"), 1, TAVI_UNCHANGED,
         "server: homepage unchanged (1-byte 0xFF)", 200, -1},
        {"empty body", answer(200, ""), 1, TAVI_ERR_PARSE, "zlib: empty input", 200, -1},
        {"not zlib", answer(200, "{\"plain\": 1}"), 1, TAVI_ERR_PARSE, "zlib: corrupt stream (-3)",
         200, -1},
        {"truncated zlib", answer(200, zlib_compress(kHomeB).substr(0, 12)), 1, TAVI_ERR_PARSE,
         "zlib: truncated stream", 200, -1},
        {"not JSON", answer(200, zlib_compress("{\"a\": }")), 1, TAVI_ERR_PARSE,
         "homepage: invalid JSON after inflate", 200, -1},
        {"two values", answer(200, zlib_compress("{} {}")), 1, TAVI_ERR_PARSE,
         "homepage: invalid JSON after inflate", 200, -1},
        {"integer out of range", answer(200, zlib_compress("{\"a\": 100000000000000000000}")), 1,
         TAVI_ERR_PARSE, "homepage: invalid JSON after inflate", 200, -1},
        {"null root", answer(200, zlib_compress("null"), {{"ContentHash", "8"}}), 1, TAVI_ERR_PARSE,
         "homepage: root is not a JSON object", 200, 8},
        {"array root", answer(200, zlib_compress("[{}]")), 1, TAVI_ERR_PARSE,
         "homepage: root is not a JSON object", 200, -1},
        {"not found", answer(404, zlib_compress(kHomeB), {{"ContentHash", "12"}}), 1,
         TAVI_ERR_NOT_FOUND, "HTTP 404", 404, 12},
        {"server error", answer(500, "oops", {{"ContentHash", "13"}}), 1, TAVI_ERR_HTTP, "HTTP 500",
         500, 13},
        {"redirect", answer(302, ""), 1, TAVI_ERR_HTTP, "HTTP 302", 302, -1},
        {"no content", answer(204, zlib_compress(kHomeB)), 1, TAVI_ERR_HTTP, "HTTP 204", 204, -1},
    };
    held_both_ways([&] {
        g_tavi.home_at -= 5;  // the unchanged answer must not renew it
        // The snapshot has to come after home_at is moved back, otherwise the moved time itself
        // would count as a change in each row.
        const Held held = Held::now();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            st().reset();
            // The first row removes the transport, so it is installed again before every arrange.
            ASSERT_EQ(tavi_set_io(st().io()), 0);
            c.arrange();
            // The held homepage belongs to "u"; asking for "u2" keeps the cache from answering, so
            // no update option is needed.
            EXPECT_EQ(tavi_get_homepage("u2", c.profile, nullptr, 0), c.rc);
            EXPECT_EQ(tavi_last_error(), c.text);
            EXPECT_EQ(tavi_last_http_code(), c.http_code);
            EXPECT_EQ(tavi_last_content_hash(), c.content_hash);
            EXPECT_TRUE(Held::now() == held);
        }
    });
}

// The caller gets TAVI_UNCHANGED even when there is no earlier homepage to fall back on. The
// getters then give their empty values, so the code alone doesn't promise that a homepage is
// readable.
TEST_F(Homepage, UnchangedWithNothingHeldReportsNothing) {
    st().push_body(200, "\xff");
    EXPECT_EQ(tavi_get_homepage("u", 1, nullptr, 0), TAVI_UNCHANGED);
    EXPECT_EQ(g_tavi.home_valid, 0);
    EXPECT_EQ(tavi_home_basics_count(), 0);
    EXPECT_EQ(tavi_home_json(), nullptr);
    EXPECT_EQ(tavi_homepage_hash(), 0);
}

TEST_F(Homepage, CacheAnswersSameUserAndProfileWithoutRequest) {
    hold_a();
    struct Case {
        const char* name;
        const char* user;
        int profile;
        const char* lang;
        unsigned opts;
        bool requests;
    };
    // Language and version are not part of the key, so a homepage fetched in one language answers
    // a request for another. The user id is compared with its letter case, so "U" is not "u".
    const Case cases[] = {
        {"same call", "u", 1, nullptr, 0, false},
        {"other language", "u", 1, "fr-FR", 0, false},
        {"version 1", "u", 1, nullptr, TAVI_HOME_VERSION1, false},
        {"update", "u", 1, nullptr, TAVI_HOME_UPDATE, true},
        {"other profile", "u", 2, nullptr, 0, true},
        {"other user", "U", 1, nullptr, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        st().reset();
        // An answer is queued for the cached rows as well. If one of them went out by mistake, the
        // fetch would succeed and the request count would reveal it.
        st().push(home_answer(kHomeA));
        g_tavi.err[0] = 'x';
        ASSERT_EQ(tavi_get_homepage(c.user, c.profile, c.lang, c.opts), TAVI_OK);
        EXPECT_EQ(st().request_count(), c.requests ? 1u : 0u);
        EXPECT_STREQ(tavi_last_error(), "");
        if (!c.requests) {
            // A cache hit resets the status and content hash instead of leaving the values of the
            // last real response.
            EXPECT_EQ(tavi_last_http_code(), 0);
            EXPECT_EQ(tavi_last_content_hash(), -1);
        }
        // Put the entry back under "u", 1 for the next row.
        if (c.requests) {
            st().push(home_answer(kHomeA));
            ASSERT_EQ(tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE), TAVI_OK);
        }
    }
}

// The cache is consulted before the transport is needed: without one, the plain call succeeds and
// only the update fails.
TEST_F(Homepage, CacheHitNeedsNoTransport) {
    hold_a();
    ASSERT_EQ(tavi_set_io(nullptr), 0);
    EXPECT_EQ(tavi_get_homepage("u", 1, nullptr, 0), TAVI_OK);
    EXPECT_EQ(tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE), TAVI_ERR_NO_IO);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Alpha");
}

TEST_F(Homepage, ExpiredHomepageIsFetchedAgainAndStaysReadableOnFailure) {
    hold_a();
    // The time to live is 900 seconds, so moving the retention time back by 901 expires the entry
    // without waiting.
    g_tavi.home_at -= 901;
    st().reset();
    st().push_body(503, "");
    EXPECT_EQ(tavi_get_homepage("u", 1, nullptr, 0), TAVI_ERR_HTTP);
    EXPECT_EQ(st().request_count(), 1u);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Alpha");
    // The 503 did not renew the entry, so the same plain call goes out again and fetches B. The
    // call after that is a hit on B, which leaves two requests since the reset.
    st().push(home_answer(kHomeB));
    EXPECT_EQ(tavi_get_homepage("u", 1, nullptr, 0), TAVI_OK);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Beta");
    EXPECT_EQ(tavi_get_homepage("u", 1, nullptr, 0), TAVI_OK);
    EXPECT_EQ(st().request_count(), 2u);
}

// Clearing the cache brings the getters back to what they gave before the first fetch: hash 0, no
// text and no document.
TEST_F(Homepage, HashAndTextReadNothingBeforeRetentionAndAfterClear) {
    EXPECT_EQ(tavi_homepage_hash(), 0);
    EXPECT_EQ(tavi_home_json(), nullptr);
    hold_a();
    EXPECT_NE(tavi_homepage_hash(), 0);
    tavi_cache_clear();
    EXPECT_EQ(tavi_homepage_hash(), 0);
    EXPECT_EQ(tavi_home_json(), nullptr);
    EXPECT_EQ(g_tavi.home_doc, nullptr);
    EXPECT_EQ(tavi_home_basics_count(), 0);
}

TEST_F(Homepage, ParseHomepageJsonLoadsWithoutRequest) {
    hold_a();
    // The failing update leaves status 500 behind, a value that the direct load below must not
    // touch.
    st().push_body(500, "");
    tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE);
    const long code = tavi_last_http_code();
    ASSERT_EQ(code, 500);
    // Only the first 2 bytes may be read. The rest would make the text invalid JSON, so success
    // shows that the length is respected and not the terminator.
    const std::string text = "{}trailing bytes the length leaves out";
    ASSERT_EQ(tavi_parse_homepage_json(text.data(), 2), TAVI_OK);
    EXPECT_STREQ(tavi_last_error(), "");
    EXPECT_STREQ(g_tavi.home_key, "home|parsed|2");
    EXPECT_STREQ(tavi_home_json(), "{}");
    EXPECT_EQ(tavi_homepage_hash(), tavi_stable_hash("{}", 2));
    EXPECT_EQ(tavi_home_basics_count(), 0);
    EXPECT_EQ(tavi_last_http_code(), code);
    // The two requests are the one of hold_a and the failing update; loading text directly adds
    // none.
    EXPECT_EQ(st().request_count(), 2u);

    ASSERT_EQ(tavi_parse_homepage_json(kHomeB.data(), kHomeB.size()), TAVI_OK);
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Beta");
    EXPECT_EQ(std::string(g_tavi.home_key), "home|parsed|" + std::to_string(kHomeB.size()));
}

TEST_F(Homepage, ParseHomepageJsonRejectsBadTextAndKeepsHeld) {
    struct Case {
        const char* json;
        size_t len;
        int rc;
        const char* text;
    };
    // A null pointer or a zero length is refused before parsing. NaN, a trailing comma and a byte
    // that is not UTF-8 are invalid JSON, while a valid array or string gets the separate message
    // about the root.
    const Case cases[] = {
        {nullptr, 10, TAVI_ERR_INVALID_ARG, "json required"},
        {"{}", 0, TAVI_ERR_INVALID_ARG, "json required"},
        {"{", 1, TAVI_ERR_PARSE, "homepage: invalid JSON"},
        {"{\"a\": NaN}", 10, TAVI_ERR_PARSE, "homepage: invalid JSON"},
        {"{\"a\": 1,}", 9, TAVI_ERR_PARSE, "homepage: invalid JSON"},
        {"{\"a\": \"\xff\"}", 10, TAVI_ERR_PARSE, "homepage: invalid JSON"},
        {"[]", 2, TAVI_ERR_PARSE, "homepage: root is not a JSON object"},
        {"\"s\"", 3, TAVI_ERR_PARSE, "homepage: root is not a JSON object"},
    };
    hold_a();
    const Held held = Held::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + std::string(" / ") + (c.json ? c.json : "null"));
        // A direct load has no response, so the planted 4 must still be there after each
        // rejection.
        g_tavi.last_content_hash = 4;
        EXPECT_EQ(tavi_parse_homepage_json(c.json, c.len), c.rc);
        EXPECT_STREQ(tavi_last_error(), c.text);
        EXPECT_EQ(tavi_last_content_hash(), 4);
        EXPECT_TRUE(Held::now() == held);
    }
}

TEST_F(Homepage, ParseHomepageJsonSurvivesEveryAllocationFailure) {
    hold_a();
    const Held held = Held::now();
    // No setup step is needed, as the input is a constant and no answer has to be queued. Each
    // failed run is compared with the snapshot taken before the sweep, so the runs must not wear
    // the held homepage down one by one either.
    auto res = tavi_test::alloc_sweep(
        nullptr, [] { return tavi_parse_homepage_json(kHomeB.data(), kHomeB.size()); },
        [&](long, int rc) {
            EXPECT_EQ(rc, TAVI_ERR_OOM);
            EXPECT_STREQ(tavi_last_error(), "oom: retaining homepage JSON");
            EXPECT_TRUE(Held::now() == held);
        },
        TAVI_OK);
    EXPECT_GT(res.failed_runs, 3);
    // The sweep ends with a run that succeeds, and B being held afterwards proves that the earlier
    // failures did not block a later load.
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Beta");
}

TEST_F(Homepage, FetchSurvivesEveryAllocationFailure) {
    held_both_ways([this] { sweep_fetch_of_b(); });
}

// Runs with A already held by held_both_ways. The texts seen are gathered over the whole sweep, so
// it can be checked afterwards that failures struck in different stages and not just in one.
void Homepage::sweep_fetch_of_b() {
    const Held held = Held::now();
    std::set<std::string> seen;
    auto res = tavi_test::alloc_sweep(
        [] {
            // Every run needs a new answer, because a failed run may or may not have taken its own
            // from the queue. The reset makes each start the same.
            st().reset();
            st().push(home_answer(kHomeB, {{"ContentHash", "3"}}));
        },
        [] { return tavi_get_homepage("u2", 1, nullptr, TAVI_HOME_UPDATE); },
        [&](long, int rc) {
            const std::string text = tavi_last_error();
            // The code and text are joined, as in "8 oom" for TAVI_ERR_OOM and "3 zlib: oom" for
            // TAVI_ERR_PARSE. An inflate that runs out of memory is reported as a parse error.
            seen.insert(std::to_string(rc) + " " + text);
            const bool ok = (rc == TAVI_ERR_OOM && text == "oom") ||
                            (rc == TAVI_ERR_OOM && text == "oom: retaining homepage JSON") ||
                            (rc == TAVI_ERR_OOM && text == "oom: response") ||
                            (rc == TAVI_ERR_PARSE && text == "zlib: oom") ||
                            (rc == TAVI_ERR_PARSE && text == "zlib: init failed");
            EXPECT_TRUE(ok) << rc << " " << text;
            EXPECT_TRUE(Held::now() == held);
        },
        TAVI_OK);
    EXPECT_GT(res.failed_runs, 5);
    // These four have to occur. "zlib: init failed" is accepted above but not demanded here.
    for (const char* want :
         {"8 oom", "8 oom: retaining homepage JSON", "8 oom: response", "3 zlib: oom"})
        EXPECT_EQ(seen.count(want), 1u) << want;
    EXPECT_EQ(str(tavi_home_basic_title(0)), "Beta");
    EXPECT_STREQ(g_tavi.home_key, "home|u2|1");
}

TEST_F(Homepage, ReplacementsReadOnlyTheNewestHomepage) {
    // Documents are recycled from one homepage to the next; nothing of an
    // earlier homepage, nor of a failed parse, may show through.
    struct Step {
        const char* name;
        std::string json;  // empty: a body that is not JSON
        int rc;
        const char* title0;
        int basics, list, genres, has_user;
    };
    std::string many = R"({"Basics": [)";
    // Titles t0 to t299 and then "last" make 301 entries, so the final one has index 300. The last
    // entry is added outside the loop because the others end in a comma.
    for (int k = 0; k < 300; ++k) many += R"({"Title": "t)" + std::to_string(k) + R"("},)";
    many += R"({"Title": "last"}]})";
    // The order matters: a row with TAVI_ERR_PARSE repeats the expected values of the row before
    // it, since the held homepage must stay. The small pages after the large one would show any
    // surplus entries, and the empty object has no title, which str shows as "<null>".
    const Step steps[] = {
        {"B", kHomeB, TAVI_OK, "Beta", 1, 1, 1, 1},
        {"A", kHomeA, TAVI_OK, "Alpha", 1, 0, 0, 0},
        {"bigger", many, TAVI_OK, "t0", 301, 0, 0, 0},
        {"broken", "", TAVI_ERR_PARSE, "t0", 301, 0, 0, 0},
        {"B again", kHomeB, TAVI_OK, "Beta", 1, 1, 1, 1},
        {"broken again", "", TAVI_ERR_PARSE, "Beta", 1, 1, 1, 1},
        {"empty object", "{}", TAVI_OK, "<null>", 0, 0, 0, 0},
        {"A again", kHomeA, TAVI_OK, "Alpha", 1, 0, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The broken text is valid up to the open array, so the parser has already begun a
        // document when it fails.
        st().push(home_answer(s.json.empty() ? std::string(R"({"Basics": [)") : s.json));
        EXPECT_EQ(tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE), s.rc);
        EXPECT_EQ(str(tavi_home_basic_title(0)), s.title0);
        EXPECT_EQ(tavi_home_basics_count(), s.basics);
        EXPECT_EQ(tavi_home_list_count(), s.list);
        EXPECT_EQ(tavi_home_basic_genres_count(0), s.genres);
        EXPECT_EQ(tavi_home_has_userinfo(), s.has_user);
        if (s.basics == 301) {
            EXPECT_EQ(str(tavi_home_basic_title(300)), "last");
        }
    }
    // A homepage loaded directly also hands its document on.
    ASSERT_EQ(tavi_parse_homepage_json(kHomeB.data(), kHomeB.size()), TAVI_OK);
    st().push(home_answer(many));
    ASSERT_EQ(tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE), TAVI_OK);
    EXPECT_EQ(tavi_home_basics_count(), 301);
    EXPECT_EQ(tavi_home_list_count(), 0);
    EXPECT_EQ(str(tavi_home_json()), many);
}

TEST_F(Homepage, ReplacedHomepageIsReleasedWhole) {
    // Nothing of a replaced homepage is kept for the next fetch (no spare
    // document): every fetch of B makes the same allocations, whether it
    // replaces a homepage, follows a release or starts from nothing; what
    // it replaced is freed (LeakSanitizer checks at exit).
    auto fetch = [] {
        st().push(home_answer(kHomeB));
        // Called after the answer is queued and right before the fetch, so that the count returned
        // covers the fetch alone. Otherwise the equalities below would compare different amounts
        // of work.
        tarnix_alloc_fail_at(0);
        EXPECT_EQ(tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE), TAVI_OK);
        return tarnix_alloc_count();
    };
    struct Case {
        const char* name;
        std::function<void()> release;
    };
    const Case cases[] = {
        {"clear", [] { tavi_cache_clear(); }},
        {"invalidate", [] { tavi_cache_invalidate("home", nullptr); }},
        {"shutdown",
         [] {
             tavi_shutdown();
             ASSERT_EQ(tavi_set_io(st().io()), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing is held here, in the first row through SetUp and in the later ones through the
        // release that ends the row before. This count is the measure for the others.
        const long fresh = fetch();  // nothing held
        // Two replacements in a row are counted, so a document set aside by the first and used by
        // the second would show as a smaller number.
        EXPECT_EQ(fetch(), fresh);
        EXPECT_EQ(fetch(), fresh);
        c.release();
        EXPECT_EQ(g_tavi.home_valid, 0);
        EXPECT_EQ(fetch(), fresh);
        EXPECT_EQ(str(tavi_home_basic_title(0)), "Beta");
        c.release();
    }
}

// Pages of large retired blocks go back to the system as they are freed;
// the held homepage, built before the old one is released, must not lose a
// byte of its text or document to that.
TEST_F(Homepage, LargeHomepagesReplacedInTurnStayWhole) {
    // Letters that compress about 1.7:1, well inside the ratio guard.
    auto title = [](unsigned seed, int i) {
        std::string t(1000, ' ');
        // Each title has its own start value, so a page can be built again from its seed for the
        // comparison. Seed 0 with index 0 starts at 1. Unsigned arithmetic wraps, which the
        // generator relies on.
        unsigned x = seed * 7919u + static_cast<unsigned>(i) * 104729u + 1;
        for (char& c : t) {
            x = x * 1103515245u + 12345u;
            // Takes the upper half of the state. From the start value 1 the first step gives
            // 1103527590, shifted down 16838, and 16838 % 26 = 16, the letter q.
            c = static_cast<char>('a' + (x >> 16) % 26);
        }
        return t;
    };
    // 400 titles of 1000 letters make more than 400000 bytes, well above the 256 KiB that the test
    // requires.
    auto page = [&](unsigned seed) {
        std::string j = R"({"Basics":[)";
        for (int i = 0; i < 400; ++i) {
            if (i) j += ',';
            j += R"({"Title":")" + title(seed, i) + R"(","Genres":["g"]})";
        }
        return j + "]}";
    };
    // The seed changes with each round, so bytes left from the page before, or lost from the new
    // one, make the text or a title differ.
    for (unsigned round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const std::string want = page(round);
        ASSERT_GT(want.size(), 256u << 10);
        st().push(home_answer(want));
        ASSERT_EQ(tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE), TAVI_OK)
            << tavi_last_error();
        EXPECT_EQ(str(tavi_home_json()), want);
        ASSERT_EQ(tavi_home_basics_count(), 400);
        for (int i = 0; i < 400; ++i) {
            // Compared by hand and stopped at the first mismatch, so that a damaged page gives one
            // short failure and not hundreds with 1000 letters each.
            if (str(tavi_home_basic_title(i)) != title(round, i)) {
                ADD_FAILURE() << "title " << i;
                break;
            }
        }
    }
}

}  // namespace
