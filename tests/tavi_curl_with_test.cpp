// SPDX-License-Identifier: MIT
// tavi_use_curl_with: its input rules and messages, the transport the
// library owns (released by every installation and by shutdown), and the
// options at work over real HTTP(S) on 127.0.0.1: a private CA, a proxy,
// a time cap.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_fixture.h"
#include "live_bytes.h"
#include "loopback_servers.h"
#include "tarnix-http-exports.h"
#include "tavi.h"
#include "tavi_common.h"
#include "test_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using tavi_test::live_bytes;

tavi_curl_options options() {
    tavi_curl_options o{};
    o.struct_size = sizeof o;
    return o;
}

// The held collections, as a sign of which transport answered.
std::string held() { return std::to_string(tavi_collection_count()) + "|" + tavi_last_error(); }

class CurlWith : public ::testing::Test {
  protected:
    void SetUp() override {
        tavi_shutdown();
        tavi_set_host("http://cat.test");
        ASSERT_EQ(tavi_fake_corpus(TAVI_CORPUS_DIR), 0);
    }
    void TearDown() override {
        tavi_shutdown();
        tavi_set_host(nullptr);
    }
};

TEST_F(CurlWith, RecordIsLaidOutAsAHostWritesIt) {
    static_assert(sizeof(tavi_curl_options) == 72);
    EXPECT_EQ(offsetof(tavi_curl_options, struct_size), 0u);
    EXPECT_EQ(offsetof(tavi_curl_options, flags), 4u);
    EXPECT_EQ(offsetof(tavi_curl_options, ca_file), 8u);
    EXPECT_EQ(offsetof(tavi_curl_options, ca_dir), 16u);
    EXPECT_EQ(offsetof(tavi_curl_options, proxy), 24u);
    EXPECT_EQ(offsetof(tavi_curl_options, no_proxy), 32u);
    EXPECT_EQ(offsetof(tavi_curl_options, timeout_cap_ms), 40u);
    EXPECT_EQ(offsetof(tavi_curl_options, connect_timeout_cap_ms), 48u);
    EXPECT_EQ(offsetof(tavi_curl_options, low_speed_limit), 56u);
    EXPECT_EQ(offsetof(tavi_curl_options, low_speed_time_ms), 64u);
    EXPECT_EQ(TAVI_CURL_PROXY_FROM_ENV, 1);
}

TEST_F(CurlWith, RefusesBadOptionsWithTheirMessageAndChangesNothing) {
    tavi_test::TempDir tmp;
    const std::string file = (tmp.path / "ca.pem").string();
    tavi_test::spill(file, "not checked for content\n");
    const std::string dir = tmp.path.string();
    const std::string missing = dir + "/missing.pem";
    const std::string missing_dir = dir + "/missing";
    struct Case {
        const char* name;
        std::function<void(tavi_curl_options&)> set;
        std::string err;
        bool null = false;
    };
    const std::vector<Case> cases = {
        {"null", {}, "curl options required", true},
        {"size 0", [](auto& o) { o.struct_size = 0; }, "curl options: struct_size 0 below 72"},
        {"size 71", [](auto& o) { o.struct_size = 71; }, "curl options: struct_size 71 below 72"},
        {"unknown flag", [](auto& o) { o.flags = 2; }, "curl options: unknown flags 0x2"},
        {"unknown flags beside a known one", [](auto& o) { o.flags = 0x80000005u; },
         "curl options: unknown flags 0x80000004"},
        {"ca_file missing", [&](auto& o) { o.ca_file = missing.c_str(); },
         "ca_file: cannot read '" + missing + "'"},
        {"ca_file a directory", [&](auto& o) { o.ca_file = dir.c_str(); },
         "ca_file: cannot read '" + dir + "'"},
        {"ca_dir missing", [&](auto& o) { o.ca_dir = missing_dir.c_str(); },
         "ca_dir: cannot read '" + missing_dir + "'"},
        {"ca_dir a file", [&](auto& o) { o.ca_dir = file.c_str(); },
         "ca_dir: cannot read '" + file + "'"},
        {"ca_file checked before ca_dir",
         [&](auto& o) {
             o.ca_file = missing.c_str();
             o.ca_dir = missing_dir.c_str();
         },
         "ca_file: cannot read '" + missing + "'"},
    };
    // Over the offline backend, with collections held: a refusal leaves the
    // backend installed and the held entry as it was.
    ASSERT_EQ(tavi_use_fake(), 0);
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    const std::string before = held();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tavi_curl_options o = options();
        if (c.set) c.set(o);
        EXPECT_EQ(tavi_use_curl_with(c.null ? nullptr : &o), TAVI_ERR_INVALID_ARG);
        EXPECT_EQ(tavi_last_error(), c.err);
        EXPECT_EQ(tavi_cache_entries(), 1);
        tavi_cache_invalidate("*", nullptr);
        ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK) << "backend gone: " << tavi_last_error();
        EXPECT_EQ(held(), before);
    }
}

