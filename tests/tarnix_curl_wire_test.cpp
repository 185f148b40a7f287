// SPDX-License-Identifier: MIT
// The request-line check of the libcurl transports: request heads fed as
// libcurl's debug callback hands them over, and real exchanges that show it
// agrees with what libcurl puts on the wire (normalised URLs, a proxy's
// absolute form), so no request that worked before is refused.
#include "tarnix_curl_wire.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "loopback_servers.h"
#include "tarnix-http-exports.h"
#include "tarnix-http.h"
#include "transport_record.h"

namespace {

// Cleans up the handle on every way out of a scope, including the early return of a failed ASSERT.
struct EasyFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;

TEST(RequestLineCheck, JudgesEveryRequestHeadLibcurlWrites) {
    struct Case {
        const char* name;
        const char* method;
        bool body;
        const char* url;
        std::vector<std::string> heads;  // each fed as one piece
        bool ok;
        bool mismatch;
        bool direct = false;  // no proxy can be in use
    };
    const std::string tail = "Host: h\r\nAccept: */*\r\n\r\n";
    const Case cases[] = {
        {"origin form",
         "GET",
         false,
         "http://h/p?a=1&b=2",
         {"GET /p?a=1&b=2 HTTP/1.1\r\n" + tail},
         true,
         false},
        {"query dropped",
         "GET",
         false,
         "http://h/p?a=1",
         {"GET /p HTTP/1.1\r\n" + tail},
         false,
         true},
        {"path changed",
         "GET",
         false,
         "http://h/p?a=1",
         {"GET /q?a=1 HTTP/1.1\r\n" + tail},
         false,
         true},
        {"no path is /", "GET", false, "http://h:81", {"GET / HTTP/1.1\r\n" + tail}, true, false},
        {"HTTP/2 rendering",
         "GET",
         false,
         "https://h/p?q",
         {"GET /p?q HTTP/2\r\n" + tail},
         true,
         false},
        {"absolute form through a proxy",
         "GET",
         false,
         "http://h:81/p?q",
         {"GET http://h:81/p?q HTTP/1.1\r\n" + tail},
         true,
         false},
        {"absolute form without query",
         "GET",
         false,
         "http://h:81/p?q",
         {"GET http://h:81/p HTTP/1.1\r\n" + tail},
         false,
         true},
        {"tunnel, then the request",
         "GET",
         false,
         "https://h/p?q",
         {"CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n", "GET /p?q HTTP/1.1\r\n" + tail},
         true,
         false},
        {"tunnel only",
         "GET",
         false,
         "https://h/p?q",
         {"CONNECT h:443 HTTP/1.1\r\n\r\n"},
         false,
         false},
        {"auth retry, both right",
         "GET",
         false,
         "http://h/p?q",
         {"GET /p?q HTTP/1.1\r\n" + tail, "GET /p?q HTTP/1.1\r\nAuthorization: x\r\n\r\n"},
         true,
         false},
        {"auth retry, second cut",
         "GET",
         false,
         "http://h/p?q",
         {"GET /p?q HTTP/1.1\r\n" + tail, "GET /p HTTP/1.1\r\n" + tail},
         false,
         true},
        {"custom method lost",
         "DELETE",
         false,
         "http://h/p",
         {"GET /p HTTP/1.1\r\n" + tail},
         false,
         true},
        {"custom method",
         "DELETE",
         false,
         "http://h/p",
         {"DELETE /p HTTP/1.1\r\n" + tail},
         true,
         false},
        {"a body makes GET a POST",
         "GET",
         true,
         "http://h/p",
         {"POST /p HTTP/1.1\r\n" + tail},
         true,
         false},
        {"HEAD", "HEAD", false, "http://h/p", {"HEAD /p HTTP/1.1\r\n" + tail}, true, false},
        {"no version", "GET", false, "http://h/p", {"GET /p\r\n" + tail}, false, true},
        {"extra text", "GET", false, "http://h/p", {"GET /p HTTP/1.1 x\r\n" + tail}, false, true},
        {"nothing sent", "GET", false, "http://h/p", {}, false, false},
        // Without a proxy libcurl sends the origin form only: anything else
        // went to a proxy the transport never set.
        {"no proxy, origin form",
         "GET",
         false,
         "http://h:81/p?q",
         {"GET /p?q HTTP/1.1\r\n" + tail},
         true,
         false,
         true},
        {"no proxy, absolute form",
         "GET",
         false,
         "http://h:81/p?q",
         {"GET http://h:81/p?q HTTP/1.1\r\n" + tail},
         false,
         true,
         true},
        {"no proxy, tunnel",
         "GET",
         false,
         "https://h/p?q",
         {"CONNECT h:443 HTTP/1.1\r\nHost: h:443\r\n\r\n", "GET /p?q HTTP/1.1\r\n" + tail},
         false,
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool bytewise : {false, true}) {
            SCOPED_TRACE(bytewise ? "byte by byte" : "whole heads");
            Easy e(curl_easy_init());
            ASSERT_TRUE(e);
            tarnix_request_line_check check;
            tarnix_curl_setopt set(e.get());
            ASSERT_EQ(check.watch(set, c.method, c.body, c.url, !c.direct), 0);
            ASSERT_TRUE(set.ok());
            for (const std::string& h : c.heads) {
                if (!bytewise) {
                    check.feed(h.data(), h.size());
                    continue;
                }
                for (char ch : h) check.feed(&ch, 1);
            }
            EXPECT_EQ(check.ok(), c.ok);
            EXPECT_EQ(check.mismatch(), c.mismatch);
        }
    }
}

TEST(RequestLineCheck, UrlLibcurlRefusesIsNeverOk) {
    Easy e(curl_easy_init());
    tarnix_request_line_check check;
    tarnix_curl_setopt set(e.get());
    ASSERT_EQ(check.watch(set, "GET", false, "http://h/p q", false), 0);
    const std::string head = "GET /p%20q HTTP/1.1\r\n\r\n";
    check.feed(head.data(), head.size());
    EXPECT_FALSE(check.ok());
}

class CurlWire : public ::testing::Test {
  protected:
    // googletest builds a new fixture object for each test, so each one has its own server,
    // directory and list of requests.
    tavi_test::RawServer server_;
};

// URLs libcurl normalises before sending: each still works through the
// transport, so the check's expected line is the one libcurl sends.
TEST_F(CurlWire, NormalisedUrlsStillSucceed) {
    // No routes are needed: the /echo/ targets are answered without one.
    ASSERT_TRUE(server_.start({}));
    struct Case {
        std::string path;  // after the authority
        std::string sent;  // the target the server saw
    };
    // What the rows pin down: a fragment is never sent, so /echo/d#fragment goes out as /echo/d.
    // Dot segments are folded, so /echo/a/../b?q becomes /echo/b?q, but a double slash stays. Raw
    // non-ASCII bytes are escaped in the path and left as they are in the query. Percent sequences
    // pass unchanged, even the malformed %zz, and a bare trailing ? is kept.
    const Case cases[] = {
        {"/echo/a?x=1&y=%41", "/echo/a?x=1&y=%41"},
        {"/echo/a/../b?q", "/echo/b?q"},
        {"/echo/./c", "/echo/c"},
        {"/echo/d#fragment", "/echo/d"},
        {"/echo/e?q#f", "/echo/e?q"},
        {"/echo/f?", "/echo/f?"},
        {"/echo/g?a=%zz", "/echo/g?a=%zz"},
        {"/echo/\xc3\xa9t\xc3\xa9", "/echo/%c3%a9t%c3%a9"},
        {"/echo/h?\xc3\xa9", "/echo/h?\xc3\xa9"},
        {"/echo//double", "/echo//double"},
    };
    const tarnix_http* h = tarnix_http_curl();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string url = server_.url(c.path);
        tarnix_http_request rq{};
        rq.struct_size = sizeof rq;
        rq.method = "GET";
        rq.url = url.c_str();
        rq.timeout_ms = 20000;
        long code = 0;
        bool has_err = false;
        std::string err;
        // A line the check did not expect would make the transport fail, so result 0 is half of
        // the proof; the line read back from the server below is the other half.
        EXPECT_EQ(tavi_test::run_request(h, rq, &code, &has_err, &err), 0) << err;
        std::vector<std::string> reqs = server_.requests();
        ASSERT_FALSE(reqs.empty());
        // Requests are kept in arrival order, so the last one belongs to this case. Cutting at the
        // first CRLF leaves only the request line.
        std::string line = reqs.back().substr(0, reqs.back().find("\r\n"));
        EXPECT_EQ(line, "GET " + c.sent + " HTTP/1.1");
    }
}

