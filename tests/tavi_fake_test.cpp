// SPDX-License-Identifier: MIT
// The offline catalogue backend itself: fixture selection, the homepage
// hash exchange, fault modes, counters and the corpus boundary, asked
// directly as a transport.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "alloc_sweep.h"
#include "fake_fixture.h"
#include "script_transport.h"
#include "tavi_internal.h"

namespace {

using namespace tavi_test;

// ---- Answers of the backend itself ----------------------------------------

TEST_F(OfflineBackend, HomepageFixtureFollowsUserIdWithHashAndSizeHeaders) {
    struct Case {
        const char* query;
        const char* fixture;
    };
    // The choice rests on whether userId carries a value, not on profileId or on the order of the
    // parameters. "userId=u-42" and a trailing "userId=x" both select the auth file, while
    // "userId=" and no userId at all select the anonymous one, even when profileId is 3.
    const std::array<Case, 4> cases{{
        {"GetHomePage?userId=u-42&profileId=0&language=en-US&zip=true&version=2",
         "homepage.auth-profile0"},
        {"GetHomePage?userId=&profileId=0&language=en-US&zip=true&version=2",
         "homepage.anonymous-profile0"},
        {"GetHomePage?profileId=3&language=en-US", "homepage.anonymous-profile0"},
        {"GetHomePage?language=en-US&userId=x", "homepage.auth-profile0"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::string zlib = slurp(corpus_path((std::string(c.fixture) + ".zlib").c_str()));
        std::string json = slurp(corpus_path((std::string(c.fixture) + ".json").c_str()));
        // An empty expected text would match an empty answer, so the body comparison below means
        // something only when the fixture has content.
        ASSERT_FALSE(zlib.empty());
        Reply r = send(url_of(c.query).c_str());
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(r.body, zlib);
        EXPECT_EQ(r.body_calls, 1);
        // Asserted rather than expected, because the indexed reads below need all three entries.
        // The indexes also pin the order in which the headers arrive.
        ASSERT_EQ(r.headers.size(), 3u);
        EXPECT_EQ(r.headers[0], std::make_pair(std::string(":status"), std::string("200")));
        EXPECT_EQ(r.headers[1].first, "ContentHash");
        // Two different sources are in play: the hash is taken over the JSON text, while
        // ContentSize counts the compressed bytes that were sent as the body.
        EXPECT_EQ(r.headers[1].second, std::to_string(hash_of(json)));
        EXPECT_EQ(r.headers[2].first, "ContentSize");
        EXPECT_EQ(r.headers[2].second, std::to_string(zlib.size()));
    }
}

// A client announces the hash of the homepage it already holds. When that equals the hash of the
// selected fixture, the backend answers with a single 0xFF byte in place of the document;
// otherwise the whole fixture follows.
TEST_F(OfflineBackend, AnnouncedCurrentHashGetsTheOneByteAnswer) {
    const std::string hash =
        std::to_string(hash_of(slurp(corpus_path("homepage.anonymous-profile0.json"))));
    // The table below stores bare pointers into these strings, so they have to be named variables
    // that outlive it; a temporary would leave its pointer dangling.
    const std::string same = "MD5HomePage: " + hash;
    const std::string shouted = "MD5HOMEPAGE:" + hash;
    // The value is read as a leading number: blanks before it are skipped and reading ends at the
    // first character that is not a digit, so "xyz" does not spoil the match.
    const std::string padded = "md5homepage:   " + hash + "xyz";
    // One more than the real hash, so a near value must count as different.
    const std::string other = "MD5HomePage: " + std::to_string(std::stoll(hash) + 1);
    // The real header name sits inside this one, so a search anywhere in the line would wrongly
    // match. The name has to begin the line.
    const std::string other_name = "X-MD5HomePage: " + hash;
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        bool unchanged;
    };
    // With several matching lines the last one decides, in both directions: the right hash
    // followed by 5 gets the full document, and 5 followed by the right hash gets the short
    // answer. A null entry is passed over and does not end the list.
    const std::vector<Case> cases{
        {"exact", {same.c_str()}, true},
        {"name in capitals, no blank", {shouted.c_str()}, true},
        {"lower-case name, blanks, trailing text", {padded.c_str()}, true},
        {"null entries skipped", {nullptr, same.c_str()}, true},
        {"another value", {other.c_str()}, false},
        {"later line wins over a match", {same.c_str(), "MD5HomePage: 5"}, false},
        {"later match wins", {"MD5HomePage: 5", same.c_str()}, true},
        {"no digits reads 0", {"MD5HomePage: abc"}, false},
        {"minus one", {"MD5HomePage: -1"}, false},
        {"other header name", {other_name.c_str()}, false},
        {"no header", {}, false},
    };
    const std::string url = url_of("GetHomePage?userId=&profileId=0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r = send(url.c_str(), c.lines);
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, 200);
        ASSERT_NE(r.header("ContentHash"), nullptr);
        // The current hash is sent with both kinds of answer, so a client can read it whether or
        // not a document follows.
        EXPECT_EQ(*r.header("ContentHash"), hash);
        if (c.unchanged) {
            EXPECT_EQ(r.body, "\xFF");
            // These are :status and ContentHash. ContentSize is left out because no document is
            // sent.
            EXPECT_EQ(r.headers.size(), 2u);
            EXPECT_EQ(r.header("ContentSize"), nullptr);
        } else {
            EXPECT_GT(r.body.size(), 1u);
            EXPECT_NE(r.header("ContentSize"), nullptr);
        }
    }
}

// When the fixture cannot be inflated there is no text to hash, and the header reports -1. The
// stored bytes are still delivered unchanged, with their plain length as ContentSize: the 24
// characters spilled here give "24".
TEST_F(OfflineBackend, FixtureThatDoesNotInflateIsSentWholeWithHashMinusOne) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    spill(dir.path / "homepage.anonymous-profile0.zlib", "not a zlib stream at all");
    ASSERT_EQ(tavi_fake_corpus(dir.path.c_str()), 0);
    // The request announces the very value the backend will report. Equality alone must not
    // trigger the one-byte answer, since -1 marks a hash that could not be computed and says
    // nothing about what the client holds.
    Reply r = send(url_of("GetHomePage?userId=").c_str(), {"MD5HomePage: -1"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.body, "not a zlib stream at all");
    ASSERT_NE(r.header("ContentHash"), nullptr);
    EXPECT_EQ(*r.header("ContentHash"), "-1");
    EXPECT_EQ(*r.header("ContentSize"), "24");
}

// The backend does not act on a stop request from its callbacks: all three headers and the
// complete body are still delivered, and the request succeeds. Code that relies on stopping a
// transfer early cannot be exercised through it.
TEST_F(OfflineBackend, CallbacksAskingToStopStillGetTheWholeAnswer) {
    Reply r = send(url_of("GetHomePage?userId=a").c_str(), {}, 1);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.body, slurp(corpus_path("homepage.auth-profile0.zlib")));
}

