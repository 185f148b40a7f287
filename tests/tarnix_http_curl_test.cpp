// SPDX-License-Identifier: MIT
// The libcurl transport against a local raw HTTP server
// (tests/servers/raw_http_server.py) that answers with exact bytes and
// records exactly what it received.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alloc_sweep.h"
#include "loopback_servers.h"
#include "script_transport.h"
#include "tarnix-http-exports.h"
#include "tarnix-http.h"
#include "tarnix_curl_wire.h"
#include "test_text.h"
#include "transport_record.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

using tavi_test::contains;
using tavi_test::raw_close;
using tavi_test::raw_send;
using tavi_test::raw_sleep;
using Response = tavi_test::RawResponse;
using Routes = tavi_test::RawRoutes;

// ---- What the caller's callbacks saw.
struct Probe {
    // In arrival order with duplicates kept. The status arrives as a pseudo-header named ":status"
    // ahead of the real ones, so a reply with three header lines leaves four entries.
    Headers headers;
    std::string body;
    int body_calls = 0;
    // Call indexes start at 0, so the default of -1 matches no call and the callback keeps
    // answering "go on".
    int header_stop_at = -1;  // index of the header call that answers stop
    int body_stop_at = -1;    // index of the body call that answers stop

    // Stores the pair before deciding, so the header that answers stop is itself recorded:
    // header_stop_at = 0 leaves one entry, 1 leaves two. The result is 1 for stop and 0 to
    // continue. u is dereferenced unchecked, so a request that uses this callback must carry a
    // Probe in user.
    static int OnHeader(void* u, const char* name, const char* value) {
        auto* p = static_cast<Probe*>(u);
        p->headers.emplace_back(name, value);
        return static_cast<int>(p->headers.size()) - 1 == p->header_stop_at;
    }
    static int OnBody(void* u, const unsigned char* d, size_t n) {
        auto* p = static_cast<Probe*>(u);
        // The chunk is not NUL-terminated and may hold NUL bytes, so the length must go along.
        p->body.append(reinterpret_cast<const char*>(d), n);
        // Compares the old count and then increments it. With body_stop_at = 0 the first call
        // answers stop and body_calls still ends at 1, so the stopping call is counted and its
        // bytes are kept.
        return p->body_calls++ == p->body_stop_at;
    }
};

// What one request returned. err_set tells a null error pointer from an empty text, which err
// alone cannot show, since both become "".
struct Outcome {
    int rc;
    long code;
    std::string err;
    bool err_set;
};

// Runs one request on the default transport and takes ownership of the error text. rq is handed on
// unchecked, so a test can pass null to see how the transport refuses it.
Outcome Perform(const tarnix_http_request* rq) {
    const tarnix_http* h = tarnix_http_curl();
    // A value that no test expects. If the transport left the code unwritten, the checks for 0 or
    // for an HTTP status would fail instead of passing by luck.
    long code = -7;
    char* err = nullptr;
    int rc = h->request(h->ctx, rq, &code, &err);
    // The text has to be copied before free_buf releases it. A null err is mapped to "" because a
    // std::string cannot be built from a null pointer.
    Outcome o{rc, code, err ? err : "", err != nullptr};
    h->free_buf(h->ctx, err);
    return o;
}

// Fills a record that borrows its inputs: rq.url points into the caller's string and rq.user at
// the caller's Probe. Both must outlive the request, so callers keep the URL in a named variable;
// a temporary would leave the pointer dangling once this returns.
tarnix_http_request Request(const char* method, const std::string& url, Probe* p) {
    // Zeroed first, so whatever a test does not set (headers, body, credentials, flags, stall
    // limit) is null or 0.
    tarnix_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = method;
    rq.url = url.c_str();
    rq.timeout_ms = 20000;  // a hung test fails instead of hanging the suite
    rq.on_header = Probe::OnHeader;
    rq.on_body = Probe::OnBody;
    rq.user = p;
    return rq;
}

// Googletest builds a new fixture for each test, so the list of recorded requests starts empty
// there. Within one test it keeps growing, which is why tests with several cases note its size
// before a request.
class CurlTransport : public ::testing::Test {
  protected:
    // The raw server for this test; TLS with its self-signed certificate
    // (server_.make_certificate) when tls is set.
    bool Start(const Routes& routes, bool tls = false) {
        // The 60 s and 100000 requests bound the server's life. The request limit is this high
        // because the allocation sweeps repeat the same request many times.
        return server_.start(routes, tls, 60, 100000);
    }