// Through a plain HTTP proxy libcurl sends the absolute form; the check
// takes it, and reads the answer.
TEST_F(CurlWire, ProxyAbsoluteFormIsTheRequestAskedFor) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    ASSERT_TRUE(
        server_.start({{"http://catalogue.test/api/x?a=1&b=2", {{tavi_test::raw_send(ok)}}}}));
    curl_global_init(CURL_GLOBAL_ALL);
    Easy e(curl_easy_init());
    ASSERT_TRUE(e);
    curl_easy_setopt(e.get(), CURLOPT_URL, "http://catalogue.test/api/x?a=1&b=2");
    std::string proxy = server_.url("");
    curl_easy_setopt(e.get(), CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e.get(), CURLOPT_TIMEOUT_MS, 20000L);
    std::string body;
    curl_easy_setopt(e.get(), CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(
        e.get(), CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
            static_cast<std::string*>(u)->append(d, s * n);
            return s * n;
        });
    tarnix_request_line_check check;
    tarnix_curl_setopt set(e.get());
    ASSERT_EQ(check.watch(set, "GET", false, "http://catalogue.test/api/x?a=1&b=2", true), 0);
    ASSERT_TRUE(set.ok());
    ASSERT_EQ(curl_easy_perform(e.get()), CURLE_OK);
    EXPECT_TRUE(check.ok());
    EXPECT_EQ(body, "ok");
    std::vector<std::string> reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].rfind("GET http://catalogue.test/api/x?a=1&b=2 HTTP/1.1\r\n", 0), 0u);
}