TEST_F(OfflineBackend, RoutesByTheFirstNameInFixedOrder) {
    struct Case {
        const char* tail;
        const char* fixture;  // null: the homepage
    };
    // Route names are looked for anywhere in the URL in a fixed order, so position in the text
    // does not matter. The rows show the homepage beating a person request, collections beating
    // popular people that stand earlier in the URL, and a person request beating popular people.
    // The language plays no part for collections: fr-FR receives the en-US file.
    const std::array<Case, 5> cases{{
        {"GetHomePage?userId=&x=GetPeopleDetail?id=nm0000138", nullptr},
        {"GetPeoplePopular?pageIndex=2&x=GetCollectionPopular", "collections.en-US.json"},
        {"GetCollectionPopular?language=fr-FR", "collections.en-US.json"},
        {"GetPeoplePopular?x=GetPeopleDetail&id=nm0000206", "people-detail.nm0000206.json"},
        {"GetPeoplePopular?pageIndex=2", "people-popular.p2-pascal.json"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        Reply r = send(url_of(c.tail).c_str());
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, 200);
        if (c.fixture) {
            EXPECT_EQ(r.body, slurp(corpus_path(c.fixture)));
            // Outside the homepage route an answer carries just :status, with no hash or size
            // header.
            EXPECT_EQ(r.headers.size(), 1u);
        } else {
            EXPECT_NE(r.header("ContentHash"), nullptr);
        }
    }
    EXPECT_EQ(tavi_fake_fail_count(), 0);
}

// The id is placed in the file name "people-detail.<id>.json" and compared exactly, so "NM0000138"
// does not find the file of "nm0000138". An unknown id is a completed request with code 404 and a
// body, not a transport failure, hence rc stays 0.
TEST_F(OfflineBackend, PersonFixtureByIdOrNotFoundFixture) {
    struct Case {
        const char* id;
        long code;
        const char* fixture;
    };
    const std::array<Case, 6> cases{{
        {"nm0000138", 200, "people-detail.nm0000138.json"},
        {"nm0634240", 200, "people-detail.nm0634240.json"},
        {"nm0000206", 200, "people-detail.nm0000206.json"},
        {"6193", 200, "people-detail.6193.json"},
        {"nm9999999", 404, "people-detail.404.json"},
        {"NM0000138", 404, "people-detail.404.json"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The parameter after the id checks that the id ends at the ampersand; otherwise the
        // language would become part of the file name.
        std::string url = url_of(std::string("GetPeopleDetail?id=") + c.id + "&language=en-US");
        Reply r = send(url.c_str());
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.body, slurp(corpus_path(c.fixture)));
    }
    // An answered 404 is still an answer from the corpus.
    EXPECT_EQ(tavi_fake_fail_count(), 0);
}

// An absent id and an empty one are treated alike. Unlike an unknown id, both fail as a transport
// would: rc is -1, the code is 0, no header is delivered and the failure counter moves.
TEST_F(OfflineBackend, PersonRequestWithoutIdFails) {
    for (const char* tail : {"GetPeopleDetail?language=en-US", "GetPeopleDetail?id=&x=1"}) {
        SCOPED_TRACE(tail);
        // Clears the counter between rounds, so that each round can expect exactly one failure.
        tavi_fake_reset();
        Reply r = send(url_of(tail).c_str());
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "fake: GetPeopleDetail without id");
        EXPECT_TRUE(r.headers.empty());
        EXPECT_EQ(tavi_fake_fail_count(), 1);
    }
}

// pageNumbers is looked at first: 2 or more selects the one combined file whatever the index, as
// the row with index 7 and 1000 pages shows. With one page, index 1 and 2 have files and other
// values get the 404 file.
TEST_F(OfflineBackend, PopularPageChosenByIndexAndNumbers) {
    struct Case {
        const char* query;
        long code;
        const char* fixture;
    };
    // A missing or empty parameter reads as 1, and a number is taken from the leading characters,
    // so "+2" and "2abc" both mean page 2. Text without digits is not the same as an empty value:
    // "abc" ends in the 404 file and does not fall back to page 1. The long run of nines does not
    // fit an integer and must not wrap round to a page that exists.
    const std::array<Case, 13> cases{{
        {"pageIndex=1&language=en-US&pageNumbers=1", 200, "people-popular.p1-pascal.json"},
        {"pageIndex=2&language=en-US&pageNumbers=1", 200, "people-popular.p2-pascal.json"},
        {"pageIndex=3&language=en-US&pageNumbers=1", 404, "people-popular.404.json"},
        {"pageIndex=0&language=en-US&pageNumbers=1", 404, "people-popular.404.json"},
        {"pageIndex=1&language=en-US&pageNumbers=2", 200, "people-popular.pn2-camel.json"},
        {"pageIndex=7&language=en-US&pageNumbers=1000", 200, "people-popular.pn2-camel.json"},
        {"language=en-US", 200, "people-popular.p1-pascal.json"},
        {"pageIndex=&pageNumbers=", 200, "people-popular.p1-pascal.json"},
        {"pageNumbers=&pageIndex=2", 200, "people-popular.p2-pascal.json"},
        {"pageIndex=+2", 200, "people-popular.p2-pascal.json"},
        {"pageIndex=2abc", 200, "people-popular.p2-pascal.json"},
        {"pageIndex=abc", 404, "people-popular.404.json"},
        {"pageIndex=99999999999999999999999999", 404, "people-popular.404.json"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        Reply r = send(url_of(std::string("GetPeoplePopular?") + c.query).c_str());
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.body, slurp(corpus_path(c.fixture)));
    }
}

TEST_F(OfflineBackend, MissingFixturesFallBackOrFailWithTheirMessages) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(tavi_fake_corpus(dir.path.c_str()), 0);
    struct Case {
        const char* tail;
        const char* err;
    };
    // Homepage and collections have no substitute file, so their messages name the fixture itself.
    // Both people routes first try a 404 file, and the message therefore names the 404 file even
    // though the page or person was missing first.
    const std::array<Case, 6> cases{{
        {"GetHomePage?userId=u", "fake: homepage fixture missing"},
        {"GetHomePage?userId=", "fake: homepage fixture missing"},
        {"GetCollectionPopular?language=en-US", "fake: collections fixture missing"},
        {"GetPeopleDetail?id=nm0000138", "fake: 404 fixture missing"},
        {"GetPeoplePopular?pageIndex=1&pageNumbers=1", "fake: 404 fixture missing"},
        {"GetPeoplePopular?pageIndex=9", "fake: 404 fixture missing"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tail);
        tavi_fake_reset();
        Reply r = send(url_of(c.tail).c_str());
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(r.headers.empty());
        EXPECT_EQ(tavi_fake_fail_count(), 1);
    }

    // Popular people fall back to the person 404 fixture, then to their own.
    spill(dir.path / "people-detail.404.json", "{\"detail\":404}");
    Reply r = send(url_of("GetPeoplePopular?pageIndex=1").c_str());
    EXPECT_EQ(r.code, 404);
    EXPECT_EQ(r.body, "{\"detail\":404}");
    // The same request now gets a different body: the file made for popular people is preferred
    // over the person one, which serves when the former is absent. The change takes effect without
    // selecting the corpus again, so files are looked up per request.
    spill(dir.path / "people-popular.404.json", "{\"popular\":404}");
    r = send(url_of("GetPeoplePopular?pageIndex=1").c_str());
    EXPECT_EQ(r.code, 404);
    EXPECT_EQ(r.body, "{\"popular\":404}");
}

TEST_F(OfflineBackend, FailureWithoutErrorSlotStillCountsAndFails) {
    // A null directory leaves the current corpus in place and just returns the transport table.
    // The request is made on that table directly, because this case needs a null URL and no error
    // slot.
    const tarnix_http* h = tavi_fake_backend(nullptr);
    // Zeroed, so members not set below, such as the callbacks, are null.
    tarnix_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = nullptr;  // counts as the empty text: unrouted
    // Starts at a value the backend would not report, which makes the 0 expected below proof that
    // the code was written.
    long code = -1;
    EXPECT_EQ(h->request(h->ctx, &rq, &code, nullptr), -1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tavi_fake_calls(), 1);
    EXPECT_EQ(tavi_fake_fail_count(), 1);
    EXPECT_STREQ(tavi_fake_last_url(), "");
    // Injected failures take a path of their own, so the missing error slot is tried there as
    // well.
    ASSERT_EQ(tavi_fake_mode(TAVI_FAULT_TRANSPORT), 0);
    EXPECT_EQ(h->request(h->ctx, &rq, &code, nullptr), -1);
}

TEST_F(OfflineBackend, FixtureNamesNeverLeaveTheCorpus) {
    // root/people-detail.x.json lies outside the corpus root/c, and the
    // directory c/people-detail.x makes the traversal below resolve to it.
    TempDir root;
    ASSERT_FALSE(root.path.empty());
    const fsys::path corpus = root.path / "c";
    fsys::create_directories(corpus / "people-detail.x");
    // A directory whose name fits the fixture pattern. It exists and can be found, but it has no
    // content to serve.
    fsys::create_directories(corpus / "people-detail.dir.json");
    spill(root.path / "people-detail.x.json", "{\"Name\":\"outside\"}");
    spill(corpus / "people-detail.a%2Fb.json", "{\"Name\":\"encoded\"}");
    spill(corpus / "people-detail.404.json", "{\"missing\":true}");
    // Confirms that the file system itself would follow the path to the outside file. Without
    // this, the 404 answers below could come merely from a path that does not resolve.
    ASSERT_TRUE(fsys::exists(corpus / "people-detail.x/../../people-detail.x.json"));
    ASSERT_EQ(tavi_fake_corpus(corpus.c_str()), 0);

    struct Case {
        const char* id;
        long code;
        const char* body;
    };
    // The first id would form "people-detail.x/../../people-detail.x.json", which leads out of c
    // to the outside file. Ids with slashes, backslashes or dot segments get the ordinary 404
    // file, and the request still succeeds. Percent sequences are not decoded: "a%2Fb" is looked
    // up with those literal characters, finds its file, and is therefore not the same id as "a/b".
    const std::array<Case, 10> cases{{
        {"x/../../people-detail.x", 404, "{\"missing\":true}"},
        {"x\\..\\..\\people-detail.x", 404, "{\"missing\":true}"},
        {"..", 404, "{\"missing\":true}"},
        {".", 404, "{\"missing\":true}"},
        {"../x", 404, "{\"missing\":true}"},
        {"a/b", 404, "{\"missing\":true}"},
        {"..%2F..%2Fpeople-detail.x", 404, "{\"missing\":true}"},
        {"dir", 404, "{\"missing\":true}"},  // a directory is no fixture
        {"a%2Fb", 200, "{\"Name\":\"encoded\"}"},
        {"a%2Fb&language=en-US", 200, "{\"Name\":\"encoded\"}"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Reply r = send(url_of(std::string("GetPeopleDetail?id=") + c.id).c_str());
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.body, c.body);
    }
}

TEST_F(OfflineBackend, OverlongIdNeverServesAShorterIdsFixture) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The longest name that fits the 127-byte fixture name.
    const std::string id(108, 'a');
    const std::string name = "people-detail." + id + ".json";
    // The prefix has 14 bytes, the id 108 and the suffix 5, which makes 127. Changing any of them
    // moves the test off the limit.
    ASSERT_EQ(name.size(), 127u);
    spill(dir.path / name, "{\"Name\":\"fits\"}");
    spill(dir.path / "people-detail.404.json", "{\"missing\":true}");
    ASSERT_EQ(tavi_fake_corpus(dir.path.c_str()), 0);

    Reply r = send(url_of("GetPeopleDetail?id=" + id).c_str());
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "{\"Name\":\"fits\"}");
    // Cut to 127 bytes this name would read exactly like the one above.
    r = send(url_of("GetPeopleDetail?id=" + id + ".jsonzz").c_str());
    EXPECT_EQ(r.code, 404);
    // The name requested here has 14 + 108 + 7 + 5 = 134 bytes. A name that does not fit must
    // count as missing, since its first 127 bytes belong to an existing file of another id.
    EXPECT_EQ(r.body, "{\"missing\":true}");
}

TEST_F(OfflineBackend, FaultModesAnswerEveryRequestWithoutReadingTheCorpus) {
    struct Case {
        int mode;
        int rc;
        long code;
        const char* body;
        size_t body_len;
        const char* err;
    };
    // Transport is the one mode that fails the request and fills the error text; the others
    // complete with a code and a fixed body. Lengths are given apart from the text so that an
    // empty body and the single 0xFF byte are compared by size as well.
    const std::array<Case, 7> cases{{
        {TAVI_FAULT_TRANSPORT, -1, 0, "", 0, "fake: injected transport failure"},
        {TAVI_FAULT_HTTP_500, 0, 500, "{\"error\":\"fake 500\"}", 20, nullptr},
        {TAVI_FAULT_HTTP_404, 0, 404, "{\"status\":404}", 14, nullptr},
        {TAVI_FAULT_BAD_JSON, 0, 200, "{ this is not json", 18, nullptr},
        {TAVI_FAULT_EMPTY, 0, 200, "", 0, nullptr},
        {TAVI_FAULT_NULL, 0, 200, "null", 4, nullptr},
        {TAVI_FAULT_ONE_BYTE, 0, 200, "\xFF", 1, nullptr},
    }};
    const std::array<const char*, 5> tails{{
        "GetHomePage?userId=u",
        "GetCollectionPopular?language=en-US",
        "GetPeopleDetail?id=nm0000138",
        "GetPeoplePopular?pageIndex=1&pageNumbers=1",
        "NoSuchRoute",
    }};
    TempDir empty;  // nothing to read: every answer must come from the mode
    ASSERT_FALSE(empty.path.empty());
    ASSERT_EQ(tavi_fake_corpus(empty.path.c_str()), 0);
    for (const auto& c : cases) {
        ASSERT_EQ(tavi_fake_mode(c.mode), 0);
        for (const char* tail : tails) {
            SCOPED_TRACE(std::to_string(c.mode) + " " + tail);
            // The hash header is sent on every route to show that a mode also takes precedence
            // over the homepage exchange.
            Reply r = send(url_of(tail).c_str(), {"MD5HomePage: 1"});
            EXPECT_EQ(r.rc, c.rc);
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.body, std::string(c.body, c.body_len));
            // An empty body means that the body callback is not called at all, not that it is
            // called with zero bytes.
            EXPECT_EQ(r.body_calls, c.body_len ? 1 : 0);
            EXPECT_EQ(r.has_err, c.err != nullptr);
            if (c.err) {
                EXPECT_EQ(r.err, c.err);
                EXPECT_TRUE(r.headers.empty());
            } else {
                ASSERT_EQ(r.headers.size(), 1u);
                EXPECT_EQ(r.headers[0].first, ":status");
                EXPECT_EQ(r.headers[0].second, std::to_string(c.code));
            }
        }
    }
    // Seven modes times five URLs. Changing the mode does not restart the count.
    EXPECT_EQ(tavi_fake_calls(), 35);
    // The failure counter covers requests the corpus could not answer. Injected failures are
    // excluded, although five of the requests above returned -1.
    EXPECT_EQ(tavi_fake_fail_count(), 0);
}

