// SPDX-License-Identifier: MIT
// The scriptable fake HTTP server: route kinds, ranges, dripping, the
// request record, counters, reentrant callbacks and concurrent use.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alloc_sweep.h"
#include "tarnix-http-exports.h"
#include "tarnix-http-util.h"
#include "tarnix_alloc.h"
#include "transport_record.h"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Collects what one request reported. rc starts at -2 and code at -1, values that no test expects
// from a finished request, so a result that was never written fails the comparison instead of
// passing by luck.
struct Resp {
    int rc = -2;
    long code = -1;
    std::string err;
    bool has_err = false;
    Headers headers;  // ":status" first when reported
    std::string body;
    // One entry per body call, holding its size. The tests read from it how a body was split, and
    // an empty vector means the body callback never ran.
    std::vector<size_t> chunks;
    // Optional hooks: a nonzero answer stops the transfer.
    std::function<int(const char*, const char*)> on_header;
    std::function<int(size_t)> on_body;
    // Callbacks that arrived after one had already answered nonzero. A transfer that honours the
    // stop leaves this at 0.
    size_t calls_after_stop = 0;
    bool stopped = false;
};

int hdr_cb(void* user, const char* name, const char* value) {
    auto* r = static_cast<Resp*>(user);
    // Tested before the hook runs, so the call that asks for the stop is not itself counted as
    // late.
    if (r->stopped) ++r->calls_after_stop;
    // Stored before the hook is asked, so a hook that stops on ":status" still leaves that one
    // entry in headers.
    r->headers.emplace_back(name, value);
    int rc = r->on_header ? r->on_header(name, value) : 0;
    if (rc) r->stopped = true;
    return rc;
}

int body_cb(void* user, const unsigned char* data, size_t n) {
    auto* r = static_cast<Resp*>(user);
    if (r->stopped) ++r->calls_after_stop;
    r->body.append(reinterpret_cast<const char*>(data), n);
    r->chunks.push_back(n);
    // The hook gets the number of chunks so far, this one included, so its first call sees 1. An
    // empty hook counts as the answer 0, which means carry on.
    int rc = r->on_body ? r->on_body(r->chunks.size()) : 0;
    if (rc) r->stopped = true;
    return rc;
}

struct Req {
    const char* method = "GET";
    std::string url;
    // Borrowed pointers: the strings must outlive the call to send. A null entry is allowed and is
    // passed on as it stands.
    std::vector<const char*> headers;
    // Only a length is handed over, with no bytes behind it. That is enough for the tests, which
    // look for the number in the request record.
    size_t body_len = 0;
    const char* username = nullptr;
    // 128 is accepted; the refusal test shows that 127 and 64 are not.
    uint32_t struct_size = 128;
    bool callbacks = true;
};

void send(const Req& q, Resp& r) {
    // Zeroes every field that is not set below, so a request with callbacks off carries null for
    // both of them.
    tarnix_http_request rq{};
    rq.struct_size = q.struct_size;
    rq.method = q.method;
    rq.url = q.url.c_str();
    rq.headers = q.headers.empty() ? nullptr : q.headers.data();
    rq.header_count = q.headers.size();
    rq.body_len = q.body_len;
    rq.username = q.username;
    if (q.callbacks) {
        rq.on_header = hdr_cb;
        rq.on_body = body_cb;
    }
    // The callbacks write straight into r through this pointer, so r must stay in place until
    // run_request returns.
    rq.user = &r;
    r.rc = tavi_test::run_request(tarnix_http_fake(), rq, &r.code, &r.has_err, &r.err);
}

Resp get(const std::string& url, std::vector<const char*> headers = {},
         const char* method = "GET") {
    Req q;
    q.method = method;
    q.url = url;
    q.headers = std::move(headers);
    Resp r;
    send(q, r);
    return r;
}

// A GET whose callbacks also answer through the given hooks.
Resp get_hooked(const std::string& url, std::function<int(const char*, const char*)> on_header,
                std::function<int(size_t)> on_body = nullptr) {
    Req q;
    q.url = url;
    Resp r;
    r.on_header = std::move(on_header);
    r.on_body = std::move(on_body);
    send(q, r);
    return r;
}

