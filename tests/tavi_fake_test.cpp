// The offline catalogue backend: fixture selection, the homepage hash
// exchange, fault modes, counters, the corpus boundary, the exported
// controls, and the bundled corpus read through the client.
#include <gtest/gtest.h>
#include <simdjson.h>
#include <stdlib.h>
#include <zlib.h>

#include <array>
#include <climits>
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
#include "script_transport.h"
#include "tavi_internal.h"

namespace {

namespace fsys = std::filesystem;

constexpr const char* kHost = "http://cat.test";

std::string corpus_path(const char* name) { return std::string(TAVI_CORPUS_DIR) + "/" + name; }

std::string slurp(const fsys::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const fsys::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// A scratch directory removed when the test ends.
struct TempDir {
    fsys::path path;
    TempDir() {
        std::string tmpl = (fsys::path(::testing::TempDir()) / "tavi-fake-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) fsys::remove_all(path, ec);
    }
};

// What one request through the backend handed back.
struct Reply {
    int rc = 0;
    long code = -1;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int body_calls = 0;
    bool has_err = false;
    std::string err;

    const std::string* header(const char* name) const {
        for (const auto& h : headers)
            if (h.first == name) return &h.second;
        return nullptr;
    }
};

struct Sink {
    Reply* r;
    int stop;  // what the callbacks answer; the backend must ignore it
};

int on_header(void* user, const char* name, const char* value) {
    auto* s = static_cast<Sink*>(user);
    s->r->headers.emplace_back(name, value);
    return s->stop;
}

int on_body(void* user, const unsigned char* data, size_t n) {
    auto* s = static_cast<Sink*>(user);
    s->r->body.append(reinterpret_cast<const char*>(data), n);
    ++s->r->body_calls;
    return s->stop;
}

// Sends one request straight to the backend, as the catalogue GET would.
Reply send(const char* url, std::vector<const char*> lines = {}, int stop = 0) {
    const tarnix_http* h = tavi_fake_backend(nullptr);
    Reply r;
    Sink sink{&r, stop};
    tarnix_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = url;
    rq.headers = lines.empty() ? nullptr : lines.data();
    rq.header_count = lines.size();
    rq.on_header = on_header;
    rq.on_body = on_body;
    rq.user = &sink;
    char* err = nullptr;
    r.rc = h->request(h->ctx, &rq, &r.code, &err);
    if (err) {
        r.has_err = true;
        r.err = err;
        h->free_buf(h->ctx, err);
    }
    return r;
}

std::string url_of(const std::string& tail) { return std::string(kHost) + "/api/AAA/" + tail; }

long long hash_of(const std::string& text) { return tavi_stable_hash(text.data(), text.size()); }

class Fake : public ::testing::Test {
  protected:
    void SetUp() override {
        tavi_shutdown();
        tavi_set_host(kHost);
        ASSERT_EQ(tavi_fake_mode(0), 0);
        ASSERT_EQ(tavi_fake_corpus(TAVI_CORPUS_DIR), 0);
        tavi_fake_reset();
        ASSERT_EQ(tavi_use_fake(), 0);
    }
    void TearDown() override {
        tavi_fake_mode(0);
        tavi_fake_corpus(TAVI_CORPUS_DIR);
        tavi_fake_reset();
        tavi_shutdown();
    }
};

// ---- Answers of the backend itself ----------------------------------------

TEST_F(Fake, HomepageFixtureFollowsUserIdWithHashAndSizeHeaders) {
    struct Case {
        const char* query;
        const char* fixture;
    };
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
        ASSERT_FALSE(zlib.empty());
        Reply r = send(url_of(c.query).c_str());
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(r.body, zlib);
        EXPECT_EQ(r.body_calls, 1);
        ASSERT_EQ(r.headers.size(), 3u);
        EXPECT_EQ(r.headers[0], std::make_pair(std::string(":status"), std::string("200")));
        EXPECT_EQ(r.headers[1].first, "ContentHash");
        EXPECT_EQ(r.headers[1].second, std::to_string(hash_of(json)));
        EXPECT_EQ(r.headers[2].first, "ContentSize");
        EXPECT_EQ(r.headers[2].second, std::to_string(zlib.size()));
    }
}

TEST_F(Fake, AnnouncedCurrentHashGetsTheOneByteAnswer) {
    const std::string hash =
        std::to_string(hash_of(slurp(corpus_path("homepage.anonymous-profile0.json"))));
    const std::string same = "MD5HomePage: " + hash;
    const std::string shouted = "MD5HOMEPAGE:" + hash;
    const std::string padded = "md5homepage:   " + hash + "xyz";
    const std::string other = "MD5HomePage: " + std::to_string(std::stoll(hash) + 1);
    const std::string other_name = "X-MD5HomePage: " + hash;
    struct Case {
        const char* name;
        std::vector<const char*> lines;
        bool unchanged;
    };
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
        EXPECT_EQ(*r.header("ContentHash"), hash);
        if (c.unchanged) {
            EXPECT_EQ(r.body, "\xFF");
            EXPECT_EQ(r.headers.size(), 2u);
            EXPECT_EQ(r.header("ContentSize"), nullptr);
        } else {
            EXPECT_GT(r.body.size(), 1u);
            EXPECT_NE(r.header("ContentSize"), nullptr);
        }
    }
}

TEST_F(Fake, FixtureThatDoesNotInflateIsSentWholeWithHashMinusOne) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    spill(dir.path / "homepage.anonymous-profile0.zlib", "not a zlib stream at all");
    ASSERT_EQ(tavi_fake_corpus(dir.path.c_str()), 0);
    Reply r = send(url_of("GetHomePage?userId=").c_str(), {"MD5HomePage: -1"});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.body, "not a zlib stream at all");
    ASSERT_NE(r.header("ContentHash"), nullptr);
    EXPECT_EQ(*r.header("ContentHash"), "-1");
    EXPECT_EQ(*r.header("ContentSize"), "24");
}