TEST_F(CurlWith, AcceptsWhatItMayIgnoreAndClearsTheError) {
    tavi_test::TempDir tmp;
    const std::string file = (tmp.path / "ca.pem").string();
    tavi_test::spill(file, "x\n");
    // A newer host's larger record: what follows the 72 bytes is not read.
    struct Newer {
        tavi_curl_options o;
        char later[56];
    } newer{};
    std::memset(newer.later, 0xEE, sizeof newer.later);
    newer.o.struct_size = sizeof newer;
    newer.o.ca_file = "";  // reads as null
    newer.o.ca_dir = "";
    newer.o.proxy = "";
    newer.o.no_proxy = "";
    newer.o.timeout_cap_ms = -1;  // reads as 0
    newer.o.connect_timeout_cap_ms = INT64_MIN;
    newer.o.low_speed_limit = -5;
    newer.o.low_speed_time_ms = -5;
    tavi_curl_options readable = options();
    readable.ca_file = file.c_str();
    readable.ca_dir = tmp.path.c_str();
    readable.flags = TAVI_CURL_PROXY_FROM_ENV;
    for (const tavi_curl_options* o : {&newer.o, &readable}) {
        tavi_set_err("earlier");
        EXPECT_EQ(tavi_use_curl_with(o), TAVI_OK);
        EXPECT_STREQ(tavi_last_error(), "");
    }
    // Installed: a fetch goes to the network (nothing answers on cat.test).
    tavi_set_host("http://127.0.0.1:9");
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_TRANSPORT);
    EXPECT_EQ(std::string(tavi_last_error()).rfind("transport: transport: ", 0), 0u)
        << tavi_last_error();
}

