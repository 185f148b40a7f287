// SPDX-License-Identifier: MIT
// The configurable libcurl transport over real HTTP(S) on 127.0.0.1, and
// the default transport's refusal of the proxy environment.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alloc_sweep.h"
#include "loopback_servers.h"
#include "tarnix-http-curl.h"
#include "tarnix-http-exports.h"
#include "tarnix-http.h"
#include "test_files.h"
#include "test_text.h"
#include "transport_record.h"

// A name whose lookup takes seconds: this binary's getaddrinfo stands in for
// the C library's (libcurl's resolver thread calls it), so a test can cancel
// a transfer in the middle of one.
constexpr char kSlowName[] = "slow-lookup.tarnix.test";

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** res) {
    if (node && std::strcmp(node, kSlowName) == 0) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return EAI_NONAME;
    }
    using Real = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    return real(node, service, hints, res);
}

namespace {

using Clock = std::chrono::steady_clock;
using tavi_test::contains;
using tavi_test::HelperProcess;

// The starting values are ones a finished call should not leave behind: rc becomes 0 or -1, and a
// failed transfer has to set code to 0, so a leftover -1 shows that the transport never wrote it.
struct Outcome {
    int rc = -2;
    long code = -1;
    std::string err;
    std::string body;
    double seconds = 0;
};

int keep_body(void* u, const unsigned char* d, size_t n) {
    static_cast<std::string*>(u)->append(reinterpret_cast<const char*>(d), n);
    return 0;
}

// Makes one GET and gathers all there is to check. rq.user points into o, which is fine because
// the callback runs only during run_request. has_err is dropped, so an empty err stands for both
// no message and an empty one.
Outcome get(const tarnix_http* h, const std::string& url, int64_t timeout_ms = 20000) {
    Outcome o;
    tarnix_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = url.c_str();
    rq.timeout_ms = timeout_ms;  // a hung test fails instead of hanging the suite
    rq.on_body = keep_body;
    rq.user = &o.body;
    bool has_err = false;
    const auto t0 = Clock::now();
    o.rc = tavi_test::run_request(h, rq, &o.code, &has_err, &o.err);
    o.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return o;
}

// A transport made from options; released when the test ends.
struct Made {
    // Null when the options are refused. The destructor passes it on either way, as
    // tarnix_http_curl_free takes null.
    const tarnix_http* h;
    explicit Made(const tarnix_http_curl_options& o) : h(tarnix_http_curl_new(&o)) {}
    ~Made() { tarnix_http_curl_free(h); }
};

// All fields but the size start at zero, which means no caps, proxy, CA or cancel flag; each test
// sets only what it is about. The size must be filled in, because a transport is refused for a
// struct_size below the minimum.
tarnix_http_curl_options options() {
    tarnix_http_curl_options o{};
    o.struct_size = sizeof o;
    return o;
}

// Connections that fill the queue of a listener made with a backlog of 0,
// so that a further handshake goes unanswered; the caller closes them.
std::vector<int> fill_accept_queue(const sockaddr_in& a) {
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)connect(c, reinterpret_cast<const sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    usleep(100000);
    return fillers;
}

// A GET on a transport of its own whose cancel flag another thread sets
// 300 ms in; late_ms is how long the transfer went on after the flag was set.
struct Cancelled {
    Outcome r;
    bool flag_set = false;
    double late_ms = 0;
};

Cancelled cancelled_from_another_thread(const std::string& url) {
    int flag = 0;
    tarnix_http_curl_options o = options();
    o.cancel = &flag;
    Made m(o);
    std::atomic<int64_t> set_at_ns{0};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        set_at_ns = Clock::now().time_since_epoch().count();
        __atomic_store_n(&flag, 1, __ATOMIC_RELEASE);
    });
    Cancelled c;
    c.r = get(m.h, url);
    const auto ended_ns = Clock::now().time_since_epoch().count();
    canceller.join();
    c.flag_set = set_at_ns.load() != 0;
    c.late_ms = (ended_ns - set_at_ns.load()) / 1e6;
    return c;
}

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
// Announces 100 bytes. A route that sends this head and fewer bytes leaves the transfer
// unfinished, so only a limit or a cancel can end it early.
const std::string kHead100 = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";