TEST_F(Fake, CallbacksAskingToStopStillGetTheWholeAnswer) {
    Reply r = send(url_of("GetHomePage?userId=a").c_str(), {}, 1);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.body, slurp(corpus_path("homepage.auth-profile0.zlib")));
}

TEST_F(Fake, RoutesByTheFirstNameInFixedOrder) {
    struct Case {
        const char* tail;
        const char* fixture;  // null: the homepage
    };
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
            EXPECT_EQ(r.headers.size(), 1u);
        } else {
            EXPECT_NE(r.header("ContentHash"), nullptr);
        }
    }
    EXPECT_EQ(tavi_fake_fail_count(), 0);
}

TEST_F(Fake, PersonFixtureByIdOrNotFoundFixture) {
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
        std::string url = url_of(std::string("GetPeopleDetail?id=") + c.id + "&language=en-US");
        Reply r = send(url.c_str());
        ASSERT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.body, slurp(corpus_path(c.fixture)));
    }
    // An answered 404 is still an answer from the corpus.
    EXPECT_EQ(tavi_fake_fail_count(), 0);
}

TEST_F(Fake, PersonRequestWithoutIdFails) {
    for (const char* tail : {"GetPeopleDetail?language=en-US", "GetPeopleDetail?id=&x=1"}) {
        SCOPED_TRACE(tail);
        tavi_fake_reset();
        Reply r = send(url_of(tail).c_str());
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, "fake: GetPeopleDetail without id");
        EXPECT_TRUE(r.headers.empty());
        EXPECT_EQ(tavi_fake_fail_count(), 1);
    }
}

TEST_F(Fake, PopularPageChosenByIndexAndNumbers) {
    struct Case {
        const char* query;
        long code;
        const char* fixture;
    };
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

TEST_F(Fake, MissingFixturesFallBackOrFailWithTheirMessages) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(tavi_fake_corpus(dir.path.c_str()), 0);
    struct Case {
        const char* tail;
        const char* err;
    };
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
    spill(dir.path / "people-popular.404.json", "{\"popular\":404}");
    r = send(url_of("GetPeoplePopular?pageIndex=1").c_str());
    EXPECT_EQ(r.code, 404);
    EXPECT_EQ(r.body, "{\"popular\":404}");
}