TEST_F(CurlWith, OwnedTransportIsReleasedByEveryInstallationAndByShutdown) {
#ifndef TAVI_LIVE_BYTES
    GTEST_SKIP() << "needs AddressSanitizer's count of live bytes";
#endif
    // A proxy text large enough that its copy cannot hide in the noise.
    const std::string big(100000, 'p');
    tavi_curl_options o = options();
    o.proxy = big.c_str();
    // Warm up whatever is set up once (the fake backend, the io adapter).
    ASSERT_EQ(tavi_use_fake(), 0);
    ASSERT_EQ(tavi_set_io(tarnix_io_over_http(tarnix_http_fake(), nullptr)), 0);
    ASSERT_EQ(tavi_use_curl(), 0);
    struct Case {
        const char* name;
        std::function<void()> replace;
    };
    const std::vector<Case> cases = {
        {"tavi_use_curl", [] { ASSERT_EQ(tavi_use_curl(), 0); }},
        {"tavi_use_fake", [] { ASSERT_EQ(tavi_use_fake(), 0); }},
        {"tavi_set_io",
         [] { ASSERT_EQ(tavi_set_io(tarnix_io_over_http(tarnix_http_fake(), nullptr)), 0); }},
        {"tavi_set_io(NULL)", [] { ASSERT_EQ(tavi_set_io(nullptr), 0); }},
        {"tavi_shutdown", [] { tavi_shutdown(); }},
        {"tavi_use_curl_with", [&] {
             tavi_curl_options small = options();
             ASSERT_EQ(tavi_use_curl_with(&small), 0);
         }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tavi_shutdown();
        tavi_curl_options small = options();
        ASSERT_EQ(tavi_use_curl_with(&small), 0);
        c.replace();
        const size_t base = live_bytes();
        ASSERT_EQ(tavi_use_curl_with(&o), 0);
        EXPECT_GE(live_bytes(), base + big.size() / 2);
        c.replace();
        EXPECT_LT(live_bytes(), base + 1000) << "the replaced transport was kept";
        // A refused installation releases nothing either.
        ASSERT_EQ(tavi_use_curl_with(&o), 0);
        const size_t held_bytes = live_bytes();
        EXPECT_EQ(tavi_use_curl_with(nullptr), TAVI_ERR_INVALID_ARG);
        EXPECT_EQ(live_bytes(), held_bytes);
        c.replace();
    }
}

// The client over tavi_use_curl_with against the raw server on loopback.
class CurlWithLoopback : public CurlWith {
  protected:
    void TearDown() override {
        CurlWith::TearDown();
        server_.stop();
        proxy_.stop();
        unsetenv("http_proxy");
    }
    static std::string collections_answer() {
        const std::string body =
            tavi_test::slurp(std::string(TAVI_CORPUS_DIR) + "/collections.en-US.json");
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
               body;
    }
    bool start(bool tls = false) {
        if (tls && !tavi_test::make_test_ca(server_.dir().string())) return false;
        if (!server_.start(
                {{"/api/AAA/GetCollectionPopular", {{tavi_test::raw_send(collections_answer())}}},
                 {"/silent/api/AAA/GetCollectionPopular", {{tavi_test::raw_sleep(30)}}}},
                tls, 60, 200))
            return false;
        tavi_set_host(server_.url("", tls ? "https" : "http").c_str());
        return true;
    }
    // One uncached collections fetch through the installed transport.
    static int fetch() {
        tavi_cache_clear();
        return tavi_get_collections("en-US");
    }
    std::string path(const char* name) const { return (server_.dir() / name).string(); }
    std::string proxy_log() const { return tavi_test::slurp(path("proxy.log")); }

    tavi_test::RawServer server_;
    tavi_test::HelperProcess proxy_;
};

TEST_F(CurlWithLoopback, TrustsAPrivateCaByFileOrDirectoryOnly) {
    if (!start(true)) GTEST_SKIP() << "openssl or the TLS server is not available";
    tavi_curl_options o = options();
    ASSERT_EQ(tavi_use_curl_with(&o), 0);
    EXPECT_EQ(fetch(), TAVI_ERR_TRANSPORT);
    EXPECT_NE(std::string(tavi_last_error()).find("certificate"), std::string::npos)
        << tavi_last_error();
    EXPECT_EQ(tavi_use_curl(), 0);
    EXPECT_EQ(fetch(), TAVI_ERR_TRANSPORT);

    const std::string file = path("ca.pem"), dir = path("capath");
    tavi_curl_options by_file = options(), by_dir = options();
    by_file.ca_file = file.c_str();
    by_dir.ca_dir = dir.c_str();
    for (const tavi_curl_options* t : {&by_file, &by_dir}) {
        SCOPED_TRACE(t == &by_file ? "ca_file" : "ca_dir");
        ASSERT_EQ(tavi_use_curl_with(t), 0);
        EXPECT_EQ(fetch(), TAVI_OK) << tavi_last_error();
        EXPECT_GT(tavi_collection_count(), 0);
    }
}

TEST_F(CurlWithLoopback, UsesItsProxyUnlessExemptAndTheEnvironmentOnlyWhenAsked) {
    ASSERT_TRUE(start());
    ASSERT_TRUE(tavi_test::start_forward_proxy(proxy_, path("proxy.log")));
    const std::string proxy = proxy_.url("");
    const std::string line =
        "GET " + server_.url("/api/AAA/GetCollectionPopular?language=en-US") + " HTTP/1.1\n";

    tavi_curl_options via = options();
    via.proxy = proxy.c_str();
    ASSERT_EQ(tavi_use_curl_with(&via), 0);
    ASSERT_EQ(fetch(), TAVI_OK) << tavi_last_error();
    EXPECT_EQ(proxy_log(), line);

    via.no_proxy = "127.0.0.1";
    ASSERT_EQ(tavi_use_curl_with(&via), 0);
    ASSERT_EQ(fetch(), TAVI_OK) << tavi_last_error();
    EXPECT_EQ(proxy_log(), line);

    ASSERT_EQ(setenv("http_proxy", proxy.c_str(), 1), 0);
    tavi_curl_options plain = options();
    ASSERT_EQ(tavi_use_curl_with(&plain), 0);
    ASSERT_EQ(fetch(), TAVI_OK) << tavi_last_error();
    EXPECT_EQ(proxy_log(), line) << "the environment reached a transport that did not ask";
    tavi_curl_options from_env = options();
    from_env.flags = TAVI_CURL_PROXY_FROM_ENV;
    ASSERT_EQ(tavi_use_curl_with(&from_env), 0);
    ASSERT_EQ(fetch(), TAVI_OK) << tavi_last_error();
    EXPECT_EQ(proxy_log(), line + line);
    EXPECT_EQ(server_.requests().size(), 4u);
}

TEST_F(CurlWithLoopback, TimeCapEndsASilentServerAndKeepsTheHeldEntry) {
    ASSERT_TRUE(start());
    tavi_curl_options o = options();
    o.timeout_cap_ms = 1000;
    ASSERT_EQ(tavi_use_curl_with(&o), 0);
    ASSERT_EQ(fetch(), TAVI_OK) << tavi_last_error();
    const int held_count = tavi_collection_count();
    const std::string held_name = tavi_collection_name(0);

    tavi_set_host(server_.url("/silent").c_str());
    tavi_cache_invalidate("collections", "nothing-held-under-this");
    const auto t0 = Clock::now();
    // A new language, so the held entry does not answer.
    EXPECT_EQ(tavi_get_collections("de-DE"), TAVI_ERR_TRANSPORT);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_NE(std::string(tavi_last_error()).find("imed out"), std::string::npos)
        << tavi_last_error();
    // The GET asks for 120 s; the cap wins.
    EXPECT_GE(s, 0.9);
    EXPECT_LT(s, 10.0);
    EXPECT_EQ(tavi_collection_count(), held_count);
    EXPECT_EQ(tavi_collection_name(0), held_name);
}

}  // namespace