    tavi_test::RawServer server_;
};

const char kOk[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(CurlRecord, IsConstantVersionOneRecordWithNullContext) {
    ASSERT_NO_FATAL_FAILURE(tavi_test::expect_constant_transport(tarnix_http_curl));
    const tarnix_http* h = tarnix_http_curl();
    // A null buffer must be accepted: Perform calls free_buf after successful requests too, when
    // there is no error text.
    h->free_buf(h->ctx, nullptr);
}

// A caller's line is dropped when its whole name, compared without regard to case, is one the
// transport manages. "X-Host" only ends in such a name and "Host : spaced" has a space before the
// colon, so both go out as given. The null entry is skipped and does not end the table: the two
// lines after it must still arrive.
TEST_F(CurlTransport, DropsManagedHeadersAndPassesTheRest) {
    ASSERT_TRUE(Start({{"/h", {{raw_send(kOk)}}}}));
    const char* lines[] = {"host: other",
                           "HOST:x",
                           "Content-Length: 99",
                           "accept-encoding: br",
                           "Host : spaced",
                           "X-Host: y",
                           nullptr,
                           "Authorization: Bearer tok",
                           "X-Last: z"};
    Probe p;
    std::string url = server_.url("/h");
    tarnix_http_request rq = Request("GET", url, &p);
    rq.headers = lines;
    rq.header_count = std::size(lines);
    Outcome o = Perform(&rq);
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.code, 200);
    EXPECT_FALSE(o.err_set);

    auto reqs = server_.requests();
    // Fatal on purpose, since the next statement indexes the list.
    ASSERT_EQ(reqs.size(), 1u);
    const std::string& w = reqs[0];
    EXPECT_TRUE(contains(w, "GET /h HTTP/1.1\r\n")) << w;
    EXPECT_TRUE(contains(w, "\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n")) << w;
    // The search is case-sensitive, so "host: other" cannot match the "Host:" line that libcurl
    // writes itself. "Content-Length" must be missing altogether, because this GET has no body.
    for (const char* gone :
         {"host: other", "HOST:x", "Content-Length", "accept-encoding: br", "Expect"}) {
        EXPECT_FALSE(contains(w, gone)) << gone << " in\n" << w;
    }
    // The leading and trailing CRLF tie each text to a complete header line. The last entry is the
    // transport's own: without the compressed flag it asks for "identity", in place of the
    // caller's "br".
    for (const char* kept :
         {"\r\nHost : spaced\r\n", "\r\nX-Host: y\r\n", "\r\nAuthorization: Bearer tok\r\n",
          "\r\nX-Last: z\r\n", "\r\nAccept-Encoding: identity\r\n"}) {
        EXPECT_TRUE(contains(w, kept)) << kept << " missing in\n" << w;
    }
}

// The transport asks for compression but does not undo it: the callback must receive the very
// bytes the server sent, and decoding is left to the caller.
TEST_F(CurlTransport, CompressedFlagAsksForGzipAndHandsBodyOverEncoded) {
    std::string packed = tavi_test::zlib_compress(std::string(3000, 'a') + "tail");
    std::string resp = "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
                       std::to_string(packed.size()) + "\r\n\r\n" + packed;
    ASSERT_TRUE(Start({{"/z", {{raw_send(resp)}}}}));
    Probe p;
    std::string url = server_.url("/z");
    tarnix_http_request rq = Request("GET", url, &p);
    rq.flags = TARNIX_HTTP_ACCEPT_COMPRESSED;
    Outcome o = Perform(&rq);
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(p.body, packed);
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(contains(reqs[0], "\r\nAccept-Encoding: gzip, deflate\r\n")) << reqs[0];
    // The compressed form must replace the default "identity" line, not join it.
    EXPECT_FALSE(contains(reqs[0], "identity")) << reqs[0];
}