TEST_F(Fake, FailureWithoutErrorSlotStillCountsAndFails) {
    const tarnix_http* h = tavi_fake_backend(nullptr);
    tarnix_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = nullptr;  // counts as the empty text: unrouted
    long code = -1;
    EXPECT_EQ(h->request(h->ctx, &rq, &code, nullptr), -1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(tavi_fake_calls(), 1);
    EXPECT_EQ(tavi_fake_fail_count(), 1);
    EXPECT_STREQ(tavi_fake_last_url(), "");
    ASSERT_EQ(tavi_fake_mode(1), 0);
    EXPECT_EQ(h->request(h->ctx, &rq, &code, nullptr), -1);
}

TEST_F(Fake, FixtureNamesNeverLeaveTheCorpus) {
    // root/people-detail.x.json lies outside the corpus root/c, and the
    // directory c/people-detail.x makes the traversal below resolve to it.
    TempDir root;
    ASSERT_FALSE(root.path.empty());
    const fsys::path corpus = root.path / "c";
    fsys::create_directories(corpus / "people-detail.x");
    fsys::create_directories(corpus / "people-detail.dir.json");
    spill(root.path / "people-detail.x.json", "{\"Name\":\"outside\"}");
    spill(corpus / "people-detail.a%2Fb.json", "{\"Name\":\"encoded\"}");
    spill(corpus / "people-detail.404.json", "{\"missing\":true}");
    ASSERT_TRUE(fsys::exists(corpus / "people-detail.x/../../people-detail.x.json"));
    ASSERT_EQ(tavi_fake_corpus(corpus.c_str()), 0);

    struct Case {
        const char* id;
        long code;
        const char* body;
    };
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

TEST_F(Fake, OverlongIdNeverServesAShorterIdsFixture) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    // The longest name that fits the 127-byte fixture name.
    const std::string id(108, 'a');
    const std::string name = "people-detail." + id + ".json";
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
    EXPECT_EQ(r.body, "{\"missing\":true}");
}

TEST_F(Fake, FaultModesAnswerEveryRequestWithoutReadingTheCorpus) {
    struct Case {
        int mode;
        int rc;
        long code;
        const char* body;
        size_t body_len;
        const char* err;
    };
    const std::array<Case, 7> cases{{
        {1, -1, 0, "", 0, "fake: injected transport failure"},
        {2, 0, 500, "{\"error\":\"fake 500\"}", 20, nullptr},
        {3, 0, 404, "{\"status\":404}", 14, nullptr},
        {4, 0, 200, "{ this is not json", 18, nullptr},
        {5, 0, 200, "", 0, nullptr},
        {6, 0, 200, "null", 4, nullptr},
        {7, 0, 200, "\xFF", 1, nullptr},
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
            Reply r = send(url_of(tail).c_str(), {"MD5HomePage: 1"});
            EXPECT_EQ(r.rc, c.rc);
            EXPECT_EQ(r.code, c.code);
            EXPECT_EQ(r.body, std::string(c.body, c.body_len));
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
    EXPECT_EQ(tavi_fake_calls(), 35);
    EXPECT_EQ(tavi_fake_fail_count(), 0);
}

TEST_F(Fake, CountsRequestsAndResetKeepsTheMode) {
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

    ASSERT_EQ(tavi_fake_mode(2), 0);
    tavi_fake_reset();
    EXPECT_EQ(tavi_fake_calls(), 0);
    EXPECT_EQ(tavi_fake_url_count(), 0);
    EXPECT_EQ(tavi_fake_fail_count(), 0);
    EXPECT_STREQ(tavi_fake_last_url(), "");
    EXPECT_EQ(send(last.c_str()).code, 500);

    ASSERT_EQ(tavi_fake_mode(1), 0);
    send(last.c_str());
    EXPECT_EQ(tavi_fake_calls(), 2);
    EXPECT_EQ(tavi_fake_fail_count(), 0);
}

TEST_F(Fake, LastUrlIsCutTo1023Bytes) {
    const std::string url = url_of("GetCollectionPopular?language=" + std::string(2000, 'q'));
    EXPECT_EQ(send(url.c_str()).code, 200);
    EXPECT_EQ(std::string(tavi_fake_last_url()), url.substr(0, 1023));
}

TEST_F(Fake, BackendKeepsItsCorpusWhenGivenNone) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    tavi_fake_backend(dir.path.c_str());
    tavi_fake_backend(nullptr);
    tavi_fake_backend("");
    EXPECT_EQ(send(url_of("GetCollectionPopular").c_str()).err,
              "fake: collections fixture missing");
    // tavi_use_fake brings back the directory the host gave last.
    ASSERT_EQ(tavi_use_fake(), 0);
    EXPECT_EQ(send(url_of("GetCollectionPopular").c_str()).code, 200);
}

TEST_F(Fake, AllocationFailuresLoseNothing) {
    const std::array<const char*, 4> tails{{
        "GetHomePage?userId=u",
        "GetCollectionPopular?language=en-US",
        "GetPeopleDetail?id=nm0000138",
        "NoSuchRoute",
    }};
    for (const char* tail : tails) {
        SCOPED_TRACE(tail);
        const std::string url = url_of(tail);
        Reply ok = send(url.c_str());
        const std::string not_found = slurp(corpus_path("people-detail.404.json"));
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
                                       EXPECT_EQ(got.code, 0);
                                       EXPECT_TRUE(got.headers.empty());
                                   }
                               },
                               ok.rc);
    }
}

