// SPDX-License-Identifier: MIT
// tavi_cancel against the transport of tavi_use_curl_with over loopback:
// from another thread and from a signal handler, during a silent answer, a
// dripping body and a name lookup that never answers. The running fetch ends
// within 50 ms with the cancel message, and the held entry stays as it was.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_servers.h"
#include "tavi.h"
#include "test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCancelled = "transport: transport: cancelled";
constexpr int kRounds = 5;
// The bound is the behaviour (50 ms); the median of a few rounds keeps one
// scheduling hiccup of a loaded machine from failing it, the worst case has
// room for a sanitised build.
constexpr double kBoundMs = 50;
constexpr double kWorstMs = 500;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// What a held collections entry reads as.
std::string held() {
    long long age = -1;
    const int rc = tavi_cache_age("collections", &age);
    return std::to_string(rc) + "|" + std::to_string(tavi_collection_count()) + "|" +
           (tavi_collection_name(0) ? tavi_collection_name(0) : "(null)");
}

// Runs fetch while `cancel` fires after 300 ms (given the fetching thread);
// the time from the cancel to the fetch's return, or -1 when it returned
// before the cancel.
double cancelled_fetch(const std::function<int()>& fetch,
                       const std::function<void(pthread_t)>& cancel, int* rc) {
    std::atomic<int64_t> at_ns{0};
    const pthread_t self = pthread_self();
    std::thread watchdog([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        at_ns = Clock::now().time_since_epoch().count();
        cancel(self);
    });
    *rc = fetch();
    const int64_t end_ns = Clock::now().time_since_epoch().count();
    watchdog.join();
    return at_ns && end_ns >= at_ns ? (end_ns - at_ns) / 1e6 : -1;
}

void on_signal(int) { tavi_cancel(); }