// With a username set, the caller's own Authorization line must not go out at all. The route lists
// a 401 challenge before the 200, so the exchange may take more than one request; the last one
// must carry Basic credentials, and none of them the Bearer token.
TEST_F(CurlTransport, UsernameReplacesCallerAuthorizationWithBasicAuth) {
    const std::string challenge =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"t\"\r\n"
        "Content-Length: 0\r\n\r\n";
    struct Case {
        const char* password;
        const char* token;  // base64 of "user:<password>"
    };
    // A null password counts as an empty one: the encoded text is then "user:", with the colon
    // still there.
    const Case cases[] = {{"pw", "dXNlcjpwdw=="}, {nullptr, "dXNlcjo="}};
    Routes routes;
    // A path for each case, so the second case also begins at the challenge and not at a point the
    // first one has reached.
    for (size_t i = 0; i < std::size(cases); ++i) {
        routes.push_back({"/a" + std::to_string(i), {{raw_send(challenge)}, {raw_send(kOk)}}});
    }
    ASSERT_TRUE(Start(routes));
    const char* lines[] = {"Authorization: Bearer tok"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].token);
        size_t before = server_.requests().size();
        Probe p;
        std::string url = server_.url("/a" + std::to_string(i));
        tarnix_http_request rq = Request("GET", url, &p);
        rq.headers = lines;
        rq.header_count = 1;
        rq.username = "user";
        rq.password = cases[i].password;
        Outcome o = Perform(&rq);
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        auto reqs = server_.requests();
        ASSERT_GT(reqs.size(), before);
        EXPECT_TRUE(contains(reqs.back(),
                             std::string("\r\nAuthorization: Basic ") + cases[i].token + "\r\n"))
            << reqs.back();
        // Starts at the first request of this case, so one sent before the challenge was answered
        // is checked as well.
        for (size_t r = before; r < reqs.size(); ++r) EXPECT_FALSE(contains(reqs[r], "Bearer"));
    }
}

// The method goes out exactly as spelled, so "get" stays lower case. A body is present when its
// pointer is non-null, whatever its length: the last case, a POST of 0 bytes, must still announce
// "Content-Length: 0", while the cases without a body end at the blank line.
TEST_F(CurlTransport, SendsMethodsAsGivenAndBodiesByteExact) {
    // The explicit length 5 keeps the bytes after the first NUL; built from the literal alone, the
    // string would be just "a".
    std::string zeros("a\0b\0c", 5);
    // Past 1 MiB libcurl would otherwise announce the body with "Expect: 100-continue".
    std::string big;
    // Every seventh byte is NUL and the others are letters: i = 0 gives NUL, i = 1 gives 'b', i =
    // 7 NUL again, i = 27 'b'. Code that took the body for a C string would send nothing, as its
    // first byte is NUL. The size comes to 1049576 bytes.
    for (int i = 0; i < (1 << 20) + 1000; ++i) big += static_cast<char>(i % 7 ? 'a' + i % 26 : 0);
    struct Case {
        const char* method;
        std::string body;
        bool has_body;
    };
    const Case cases[] = {
        {"GET", "", false},    {"get", "", false},   {"DELETE", "", false},
        {"POST", zeros, true}, {"PATCH", big, true}, {"POST", "", true},
    };
    ASSERT_TRUE(Start({}));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " body " + std::to_string(c.body.size()));
        size_t before = server_.requests().size();
        Probe p;
        std::string url = server_.url("/echo/m");
        tarnix_http_request rq = Request(c.method, url, &p);
        if (c.has_body) {
            // For the empty body data() is still non-null, which is what sets it apart from no
            // body.
            rq.body = reinterpret_cast<const unsigned char*>(c.body.data());
            rq.body_len = c.body.size();
        }
        Outcome o = Perform(&rq);
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, 200);
        EXPECT_EQ(p.body, "/echo/m");
        auto reqs = server_.requests();
        ASSERT_EQ(reqs.size(), before + 1);
        const std::string& w = reqs.back();
        // rfind with position 0 looks at the start of the text only, so this is a "begins with"
        // test.
        EXPECT_EQ(w.rfind(std::string(c.method) + " /echo/m HTTP/1.1\r\n", 0), 0u) << w;
        // An empty Expect keeps libcurl from waiting for a 100 before the body.
        EXPECT_FALSE(contains(w, "Expect")) << w;
        if (c.has_body) {
            EXPECT_TRUE(
                contains(w, "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"))
                << w;
            // Guards the subtraction below: on a shorter request the unsigned difference would
            // wrap and substr would throw.
            ASSERT_GE(w.size(), c.body.size());
            EXPECT_EQ(w.substr(w.size() - c.body.size()), c.body);
        } else {
            EXPECT_EQ(w.substr(w.size() - 4), "\r\n\r\n");
        }
    }
}