// ---- The client on top of the backend ----------------------------------

TEST_F(Fake, ClientReadsSignedInAndAnonymousHomepages) {
    ASSERT_EQ(tavi_get_homepage("u-42", 0, "en-US", 0), TAVI_OK) << tavi_last_error();
    EXPECT_NE(std::string(tavi_fake_last_url()).find("/api/AAA/GetHomePage?userId=u-42"),
              std::string::npos);
    EXPECT_EQ(tavi_home_has_userinfo(), 1);
    EXPECT_STREQ(tavi_home_json(), slurp(corpus_path("homepage.auth-profile0.json")).c_str());
    EXPECT_EQ(tavi_last_content_hash(), tavi_homepage_hash());
    const int signed_in = tavi_home_basics_count();

    ASSERT_EQ(tavi_get_homepage(nullptr, 4, nullptr, 0), TAVI_OK) << tavi_last_error();
    EXPECT_EQ(tavi_home_has_userinfo(), 0);
    EXPECT_STREQ(tavi_home_json(), slurp(corpus_path("homepage.anonymous-profile0.json")).c_str());
    EXPECT_GT(tavi_home_basics_count(), 0);
    EXPECT_LT(tavi_home_basics_count(), signed_in);
    EXPECT_EQ(tavi_fake_calls(), 2);
}

TEST_F(Fake, ClientAnnouncingItsHashGetsUnchanged) {
    ASSERT_EQ(tavi_get_homepage("u-42", 0, nullptr, 0), TAVI_OK) << tavi_last_error();
    const long long held = tavi_homepage_hash();
    ASSERT_GT(held, 0);

    tavi_set_homepage_hash(tavi_homepage_hash());
    EXPECT_EQ(tavi_get_homepage("u-42", 0, nullptr, TAVI_HOME_UPDATE), TAVI_UNCHANGED);
    EXPECT_EQ(tavi_last_content_hash(), held);
    EXPECT_EQ(tavi_homepage_hash(), held);
    EXPECT_GT(tavi_home_basics_count(), 0);

    tavi_set_homepage_hash(held + 1);
    EXPECT_EQ(tavi_get_homepage("u-42", 0, nullptr, TAVI_HOME_UPDATE), TAVI_OK)
        << tavi_last_error();
    EXPECT_EQ(tavi_last_content_hash(), held);
    EXPECT_EQ(tavi_fake_calls(), 3);
}

