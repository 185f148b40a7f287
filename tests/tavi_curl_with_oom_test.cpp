// SPDX-License-Identifier: MIT
// Every allocation of tavi_use_curl_with, and of a fetch through the
// transport it installs, failed in turn. The configurable transport keeps
// its options in C++ objects, so this binary sends operator new through the
// test allocator too; libcurl's allocations reach it in sanitizer builds.
// A failed installation leaves the installed transport in place; a failed
// fetch leaves the held entry as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "alloc_sweep.h"
#include "loopback_servers.h"
#include "replaced_new_family.h"
#include "tarnix_alloc.h"
#include "tavi.h"
#include "tavi_internal.h"
#include "test_files.h"

void* operator new(std::size_t n) {
    if (void* p = tarnix_malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return tarnix_malloc(n ? n : 1);
}

namespace {

std::string held() {
    long long age = -1;
    tavi_cache_age("collections", &age);
    return std::string(g_tavi.coll_lang) + "|" +
           std::to_string(reinterpret_cast<uintptr_t>(g_tavi.coll_doc)) + "|" +
           std::to_string(tavi_collection_count()) + "|" + std::to_string(age >= 0) + "|" +
           (tavi_collection_name(0) ? tavi_collection_name(0) : "(null)");
}

class CurlWithOom : public ::testing::Test {
  protected:
    void SetUp() override {
        tavi_shutdown();
        const std::string body =
            tavi_test::slurp(std::string(TAVI_CORPUS_DIR) + "/collections.en-US.json");
        ASSERT_TRUE(server_.start(
            {{"/api/AAA/GetCollectionPopular",
              {{tavi_test::raw_send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body)}}}},
            false, 300, 100000));
        tavi_set_host(server_.url("").c_str());
        ASSERT_EQ(tavi_fake_corpus(TAVI_CORPUS_DIR), 0);
    }
    void TearDown() override {
        tavi_shutdown();
        tavi_set_host(nullptr);
    }
    static tavi_curl_options options() {
        tavi_curl_options o{};
        o.struct_size = sizeof o;
        o.proxy = "http://127.0.0.1:9";
        o.no_proxy = "127.0.0.1";
        o.timeout_cap_ms = 10000;
        return o;
    }
    tavi_test::RawServer server_;
};

TEST_F(CurlWithOom, FailedInstallationKeepsTheInstalledTransport) {
    tavi_test::AllocInjectionOff off;
    const tavi_curl_options o = options();
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky" : "single");
        const auto r = tavi_test::alloc_sweep(
            [] {
                tavi_shutdown();
                tavi_use_fake();
            },
            [&] { return tavi_use_curl_with(&o); },
            [](long, int rc) {
                if (rc == TAVI_OK) return;
                EXPECT_EQ(rc, TAVI_ERR_OOM);
                EXPECT_STREQ(tavi_last_error(), "oom: curl transport");
                // Still the offline backend: its corpus answers.
                tavi_set_host("http://cat.test");
                EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
            },
            TAVI_OK, 10000, sticky);
        std::printf("installation: %ld allocations\n", r.allocations);
        EXPECT_GT(r.allocations, 0);
        EXPECT_GT(r.failed_runs, 0);
        tavi_set_host(server_.url("").c_str());
    }
}

TEST_F(CurlWithOom, FailedFetchThroughItKeepsTheHeldEntry) {
#ifndef TARNIX_CURL_TEST_HOOKS
    GTEST_SKIP() << "libcurl's allocations reach the test allocator in sanitizer builds only";
#else
    tavi_test::AllocInjectionOff off;
    const tavi_curl_options o = options();
    ASSERT_EQ(tavi_use_curl_with(&o), TAVI_OK);
    std::string before;
    long successes = 0;
    const auto r = tavi_test::alloc_sweep(
        [&] {
            // Hold en-US (again, after a run that succeeded and holds de-DE).
            if (std::string(g_tavi.coll_lang) != "en-US" || !g_tavi.coll_valid) {
                tavi_cache_clear();
                ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
            }
            before = held();
        },
        [] { return tavi_get_collections("de-DE"); },
        [&](long, int rc) {
            if (rc == TAVI_OK) {
                ++successes;
                EXPECT_EQ(std::string(g_tavi.coll_lang), "de-DE");
                return;
            }
            EXPECT_TRUE(rc == TAVI_ERR_TRANSPORT || rc == TAVI_ERR_OOM) << rc;
            EXPECT_EQ(held(), before);
        },
        TAVI_OK, 100000, false);
    std::printf("fetch: %ld allocations, %ld failed runs, %ld of them successes\n", r.allocations,
                r.failed_runs, successes);
    EXPECT_GT(r.allocations, 0);
    EXPECT_GT(r.failed_runs, 0);
    // Afterwards the transport still works.
    EXPECT_EQ(tavi_get_collections("fr-FR"), TAVI_OK) << tavi_last_error();
#endif
}

}  // namespace