// The reply announces 5 bytes that will not follow, as is right for HEAD. The transport must not
// wait for them, and it must hand over the headers although no body chunk comes to trigger that.
TEST_F(CurlTransport, HeadReadsNoBodyAndStillReportsHeaders) {
    ASSERT_TRUE(
        Start({{"/head", {{raw_send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-H: 1\r\n\r\n")}}}}));
    Probe p;
    std::string url = server_.url("/head");
    tarnix_http_request rq = Request("HEAD", url, &p);
    Outcome o = Perform(&rq);
    ASSERT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.code, 200);
    EXPECT_EQ(p.headers, (Headers{{":status", "200"}, {"Content-Length", "5"}, {"X-H", "1"}}));
    EXPECT_EQ(p.body_calls, 0);
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].rfind("HEAD /head HTTP/1.1\r\n", 0), 0u);
}

// Callbacks hear of the last response alone, and of its header block alone: fields of a 100 reply
// and trailers after a chunked body are left out. A 301 is itself a final answer and comes back as
// a success with its code.
TEST_F(CurlTransport, ReportsOnlyTheFinalResponseHeadersAsSent) {
    struct Case {
        const char* path;
        std::vector<std::string> sends;  // sent with a short pause between
        long code;
        Headers headers;
        std::string body;
    };
    // In "/chunked" the chunks of 6 and 5 bytes join to the 11 of "hello world", and X-Trail
    // appears only as the value of Trailer. In "/missing" the value "\t padded  value \t " loses
    // the blanks at both ends but keeps its two inner spaces; name case, repeated names and a
    // missing space after the colon are covered too.
    const std::vector<Case> cases = {
        {"/continue",
         {"HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n",
          "HTTP/1.1 200 OK\r\nX-Final: 1\r\nContent-Length: 2\r\n\r\nok"},
         200,
         {{":status", "200"}, {"X-Final", "1"}, {"Content-Length", "2"}},
         "ok"},
        {"/chunked",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Trail\r\n\r\n"
          "6\r\nhello \r\n",
          "5\r\nworld\r\n0\r\nX-Trail: t\r\n\r\n"},
         200,
         {{":status", "200"}, {"Transfer-Encoding", "chunked"}, {"Trailer", "X-Trail"}},
         "hello world"},
        {"/moved",
         {"HTTP/1.1 301 Moved Permanently\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"},
         301,
         {{":status", "301"}, {"Location", "/elsewhere"}, {"Content-Length", "0"}},
         ""},
        {"/missing",
         {"HTTP/1.1 404 Not Found\r\nX-MiXed: \t padded  value \t \r\nX-Dup: 1\r\n"
          "X-Dup: 2\r\nNoSpace:v\r\nContent-Length: 4\r\n\r\nnope"},
         404,
         {{":status", "404"},
          {"X-MiXed", "padded  value"},
          {"X-Dup", "1"},
          {"X-Dup", "2"},
          {"NoSpace", "v"},
          {"Content-Length", "4"}},
         "nope"},
    };
    Routes routes;
    for (const Case& c : cases) {
        Response r;
        for (size_t i = 0; i < c.sends.size(); ++i) {
            // The pause gives the client time to handle one piece before the next arrives, such as
            // the 100 reply before the 200.
            if (i) r.push_back(raw_sleep(0.1));
            r.push_back(raw_send(c.sends[i]));
        }
        routes.push_back({c.path, {r}});
    }
    ASSERT_TRUE(Start(routes));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        size_t before = server_.requests().size();
        Probe p;
        std::string url = server_.url(c.path);
        tarnix_http_request rq = Request("GET", url, &p);
        Outcome o = Perform(&rq);
        ASSERT_EQ(o.rc, 0) << o.err;
        EXPECT_EQ(o.code, c.code);
        // Comparing whole vectors checks order, spelling, duplicates and the absence of extra
        // entries at once.
        EXPECT_EQ(p.headers, c.headers);
        EXPECT_EQ(p.body, c.body);
        // Exactly one request: a redirect is not followed.
        EXPECT_EQ(server_.requests().size(), before + 1);
    }
}

// A stop from either callback is the caller's decision and not an error: rc is 0, no error text is
// set and the status is reported, although just 5 of the 10 promised body bytes have arrived.
TEST_F(CurlTransport, CallbackStopEndsTransferAsSuccessWithStatus) {
    const std::string slow =
        "HTTP/1.1 200 OK\r\nX-A: 1\r\nX-B: 2\r\nContent-Length: 10\r\n\r\nfirst";
    struct Case {
        const char* name;
        int header_stop_at;
        int body_stop_at;
        size_t headers_seen;
        int body_calls;
    };
    // The reply yields four header calls: ":status", X-A, X-B and Content-Length. Stopping at
    // index 0 therefore leaves 1 and at index 1 leaves 2, in both cases with no body call. The
    // body stop comes after all 4.
    const Case cases[] = {
        {"body stop on first chunk", -1, 0, 4, 1},
        {"header stop on :status", 0, -1, 1, 0},
        {"header stop on first header", 1, -1, 2, 0},
    };
    // The rest of the body comes much later: a stop must not wait for it.
    ASSERT_TRUE(
        Start({{"/slow", {{raw_send(slow), raw_sleep(5), raw_send("_second"), raw_close()}}}}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        p.header_stop_at = c.header_stop_at;
        p.body_stop_at = c.body_stop_at;
        std::string url = server_.url("/slow");
        tarnix_http_request rq = Request("GET", url, &p);
        // Below the server's 5 s pause, so a stop that waited for more data would run into this
        // limit and fail with -1 instead of merely being slow.
        rq.timeout_ms = 3000;
        Outcome o = Perform(&rq);
        EXPECT_EQ(o.rc, 0) << o.err;
        EXPECT_FALSE(o.err_set);
        EXPECT_EQ(o.code, 200);
        EXPECT_EQ(p.headers.size(), c.headers_seen);
        // Fatal, because the next check reads the first entry.
        ASSERT_FALSE(p.headers.empty());
        EXPECT_EQ(p.headers[0], (std::pair<std::string, std::string>(":status", "200")));
        EXPECT_EQ(p.body_calls, c.body_calls);
        EXPECT_EQ(p.body, c.body_calls ? "first" : "");
    }
}

TEST_F(CurlTransport, NullCallbacksStillCompleteTheExchange) {
    ASSERT_TRUE(Start({}));
    std::string url = server_.url("/echo/null");
    // user is null here, which the Probe callbacks could not bear, so both of them are cleared as
    // well.
    tarnix_http_request rq = Request("GET", url, nullptr);
    rq.on_header = nullptr;
    rq.on_body = nullptr;
    Outcome o = Perform(&rq);
    EXPECT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.code, 200);
}

// Headers are held back until the body starts. A transfer that stalls right after them fails
// without the caller having seen any; one that stalls after "part" has already delivered 2 headers
// and those 4 bytes. Either way the code is 0, although a 200 line was received.
TEST_F(CurlTransport, StalledTransferFailsAndHeadersOnlyReachCallerWithBody) {
    struct Case {
        const char* path;
        std::string sent;
        size_t headers_seen;
        std::string body;
    };
    const Case cases[] = {
        {"/stall-body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npart", 2, "part"},
        {"/stall-head", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 0, ""},
    };
    Routes routes;
    for (const Case& c : cases)
        routes.push_back({c.path, {{raw_send(c.sent), raw_sleep(10), raw_close()}}});
    ASSERT_TRUE(Start(routes));
    // libcurl measures speed over a few seconds, so the cases run side by side.
    Probe probes[std::size(cases)];
    // Each thread writes the one element at its own index and the results are read after the
    // joins, so no lock is needed.
    Outcome outcomes[std::size(cases)];
    std::vector<std::thread> threads;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // i is captured by value because the loop goes on changing it while the threads run. The
        // rest is captured by reference and stays valid until the joins below.
        threads.emplace_back([&, i] {
            std::string url = server_.url(cases[i].path);
            tarnix_http_request rq = Request("GET", url, &probes[i]);
            rq.stall_ms = 500;  // one quiet second is a stall
            outcomes[i] = Perform(&rq);
        });
    }
    for (auto& t : threads) t.join();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].path);
        EXPECT_EQ(outcomes[i].rc, -1);
        EXPECT_EQ(outcomes[i].code, 0);
        EXPECT_TRUE(outcomes[i].err_set);
        // This text tells the stall guard apart from the request's overall 20 s limit, which would
        // also end in -1.
        EXPECT_TRUE(contains(outcomes[i].err, "too slow")) << outcomes[i].err;
        EXPECT_EQ(probes[i].headers.size(), cases[i].headers_seen);
        EXPECT_EQ(probes[i].body, cases[i].body);
    }
}