TEST_F(Fake, ClientFetchesPeopleByIdAndReportsUnknownOnes) {
    struct Case {
        const char* id;
        const char* name;
    };
    const std::array<Case, 5> cases{{
        {"nm0000138", "Leonardo DiCaprio"},
        {"6193", "Leonardo DiCaprio"},
        {"nm0634240", "Christopher Nolan"},
        {"nm0000206", "Keanu Reeves"},
        {"nm0614165", "Cillian Murphy"},
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_EQ(tavi_get_people_detail(c.id, "en-US"), TAVI_OK) << tavi_last_error();
        EXPECT_STREQ(tavi_people_name(), c.name);
    }
    EXPECT_EQ(tavi_get_people_detail("nm9999999", "en-US"), TAVI_ERR_NOT_FOUND);
    EXPECT_STREQ(tavi_last_error(), "no such person (HTTP 404)");
    EXPECT_EQ(tavi_last_http_code(), 404);
    EXPECT_STREQ(tavi_people_name(), "Cillian Murphy");
}

TEST_F(Fake, ClientPopularPagesByIndexAndNumbers) {
    struct Case {
        int page;
        int numbers;
        int rc;
        int count;
        const char* first;
    };
    const std::array<Case, 5> cases{{
        {1, 1, TAVI_OK, 10, "Leonardo DiCaprio"},
        {2, 1, TAVI_OK, 10, "Brad Pitt"},
        {1, 2, TAVI_OK, 20, "Leonardo DiCaprio"},
        {4, 2, TAVI_OK, 20, "Leonardo DiCaprio"},
        {3, 1, TAVI_ERR_NOT_FOUND, 20, "Leonardo DiCaprio"},  // the last page stays
    }};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.page) + "/" + std::to_string(c.numbers));
        EXPECT_EQ(tavi_get_people_popular(c.page, 20, c.numbers, "en-US"), c.rc)
            << tavi_last_error();
        EXPECT_EQ(tavi_people_pop_count(), c.count);
        EXPECT_STREQ(tavi_people_pop_name(0), c.first);
        EXPECT_STREQ(tavi_people_pop_imdbid(0), c.page == 2 ? "nm0000093" : "nm0000138");
    }
    EXPECT_STREQ(tavi_last_error(), "people popular: HTTP 404 (dead page)");
}