class Cancel : public ::testing::Test {
  protected:
    void SetUp() override {
        tavi_shutdown();
        const std::string body =
            tavi_test::slurp(std::string(TAVI_CORPUS_DIR) + "/collections.en-US.json");
        tavi_test::RawResponse drip = {tavi_test::raw_send(
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n[")};
        for (int i = 0; i < 100; ++i) {
            drip.push_back(tavi_test::raw_sleep(0.1));
            drip.push_back(tavi_test::raw_send(" "));
        }
        ASSERT_TRUE(server_.start(
            {{"/api/AAA/GetCollectionPopular",
              {{tavi_test::raw_send("HTTP/1.1 200 OK\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body)}}},
             {"/silent/api/AAA/GetCollectionPopular", {{tavi_test::raw_sleep(30)}}},
             {"/drip/api/AAA/GetCollectionPopular", {drip}}},
            false, 120, 1000));
        tavi_curl_options o{};
        o.struct_size = sizeof o;
        o.timeout_cap_ms = 20000;  // a cancel that is missed fails, not hangs
        ASSERT_EQ(tavi_use_curl_with(&o), 0);
        host("");
        ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    }
    void TearDown() override {
        tavi_shutdown();
        tavi_set_host(nullptr);
        server_.stop();
    }
    void host(const char* prefix) { tavi_set_host(server_.url(prefix).c_str()); }

    // kRounds cancelled fetches of another language under each prefix;
    // each must end with the cancel message and leave the entry held.
    void expect_cancels(const std::function<void(pthread_t)>& cancel) {
        const std::string before = held();
        for (const char* prefix : {"/silent", "/drip"}) {
            SCOPED_TRACE(prefix);
            host(prefix);
            std::vector<double> lat;
            for (int i = 0; i < kRounds; ++i) {
                int rc = -1;
                const double ms =
                    cancelled_fetch([] { return tavi_get_collections("de-DE"); }, cancel, &rc);
                EXPECT_EQ(rc, TAVI_ERR_TRANSPORT);
                EXPECT_STREQ(tavi_last_error(), kCancelled);
                EXPECT_EQ(tavi_last_http_code(), 0);
                EXPECT_EQ(held(), before);
                ASSERT_GE(ms, 0) << "the fetch ended before the cancel";
                lat.push_back(ms);
            }
            const double worst = *std::max_element(lat.begin(), lat.end());
            std::printf("cancel latency %s: median %.1f ms, worst %.1f ms\n", prefix, median(lat),
                        worst);
            EXPECT_LT(median(lat), kBoundMs);
            EXPECT_LT(worst, kWorstMs);
        }
        // The next fetch starts uncancelled.
        host("");
        tavi_cache_clear();
        EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    }

    tavi_test::RawServer server_;
};

TEST_F(Cancel, AnotherThreadEndsTheFetchInProgress) {
    expect_cancels([](pthread_t) { tavi_cancel(); });
}

TEST_F(Cancel, ASignalHandlerEndsTheFetchInProgress) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    // Delivered to the fetching thread itself, as a Ctrl-C usually is.
    expect_cancels([](pthread_t t) { pthread_kill(t, SIGUSR1); });
    sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(Cancel, ACancelWithNoCallRunningIsForgotten) {
    tavi_cancel();
    tavi_cancel();
    tavi_cache_clear();
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    // Also after a call that never reached the transport.
    tavi_cancel();
    EXPECT_EQ(tavi_get_people_detail("", nullptr), TAVI_ERR_INVALID_ARG);
    tavi_cache_clear();
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
}

// ---- A name lookup that never answers. The test runs itself again in
// private mount and network namespaces where /etc/resolv.conf names
// 127.0.0.1, on whose port 53 a socket takes the queries and never answers.

constexpr const char* kChildEnv = "TAVI_CANCEL_LOOKUP_CHILD";

bool loopback_up() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return false;
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    bool ok = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return ok;
}

int silent_dns() {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    return s;
}

TEST(CancelLookup, EndsALookupThatNeverAnswers) {
    if (!getenv(kChildEnv)) {
        tavi_test::TempDir tmp;
        const std::string conf = (tmp.path / "resolv.conf").string();
        tavi_test::spill(conf, "nameserver 127.0.0.1\noptions timeout:3 attempts:1\n");
        const char* unshare = getuid() == 0 ? "-mn" : "-rmn";
        if (tavi_test::run_quiet({"unshare", unshare, "true"}) != 0)
            GTEST_SKIP() << "unshare " << unshare << " is not permitted here";
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        setenv(kChildEnv, "1", 1);
        const std::string script = "mount --bind '" + conf + "' /etc/resolv.conf && exec '" + self +
                                   "' --gtest_filter=CancelLookup.*";
        const int status =
            std::system(("unshare " + std::string(unshare) + " sh -c \"" + script + "\"").c_str());
        unsetenv(kChildEnv);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the run in the namespaces failed (output above)";
        return;
    }
    ASSERT_TRUE(loopback_up());
    const int dns = silent_dns();
    ASSERT_GE(dns, 0) << std::strerror(errno);
    tavi_shutdown();
    tavi_curl_options o{};
    o.struct_size = sizeof o;
    o.timeout_cap_ms = 20000;
    ASSERT_EQ(tavi_use_curl_with(&o), 0);
    tavi_set_host("http://catalogue.lookup-never-answers.test");
    ASSERT_EQ(tavi_parse_homepage_json("{}", 2), TAVI_OK);
    std::vector<double> lat;
    for (int i = 0; i < 3; ++i) {
        int rc = -1;
        const double ms = cancelled_fetch([] { return tavi_get_collections("en-US"); },
                                          [](pthread_t) { tavi_cancel(); }, &rc);
        EXPECT_EQ(rc, TAVI_ERR_TRANSPORT);
        EXPECT_STREQ(tavi_last_error(), kCancelled);
        ASSERT_GE(ms, 0) << "the lookup ended before the cancel: " << tavi_last_error();
        lat.push_back(ms);
    }
    std::printf("cancel latency during a lookup: median %.1f ms, worst %.1f ms\n", median(lat),
                *std::max_element(lat.begin(), lat.end()));
    EXPECT_LT(median(lat), kBoundMs);
    EXPECT_LT(*std::max_element(lat.begin(), lat.end()), kWorstMs);
    EXPECT_STREQ(tavi_home_json(), "{}");
    tavi_shutdown();
    close(dns);
}

}  // namespace