TEST_F(OfflineBackend, CountsRequestsAndResetKeepsTheMode) {
    // Of the three requests that follow, the unrouted one is the single failure; it still counts
    // as a call and as a URL seen.
    send(url_of("GetCollectionPopular?language=en-US").c_str());
    Reply r = send(url_of("Nowhere?x=1").c_str());
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, "fake: unrouted URL");
    const std::string last = url_of("GetPeopleDetail?id=nm0000138");
    send(last.c_str());
    EXPECT_EQ(tavi_fake_calls(), 3);
    EXPECT_EQ(tavi_fake_url_count(), 3);
    EXPECT_EQ(tavi_fake_fail_count(), 1);
    EXPECT_EQ(tavi_fake_last_url(), last);

    ASSERT_EQ(tavi_fake_mode(TAVI_FAULT_HTTP_500), 0);
    // Reset clears the counters and the recorded URL but leaves the fault mode on, which the 500
    // below confirms. A test that wants normal answers again has to set the mode itself.
    tavi_fake_reset();
    EXPECT_EQ(tavi_fake_calls(), 0);
    EXPECT_EQ(tavi_fake_url_count(), 0);
    EXPECT_EQ(tavi_fake_fail_count(), 0);
    EXPECT_STREQ(tavi_fake_last_url(), "");
    EXPECT_EQ(send(last.c_str()).code, 500);

    ASSERT_EQ(tavi_fake_mode(TAVI_FAULT_TRANSPORT), 0);
    send(last.c_str());
    // The request answered with 500 and the one that failed on transport, both made after the
    // reset.
    EXPECT_EQ(tavi_fake_calls(), 2);
    EXPECT_EQ(tavi_fake_fail_count(), 0);
}