TEST_F(Fake, EveryFaultModeAgainstEveryResource) {
    enum { HOME, COLLS, PERSON, POP };
    auto fetch = [](int what) {
        switch (what) {
            case HOME:
                return tavi_get_homepage("u-42", 0, "en-US", 0);
            case COLLS:
                return tavi_get_collections("en-US");
            case PERSON:
                return tavi_get_people_detail("nm0000138", "en-US");
            default:
                return tavi_get_people_popular(1, 20, 1, "en-US");
        }
    };
    struct Outcome {
        int rc;
        long code;
        const char* err;
    };
    struct Row {
        int mode;
        std::array<Outcome, 4> by_resource;  // homepage, collections, person, popular
    };
    const char* kTransport = "transport: transport: fake: injected transport failure";
    const std::array<Row, 7> rows{{
        {1,
         {{{TAVI_ERR_TRANSPORT, 0, kTransport},
           {TAVI_ERR_TRANSPORT, 0, kTransport},
           {TAVI_ERR_TRANSPORT, 0, kTransport},
           {TAVI_ERR_TRANSPORT, 0, kTransport}}}},
        {2,
         {{{TAVI_ERR_HTTP, 500, "HTTP 500"},
           {TAVI_ERR_HTTP, 500, "HTTP 500"},
           {TAVI_ERR_HTTP, 500, "HTTP 500"},
           {TAVI_ERR_HTTP, 500, "HTTP 500"}}}},
        {3,
         {{{TAVI_ERR_NOT_FOUND, 404, "HTTP 404"},
           {TAVI_ERR_NOT_FOUND, 404, "HTTP 404"},
           {TAVI_ERR_NOT_FOUND, 404, "no such person (HTTP 404)"},
           {TAVI_ERR_NOT_FOUND, 404, "people popular: HTTP 404 (dead page)"}}}},
        {4,
         {{{TAVI_ERR_PARSE, 200, "zlib: corrupt stream (-3)"},
           {TAVI_ERR_PARSE, 200, "collections: invalid JSON"},
           {TAVI_ERR_PARSE, 200, "people detail: invalid JSON"},
           {TAVI_ERR_PARSE, 200, "people popular: invalid JSON"}}}},
        {5,
         {{{TAVI_ERR_PARSE, 200, "zlib: empty input"},
           {TAVI_ERR_EMPTY, 200, "empty body"},
           {TAVI_ERR_EMPTY, 200, "empty body"},
           {TAVI_ERR_EMPTY, 200, "empty body"}}}},
        {6,
         {{{TAVI_ERR_PARSE, 200, "zlib: corrupt stream (-3)"},
           {TAVI_ERR_PARSE, 200, "collections: root is not an array"},
           {TAVI_ERR_PARSE, 200, "people detail: root is not an object"},
           {TAVI_ERR_PARSE, 200, "people popular: root is not an array"}}}},
        {7,
         {{{TAVI_UNCHANGED, 200, "server: homepage unchanged (1-byte 0xFF)"},
           {TAVI_ERR_PARSE, 200, "collections: invalid JSON"},
           {TAVI_ERR_PARSE, 200, "people detail: invalid JSON"},
           {TAVI_ERR_PARSE, 200, "people popular: invalid JSON"}}}},
    }};
    const std::array<const char*, 4> names{{"homepage", "collections", "person", "popular"}};
    for (const auto& row : rows) {
        ASSERT_EQ(tavi_fake_mode(row.mode), 0);
        for (int what = HOME; what <= POP; ++what) {
            SCOPED_TRACE(std::string("mode ") + std::to_string(row.mode) + " " + names[what]);
            tavi_cache_clear();
            const Outcome& want = row.by_resource[what];
            EXPECT_EQ(fetch(what), want.rc);
            EXPECT_STREQ(tavi_last_error(), want.err);
            EXPECT_EQ(tavi_last_http_code(), want.code);
            EXPECT_EQ(tavi_cache_entries(), 0);
        }
    }
    EXPECT_EQ(tavi_fake_calls(), 28);
    EXPECT_EQ(tavi_fake_fail_count(), 0);

    // Back in mode 0 the same calls succeed.
    ASSERT_EQ(tavi_fake_mode(0), 0);
    for (int what = HOME; what <= POP; ++what) {
        SCOPED_TRACE(names[what]);
        EXPECT_EQ(fetch(what), TAVI_OK) << tavi_last_error();
    }
}

TEST_F(Fake, ControlsRefuseBadArgumentsAndKeepTheirSettings) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(tavi_fake_mode(3), 0);
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        tavi_set_err("x");
        EXPECT_EQ(tavi_fake_corpus(bad), 1);
        EXPECT_STREQ(tavi_last_error(), "corpus dir required");
    }
    for (int bad : {8, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(bad);
        tavi_set_err("x");
        EXPECT_EQ(tavi_fake_mode(bad), 1);
        EXPECT_STREQ(tavi_last_error(), "fake mode 0..7");
    }
    // Successful controls leave the last error alone.
    EXPECT_EQ(tavi_fake_mode(3), 0);
    EXPECT_EQ(tavi_fake_corpus(TAVI_CORPUS_DIR), 0);
    EXPECT_STREQ(tavi_last_error(), "fake mode 0..7");
    // Mode 3 is still in force, the corpus is still the bundled one.
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_NOT_FOUND);
    ASSERT_EQ(tavi_fake_mode(0), 0);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
}