std::string header(const Resp& r, const std::string& name) {
    for (auto& h : r.headers)
        if (h.first == name) return h.second;
    return "<none>";
}

// The fake HTTP server, its routes and counters cleared around each test.
class FakeServer : public ::testing::Test {
  protected:
    // The tarnix_fake_ functions take no server handle, so every test in the process works on the
    // same routes and counters. Without the reset, counts from one test would leak into the next.
    void SetUp() override { tarnix_fake_reset(); }
    void TearDown() override { tarnix_fake_reset(); }
};

TEST(FakeRecord, IsAConstantTransport) { tavi_test::expect_constant_transport(tarnix_http_fake); }

TEST_F(FakeServer, UnregisteredUrlAnswers404AndCountsTotalOnly) {
    Resp r = get("http://h/none");
    // An unknown URL is a completed transfer with a status, not a transport failure, so rc is 0
    // and there is no message.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.code, 404);
    EXPECT_FALSE(r.has_err);
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{":status", "404"}));
    EXPECT_TRUE(r.chunks.empty());
    // With no route there is nothing to hold a count of its own, so the request appears only in
    // the totals that a null argument asks for.
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/none"), 0u);
    EXPECT_EQ(tarnix_fake_calls(nullptr, nullptr), 1u);
    EXPECT_EQ(tarnix_fake_calls_method(nullptr), 1u);
}

TEST_F(FakeServer, RefusedRequestsAreNeitherCountedNorRecorded) {
    struct Case {
        const char* name;
        const char* method;
        const char* url;
        uint32_t size;
        const char* err;
    };
    const std::array<Case, 5> cases{{
        {"trailing blank in method", "GET ", "http://h/", 128, "fake: bad method"},
        {"empty method", "", "http://h/", 128, "fake: bad method"},
        {"short record", "GET", "http://h/", 64, "fake: bad request"},
        {"127-byte record", "GET", "http://h/", 127, "fake: bad request"},
        {"no method", nullptr, "http://h/", 128, "fake: bad request"},
    }};
    // A working route for the same URL makes sure that the refusals below come from the request
    // itself and not from a missing route.
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/", 200, nullptr, "x", 1), 0);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Req q;
        q.method = tc.method;
        q.url = tc.url;
        q.struct_size = tc.size;
        Resp r;
        send(q, r);
        EXPECT_EQ(r.rc, -1);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.err, tc.err);
        EXPECT_TRUE(r.headers.empty());
    }
    // Calls the transport record directly, because send always passes a request and cannot pass
    // null. code starts at 5 to show that a refusal overwrites it with 0.
    const tarnix_http* h = tarnix_http_fake();
    long code = 5;
    char* err = nullptr;
    EXPECT_EQ(h->request(h->ctx, nullptr, &code, &err), -1);
    EXPECT_STREQ(err, "fake: bad request");
    EXPECT_EQ(code, 0);
    // The message belongs to the caller and goes back through the transport's own free_buf. It
    // must be released here, since the next call writes a new pointer into err.
    h->free_buf(h->ctx, err);
    tarnix_http_request no_url{};
    no_url.struct_size = 128;
    no_url.method = "GET";
    EXPECT_EQ(h->request(h->ctx, &no_url, &code, &err), -1);
    EXPECT_STREQ(err, "fake: bad request");
    h->free_buf(h->ctx, err);
    // Seven requests were refused above, five from the table and two direct, and none of them
    // reached the counters or the record.
    EXPECT_EQ(tarnix_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(tarnix_fake_last_request(), nullptr);
}