class CurlConfigured : public ::testing::Test {
  protected:
    void TearDown() override {
        server_.stop();
        proxy_.stop();
        unsetenv("http_proxy");
        unsetenv("HTTPS_PROXY");
        unsetenv("https_proxy");
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
    }

    // The raw server for at most 60 s and 200 requests.
    bool start(const tavi_test::RawRoutes& routes, bool tls = false) {
        return server_.start(routes, tls, 60, 200);
    }
    // make_test_ca leaves cert.pem and key.pem where the TLS server reads them.
    bool start_tls(const tavi_test::RawRoutes& routes = {}) {
        // The order matters: the server reads the certificate files when it starts, and && skips
        // the start when they could not be made. Callers treat false as a reason to skip the test.
        return tavi_test::make_test_ca(ca_dir()) && start(routes, true);
    }
    std::string ca_dir() const { return server_.dir().string(); }
    std::string proxy_log() const { return (server_.dir() / "proxy.log").string(); }
    // Counts what reached the origin server, whether it came directly or through the proxy.
    size_t server_requests() const { return server_.requests().size(); }

    tavi_test::RawServer server_;
    HelperProcess proxy_;
};

TEST(CurlConfiguredRecord, RefusesBadOptionsAndMakesIndependentRecords) {
    EXPECT_EQ(tarnix_http_curl_new(nullptr), nullptr);
    tarnix_http_curl_options o = options();
    // One byte below the smallest accepted size, the nearest value that has to be refused.
    o.struct_size = TARNIX_HTTP_CURL_OPTIONS_MIN_SIZE - 1;
    EXPECT_EQ(tarnix_http_curl_new(&o), nullptr);
    o = options();
    // The same options used twice have to give two records, both different from the shared one of
    // tarnix_http_curl(). Unlike that one, they carry a context.
    Made a(o), b(o);
    ASSERT_NE(a.h, nullptr);
    ASSERT_NE(b.h, nullptr);
    EXPECT_NE(a.h, b.h);
    EXPECT_NE(a.h, tarnix_http_curl());
    EXPECT_EQ(a.h->struct_size, 32u);
    EXPECT_EQ(a.h->abi, 1u);
    EXPECT_NE(a.h->ctx, nullptr);
    EXPECT_NE(a.h->free_buf, nullptr);
    // A host hands it over like any transport.
    const tarnix_io* io = tarnix_io_over_http(a.h, nullptr);
    // Wrapping the record in a tarnix_io and unwrapping it has to give back the very same pointer,
    // not a copy.
    EXPECT_EQ(tarnix_http_of(io), a.h);
    tarnix_http_curl_free(nullptr);
}

TEST_F(CurlConfigured, PrivateCaIsRefusedByDefaultAndTrustedWithTheOption) {
    if (!start_tls()) GTEST_SKIP() << "openssl or the TLS server is not available";
    const std::string url = server_.url("/echo/tls", "https");

    Outcome plain = get(tarnix_http_curl(), url);
    EXPECT_EQ(plain.rc, -1);
    EXPECT_TRUE(contains(plain.err, "certificate")) << plain.err;
    // Zeroed options must be as strict as the default transport: a private CA is trusted only when
    // it is named.
    Made defaults(options());
    Outcome none = get(defaults.h, url);
    EXPECT_EQ(none.rc, -1) << none.body;

    // The options' texts are copied: the buffers are gone before the request.
    auto file = std::make_unique<std::string>(ca_dir() + "/ca.pem");
    auto dir = std::make_unique<std::string>(ca_dir() + "/capath");
    tarnix_http_curl_options by_file = options();
    by_file.ca_file = file->c_str();
    tarnix_http_curl_options by_dir = options();
    by_dir.ca_dir = dir->c_str();
    Made f(by_file), d(by_dir);
    // Overwritten before being freed, because freed memory often still holds its old text. A
    // transport that had kept the pointer would then read a row of x characters instead of finding
    // a working path by luck.
    file->assign(file->size(), 'x');
    dir->assign(dir->size(), 'x');
    file.reset();
    dir.reset();
    for (const Made* m : {&f, &d}) {
        SCOPED_TRACE(m == &f ? "ca_file" : "ca_dir");
        Outcome o = get(m->h, url);
        EXPECT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        EXPECT_EQ(o.body, "/echo/tls");
    }
}

