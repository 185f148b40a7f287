// SPDX-License-Identifier: MIT
// Library state, configuration, transport selection and the curl installer.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "resource_fixture.h"
#include "script_transport.h"
#include "tavi_internal.h"

namespace {

using tavi_test::ScriptTransport;

// Checks how host, transport, error text, content hash and thread count react when configuration
// calls succeed or are refused. The tests call the library's functions and then compare the
// getters with the fields of g_tavi, the state that all of them share. A scripted transport
// answers with queued bodies and counts requests, which shows whether a call reached a transport
// or was settled before it. Tests of the Config fixture start from a cleared transport, host,
// error and HTTP code and end with tavi_shutdown; what the fixture leaves alone, a test sets or
// restores itself.
constexpr const char* kRefusal =
    "io carries no fleet transport (need tarnix_http: use tavi_use_curl / tavi_use_fake, or an "
    "io built with tarnix_io_over_http)";

// Must stay the first test of this file: it reads the state as loaded, which
// holds when the binary runs whole and when ctest runs each test alone.
TEST(StateAtLoad, ReadBacksBeforeAnyCallAreZeroAndEmpty) {
    ASSERT_NE(tavi_last_error(), nullptr);
    EXPECT_STREQ(tavi_last_error(), "");
    EXPECT_EQ(tavi_last_http_code(), 0);
    EXPECT_EQ(tavi_last_content_hash(), 0);
    EXPECT_STREQ(g_tavi.host, "");
    EXPECT_EQ(g_tavi.have_http, 0);
    // A first configuration call moves the content hash from its load value 0 to -1, so the 0 read
    // above holds only while no such call has run.
    tavi_set_host("cat.example");
    EXPECT_EQ(tavi_last_content_hash(), -1);
}

TEST(State, VersionIsOneOneZero) { EXPECT_STREQ(tavi_version(), "1.1.0"); }

// Gives each test an empty script and an unconfigured library. SetUp does not touch
// last_content_hash or the thread count, so a test that depends on either has to set it.
class Config : public ::testing::Test {
  protected:
    void SetUp() override {
        ScriptTransport::get().reset();
        // The fields are written directly because tavi_set_io(nullptr) would also fill in the
        // default host and so hide the unconfigured state that some tests need.
        g_tavi.http = nullptr;
        g_tavi.have_http = 0;
        g_tavi.host[0] = '\0';
        g_tavi.err[0] = '\0';
        g_tavi.http_code = 0;
    }
    void TearDown() override { tavi_shutdown(); }
    static ScriptTransport& script() { return ScriptTransport::get(); }
};

TEST_F(Config, SetHostStoresTheUsableBaseUrl) {
    const std::string long_name(300, 'a');
    const std::string long_https = "https://" + long_name;
    struct Case {
        const char* name;
        // The two long cases point into long_name and long_https, so those strings are declared
        // before the table and must outlive it.
        const char* in;
        std::string stored;
    };
    const std::array<Case, 10> cases{{
        {"null", nullptr, TAVI_DEFAULT_HOST},
        {"empty", "", TAVI_DEFAULT_HOST},
        {"no scheme", "cat.example", "https://cat.example"},
        {"https kept", "https://cat.example/", "https://cat.example/"},
        {"http kept", "http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"upper-case scheme", "HTTPS://cat.example", "https://HTTPS://cat.example"},
        {"mixed-case http", "Http://cat.example", "https://Http://cat.example"},
        {"scheme cut short", "http:/cat", "https://http:/cat"},
        {"300 chars, no scheme", long_name.c_str(), ("https://" + long_name).substr(0, 255)},
        {"300 chars, https", long_https.c_str(), long_https.substr(0, 255)},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A host is already stored, so the null and empty cases prove that the default replaces it
        // rather than merely filling a gap.
        tavi_set_host("https://previous.example");
        tavi_set_err("kept");
        tavi_set_host(c.in);
        EXPECT_EQ(std::string(g_tavi.host), c.stored);
        EXPECT_LE(std::string(g_tavi.host).size(), 255u);
        EXPECT_STREQ(tavi_last_error(), "kept") << "tavi_set_host must not touch the error";
    }
}

TEST_F(Config, EveryConfigurationCallFillsTheDefaultHostAndResetsTheContentHash) {
    struct Case {
        const char* name;
        void (*call)();
    };
    const std::array<Case, 3> cases{{
        {"tavi_set_io(null)", [] { tavi_set_io(nullptr); }},
        {"tavi_set_io(io)", [] { tavi_set_io(ScriptTransport::get().io()); }},
        {"tavi_use_curl", [] { tavi_use_curl(); }},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fields are planted anew for each call: the empty host is what makes the default go
        // in, and 1234 cannot be mistaken for the reset value -1.
        g_tavi.host[0] = '\0';
        g_tavi.last_content_hash = 1234;
        c.call();
        EXPECT_STREQ(g_tavi.host, TAVI_DEFAULT_HOST);
        EXPECT_EQ(tavi_last_content_hash(), -1);
    }
}

TEST_F(Config, ConfiguredHostIsKeptByLaterConfigurationCalls) {
    tavi_set_host("cat.example");
    tavi_set_io(nullptr);
    tavi_use_curl();
    EXPECT_STREQ(g_tavi.host, "https://cat.example");
}

TEST_F(Config, NullIoUninstallsAndLeavesTheErrorAlone) {
    ASSERT_EQ(tavi_set_io(script().io()), 0);
    ASSERT_EQ(g_tavi.have_http, 1);
    tavi_set_err("kept");
    // Null is a request to uninstall, not a refusal, so the result is 0 and the earlier error text
    // stays.
    EXPECT_EQ(tavi_set_io(nullptr), 0);
    EXPECT_EQ(g_tavi.have_http, 0);
    EXPECT_EQ(g_tavi.http, nullptr);
    EXPECT_STREQ(tavi_last_error(), "kept");
    // With no transport the call fails before any request is made; the script's count of 0 below
    // confirms it.
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_NO_IO);
    EXPECT_STREQ(tavi_last_error(), tavi_test::kNoIoText);
    EXPECT_EQ(script().request_count(), 0u);
}

TEST_F(Config, IoWithoutTransportIsRefusedAndTheInstalledOneStillServes) {
    ASSERT_EQ(tavi_set_io(script().io()), 0);
    // Each context has a single defect: this one holds a usable transport under a wrong tag, the
    // next a right tag with a null transport. Either check missing from tavi_set_io would
    // therefore show up by itself.
    tarnix_io_http_ctx wrong_magic{0x1234u, sizeof(tarnix_io_http_ctx), script().http(), nullptr};
    tarnix_io_http_ctx no_http{TARNIX_IO_HTTP_MAGIC, sizeof(tarnix_io_http_ctx), nullptr, nullptr};
    struct Case {
        const char* name;
        void* ctx;
    };
    const std::array<Case, 3> cases{{
        {"null context", nullptr},
        {"wrong tag", &wrong_magic},
        {"no transport in context", &no_http},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarnix_io io{c.ctx, nullptr, nullptr, nullptr};
        tavi_set_err("earlier");
        EXPECT_EQ(tavi_set_io(&io), 1);
        EXPECT_STREQ(tavi_last_error(), kRefusal);
        EXPECT_EQ(g_tavi.http, script().http());
        EXPECT_EQ(g_tavi.have_http, 1);
    }
    // Comparing pointers is not enough, so a real call goes through the transport installed before
    // the three refusals.
    script().push_body(200, "[]");
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    EXPECT_EQ(script().request_count(), 1u);
}

TEST_F(Config, RefusedIoWithNothingInstalledLeavesNothingInstalled) {
    tarnix_io io{nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(tavi_set_io(&io), 1);
    EXPECT_EQ(g_tavi.have_http, 0);
    EXPECT_EQ(g_tavi.http, nullptr);
}

TEST_F(Config, SuccessfulInstallationClearsAnEarlierRefusal) {
    struct Case {
        const char* name;
        int (*install)();
        // A function rather than a stored pointer, so the expected transport is looked up after
        // the installation has run.
        const tarnix_http* (*expected)();
    };
    const std::array<Case, 2> cases{{
        {"tavi_set_io", [] { return tavi_set_io(ScriptTransport::get().io()); },
         [] { return ScriptTransport::get().http(); }},
        {"tavi_use_curl", [] { return tavi_use_curl(); }, [] { return tarnix_http_curl(); }},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused io leaves an error text behind; without it the later check for an empty
        // error would prove nothing.
        tarnix_io bad{nullptr, nullptr, nullptr, nullptr};
        ASSERT_EQ(tavi_set_io(&bad), 1);
        ASSERT_STRNE(tavi_last_error(), "");
        EXPECT_EQ(c.install(), 0);
        EXPECT_STREQ(tavi_last_error(), "");
        EXPECT_EQ(g_tavi.http, c.expected());
        EXPECT_EQ(g_tavi.have_http, 1);
    }
}

TEST_F(Config, UseCurlInstallsTheCurlTransport) {
    EXPECT_EQ(tavi_use_curl(), 0);
    EXPECT_STREQ(tavi_last_error(), "");
    EXPECT_NE(g_tavi.http, nullptr);
    EXPECT_EQ(g_tavi.http, tarnix_http_curl());
    EXPECT_EQ(g_tavi.have_http, 1);
}

// A request through curl to the default host could only fail, so a served
// call proves the held entry answered.
TEST_F(Config, InstallingATransportKeepsCachedEntries) {
    ASSERT_EQ(tavi_set_io(script().io()), 0);
    script().push_body(200, R"([{"Id":7,"Name":"Noir"}])");
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    ASSERT_EQ(tavi_use_curl(), 0);
    EXPECT_EQ(tavi_cache_entries(), 1);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    EXPECT_EQ(tavi_collection_id(0), 7);
    // The entry fetched with status 200 now answers without HTTP, so the code reads 0 and the
    // script still counts one request.
    EXPECT_EQ(tavi_last_http_code(), 0);
    EXPECT_EQ(script().request_count(), 1u);
}

TEST_F(Config, ThreadsAcceptOneOrTwoAndSurviveShutdown) {
    EXPECT_EQ(tavi_threads(), 1) << "the default keeps every call on the caller's thread";
    // 0 and 3 lie just outside the accepted range of 1 to 2; -1 and 64 lie further out.
    for (int bad : {0, -1, 3, 64}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(tavi_set_threads(bad), TAVI_ERR_INVALID_ARG);
        EXPECT_NE(std::string(tavi_last_error()).find("threads"), std::string::npos);
        EXPECT_EQ(tavi_threads(), 1) << "a refused value changes nothing";
    }
    EXPECT_EQ(tavi_set_threads(2), TAVI_OK);
    EXPECT_STREQ(tavi_last_error(), "");
    tavi_shutdown();
    EXPECT_EQ(tavi_threads(), 2);
    // Put back to 1 because neither SetUp nor tavi_shutdown resets the count, and a later test in
    // the same process would inherit 2.
    EXPECT_EQ(tavi_set_threads(1), TAVI_OK);
    EXPECT_EQ(tavi_threads(), 1);
}

TEST_F(Config, ErrorTextIsCutAt255Bytes) {
    const std::string longer(400, 'x');
    // The first argument is a format, so the text itself goes in through "%s". Of the 400 bytes
    // the first 255 remain.
    tavi_set_err("%s", longer.c_str());
    EXPECT_EQ(std::string(tavi_last_error()), longer.substr(0, 255));
    tavi_set_err("%s", "");
    EXPECT_STREQ(tavi_last_error(), "");
}

TEST(Strings, StrndupCopiesBytesAndHandlesNull) {
    // The length decides, not the terminator: all 5 bytes are copied across the embedded NUL, and
    // a sixth byte ends the string.
    char* a = tavi_strndup("ab\0cd", 5);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::string(a, 5), std::string("ab\0cd", 5));
    EXPECT_EQ(a[5], '\0');
    free(a);
    // Null with length 0 yields an allocated empty string that the caller must free, while null
    // with length 3 yields null.
    char* empty = tavi_strndup(nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    free(empty);
    EXPECT_EQ(tavi_strndup(nullptr, 3), nullptr);
    EXPECT_EQ(tavi_strdup(nullptr), nullptr);
    char* d = tavi_strdup("host");
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d, "host");
    free(d);
}

}  // namespace