TEST_F(FakeServer, CannedRouteDeliversHeadersAndChunkedBody) {
    // 131073 bytes: two full chunks of 65536 and one byte left over, which gives the chunk list
    // {65536, 65536, 1}.
    std::string big(65536 * 2 + 1, 'z');
    // The header text covers the parsing rules: lines end in CRLF or a bare LF, spaces after the
    // colon are dropped but a tab is kept, lines that are blank or have no colon are skipped, and
    // "D:" yields an empty value.
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/c", 201,
                              "A: 1\r\nB:  two\nno colon\nC:\tt\n\nD:", big.data(), big.size()),
              0);
    Resp r = get("http://h/c");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.code, 201);
    Headers want = {{":status", "201"}, {"A", "1"}, {"B", "two"}, {"C", "\tt"}, {"D", ""}};
    EXPECT_EQ(r.headers, want);
    EXPECT_EQ(r.chunks, (std::vector<size_t>{65536, 65536, 1}));
    EXPECT_EQ(r.body, big);
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/c"), 1u);
    // The method is not looked at: a HEAD answered by this route gets the body.
    Resp h = get("http://h/c", {}, "HEAD");
    EXPECT_EQ(h.code, 201);
    EXPECT_EQ(h.body.size(), big.size());
    // The HEAD request was charged to the GET route that answered it, so that route stands at 2
    // and HEAD has no count for this URL.
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/c"), 2u);
    EXPECT_EQ(tarnix_fake_calls("HEAD", "http://h/c"), 0u);
}

TEST_F(FakeServer, OverlongHeaderLinesAreSkipped) {
    // Each limit is tried from both sides: a name of 127 characters and a value of 511 pass, while
    // 128 and 512 cause the whole line to be dropped rather than cut short. With ":status" that
    // leaves four headers.
    std::string hdrs = std::string(127, 'N') + ": ok\n" + std::string(128, 'M') + ": skip\n" +
                       "V: " + std::string(511, 'v') + "\n" + "W: " + std::string(512, 'w') +
                       "\nLast: 1";
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/l", 200, hdrs.c_str(), nullptr, 0), 0);
    Resp r = get("http://h/l");
    ASSERT_EQ(r.headers.size(), 4u);
    EXPECT_EQ(r.headers[1].first.size(), 127u);
    EXPECT_EQ(r.headers[2].second.size(), 511u);
    EXPECT_EQ(r.headers[3].first, "Last");
    EXPECT_TRUE(r.chunks.empty()) << "an empty body makes no body call";
}

TEST_F(FakeServer, StopsAfterACallbackSaysSo) {
    // The body is a temporary that is gone after this statement, so the route has to keep its own
    // copy. Unstopped, 200000 bytes would take four chunks, which makes a count of one clear proof
    // of a stop.
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/s", 200, "A: 1\nB: 2",
                              std::string(200000, 'b').data(), 200000),
              0);
    {
        SCOPED_TRACE("header callback stops on :status");
        Resp r = get_hooked("http://h/s", [](const char*, const char*) { return 1; });
        // A stop asked for by the caller is not an error: rc stays 0 and the status code is still
        // reported.
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(r.headers.size(), 1u);
        EXPECT_TRUE(r.chunks.empty());
        EXPECT_EQ(r.calls_after_stop, 0u);
    }
    {
        SCOPED_TRACE("body callback stops on first chunk");
        Resp r = get_hooked("http://h/s", nullptr, [](size_t) { return 1; });
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, 200);
        EXPECT_EQ(r.chunks.size(), 1u);
        EXPECT_EQ(r.calls_after_stop, 0u);
    }
    {
        SCOPED_TRACE("no callbacks at all");
        Req q;
        q.url = "http://h/s";
        q.callbacks = false;
        Resp r;
        send(q, r);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, 200);
    }
}

TEST_F(FakeServer, FailingRoutesReportTheirMessage) {
    // A null message selects the default text, "fake: transport failure".
    ASSERT_EQ(tarnix_fake_fail("GET", "http://h/f1", nullptr), 0);
    ASSERT_EQ(tarnix_fake_fail("POST", "http://h/f2", "connect: refused"), 0);
    Resp a = get("http://h/f1");
    EXPECT_EQ(a.rc, -1);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(a.err, "fake: transport failure");
    EXPECT_TRUE(a.headers.empty());
    Resp b = get("http://h/f2", {}, "POST");
    EXPECT_EQ(b.rc, -1);
    EXPECT_EQ(b.err, "connect: refused");
    // A failing route still counts its calls, and the failed POST still counts as a write.
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/f1"), 1u);
    EXPECT_EQ(tarnix_fake_writes_sent(), 1u);
    EXPECT_EQ(tarnix_fake_fail(nullptr, "http://h/", nullptr), -1);
    EXPECT_EQ(tarnix_fake_fail("GET", nullptr, nullptr), -1);
}