// A configured option libcurl does not take (here a text past its 8 MB input
// limit) would leave libcurl's default in its place: a proxy bypassed, the
// system's CAs, the environment's no_proxy. The request fails naming it and
// nothing is sent.
TEST_F(CurlConfigured, OptionLibcurlRefusesFailsTheRequestUnsent) {
    ASSERT_TRUE(start({}));
    const std::string huge(8000001, 'a');
    struct Case {
        const char* name;
        const char* tarnix_http_curl_options::*field;
    };
    const Case cases[] = {
        {"proxy", &tarnix_http_curl_options::proxy},
        {"cainfo", &tarnix_http_curl_options::ca_file},
        {"capath", &tarnix_http_curl_options::ca_dir},
        {"noproxy", &tarnix_http_curl_options::no_proxy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarnix_http_curl_options o = options();
        o.*c.field = huge.c_str();
        Made m(o);
        Outcome r = get(m.h, server_.url("/echo/setup"));
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, std::string("transport setup failed: ") + c.name);
    }
    EXPECT_EQ(server_requests(), 0u);
}

TEST_F(CurlConfigured, CapsEndASilentServerSoonerThanTheRequestAsks) {
    // The two routes stall at different points: /silent never sends a head, while /part sends its
    // head and 1 of 100 bytes. The cap has to cover both the wait for an answer and the body.
    ASSERT_TRUE(
        start({{"/silent", {{tavi_test::raw_sleep(30)}}},
               {"/part", {{tavi_test::raw_send(kHead100 + "x"), tavi_test::raw_sleep(30)}}}}));
    tarnix_http_curl_options o = options();
    o.timeout_cap_ms = 700;
    Made capped(o);
    for (const char* path : {"/silent", "/part"}) {
        SCOPED_TRACE(path);
        // The request's own 20 s would outlast the cap by far.
        Outcome r = get(capped.h, server_.url(path));
        EXPECT_EQ(r.rc, -1);
        // Holds for /part as well, where a 200 had already arrived: a failed transfer reports no
        // status.
        EXPECT_EQ(r.code, 0);
        // The first letter is left out so that "Timed out" and "timed out" both match.
        EXPECT_TRUE(contains(r.err, "imed out")) << r.err;
        EXPECT_LT(r.seconds, 5.0);
        // The lower bound shows that the request really waited for something near the 700 ms cap
        // and did not fail at once for another reason.
        EXPECT_GE(r.seconds, 0.5);
    }
    // A request that asks for less than the cap keeps its own limit.
    o.timeout_cap_ms = 20000;
    Made loose(o);
    // The smaller limit wins: 600 ms from the request against a cap of 20000 ms.
    Outcome own = get(loose.h, server_.url("/silent"), 600);
    EXPECT_EQ(own.rc, -1);
    EXPECT_LT(own.seconds, 5.0);
}

TEST_F(CurlConfigured, ConnectCapEndsAConnectionThatIsNeverAccepted) {
    // A listener whose queue is full: further handshakes go unanswered.
    sockaddr_in a;
    const int s = tavi_test::bind_loopback(&a);
    ASSERT_GE(s, 0);
    ASSERT_EQ(listen(s, 0), 0);
    const std::vector<int> fillers = fill_accept_queue(a);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
    tarnix_http_curl_options o = options();
    o.connect_timeout_cap_ms = 500;
    Made capped(o);
    Outcome r = get(capped.h, url);
    EXPECT_EQ(r.rc, -1);
    EXPECT_LT(r.seconds, 5.0) << r.err;
    EXPECT_FALSE(r.err.empty());
    for (int c : fillers) close(c);
    close(s);
}