// Binding and closing a socket gives a port number on which a connection is refused at once, so
// the failure comes from the connect and not from a timeout.
TEST_F(CurlTransport, ConnectionRefusedFailsWithMessage) {
    sockaddr_in a;
    const int s = tavi_test::bind_loopback(&a);
    ASSERT_GE(s, 0);
    close(s);  // nothing listens on the port now
    Probe p;
    // The port is stored in network byte order, so it has to be converted before it goes into the
    // URL.
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/x";
    tarnix_http_request rq = Request("GET", url, &p);
    Outcome o = Perform(&rq);
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.code, 0);
    EXPECT_FALSE(o.err.empty());
    EXPECT_TRUE(p.headers.empty());
}

TEST_F(CurlTransport, RefusesSchemesOtherThanHttp) {
    // The file exists and is readable, so the failure below cannot come from a missing file. The
    // temporary stream closes at the end of this statement, which puts the text on disk before the
    // request.
    std::ofstream(server_.dir() / "local.txt") << "secret";
    // Iterates by value; rq.url points into this copy, which lives to the end of the loop body.
    for (std::string url :
         {"file://" + (server_.dir() / "local.txt").string(), std::string("ftp://127.0.0.1:1/x")}) {
        SCOPED_TRACE(url);
        Probe p;
        tarnix_http_request rq = Request("GET", url, &p);
        Outcome o = Perform(&rq);
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.code, 0);
        EXPECT_FALSE(o.err.empty());
        EXPECT_TRUE(p.body.empty());
    }
}