TEST_F(FakeServer, HeadFallsBackToFileRouteWithoutBody) {
    const std::string data(1000, 'd');
    ASSERT_EQ(tarnix_fake_file("http://h/file", data.data(), data.size(), 1), 0);
    Resp r = get("http://h/file", {}, "HEAD");
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.code, 200);
    // HEAD reports the length that a GET would deliver, although no body call follows.
    EXPECT_EQ(header(r, "Content-Length"), "1000");
    EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
    EXPECT_TRUE(r.chunks.empty());
    Resp part = get("http://h/file", {"Range: bytes=0-9"}, "HEAD");
    EXPECT_EQ(part.code, 206);
    EXPECT_EQ(header(part, "Content-Range"), "bytes 0-9/1000");
    EXPECT_TRUE(part.chunks.empty());
    // Both HEAD requests were served by the file's GET route and are counted there.
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/file"), 2u);
}

TEST_F(FakeServer, FileRouteAnswersRanges) {
    std::string data;
    // The letters repeat every 23 bytes, so a slice from a wrong offset does not match unless it
    // is off by a multiple of 23. Byte 900, for example, is 'D', because 900 % 23 is 3.
    for (int i = 0; i < 1000; ++i) data += static_cast<char>('A' + i % 23);
    struct Case {
        // How the route treats Range: 0 ignores it and sends the whole file, 1 honours it and
        // clamps an end beyond the file, 2 honours it but answers 416 to such an end.
        int support;
        const char* range;  // null: no Range line
        long code;
        const char* content_range;
        size_t first, count;
    };
    // With 1000 bytes, "900-5000" becomes 900-999 under support 1 and 416 under support 2. "-100"
    // means the last 100 bytes, and "-5000" is clamped to the whole file but is still a 206.
    // 18446744073709551616 is 2 to the power 64, so it must not wrap round to offset 0. An unknown
    // unit, or a blank before the colon, makes the line count as no range.
    const std::array<Case, 24> cases{{
        {1, nullptr, 200, nullptr, 0, 1000},
        {1, "Range: bytes=0-99", 206, "bytes 0-99/1000", 0, 100},
        {1, "Range: bytes=900-", 206, "bytes 900-999/1000", 900, 100},
        {1, "Range: bytes=900-5000", 206, "bytes 900-999/1000", 900, 100},
        {1, "Range: bytes=1000-", 416, "bytes */1000", 0, 0},
        {1, "Range: bytes=1000-1001", 416, "bytes */1000", 0, 0},
        {1, "Range: items=0-1", 200, nullptr, 0, 1000},
        {1, "range:bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
        {1, "Range:   bytes=5", 206, "bytes 5-999/1000", 5, 995},
        {1, "Range : bytes=0-1", 200, nullptr, 0, 1000},
        {1, "Range: bytes=999-999", 206, "bytes 999-999/1000", 999, 1},
        {1, "Range: bytes=18446744073709551616-", 416, "bytes */1000", 0, 0},
        // Suffix ranges and reversed ranges.
        {1, "Range: bytes=-100", 206, "bytes 900-999/1000", 900, 100},
        {1, "Range: bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
        {1, "Range: bytes=-0", 416, "bytes */1000", 0, 0},
        {1, "Range: bytes=50-10", 416, "bytes */1000", 0, 0},
        {2, "Range: bytes=-100", 206, "bytes 900-999/1000", 900, 100},
        {2, "Range: bytes=50-10", 416, "bytes */1000", 0, 0},
        {2, "Range: bytes=900-5000", 416, "bytes */1000", 0, 0},
        {2, "Range: bytes=900-999", 206, "bytes 900-999/1000", 900, 100},
        {2, "Range: bytes=900-1000", 416, "bytes */1000", 0, 0},
        {0, "Range: bytes=0-99", 200, nullptr, 0, 1000},
        {0, "Range: bytes=5000-", 200, nullptr, 0, 1000},
        {0, "Range: bytes=-5", 200, nullptr, 0, 1000},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.range ? tc.range : "(none)") + " support " +
                     std::to_string(tc.support));
        tarnix_fake_reset();
        ASSERT_EQ(tarnix_fake_file("http://h/f", data.data(), data.size(), tc.support), 0);
        // An unrelated line goes first, so the Range line has to be searched for and not just
        // taken from the front.
        std::vector<const char*> lines = {"X-Before: 1"};
        if (tc.range) lines.push_back(tc.range);
        Resp r = get("http://h/f", lines);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.code, tc.code);
        EXPECT_EQ(header(r, ":status"), std::to_string(tc.code));
        // The 416 cases have first and count 0, so this also checks that they carry no body.
        EXPECT_EQ(r.body, data.substr(tc.first, tc.count));
        if (tc.code == 200) {
            EXPECT_EQ(header(r, "Content-Length"), "1000");
            // Sent even with support 0, which plays a server that advertises ranges and then
            // ignores them.
            EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
            EXPECT_EQ(header(r, "Content-Range"), "<none>");
        } else {
            EXPECT_EQ(header(r, "Content-Range"), tc.content_range);
            // A 206 gives the length of the part, not of the file; a 416 gives no length at all.
            EXPECT_EQ(header(r, "Content-Length"),
                      tc.code == 206 ? std::to_string(tc.count) : "<none>");
        }
    }
}