TEST_F(CurlConfigured, LowSpeedLimitAbandonsADrippingTransfer) {
    // One byte every 0.3 s never trips the request's own 1-byte/s guard.
    tavi_test::RawResponse drip = {tavi_test::raw_send(kHead100)};
    for (int i = 0; i < 40; ++i) {
        drip.push_back(tavi_test::raw_sleep(0.3));
        drip.push_back(tavi_test::raw_send("x"));
    }
    ASSERT_TRUE(start({{"/drip", {drip}}}));
    // libcurl counts whole seconds: under one must not read as 0, which is
    // no guard at all.
    for (int64_t ms : {1000, 500}) {
        SCOPED_TRACE(ms);
        tarnix_http_curl_options o = options();
        o.low_speed_limit = 1000;
        o.low_speed_time_ms = ms;
        Made slow(o);
        Outcome r = get(slow.h, server_.url("/drip"));
        EXPECT_EQ(r.rc, -1);
        EXPECT_TRUE(contains(r.err, "too slow")) << r.err;
        EXPECT_LT(r.seconds, 8.0);
    }
}

TEST_F(CurlConfigured, ProxyCarriesRequestsUnlessTheHostIsExempt) {
    ASSERT_TRUE(start({}));
    ASSERT_TRUE(tavi_test::start_forward_proxy(proxy_, proxy_log()));
    const std::string proxy = proxy_.url("");
    const std::string url = server_.url("/echo/via?q=1");
    tarnix_http_curl_options o = options();
    o.proxy = proxy.c_str();
    Made via(o);
    Outcome r = get(via.h, url);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.body, "/echo/via");
    // The absolute form reaches the proxy, query and all.
    EXPECT_EQ(tavi_test::slurp(proxy_log()), "GET " + url + " HTTP/1.1\n");

    o.no_proxy = "127.0.0.1";
    Made exempt(o);
    Outcome direct = get(exempt.h, server_.url("/echo/direct"));
    EXPECT_EQ(direct.rc, 0) << direct.err;
    EXPECT_EQ(direct.body, "/echo/direct");
    EXPECT_EQ(tavi_test::slurp(proxy_log()), "GET " + url + " HTTP/1.1\n");
    EXPECT_EQ(server_requests(), 2u);
}

TEST_F(CurlConfigured, HttpsGoesThroughTheProxyAsATunnel) {
    if (!start_tls()) GTEST_SKIP() << "openssl or the TLS server is not available";
    ASSERT_TRUE(tavi_test::start_forward_proxy(proxy_, proxy_log()));
    const std::string proxy = proxy_.url("");
    const std::string ca = ca_dir() + "/ca.pem";
    tarnix_http_curl_options o = options();
    o.proxy = proxy.c_str();
    o.ca_file = ca.c_str();
    Made via(o);
    Outcome r = get(via.h, server_.url("/echo/tunnel", "https"));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.body, "/echo/tunnel");
    EXPECT_TRUE(contains(tavi_test::slurp(proxy_log()),
                         "CONNECT 127.0.0.1:" + std::to_string(server_.port())))
        << tavi_test::slurp(proxy_log());
}