#ifdef TARNIX_CURL_TEST_HOOKS
// Over HTTP/2 libcurl still writes the request as an HTTP/1.1-style head for
// its debug callback (and builds :method and :path from it), so the check
// sees it; nghttpd speaks nothing but HTTP/2.
TEST_F(CurlWire, Http2RequestIsCheckedToo) {
    if (std::system("command -v nghttpd >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "nghttpd (nghttp2-server) not available";
    }
    if (!server_.make_certificate()) GTEST_SKIP() << "openssl not available";
    const std::filesystem::path docs = server_.dir() / "docs";
    std::filesystem::create_directories(docs / "api");
    std::ofstream(docs / "api" / "x") << "over h2";

    sockaddr_in a;
    const int s = tavi_test::bind_loopback(&a);
    ASSERT_GE(s, 0);
    close(s);
    const int port = ntohs(a.sin_port);
    pid_t pid = tavi_test::spawn_quiet({"nghttpd", "-a", "127.0.0.1", "-d", docs.string(),
                                        std::to_string(port), server_.key().string(),
                                        server_.cert().string()});
    ASSERT_GT(pid, 0);
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        up = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(c);
        if (!up) usleep(50 * 1000);
    }

    const std::string ca = server_.cert().string();
    tarnix_curl_test_ca(ca.c_str());
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/api/x?a=1&b=2";
    tarnix_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = url.c_str();
    rq.timeout_ms = 20000;
    std::string body;
    rq.user = &body;
    rq.on_body = [](void* u, const unsigned char* d, size_t n) {
        static_cast<std::string*>(u)->append(reinterpret_cast<const char*>(d), n);
        return 0;
    };
    const tarnix_http* h = tarnix_http_curl();
    long code = 0;
    bool has_err = false;
    std::string err;
    int rc = tavi_test::run_request(h, rq, &code, &has_err, &err);
    tarnix_curl_test_ca(nullptr);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(up) << "nghttpd did not come up";
    EXPECT_EQ(rc, 0) << err;
    EXPECT_EQ(code, 200);
    EXPECT_EQ(body, "over h2");
}
#endif

}  // namespace