TEST_F(Fake, CorpusChangeAppliesAtOnceWhileInstalled) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(tavi_fake_corpus(dir.path.c_str()), 0);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_TRANSPORT);
    EXPECT_STREQ(tavi_last_error(), "transport: transport: fake: collections fixture missing");
    EXPECT_EQ(tavi_last_http_code(), 0);
    EXPECT_EQ(tavi_fake_fail_count(), 1);
    ASSERT_EQ(tavi_fake_corpus(TAVI_CORPUS_DIR), 0);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
}

TEST_F(Fake, UseFakeClearsAnEarlierRefusal) {
    tarnix_io bare{};  // carries no transport
    EXPECT_EQ(tavi_set_io(&bare), 1);
    EXPECT_STRNE(tavi_last_error(), "");
    EXPECT_EQ(tavi_use_fake(), 0);
    EXPECT_STREQ(tavi_last_error(), "");
    EXPECT_EQ(tavi_last_content_hash(), -1);
}

// The backend's corpus and the remembered directory start empty only in a
// fresh process, so the checks run in a re-executed copy of this test.
TEST(FakeFresh, UseFakeWithoutAnyCorpusKeepsTheBackendsOwn) {
    ASSERT_FALSE(fsys::exists("/collections.en-US.json"));
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int bad = 0;
            auto check = [&](bool ok, const char* what) {
                if (!ok) {
                    std::fprintf(stderr, "failed: %s (%s)\n", what, tavi_last_error());
                    ++bad;
                }
            };
            tavi_set_host(kHost);
            tavi_set_err("x");
            check(tavi_use_fake() == 0, "use_fake without a corpus");
            check(std::strcmp(tavi_last_error(), "") == 0, "error cleared");
            // The empty corpus: the fixture path is "/" and the file name.
            check(tavi_get_collections("en-US") == TAVI_ERR_TRANSPORT, "collections fail");
            check(std::strcmp(tavi_last_error(),
                              "transport: transport: fake: collections fixture missing") == 0,
                  "missing-fixture text");
            check(tavi_fake_fail_count() == 1, "one failure counted");
            // With no remembered directory, installing keeps what the backend has.
            tavi_fake_backend(TAVI_CORPUS_DIR);
            check(tavi_use_fake() == 0, "use_fake again");
            check(tavi_get_collections("en-US") == TAVI_OK, "collections from the kept corpus");
            std::exit(bad);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Fake, ShutdownLeavesBackendStateAndReinstallWorks) {
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    ASSERT_EQ(tavi_fake_mode(3), 0);
    tavi_shutdown();
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_NO_IO);
    EXPECT_EQ(tavi_fake_calls(), 1);

    ASSERT_EQ(tavi_use_fake(), 0);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_NOT_FOUND);
    ASSERT_EQ(tavi_fake_mode(0), 0);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    EXPECT_EQ(tavi_fake_calls(), 3);
    EXPECT_NE(std::string(tavi_fake_last_url()).find(kHost), std::string::npos);
}

TEST_F(Fake, InstallingKeepsWhatAnotherTransportFetched) {
    auto& script = tavi_test::ScriptTransport::get();
    script.reset();
    script.push_body(200, R"([{"Id": 7, "Name": "From the script"}])");
    ASSERT_EQ(tavi_set_io(script.io()), 0);
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();

    ASSERT_EQ(tavi_use_fake(), 0);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK);
    EXPECT_STREQ(tavi_collection_name(0), "From the script");
    EXPECT_EQ(tavi_fake_calls(), 0);
}

// ---- The bundled corpus -----------------------------------------------------