TEST_F(CurlConfigured, ProxyEnvironmentReachesOnlyATransportThatAsksForIt) {
    ASSERT_TRUE(start({}));
    ASSERT_TRUE(tavi_test::start_forward_proxy(proxy_, proxy_log()));
    ASSERT_EQ(setenv("http_proxy", proxy_.url("").c_str(), 1), 0);

    // The default transport reads no environment: it goes direct.
    Outcome plain = get(tarnix_http_curl(), server_.url("/echo/default"));
    EXPECT_EQ(plain.rc, 0) << plain.err;
    EXPECT_EQ(plain.body, "/echo/default");
    Made defaults(options());
    Outcome unasked = get(defaults.h, server_.url("/echo/unasked"));
    EXPECT_EQ(unasked.rc, 0) << unasked.err;
    EXPECT_EQ(tavi_test::slurp(proxy_log()), "");

    tarnix_http_curl_options o = options();
    o.flags = TARNIX_CURL_PROXY_FROM_ENV;
    Made from_env(o);
    const std::string url = server_.url("/echo/env");
    Outcome r = get(from_env.h, url);
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_EQ(r.body, "/echo/env");
    EXPECT_EQ(tavi_test::slurp(proxy_log()), "GET " + url + " HTTP/1.1\n");

    // An explicit empty proxy still means none, environment or not.
    o.proxy = "";
    o.flags = 0;
    Made none(o);
    EXPECT_EQ(get(none.h, server_.url("/echo/none")).rc, 0);
    EXPECT_EQ(tavi_test::slurp(proxy_log()), "GET " + url + " HTTP/1.1\n");

    // ... but with the flag an empty proxy is no proxy set: the environment's.
    o.flags = TARNIX_CURL_PROXY_FROM_ENV;
    Made empty_from_env(o);
    const std::string url2 = server_.url("/echo/env2");
    Outcome r2 = get(empty_from_env.h, url2);
    EXPECT_EQ(r2.rc, 0) << r2.err;
    EXPECT_EQ(r2.body, "/echo/env2");
    EXPECT_EQ(tavi_test::slurp(proxy_log()),
              "GET " + url + " HTTP/1.1\nGET " + url2 + " HTTP/1.1\n");

    // A proxy the host configured is not bypassed by the environment's
    // no_proxy: without the flag no variable is read, that one neither.
    ASSERT_EQ(setenv("no_proxy", "127.0.0.1", 1), 0);
    o.flags = 0;
    const std::string proxy_text = proxy_.url("");
    o.proxy = proxy_text.c_str();
    Made configured(o);
    const std::string url3 = server_.url("/echo/configured");
    Outcome r3 = get(configured.h, url3);
    EXPECT_EQ(r3.rc, 0) << r3.err;
    EXPECT_EQ(r3.body, "/echo/configured");
    EXPECT_EQ(tavi_test::slurp(proxy_log()),
              "GET " + url + " HTTP/1.1\nGET " + url2 + " HTTP/1.1\nGET " + url3 + " HTTP/1.1\n");
}

TEST_F(CurlConfigured, AnotherThreadCancelsATransferInProgress) {
    ASSERT_TRUE(
        start({{"/silent", {{tavi_test::raw_sleep(30)}}},
               {"/part", {{tavi_test::raw_send(kHead100 + "x"), tavi_test::raw_sleep(30)}}}}));
    for (const char* path : {"/silent", "/part"}) {
        SCOPED_TRACE(path);
        const Cancelled c = cancelled_from_another_thread(server_.url(path));
        EXPECT_EQ(c.r.rc, -1);
        EXPECT_EQ(c.r.code, 0);
        EXPECT_EQ(c.r.err, "cancelled");
        ASSERT_TRUE(c.flag_set);
        // The transport looks every 20 ms; the bound leaves room for a slow,
        // sanitised build, and still fails a once-a-second look.
        EXPECT_LT(c.late_ms, 400.0);
    }
    // Already set: nothing is sent at all.
    const size_t before = server_requests();
    int flag = 1;
    tarnix_http_curl_options o = options();
    o.cancel = &flag;
    Made m(o);
    Outcome r = get(m.h, server_.url("/echo/never"));
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, "cancelled");
    EXPECT_EQ(server_requests(), before);
    // Not even a connection: a listener of our own has none waiting.
    sockaddr_in a;
    const int s = tavi_test::bind_loopback(&a);
    ASSERT_GE(s, 0);
    ASSERT_EQ(listen(s, 8), 0);
    Outcome unsent = get(m.h, "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x");
    EXPECT_EQ(unsent.err, "cancelled");
    pollfd pending{s, POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 100), 0) << "a connection was opened";
    close(s);
}