TEST_F(CurlTransport, SelfSignedHttpsServerIsRefusedByVerification) {
    // The certificate has to exist before the TLS server starts.
    if (!server_.make_certificate()) GTEST_SKIP() << "openssl not available";
    ASSERT_TRUE(Start({}, true));
    Probe p;
    std::string url = server_.url("/echo/tls", "https");
    tarnix_http_request rq = Request("GET", url, &p);
    Outcome o = Perform(&rq);
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.code, 0);
    EXPECT_TRUE(contains(o.err, "certificate")) << o.err;
    EXPECT_TRUE(p.headers.empty());
    // Verification fails during the handshake, before any HTTP is sent, so the server has no
    // request to record.
    EXPECT_TRUE(server_.requests().empty());
}

TEST_F(CurlTransport, HeaderLineWithCrOrLfIsRefusedAndNothingSent) {
    ASSERT_TRUE(Start({}));
    // CR and LF together, a lone LF in the middle, a lone CR at the end and a lone LF at the
    // start: one such character in any of these places is enough for a refusal.
    const char* bad[] = {"X-A: 1\r\nX-Injected: 2", "X-A: 1\nX-B: 2", "X-A: 1\r", "\nX-A: 1"};
    for (const char* line : bad) {
        // PrintToString escapes the control characters, so the trace stays legible.
        SCOPED_TRACE(testing::PrintToString(std::string(line)));
        // The bad line follows a good one, to show that the whole request is refused and not just
        // that line left out.
        const char* lines[] = {"X-Fine: 1", line};
        Probe p;
        std::string url = server_.url("/echo/crlf");
        tarnix_http_request rq = Request("GET", url, &p);
        rq.headers = lines;
        rq.header_count = 2;
        Outcome o = Perform(&rq);
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.err, "bad header line");
        EXPECT_TRUE(p.headers.empty());
    }
    EXPECT_TRUE(server_.requests().empty());
}

// A null table counts as empty whatever the count says; reading 3 entries from it would
// dereference null. The transport's own lines are still sent.
TEST_F(CurlTransport, HeaderCountWithoutTableSendsNoExtraLines) {
    ASSERT_TRUE(Start({}));
    Probe p;
    std::string url = server_.url("/echo/notable");
    tarnix_http_request rq = Request("GET", url, &p);
    rq.headers = nullptr;
    rq.header_count = 3;
    Outcome o = Perform(&rq);
    EXPECT_EQ(o.rc, 0) << o.err;
    EXPECT_EQ(o.code, 200);
    auto reqs = server_.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_TRUE(contains(reqs[0], "Accept-Encoding: identity"));
}