// The cut applies to the recorded copy: the request itself is answered normally, and what is kept
// is an exact prefix of the URL. Comparing a longer URL with the record in full would fail.
TEST_F(OfflineBackend, LastUrlIsCutTo1023Bytes) {
    const std::string url = url_of("GetCollectionPopular?language=" + std::string(2000, 'q'));
    EXPECT_EQ(send(url.c_str()).code, 200);
    EXPECT_EQ(std::string(tavi_fake_last_url()), url.substr(0, 1023));
}

TEST_F(OfflineBackend, BackendKeepsItsCorpusWhenGivenNone) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // Selects an empty directory. If the null or the empty text after it brought back another
    // corpus, the request would find its collections file and the expected message would not
    // appear.
    tavi_fake_backend(dir.path.c_str());
    tavi_fake_backend(nullptr);
    tavi_fake_backend("");
    EXPECT_EQ(send(url_of("GetCollectionPopular").c_str()).err,
              "fake: collections fixture missing");
    // tavi_use_fake brings back the directory the host gave last.
    ASSERT_EQ(tavi_use_fake(), 0);
    EXPECT_EQ(send(url_of("GetCollectionPopular").c_str()).code, 200);
}

TEST_F(OfflineBackend, AllocationFailuresLoseNothing) {
    const std::array<const char*, 4> tails{{
        "GetHomePage?userId=u",
        "GetCollectionPopular?language=en-US",
        "GetPeopleDetail?id=nm0000138",
        "NoSuchRoute",
    }};
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        const std::string url = url_of(tail);
        // The answer with no allocation failing is the yardstick for the sweep. For the unrouted
        // URL that answer is itself a failure, which is why its rc is what the sweep is told to
        // expect in the end.
        Reply ok = send(url.c_str());
        const std::string not_found = slurp(corpus_path("people-detail.404.json"));
        // Declared outside the lambdas, because one fills it and the other inspects it after the
        // same run.
        Reply got;
        tavi_test::alloc_sweep([] {},
                               [&] {
                                   got = send(url.c_str());
                                   return got.rc;
                               },
                               [&](long, int rc) {
                                   // An unreadable fixture counts as missing (a failure, or the
                                   // person 404 fallback); a hash that cannot be computed still
                                   // leaves the whole fixture to send.
                                   if (rc == 0) {
                                       EXPECT_TRUE((got.code == ok.code && got.body == ok.body) ||
                                                   (got.code == 404 && got.body == not_found))
                                           << got.code;
                                   } else {
                                       // A failed request must not leave a partial answer behind:
                                       // no status code and no header reached the caller.
                                       EXPECT_EQ(got.code, 0);
                                       EXPECT_TRUE(got.headers.empty());
                                   }
                               },
                               ok.rc);
    }
}

}  // namespace