TEST(Corpus, EverySourceIsServedAndParses) {
    const fsys::path src = fsys::path(TAVI_SOURCE_DIR) / "corpus";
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
        ASSERT_EQ(parser.parse(text).get(root), simdjson::SUCCESS);
        const bool is_array =
            name.rfind("collections.", 0) == 0 ||
            (name.rfind("people-popular.", 0) == 0 && name.find("404") == std::string::npos);
        EXPECT_EQ(root.type(), is_array ? simdjson::dom::element_type::ARRAY
                                        : simdjson::dom::element_type::OBJECT);
    }
    EXPECT_GE(sources, 12);

    // The served homepages are zlib streams of exactly their JSON sources.
    for (const char* base : {"homepage.auth-profile0", "homepage.anonymous-profile0"}) {
        SCOPED_TRACE(base);
        const std::string z = slurp(corpus_path((std::string(base) + ".zlib").c_str()));
        const std::string json = slurp(src / (std::string(base) + ".json"));
        std::string out(json.size() + 1, '\0');
        uLongf n = out.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &n,
                             reinterpret_cast<const Bytef*>(z.data()), z.size()),
                  Z_OK);
        out.resize(n);
        EXPECT_EQ(out, json);
    }
}

bool imdb_title_id(const char* s) {
    if (!s || std::strncmp(s, "tt", 2) != 0) return false;
    size_t n = std::strlen(s + 2);
    return n >= 7 && n <= 8 && std::strspn(s + 2, "0123456789") == n;
}

TEST_F(Fake, SignedInHomepageReadsAsARealCatalogue) {
    ASSERT_EQ(tavi_get_homepage("u-42", 0, "en-US", 0), TAVI_OK) << tavi_last_error();
    const int n = tavi_home_basics_count();
    EXPECT_GE(n, 35);
    EXPECT_LE(n, 50);
    int series = 0;
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(imdb_title_id(tavi_home_basic_imdb(i))) << tavi_home_basic_imdb(i);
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
        with_episode += tavi_home_continue_season(i) > 0 && tavi_home_continue_episode(i) > 0;
    }
    EXPECT_GE(with_episode, 2);
    EXPECT_LT(with_episode, tavi_home_continues_count());
    EXPECT_GT(tavi_home_level30_count(), 0);
    EXPECT_GT(tavi_home_spotlight_count(), 0);
    EXPECT_GT(tavi_home_list_count(), 0);
    EXPECT_GT(tavi_home_extent_count(), 0);
    ASSERT_GT(tavi_home_peoples_count(), 5);
    EXPECT_STREQ(tavi_home_people_name(0), "Leonardo DiCaprio");
    ASSERT_GT(tavi_home_collections_count(), 0);
    for (int c = 0; c < tavi_home_collections_count(); ++c)
        for (int p = 0; p < tavi_home_collection_playlists_count(c); ++p)
            for (int k = 0; k < tavi_home_collection_playlist_imdb_count(c, p); ++k)
                EXPECT_TRUE(imdb_title_id(tavi_home_collection_playlist_imdb(c, p, k)));
    EXPECT_EQ(tavi_home_has_userinfo(), 1);
    EXPECT_GT(tavi_home_user_memberships_count(), 0);
    EXPECT_GT(tavi_home_user_profiles_count(), 1);
}

TEST_F(Fake, CollectionsAndPeopleFixturesReadCompletely) {
    ASSERT_EQ(tavi_get_collections(nullptr), TAVI_OK) << tavi_last_error();
    ASSERT_GE(tavi_collection_count(), 3);
    for (int i = 0; i < tavi_collection_count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GT(tavi_collection_id(i), 0);
        EXPECT_NE(tavi_collection_name(i), nullptr);
        EXPECT_NE(tavi_collection_logo(i), nullptr);
        ASSERT_GT(tavi_collection_playlists_count(i), 0);
        for (int p = 0; p < tavi_collection_playlists_count(i); ++p) {
            EXPECT_NE(tavi_collection_playlist_origin(i, p), nullptr);
            ASSERT_NE(tavi_collection_playlist_logo(i, p), nullptr);
            EXPECT_EQ(std::strncmp(tavi_collection_playlist_logo(i, p), "https://", 8), 0);
            ASSERT_GT(tavi_collection_playlist_imdb_count(i, p), 0);
            EXPECT_TRUE(imdb_title_id(tavi_collection_playlist_imdb(i, p, 0)));
        }
    }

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