// Cancelled while waiting in each phase before any answer: the name lookup
// (on libcurl's resolver thread), the connect, the TLS handshake.
TEST_F(CurlConfigured, AnotherThreadCancelsLookupConnectAndHandshake) {
    // A listener whose queue is full leaves a connect pending; one with room
    // completes the connect but never answers the TLS hello.
    sockaddr_in full_a, mute_a;
    const int full = tavi_test::bind_loopback(&full_a);
    const int mute = tavi_test::bind_loopback(&mute_a);
    ASSERT_GE(full, 0);
    ASSERT_GE(mute, 0);
    ASSERT_EQ(listen(full, 0), 0);
    ASSERT_EQ(listen(mute, 8), 0);
    const std::vector<int> fillers = fill_accept_queue(full_a);
    const auto at = [](const sockaddr_in& a, const char* scheme) {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
    };
    struct Phase {
        const char* name;
        std::string url;
    };
    const Phase phases[] = {
        {"name lookup", std::string("http://") + kSlowName + ":8080/x"},
        {"connect", at(full_a, "http")},
        {"TLS handshake", at(mute_a, "https")},
    };
    for (const Phase& ph : phases) {
        SCOPED_TRACE(ph.name);
        const Cancelled c = cancelled_from_another_thread(ph.url);
        EXPECT_EQ(c.r.rc, -1);
        EXPECT_EQ(c.r.err, "cancelled");
        ASSERT_TRUE(c.flag_set) << c.r.err;
        // As above; a cleanup that waited for the lookup would take seconds.
        EXPECT_LT(c.late_ms, 400.0);
    }
    for (int c : fillers) close(c);
    close(full);
    close(mute);
}

TEST_F(CurlConfigured, KeepsTheContractForOrdinaryAnswers) {
    ASSERT_TRUE(
        start({{"/ok", {{tavi_test::raw_send(kOk)}}},
               {"/missing",
                {{tavi_test::raw_send("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")}}}}));
    int flag = 0;
    tarnix_http_curl_options o = options();
    o.cancel = &flag;  // the multi-driven path
    o.timeout_cap_ms = 10000;
    // One transport has a cancel flag and a cap, the other plain options; both go through the same
    // checks, so the two ways of driving a transfer must agree.
    Made m(o), plain(options());
    for (const Made* t : {&m, &plain}) {
        Outcome ok = get(t->h, server_.url("/ok"));
        EXPECT_EQ(ok.rc, 0) << ok.err;
        EXPECT_EQ(ok.code, 200);
        EXPECT_EQ(ok.body, "ok");
        Outcome missing = get(t->h, server_.url("/missing"));
        // An HTTP error status is still an answer: the result is 0 and the 404 arrives through
        // code.
        EXPECT_EQ(missing.rc, 0) << missing.err;
        EXPECT_EQ(missing.code, 404);
        // A scheme other than HTTP has to fail with a message.
        Outcome refused = get(t->h, "ftp://127.0.0.1:1/x");
        EXPECT_EQ(refused.rc, -1);
        EXPECT_FALSE(refused.err.empty());
    }
}

TEST_F(CurlConfigured, FailedAllocationsNeverPassForAnotherRequest) {
#ifndef TARNIX_CURL_TEST_HOOKS
    GTEST_SKIP() << "libcurl's allocations reach the test allocator in sanitizer builds only";
#else
    // The whole target answers "full"; a request that lost its query would
    // get "cut", and must never come back as a success.
    ASSERT_TRUE(start(
        {{"/q?a=1&b=2",
          {{tavi_test::raw_send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfull")}}},
         {"/q", {{tavi_test::raw_send("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\ncut")}}}}));
    int flag = 0;
    tarnix_http_curl_options o = options();
    o.cancel = &flag;  // the multi-driven transfer
    o.timeout_cap_ms = 10000;
    Made m(o);
    const std::string url = server_.url("/q?a=1&b=2");
    ASSERT_EQ(get(m.h, url).body, "full");
    tavi_test::AllocInjectionOff off;
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky" : "single");
        Outcome last;
        long failures = 0;
        const auto r = tavi_test::alloc_sweep([] {},
                                              [&] {
                                                  last = get(m.h, url);
                                                  return last.rc;
                                              },
                                              [&](long k, int rc) {
                                                  SCOPED_TRACE(k);
                                                  if (rc == 0) {
                                                      EXPECT_EQ(last.body, "full");
                                                      EXPECT_EQ(last.code, 200);
                                                  } else {
                                                      EXPECT_EQ(rc, -1);
                                                      ++failures;
                                                  }
                                              },
                                              0, 100000, sticky);
        EXPECT_GT(r.allocations, 0);
        EXPECT_GT(failures, 0);
    }
#endif
}

}  // namespace