TEST_F(FakeServer, EmptyFileRoute) {
    // Null data is accepted when the length is 0.
    ASSERT_EQ(tarnix_fake_file("http://h/e", nullptr, 0, 1), 0);
    Resp r = get("http://h/e");
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(header(r, "Content-Length"), "0");
    EXPECT_TRUE(r.chunks.empty());
    // An empty file has no byte to point at, so even "0-" and the suffix "-1" cannot be satisfied.
    for (const char* range : {"Range: bytes=0-", "Range: bytes=-1", "Range: bytes=0-0"}) {
        SCOPED_TRACE(range);
        Resp p = get("http://h/e", {range});
        EXPECT_EQ(p.code, 416);
        EXPECT_EQ(header(p, "Content-Range"), "bytes */0");
        EXPECT_TRUE(p.chunks.empty());
    }
}

TEST_F(FakeServer, DripRouteDeliversPacedSmallChunks) {
    std::string data(200, 'r');
    ASSERT_EQ(tarnix_fake_drip("http://h/d", 203, data.data(), data.size(), 0), 0);
    auto t0 = std::chrono::steady_clock::now();
    Resp r = get("http://h/d");
    auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.code, 203);
    EXPECT_EQ(header(r, "Content-Type"), "application/octet-stream");
    // 200 bytes in pieces of 64: three full ones and the last 8.
    EXPECT_EQ(r.chunks, (std::vector<size_t>{64, 64, 64, 8}));
    EXPECT_EQ(r.body, data);
    // Four pauses of 10 ms at the least: the pacing really happens.
    EXPECT_GE(elapsed, std::chrono::milliseconds(40));

    // The last argument is the number of chunks after which the body is cut off, with 0 meaning no
    // cut. Two chunks give 128 of the 200 bytes, and rc is still 0, so only the length shows that
    // the body is short.
    ASSERT_EQ(tarnix_fake_drip("http://h/d", 200, data.data(), data.size(), 2), 0);
    Resp cut = get("http://h/d");
    EXPECT_EQ(cut.rc, 0);
    EXPECT_EQ(cut.code, 200);
    EXPECT_EQ(cut.body.size(), 128u);
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/d"), 2u) << "calls survive re-registration";

    Resp stop = get_hooked("http://h/d", [](const char*, const char*) { return 1; });
    EXPECT_EQ(stop.rc, 0);
    EXPECT_TRUE(stop.chunks.empty());
    Resp stop_body = get_hooked("http://h/d", nullptr, [](size_t) { return 1; });
    EXPECT_EQ(stop_body.chunks.size(), 1u);
}

TEST_F(FakeServer, WritesCountOnlyWriteMethods) {
    // Only POST has a route. The other methods are answered 404, yet writes among them still reach
    // the write counter, which does not depend on routes.
    ASSERT_EQ(tarnix_fake_set("POST", "http://h/w", 200, nullptr, nullptr, 0), 0);
    for (const char* m : {"POST", "MKCOL", "PATCH", "GET", "PUT", "DELETE", "MOVE", "COPY",
                          "PROPPATCH", "LOCK", "UNLOCK", "post"})
        get("http://h/w", {}, m);
    EXPECT_EQ(tarnix_fake_writes_sent(), 9u);
    EXPECT_EQ(tarnix_fake_calls(nullptr, nullptr), 12u);
    // Methods are compared with case, so the lowercase "post" does not match the POST route.
    EXPECT_EQ(tarnix_fake_calls("POST", "http://h/w"), 1u);
    EXPECT_EQ(tarnix_fake_calls_method("POST"), 1u);
}

