// SPDX-License-Identifier: MIT
// tavi_cancel racing fetches: a thread cancels at random moments while the
// client fetches over loopback through tavi_use_curl_with, and a signal
// handler does the same. Built again under ThreadSanitizer (tests/tsan),
// where any race on the flag or the state a cancelled fetch touches fails.
// Every fetch ends either as a success or as the cancel, never otherwise.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "loopback_servers.h"
#include "tavi.h"
#include "test_files.h"

#ifndef TAVI_CORPUS_SOURCE
#define TAVI_CORPUS_SOURCE TAVI_SOURCE_DIR "/corpus"
#endif

namespace {

void on_signal(int) { tavi_cancel(); }

TEST(CancelRace, FetchesEndAsSuccessOrCancelWhateverTheMoment) {
    const std::string body = tavi_test::slurp(TAVI_CORPUS_SOURCE "/collections.en-US.json");
    ASSERT_FALSE(body.empty());
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    tavi_test::RawServer server;
    // Half of the answer, a pause, the rest: cancels land in every phase.
    ASSERT_TRUE(server.start(
        {{"/api/AAA/GetCollectionPopular",
          {{tavi_test::raw_send(head + body.substr(0, body.size() / 2)), tavi_test::raw_sleep(0.01),
            tavi_test::raw_send(body.substr(body.size() / 2))}}}},
        false, 120, 100000));
    tavi_shutdown();
    tavi_set_host(server.url("").c_str());
    tavi_curl_options o{};
    o.struct_size = sizeof o;
    o.timeout_cap_ms = 20000;
    ASSERT_EQ(tavi_use_curl_with(&o), 0);

    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    const pthread_t fetcher = pthread_self();
    std::atomic<bool> done{false};
    std::thread canceller([&] {
        std::mt19937 rng(7);
        int n = 0;
        while (!done.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30000));
            if (++n % 3 == 0)
                pthread_kill(fetcher, SIGUSR1);
            else
                tavi_cancel();
        }
    });
    int ok = 0, cancelled = 0;
    for (int i = 0; i < 60; ++i) {
        tavi_cache_clear();
        const int rc = tavi_get_collections("en-US");
        if (rc == TAVI_OK) {
            ++ok;
            EXPECT_GT(tavi_collection_count(), 0);
        } else {
            ++cancelled;
            EXPECT_EQ(rc, TAVI_ERR_TRANSPORT);
            EXPECT_STREQ(tavi_last_error(), "transport: transport: cancelled");
        }
    }
    done = true;
    canceller.join();
    sigaction(SIGUSR1, &old, nullptr);
    tavi_shutdown();
    std::printf("%d fetches succeeded, %d were cancelled\n", ok, cancelled);
    EXPECT_GT(cancelled, 0);
}

}  // namespace
