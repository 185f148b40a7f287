// SPDX-License-Identifier: MIT
// The transport library under threads: many threads through the one curl
// record over HTTP and HTTPS on loopback, and the fake HTTP server answering
// while other threads register, replace and reset its routes. Built again
// with ThreadSanitizer by `make test` (tests/tsan), where any data race
// fails the run.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_servers.h"
#include "tarnix-http-exports.h"
#include "tarnix-http.h"
#include "tarnix_curl_wire.h"
#include "transport_record.h"

namespace {

// Built by appending: GCC 12 at -O3 takes "literal" + to_string(n) here for an
// overlapping copy (-Wrestrict), which -Werror makes fatal.
std::string tagged(const char* prefix, int n) {
    std::string s(prefix);
    s += std::to_string(n);
    return s;
}

// Outcome of one request. The callbacks fill the body and first header, and perform() fills the
// rest. rc starts at -1 so an untouched result cannot pass for a success.
struct Got {
    int rc = -1;
    long code = 0;
    std::string err;
    std::string body;
    std::string first_header;
};

int on_header(void* u, const char* name, const char*) {
    auto* g = static_cast<Got*>(u);
    // Keeps the first name alone, because the tests check which header is delivered first.
    if (g->first_header.empty()) g->first_header = name;
    return 0;
}
int on_body(void* u, const unsigned char* d, size_t n) {
    // The body may arrive in several pieces, so each one is appended by its length.
    static_cast<Got*>(u)->body.append(reinterpret_cast<const char*>(d), n);
    return 0;
}

// Sends one request and collects the answer. All state lives on the calling thread's stack, so
// threads can call this at once and share nothing but the record h. The request points into url
// and g, which both outlive the call.
Got perform(const tarnix_http* h, const std::string& url, const char* method = "GET") {
    tarnix_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = method;
    rq.url = url.c_str();
    rq.timeout_ms = 30000;
    rq.on_header = on_header;
    rq.on_body = on_body;
    Got g;
    rq.user = &g;
    bool has_err = false;
    g.rc = tavi_test::run_request(h, rq, &g.code, &has_err, &g.err);
    return g;
}

#ifdef TARNIX_CURL_TEST_HOOKS
// Twelve threads send eight requests each through one record. Every path is unique and the server
// echoes it, so an answer delivered to the wrong request shows up as a wrong body.
TEST(CurlThreads, HttpAndHttpsRequestsShareOneRecord) {
    tavi_test::RawServer plain;
    tavi_test::RawServer tls;
    ASSERT_TRUE(plain.start({}));
    if (!tls.make_certificate()) GTEST_SKIP() << "openssl not available";
    ASSERT_TRUE(tls.start({}, true));
    const std::string ca = tls.cert().string();
    // The CA is process-wide state. It is set before the first thread starts and cleared after the
    // last join, so no request sees it change, and `ca` stays alive in between.
    tarnix_curl_test_ca(ca.c_str());

    constexpr int kThreads = 12;
    constexpr int kEach = 8;
    const tarnix_http* h = tarnix_http_curl();
    // One list per thread: each thread writes to its own element, so no lock is needed, and the
    // main thread reads them after the joins.
    std::vector<std::vector<std::string>> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Alternates the scheme within a thread and between neighbours: thread 0 starts
                // with http, thread 1 with https, and each thread ends up with four of both.
                const bool https = (t + i) % 2 == 1;
                std::string path = "/echo/t" + std::to_string(t) + "-" + std::to_string(i);
                Got g = perform(h, https ? tls.url(path, "https") : plain.url(path));
                // Besides the echoed path, the header callback must have received ":status" before
                // any other name, on both schemes.
                if (g.rc != 0 || g.code != 200 || g.body != path || g.first_header != ":status") {
                    faults[t].push_back(path + (https ? " https: " : " http: ") + g.err);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    tarnix_curl_test_ca(nullptr);
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(faults[t].empty()) << "thread " << t << ": " << faults[t].front();
    }
    // 12 x 8 = 96 requests over the two servers together; a silent retry or a lost request would
    // change the sum.
    EXPECT_EQ(plain.requests().size() + tls.requests().size(), size_t{kThreads * kEach});
    // Without the test CA, libcurl's default store refuses the certificate.
    Got refused = perform(h, tls.url("/echo/refused", "https"));
    EXPECT_EQ(refused.rc, -1);
}
#endif

// Requests, registrations, replacements and resets all at once: every
// answer is one the server could give for its URL at some moment.
TEST(FakeThreads, AnswersWhileRoutesAreRegisteredReplacedAndReset) {
    tarnix_fake_reset();
    constexpr int kUrls = 6;
    constexpr int kReaders = 6;
    constexpr int kRounds = 300;
    auto url = [](int u) { return "http://fake.test/u" + std::to_string(u); };
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::atomic<long> answered{0};
    const tarnix_http* h = tarnix_http_fake();

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            // A reader runs until the writer is done and it has made at least 300 requests itself,
            // so a fast writer cannot leave it with too little work. The break at the end of the
            // body caps it at about 30000.
            for (int i = 0; !done.load() || i < kRounds; ++i) {
                const int u = (r + i) % kUrls;
                Got g = perform(h, url(u));
                // The hyphen ends the number. Every body written for URL 3 starts with "u3-",
                // whatever version follows, so the prefix proves the answer belongs to this URL
                // without fixing the round.
                const std::string want = tagged("u", u) + "-";
                // Accepts a 200 or 206 with this URL's body, a 404 while no route is registered,
                // or the scripted failure, whose text "failing u3-" matches the one the writer
                // builds.
                const bool ok = (g.rc == 0 && g.code == 200 && g.body.rfind(want, 0) == 0) ||
                                (g.rc == 0 && g.code == 206 && g.body.rfind(want, 0) == 0) ||
                                (g.rc == 0 && g.code == 404) ||
                                (g.rc == -1 && g.err == "failing " + want);
                if (!ok) ++bad;
                ++answered;
                (void)tarnix_fake_calls(nullptr, nullptr);
                (void)tarnix_fake_last_request();
                if (i > 100 * kRounds) break;
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The URL repeats every 6 rounds and the action every 5. These share no factor, so
            // each URL meets each action within 30 rounds.
            const int u = i % kUrls;
            const std::string body = tagged("u", u) + "-v" + std::to_string(i);
            const std::string fail = "failing u" + std::to_string(u) + "-";
            switch (i % 5) {
                case 0:
                case 1:
                    (void)tarnix_fake_set("GET", url(u).c_str(), 200, "X-V: 1", body.data(),
                                          body.size());
                    break;
                case 2:
                    (void)tarnix_fake_file(url(u).c_str(), body.data(), body.size(), 1);
                    break;
                case 3:
                    (void)tarnix_fake_fail("GET", url(u).c_str(), fail.c_str());
                    break;
                default:
                    // Rounds 4, 29, 54 and so on reset the server, 12 times in 300. The other
                    // rounds of this case register a dripped body.
                    if (i % 25 == 4) {
                        tarnix_fake_reset();
                    } else {
                        (void)tarnix_fake_drip(url(u).c_str(), 200, body.data(), body.size(), 0);
                    }
            }
        }
        done.store(true);
    });
    // The readers wait for `done`, which the writer sets after its last round, so the writer is
    // joined first.
    writer.join();
    for (auto& th : readers) th.join();
    EXPECT_EQ(bad.load(), 0);
    // Each of the 6 readers makes at least 300 requests, hence 1800 or more.
    EXPECT_GE(answered.load(), long{kReaders * kRounds});
    tarnix_fake_reset();
}

}  // namespace