TEST_F(FakeServer, CallsPerMethodSumOverRoutes) {
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/1", 200, nullptr, nullptr, 0), 0);
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/2", 200, nullptr, nullptr, 0), 0);
    ASSERT_EQ(tarnix_fake_set("PUT", "http://h/1", 200, nullptr, nullptr, 0), 0);
    get("http://h/1");
    get("http://h/2");
    get("http://h/2");
    get("http://h/1", {}, "PUT");
    get("http://h/3");
    // One call to the first route and two to the second. The GET to the unregistered third URL
    // belongs to no route and is left out here, but the total of 5 includes it.
    EXPECT_EQ(tarnix_fake_calls_method("GET"), 3u);
    EXPECT_EQ(tarnix_fake_calls_method("PUT"), 1u);
    EXPECT_EQ(tarnix_fake_calls_method("DELETE"), 0u);
    EXPECT_EQ(tarnix_fake_calls_method(nullptr), 5u);
    // A null URL asks for the grand total even when a method is given, so the PUT is counted here
    // too.
    EXPECT_EQ(tarnix_fake_calls("GET", nullptr), 5u);
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/2"), 2u);
}

TEST_F(FakeServer, RecordsTheLastRequestAsJson) {
    struct Case {
        const char* name;
        Req q;
        const char* want;
    };
    Req quotes;
    quotes.url = "http://h/q";
    quotes.headers = {"X-Q: \"a\""};
    Req rich;
    rich.method = "POST";
    rich.url = "http://h/\\p";
    rich.headers = {"A: 1", nullptr, "B: tab\there\x7f\xc3\xa9\x01"};
    rich.body_len = 42;
    // Empty but not null, which is enough for "credentials" to be true.
    rich.username = "";
    const std::array<Case, 2> cases{{
        {"quotes", quotes,
         "{\"method\":\"GET\",\"url\":\"http://h/q\",\"headers\":[\"X-Q: \\\"a\\\"\"],"
         "\"body_len\":0,\"credentials\":false}"},
        {"escapes, null entry, credentials", rich,
         "{\"method\":\"POST\",\"url\":\"http://h/\\\\p\",\"headers\":[\"A: 1\",\"\","
         "\"B: tab\\u0009here\x7f\xc3\xa9\\u0001\"],\"body_len\":42,\"credentials\":true}"},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Resp r;
        // No route is registered in this test, so the record is also kept for requests that end in
        // a 404.
        send(tc.q, r);
        ASSERT_NE(tarnix_fake_last_request(), nullptr);
        EXPECT_STREQ(tarnix_fake_last_request(), tc.want);
    }
    Req lf;
    lf.url = "http://h/\n";
    Resp r;
    send(lf, r);
    EXPECT_NE(std::strstr(tarnix_fake_last_request(), "\"url\":\"http://h/\\u000a\""), nullptr);
}

TEST_F(FakeServer, ResetForgetsEverything) {
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/a", 200, nullptr, "a", 1), 0);
    ASSERT_EQ(tarnix_fake_set("POST", "http://h/a", 200, nullptr, "a", 1), 0);
    get("http://h/a");
    get("http://h/a", {}, "POST");
    tarnix_fake_reset();
    EXPECT_EQ(tarnix_fake_calls(nullptr, nullptr), 0u);
    EXPECT_EQ(tarnix_fake_writes_sent(), 0u);
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/a"), 0u);
    EXPECT_EQ(tarnix_fake_last_request(), nullptr);
    // Comes last because this request is itself counted and recorded, which would spoil the checks
    // above.
    EXPECT_EQ(get("http://h/a").code, 404);
}

TEST_F(FakeServer, RegistrationValidatesAndReplacesInPlace) {
    EXPECT_EQ(tarnix_fake_set(nullptr, "http://h/", 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(tarnix_fake_set("GET", nullptr, 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(tarnix_fake_set("GET ", "http://h/", 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(tarnix_fake_file(nullptr, "x", 1, 0), -1);
    EXPECT_EQ(tarnix_fake_drip(nullptr, 200, "x", 1, 0), -1);
    // The refused registrations left no route behind.
    EXPECT_EQ(get("http://h/").code, 404);

    ASSERT_EQ(tarnix_fake_set("GET", "http://h/r", 200, "Old: 1", "old", 3), 0);
    get("http://h/r");
    // Registering the same method and URL again swaps the whole answer, even for another kind of
    // route, but keeps the call count. That is why the count reaches 3 at the end, while the "Old"
    // header is gone.
    ASSERT_EQ(tarnix_fake_fail("GET", "http://h/r", "now failing"), 0);
    EXPECT_EQ(get("http://h/r").err, "now failing");
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/r", 202, nullptr, "new", 3), 0);
    Resp r = get("http://h/r");
    EXPECT_EQ(r.code, 202);
    EXPECT_EQ(r.body, "new");
    EXPECT_EQ(header(r, "Old"), "<none>");
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/r"), 3u);
}

TEST_F(FakeServer, TableHolds256Routes) {
    for (int i = 0; i < 256; ++i) {
        std::string url = "http://h/" + std::to_string(i);
        ASSERT_EQ(tarnix_fake_set("GET", url.c_str(), 200, nullptr, nullptr, 0), 0) << i;
    }
    EXPECT_EQ(tarnix_fake_set("GET", "http://h/256", 200, nullptr, nullptr, 0), -1);
    EXPECT_EQ(tarnix_fake_file("http://h/256", "x", 1, 0), -1);
    // The key is method and URL together, so PUT on a known URL needs a new slot and is refused.
    EXPECT_EQ(tarnix_fake_fail("PUT", "http://h/0", nullptr), -1);
    // Replacing a route takes no new slot and therefore works with a full table.
    EXPECT_EQ(tarnix_fake_set("GET", "http://h/255", 201, nullptr, "again", 5), 0);
    EXPECT_EQ(get("http://h/255").code, 201);
    EXPECT_EQ(get("http://h/256").code, 404);
}

// A failed registration changes nothing, a route being replaced included, and
// a request short of memory still answers with its status.
TEST_F(FakeServer, AllocationFailuresLeaveTableIntactAndLeakNothing) {
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/keep", 200, "K: v", "kept", 4), 0);
    auto res = tavi_test::alloc_sweep(
        nullptr,
        [] {
            // Both registrations are tried even if the first one fails, so a failed run may leave
            // either of them done.
            int a = tarnix_fake_set("GET", "http://h/keep", 201, "K: new", "replaced", 8);
            int b = tarnix_fake_set("GET", "http://h/new", 200, "N: 1", "n", 1);
            return a || b ? -1 : 0;
        },
        [](long, int rc) {
            EXPECT_EQ(rc, -1);
            Resp keep = get("http://h/keep");
            // The route must be wholly old or wholly new. A new status with the old body or header
            // would mean a half-finished replacement.
            EXPECT_TRUE(
                (keep.code == 200 && keep.body == "kept" && header(keep, "K") == "v") ||
                (keep.code == 201 && keep.body == "replaced" && header(keep, "K") == "new"));
            Resp fresh = get("http://h/new");
            EXPECT_TRUE(fresh.code == 404 || (fresh.code == 200 && fresh.body == "n"));
            // Puts the starting state back, so that the next run again has one route to replace
            // and one to add.
            tarnix_fake_reset();
            ASSERT_EQ(tarnix_fake_set("GET", "http://h/keep", 200, "K: v", "kept", 4), 0);
        },
        0);
    // Makes sure that the sweep really hit allocations and did not pass without a single failure.
    EXPECT_GE(res.failed_runs, 5);

    tarnix_fake_reset();
    ASSERT_EQ(tarnix_fake_file("http://h/f", "0123456789", 10, 1), 0);
    tavi_test::alloc_sweep(
        nullptr,
        [] {
            Resp r = get("http://h/f", {"Range: bytes=2-4"});
            // -2 marks a lost status, which is never acceptable, and -1 a body that did not
            // arrive, which is allowed when memory runs out.
            if (r.rc != 0 || r.code != 206 || header(r, ":status") != "206") return -2;
            return r.body == "234" ? 0 : -1;
        },
        [](long, int rc) { EXPECT_NE(rc, -2) << "the status still arrives"; }, 0);
    Resp r = get("http://h/f", {"Range: bytes=2-4"});
    EXPECT_EQ(r.body, "234");
}

TEST_F(FakeServer, CallbacksMayRegisterRoutesAndNestRequests) {
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/outer", 200, "X: 1", "outer body", 10), 0);
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/inner", 200, nullptr, "inner", 5), 0);
    Resp inner;
    uint64_t calls_seen = 0;
    Resp r = get_hooked(
        "http://h/outer",
        [&](const char* name, const char*) {
            // The hook also runs for ":status". The name check keeps it to one nested request, and
            // so calls_seen to 2, the outer and the inner one.
            if (std::strcmp(name, "X") == 0) inner = get("http://h/inner");
            return 0;
        },
        [&](size_t) {
            EXPECT_EQ(tarnix_fake_set("GET", "http://h/added", 200, nullptr, "added", 5), 0);
            calls_seen = tarnix_fake_calls(nullptr, nullptr);
            return 0;
        });
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.body, "outer body");
    EXPECT_EQ(inner.body, "inner");
    EXPECT_EQ(calls_seen, 2u);
    EXPECT_EQ(get("http://h/added").body, "added");

    // The same from inside a drip, between paced chunks.
    ASSERT_EQ(tarnix_fake_drip("http://h/drip", 200, std::string(130, 'd').data(), 130, 0), 0);
    // 130 bytes arrive as 64, 64 and 2, so a nested request runs three times while the drip is
    // still in progress.
    Resp d = get_hooked("http://h/drip", nullptr, [&](size_t n) {
        Resp nested = get("http://h/inner");
        EXPECT_EQ(nested.body, "inner") << "chunk " << n;
        return 0;
    });
    EXPECT_EQ(d.body.size(), 130u);
}

TEST_F(FakeServer, ManyThreadsAtOnce) {
    std::string file(5000, 'f');
    ASSERT_EQ(tarnix_fake_file("http://h/file", file.data(), file.size(), 1), 0);
    ASSERT_EQ(tarnix_fake_set("POST", "http://h/post", 200, "A: 1", "posted", 6), 0);
    ASSERT_EQ(tarnix_fake_drip("http://h/drip", 200, std::string(100, 'd').data(), 100, 0), 0);
    constexpr int kThreads = 8, kRounds = 100;
    // The threads only count mismatches here; the single check is made after they have all
    // finished.
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                Resp a = get("http://h/file", {"Range: bytes=100-199"});
                if (a.code != 206 || a.body != file.substr(100, 100)) ++bad;
                Resp b = get("http://h/post", {}, "POST");
                if (b.code != 200 || b.body != "posted") ++bad;
                std::string url = "http://h/t" + std::to_string(t);
                // Each thread keeps replacing a route of its own while the others send requests,
                // so table changes and lookups overlap.
                if (tarnix_fake_set("GET", url.c_str(), 200, nullptr, "t", 1) != 0) ++bad;
                if (get(url).body != "t") ++bad;
                // Runs in rounds 0, 25, 50 and 75 only, because every drip spends time in its
                // pauses.
                if (i % 25 == 0 && get("http://h/drip").body.size() != 100) ++bad;
                (void)tarnix_fake_last_request();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    // Three requests a round and four drips make 304 per thread, or 2432 for all eight.
    const uint64_t per_thread = 3 * kRounds + kRounds / 25;
    EXPECT_EQ(tarnix_fake_calls(nullptr, nullptr), kThreads * per_thread);
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/file"), uint64_t{kThreads * kRounds});
    EXPECT_EQ(tarnix_fake_writes_sent(), uint64_t{kThreads * kRounds});
    // Thread 3 registered this route 100 times and called it 100 times; the count survives each
    // replacement.
    EXPECT_EQ(tarnix_fake_calls("GET", "http://h/t3"), uint64_t{kRounds});
}

}  // namespace