// An option libcurl refuses (here a text past its 8 MB input limit) would
// otherwise be left at libcurl's default: the request fails naming it, and
// nothing is sent.
TEST_F(CurlTransport, OptionLibcurlRefusesFailsTheRequestUnsent) {
    ASSERT_TRUE(Start({}));
    // One byte past libcurl's limit of 8000000.
    const std::string huge(8000001, 'a');
    const std::string url = server_.url("/echo/setup");
    const std::string huge_url = url + "?" + huge;
    struct Case {
        const char* name;
        // A reference, so the 8 MB text is not copied. The strings it names are declared before
        // the table and outlive it.
        const std::string& url;
        const char* username;
        const char* password;
    };
    // In each row one value is too long and the others are acceptable, so the option named in the
    // error can be just that one.
    const Case cases[] = {
        {"url", huge_url, nullptr, nullptr},
        {"username", url, huge.c_str(), "pw"},
        {"password", url, "user", huge.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Probe p;
        tarnix_http_request rq = Request("GET", c.url, &p);
        rq.username = c.username;
        rq.password = c.password;
        Outcome o = Perform(&rq);
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.err, std::string("transport setup failed: ") + c.name);
        EXPECT_TRUE(p.headers.empty());
    }
    EXPECT_TRUE(server_.requests().empty());
}

