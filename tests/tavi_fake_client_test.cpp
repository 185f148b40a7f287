// SPDX-License-Identifier: MIT
// The client on top of the offline backend, and the backend's exported
// controls.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fake_fixture.h"
#include "script_transport.h"
#include "tavi_internal.h"

namespace {

using namespace tavi_test;
// The fixture's host under a local name. The re-executed child below has to set it by hand, and
// the reinstall test looks for it in the last URL.
constexpr const char* kHost = kFakeHost;

// ---- The client on top of the backend ----------------------------------

TEST_F(OfflineBackend, ClientReadsSignedInAndAnonymousHomepages) {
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

TEST_F(OfflineBackend, ClientAnnouncingItsHashGetsUnchanged) {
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

TEST_F(OfflineBackend, ClientFetchesPeopleByIdAndReportsUnknownOnes) {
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

TEST_F(OfflineBackend, ClientPopularPagesByIndexAndNumbers) {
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

TEST_F(OfflineBackend, EveryFaultModeAgainstEveryResource) {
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
        {TAVI_FAULT_TRANSPORT,
         {{{TAVI_ERR_TRANSPORT, 0, kTransport},
           {TAVI_ERR_TRANSPORT, 0, kTransport},
           {TAVI_ERR_TRANSPORT, 0, kTransport},
           {TAVI_ERR_TRANSPORT, 0, kTransport}}}},
        {TAVI_FAULT_HTTP_500,
         {{{TAVI_ERR_HTTP, 500, "HTTP 500"},
           {TAVI_ERR_HTTP, 500, "HTTP 500"},
           {TAVI_ERR_HTTP, 500, "HTTP 500"},
           {TAVI_ERR_HTTP, 500, "HTTP 500"}}}},
        {TAVI_FAULT_HTTP_404,
         {{{TAVI_ERR_NOT_FOUND, 404, "HTTP 404"},
           {TAVI_ERR_NOT_FOUND, 404, "HTTP 404"},
           {TAVI_ERR_NOT_FOUND, 404, "no such person (HTTP 404)"},
           {TAVI_ERR_NOT_FOUND, 404, "people popular: HTTP 404 (dead page)"}}}},
        {TAVI_FAULT_BAD_JSON,
         {{{TAVI_ERR_PARSE, 200, "zlib: corrupt stream (-3)"},
           {TAVI_ERR_PARSE, 200, "collections: invalid JSON"},
           {TAVI_ERR_PARSE, 200, "people detail: invalid JSON"},
           {TAVI_ERR_PARSE, 200, "people popular: invalid JSON"}}}},
        {TAVI_FAULT_EMPTY,
         {{{TAVI_ERR_PARSE, 200, "zlib: empty input"},
           {TAVI_ERR_EMPTY, 200, "empty body"},
           {TAVI_ERR_EMPTY, 200, "empty body"},
           {TAVI_ERR_EMPTY, 200, "empty body"}}}},
        {TAVI_FAULT_NULL,
         {{{TAVI_ERR_PARSE, 200, "zlib: corrupt stream (-3)"},
           {TAVI_ERR_PARSE, 200, "collections: root is not an array"},
           {TAVI_ERR_PARSE, 200, "people detail: root is not an object"},
           {TAVI_ERR_PARSE, 200, "people popular: root is not an array"}}}},
        {TAVI_FAULT_ONE_BYTE,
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
    ASSERT_EQ(tavi_fake_mode(TAVI_FAULT_NONE), 0);
    for (int what = HOME; what <= POP; ++what) {
        SCOPED_TRACE(names[what]);
        EXPECT_EQ(fetch(what), TAVI_OK) << tavi_last_error();
    }
}

TEST_F(OfflineBackend, ControlsRefuseBadArgumentsAndKeepTheirSettings) {
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    ASSERT_EQ(tavi_fake_mode(TAVI_FAULT_HTTP_404), 0);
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
    EXPECT_EQ(tavi_fake_mode(TAVI_FAULT_HTTP_404), 0);
    EXPECT_EQ(tavi_fake_corpus(TAVI_CORPUS_DIR), 0);
    EXPECT_STREQ(tavi_last_error(), "fake mode 0..7");
    // Mode 3 is still in force, the corpus is still the bundled one.
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_NOT_FOUND);
    ASSERT_EQ(tavi_fake_mode(TAVI_FAULT_NONE), 0);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
}

TEST_F(OfflineBackend, CorpusChangeAppliesAtOnceWhileInstalled) {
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

TEST_F(OfflineBackend, UseFakeClearsAnEarlierRefusal) {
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
    // With an empty corpus the fixture path becomes this one in the root directory. If such a file
    // existed, the fetch expected to fail in the child would succeed.
    ASSERT_FALSE(fsys::exists("/collections.en-US.json"));
    // The fast style would merely fork, and the child would inherit the corpus set by earlier
    // tests in the same process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int bad = 0;
            auto check = [&](bool ok, const char* what) {
                // The child reports to its parent through the exit status, so failed checks are
                // printed and counted here instead of using gtest assertions. Seven checks keep
                // the count well below 256, where a POSIX exit status would wrap to 0.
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

TEST_F(OfflineBackend, ShutdownLeavesBackendStateAndReinstallWorks) {
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    ASSERT_EQ(tavi_fake_mode(TAVI_FAULT_HTTP_404), 0);
    tavi_shutdown();
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_NO_IO);
    EXPECT_EQ(tavi_fake_calls(), 1);

    ASSERT_EQ(tavi_use_fake(), 0);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_NOT_FOUND);
    ASSERT_EQ(tavi_fake_mode(TAVI_FAULT_NONE), 0);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    EXPECT_EQ(tavi_fake_calls(), 3);
    EXPECT_NE(std::string(tavi_fake_last_url()).find(kHost), std::string::npos);
}

TEST_F(OfflineBackend, InstallingKeepsWhatAnotherTransportFetched) {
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

}  // namespace