// No server is needed: the record is refused before its URL is used. Each row spoils one field of
// an otherwise complete request, and 127 is one byte short of the size the other rows give.
TEST(CurlRequest, RefusesIncompleteRequestRecord) {
    Probe p;
    std::string url = "http://127.0.0.1:1/";
    struct Case {
        const char* name;
        uint32_t struct_size;
        const char* method;
        const char* url;
    };
    const Case cases[] = {
        {"struct_size 127", 127, "GET", url.c_str()},
        {"null method", 128, nullptr, url.c_str()},
        {"null url", 128, "GET", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarnix_http_request rq = Request("GET", url, &p);
        rq.struct_size = c.struct_size;
        rq.method = c.method;
        rq.url = c.url;
        Outcome o = Perform(&rq);
        EXPECT_EQ(o.rc, -1);
        EXPECT_EQ(o.code, 0);
        EXPECT_EQ(o.err, "bad request");
    }
    // A null record takes the same path as an incomplete one and must not be dereferenced.
    Outcome o = Perform(nullptr);
    EXPECT_EQ(o.rc, -1);
    EXPECT_EQ(o.err, "bad request");
}

TEST_F(CurlTransport, ManyThreadsShareTheTransport) {
    ASSERT_TRUE(Start({}));
    constexpr int kThreads = 8;
    constexpr int kEach = 6;
    // One counter per thread, each written by its own thread and read after the joins. The threads
    // count good answers here, and the main thread does the checking.
    std::vector<int> answered(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &answered] {
            for (int i = 0; i < kEach; ++i) {
                // Different for each request, for example "/echo/t3-5". The server echoes the path
                // as the body, so an answer delivered to the wrong thread would not match.
                std::string path = "/echo/t" + std::to_string(t) + "-" + std::to_string(i);
                Probe p;
                std::string url = server_.url(path);
                tarnix_http_request rq = Request("GET", url, &p);
                Outcome o = Perform(&rq);
                if (o.rc == 0 && o.code == 200 && p.body == path && !p.headers.empty() &&
                    p.headers[0].first == ":status") {
                    ++answered[t];
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered[t], kEach) << "thread " << t;
    // 8 threads of 6 requests make 48, with none lost and none sent twice.
    EXPECT_EQ(server_.requests().size(), static_cast<size_t>(kThreads * kEach));
}

// Runs the same request over and over while allocations are made to fail. A run must either
// deliver the complete answer or fail with no header reported; a partial header list is not a
// permitted outcome.
TEST_F(CurlTransport, HeaderAccumulationOutOfMemoryFailsWithoutLeaks) {
    ASSERT_TRUE(Start({{"/many",
                        {{raw_send("HTTP/1.1 200 OK\r\nX-One: 1\r\nX-Two: 22\r\nX-Three: 333\r\n"
                                   "Content-Length: 2\r\n\r\nok")}}}}));
    std::string url = server_.url("/many");
    Probe p;
    // Built once and reused by the runs. The setup step assigns a fresh Probe to p in place, so
    // the pointer held in rq.user stays valid.
    tarnix_http_request rq = Request("GET", url, &p);
    long code = 0;
    const Headers all = {{":status", "200"},
                         {"X-One", "1"},
                         {"X-Two", "22"},
                         {"X-Three", "333"},
                         {"Content-Length", "2"}};
    // libcurl's one global initialisation happens outside the sweep: failed,
    // it would leave libcurl on the system allocator for good.
    ASSERT_EQ(Perform(&rq).rc, 0);
    int failed = 0;
    auto res = tavi_test::alloc_sweep([&] { p = Probe{}; },
                                      [&] {
                                          const tarnix_http* h = tarnix_http_curl();
                                          // Reset for each run, so free_buf gets either this run's
                                          // text or null and does not release an old one twice.
                                          char* err = nullptr;
                                          int rc = h->request(h->ctx, &rq, &code, &err);
                                          h->free_buf(h->ctx, err);
                                          return rc;
                                      },
                                      [&](long, int rc) {
                                          // Where libcurl's own allocations are failed too,
                                          // some of them it can do without.
                                          if (rc == 0) {
                                              EXPECT_EQ(code, 200);
                                              EXPECT_EQ(p.headers, all);
                                              EXPECT_EQ(p.body, "ok");
                                              return;
                                          }
                                          ++failed;
                                          EXPECT_EQ(rc, -1);
                                          EXPECT_EQ(code, 0);
                                          // Headers collected before the failure must be
                                          // discarded, not handed over in part.
                                          EXPECT_TRUE(p.headers.empty());
                                      },
                                      0);
    EXPECT_GT(failed, 0);
    // Counted apart from failed: a run can lose an allocation and still complete its request, so
    // this may be the larger number.
    EXPECT_GT(res.failed_runs, 0);
    std::printf("[ sweep    ] %ld runs failed an allocation, %d of them failed the request\n",
                res.failed_runs, failed);
    // p is cleared before a run and not after it, so it still holds the last one, which must have
    // succeeded in full.
    EXPECT_EQ(p.body, "ok");
}

// Where a failed allocation cuts the query, the answer is to another request:
// the caller hears nothing of it, not even its headers.
TEST_F(CurlTransport, RefusedRequestLineReachesNoCallback) {
#ifndef TARNIX_CURL_TEST_HOOKS
    GTEST_SKIP() << "libcurl's allocations reach the test allocator in sanitizer builds only";
#else
    ASSERT_TRUE(Start(
        {{"/q?a=1&b=2", {{raw_send("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nfull")}}},
         {"/q", {{raw_send("HTTP/1.1 200 OK\r\nX-Cut: 1\r\nContent-Length: 3\r\n\r\ncut")}}}}));
    std::string url = server_.url("/q?a=1&b=2");
    Probe p;
    tarnix_http_request rq = Request("GET", url, &p);
    // A clean request first: it shows that the full target is answered with "full", and it gets
    // libcurl's global initialisation done outside the sweep.
    ASSERT_EQ(Perform(&rq).rc, 0);
    ASSERT_EQ(p.body, "full");
    // Added up over both sweep modes and checked after the loop, so one mode without a refusal
    // does not fail the test.
    long refused = 0;
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky ? "sticky" : "single");
        // Kept outside the run step because the check step is given only the run's rc and needs
        // the error text too.
        Outcome last{};
        tavi_test::alloc_sweep([&] { p = Probe{}; },
                               [&] {
                                   last = Perform(&rq);
                                   return last.rc;
                               },
                               [&](long, int rc) {
                                   if (rc == 0) {
                                       // A success carrying "cut" would mean that the answer to
                                       // the shortened target had passed for the one asked for.
                                       EXPECT_EQ(p.body, "full");
                                       return;
                                   }
                                   // Runs that failed for another reason, such as a plain lack of
                                   // memory, say nothing about the request line and are passed
                                   // over.
                                   if (last.err != TARNIX_REQUEST_LINE_ERROR) return;
                                   ++refused;
                                   // The server does answer the shortened request, with a 200 and
                                   // an X-Cut header, so empty records here mean that the
                                   // transport held that answer back.
                                   EXPECT_TRUE(p.headers.empty());
                                   EXPECT_EQ(p.body_calls, 0);
                               },
                               0, 100000, sticky);
    }
    // The cut is provoked, so the check above had something to look at.
    EXPECT_GT(refused, 0);
#endif
}

}  // namespace
