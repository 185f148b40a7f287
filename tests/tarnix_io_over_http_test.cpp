// SPDX-License-Identifier: MIT
// The io record built over a transport: building and retargeting, GET and
// POST semantics, failures, and allocation failures inside the body sink.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_sweep.h"
#include "script_transport.h"
#include "tarnix-http-exports.h"
#include "tarnix_alloc.h"

namespace {

using tavi_test::Answer;
using tavi_test::ScriptTransport;

// Sentinel for output pointers. Tests compare body with it by address, which tells "left alone"
// apart from "set to null". It is a static array that must never reach free_buf, so release()
// skips it.
char kPoison[] = "untouched";

// Must stay the first test of this file: it observes the io before any
// successful build.
TEST(IoOverHttp, NullTransportBuildsNothingAndNextBuildInitialises) {
    EXPECT_EQ(tarnix_io_over_http(nullptr, nullptr), nullptr);
    int host = 0;
    const tarnix_io* io = tarnix_io_over_http(tarnix_http_fake(), &host);
    ASSERT_NE(io, nullptr);
    ASSERT_NE(io->ctx, nullptr);
    EXPECT_NE(io->http_get, nullptr);
    EXPECT_NE(io->http_post, nullptr);
    EXPECT_NE(io->free_buf, nullptr);
    // The ctx behind the io is read directly to pin what a build writes there. The size 24 is a
    // literal, so a change to struct_size has to be made here on purpose.
    const auto* ctx = static_cast<const tarnix_io_http_ctx*>(io->ctx);
    EXPECT_EQ(ctx->magic, TARNIX_IO_HTTP_MAGIC);
    EXPECT_EQ(ctx->struct_size, 24u);
    EXPECT_EQ(ctx->http, tarnix_http_fake());
    EXPECT_EQ(ctx->user, &host);
    // A later null build leaves the built io alone.
    EXPECT_EQ(tarnix_io_over_http(nullptr, nullptr), nullptr);
    EXPECT_EQ(ctx->http, tarnix_http_fake());
    EXPECT_EQ(tarnix_http_of(io), tarnix_http_fake());
}

// Runs each test with an empty fake and the shared io pointed at it. The fixture owns whatever
// body and err hold: get() and post() release the previous answer first, and TearDown releases the
// last one, so tests never free buffers themselves.
class IoOverFake : public ::testing::Test {
  protected:
    void SetUp() override {
        tarnix_fake_reset();
        // A build returns the same io each time, so another test may have left it on a different
        // transport. Building again here puts it back on the fake.
        io = tarnix_io_over_http(tarnix_http_fake(), nullptr);
        ASSERT_NE(io, nullptr);
    }
    void TearDown() override {
        // If SetUp stopped at a null io, body and err are still null, so release() does not
        // dereference io.
        release();
        tarnix_fake_reset();
    }
    // Gives both buffers back through the io that produced them and nulls the pointers, so calling
    // it twice in a row frees nothing twice.
    void release() {
        if (body && body != kPoison) io->free_buf(io->ctx, body);
        if (err && err != kPoison) io->free_buf(io->ctx, err);
        body = err = nullptr;
    }
    // Starts from null outputs. Tests that need poisoned outputs call io->http_get directly,
    // because release() here would wipe the poison.
    int get(const char* url) {
        release();
        return io->http_get(io->ctx, url, &body, &code, &err);
    }
    int post(const char* url, const char* b, const char* ct) {
        release();
        return io->http_post(io->ctx, url, b, ct, &body, &code, &err);
    }
    const tarnix_io* io = nullptr;
    char* body = nullptr;
    char* err = nullptr;
    long code = -1;
};

TEST_F(IoOverFake, GetReturnsBodyTextAndSendsNoContentType) {
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/a", 200, "X: 1\n", "hello", 5), 0);
    ASSERT_EQ(get("http://h/a"), 0);
    EXPECT_EQ(code, 200);
    EXPECT_STREQ(body, "hello");
    EXPECT_EQ(err, nullptr);
    // The fake describes the last request it received as JSON. The empty headers list is the proof
    // that a GET carries no Content-Type.
    EXPECT_STREQ(tarnix_fake_last_request(),
                 "{\"method\":\"GET\",\"url\":\"http://h/a\",\"headers\":[],\"body_len\":0,"
                 "\"credentials\":false}");
}

TEST_F(IoOverFake, PostSendsBodyWithContentTypeLine) {
    struct Case {
        const char* name;
        const char* body;
        const char* ct;
        const char* line;
        size_t len;
    };
    // A null type falls back to the form type, whether or not there is a body. A null body is sent
    // as length 0, and "a=1&b=2" counts as 7 bytes.
    const std::array<Case, 3> cases{{
        {"null body and type", nullptr, nullptr, "Content-Type: application/x-www-form-urlencoded",
         0},
        {"form body", "a=1&b=2", nullptr, "Content-Type: application/x-www-form-urlencoded", 7},
        {"own type", "{}", "application/json", "Content-Type: application/json", 2},
    }};
    ASSERT_EQ(tarnix_fake_set("POST", "http://h/p", 201, nullptr, "ok", 2), 0);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        ASSERT_EQ(post("http://h/p", tc.body, tc.ct), 0);
        EXPECT_EQ(code, 201);
        EXPECT_STREQ(body, "ok");
        // The expected record is assembled per row. For "own type" it contains the header
        // application/json and body_len 2.
        std::string want =
            std::string("{\"method\":\"POST\",\"url\":\"http://h/p\",\"headers\":[\"") + tc.line +
            "\"],\"body_len\":" + std::to_string(tc.len) + ",\"credentials\":false}";
        EXPECT_STREQ(tarnix_fake_last_request(), want.c_str());
    }
    // Three rows, one POST each, so a repeated or dropped send would change this count.
    EXPECT_EQ(tarnix_fake_writes_sent(), 3u);
}

TEST_F(IoOverFake, RejectsBadContentTypeBeforeTheTransport) {
    // Boundary pair for the type's length. "Content-Type: " is 14 characters, so 241 more give a
    // line of 255, which is accepted, and 242 give 256, which is refused.
    const std::string fits(241, 't'), too_long(242, 't');
    struct Case {
        const char* name;
        std::string ct;
        int rc;
    };
    const std::array<Case, 5> cases{{
        {"CR LF", "text/plain\r\nX-Evil: 1", -1},
        {"LF", "text/plain\nX", -1},
        {"DEL", "text\x7f", -1},
        {"241 characters", fits, 0},
        {"242 characters", too_long, -1},
    }};
    ASSERT_EQ(tarnix_fake_set("POST", "http://h/p", 200, nullptr, "", 0), 0);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        uint64_t before = tarnix_fake_calls(nullptr, nullptr);
        release();
        // The previous row's buffers are released before the pointers are overwritten, otherwise
        // they would be lost. The poison and the 77 then show whether a refused call writes to
        // body or code.
        body = err = kPoison;
        code = 77;
        // The accepted row starts from nulls, as get() and post() do; poison matters just for the
        // refused rows.
        if (tc.rc == 0) body = err = nullptr;
        int rc = io->http_post(io->ctx, "http://h/p", "x", tc.ct.c_str(), &body, &code, &err);
        EXPECT_EQ(rc, tc.rc);
        if (rc != 0) {
            // A refusal writes err and nothing else. That message belongs to the caller and is
            // freed by the next release().
            EXPECT_STREQ(err, "bad content type");
            EXPECT_EQ(body, kPoison);
            EXPECT_EQ(code, 77);
            EXPECT_EQ(tarnix_fake_calls(nullptr, nullptr), before) << "transport not called";
        }
    }
}

// An HTTP status, even 404, is a completed exchange: the return value is 0 and the status arrives
// in code. A return of -1 is kept for calls that got no answer.
TEST_F(IoOverFake, StatusAnswersAreSuccessesWithTextBody) {
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/empty", 204, nullptr, nullptr, 0), 0);
    ASSERT_EQ(get("http://h/empty"), 0);
    EXPECT_EQ(code, 204);
    // A response without a body still gives an allocated empty string, so callers may read body
    // after any success without a null check.
    ASSERT_NE(body, nullptr);
    EXPECT_STREQ(body, "");

    ASSERT_EQ(tarnix_fake_set("GET", "http://h/gone", 404, nullptr, "no such page", 12), 0);
    ASSERT_EQ(get("http://h/gone"), 0);
    EXPECT_EQ(code, 404);
    EXPECT_STREQ(body, "no such page");

    // The fake answers a URL it has no route for with 404 and an empty body, which is again a
    // success for the io.
    ASSERT_EQ(get("http://h/unregistered"), 0);
    EXPECT_EQ(code, 404);
    EXPECT_STREQ(body, "");
}

TEST_F(IoOverFake, BodyAcrossManyChunksArrivesWhole) {
    std::string big;
    // The repeating alphabet makes lost or reordered data visible, and it holds no zero byte, so
    // the comparison below can read body as a C string.
    for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + i % 26);
    ASSERT_EQ(tarnix_fake_set("GET", "http://h/big", 200, nullptr, big.data(), big.size()), 0);
    ASSERT_EQ(get("http://h/big"), 0);
    EXPECT_EQ(std::string(body), big);
}

TEST_F(IoOverFake, TransportFailureHandsOverItsMessage) {
    ASSERT_EQ(tarnix_fake_fail("GET", "http://h/down", "connection refused"), 0);
    // Unlike a refusal before the transport, a failed exchange resets the outputs: the poison must
    // become null and the 5 must become 0.
    body = kPoison;
    code = 5;
    EXPECT_EQ(io->http_get(io->ctx, "http://h/down", &body, &code, &err), -1);
    EXPECT_STREQ(err, "connection refused");
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(code, 0);
}

// There is one io for the process, so a pointer obtained earlier follows the latest build. The
// request below goes through `first` and still reaches the script.
TEST(IoOverHttpRetarget, SecondBuildRetargetsTheSameIo) {
    ScriptTransport& st = ScriptTransport::get();
    st.reset();
    const tarnix_io* first = tarnix_io_over_http(tarnix_http_fake(), nullptr);
    const tarnix_io* second = tarnix_io_over_http(st.http(), nullptr);
    ASSERT_EQ(first, second);
    EXPECT_EQ(tarnix_http_of(first), st.http());
    st.push_body(200, "from script");
    char *body = nullptr, *err = nullptr;
    long code = 0;
    ASSERT_EQ(first->http_get(first->ctx, "http://s/x", &body, &code, &err), 0);
    EXPECT_STREQ(body, "from script");
    EXPECT_EQ(st.last().url, "http://s/x");
    // Pins the request the io hands over: the struct size it declares, no timeout and no flags.
    EXPECT_EQ(st.last().struct_size, 128u);
    EXPECT_EQ(st.last().timeout_ms, 0);
    EXPECT_EQ(st.last().flags, 0u);
    first->free_buf(first->ctx, body);
}

// A non-null transport with the wrong abi still yields an io, unlike a null one, but an io with no
// transport installed. The error therefore shows up on the calls and not at build time.
TEST(IoOverHttpRetarget, InvalidTransportIsRefusedOnEveryCall) {
    tarnix_http abi2 = *tarnix_http_fake();
    abi2.abi = 2;
    const tarnix_io* io = tarnix_io_over_http(&abi2, nullptr);
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(tarnix_http_of(io), nullptr);
    for (bool is_post : {false, true}) {
        SCOPED_TRACE(is_post ? "post" : "get");
        char* body = kPoison;
        char* err = nullptr;
        long code = 9;
        int rc = is_post ? io->http_post(io->ctx, "http://h/", "a", nullptr, &body, &code, &err)
                         : io->http_get(io->ctx, "http://h/", &body, &code, &err);
        EXPECT_EQ(rc, -1);
        EXPECT_STREQ(err, "io_over_http: no transport installed");
        // The call ends before any exchange, so body and code keep their old values. The message
        // still comes from the io and is freed through it, even with no transport present.
        EXPECT_EQ(body, kPoison);
        EXPECT_EQ(code, 9);
        io->free_buf(io->ctx, err);
    }
    // Leaves the shared io on a working transport for whatever uses it next.
    tarnix_io_over_http(tarnix_http_fake(), nullptr);
}

// A stray message on a successful exchange goes back to its transport.
TEST(IoOverHttpRetarget, MessageOnSuccessIsReleasedThroughTransport) {
    ScriptTransport& st = ScriptTransport::get();
    st.reset();
    const tarnix_io* io = tarnix_io_over_http(st.http(), nullptr);
    Answer a;
    a.body = "fine";
    a.error_on_success = true;
    st.push(a);
    char *body = nullptr, *err = nullptr;
    long code = 0;
    ASSERT_EQ(io->http_get(io->ctx, "http://s/", &body, &code, &err), 0);
    // The transport's message must not leak out to the caller, and the count of one shows that it
    // was freed exactly once.
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(st.errors_freed(), 1);
    EXPECT_STREQ(body, "fine");
    io->free_buf(io->ctx, body);
}

// Running out of memory while collecting never passes a shortened body off
// as the whole response.
TEST(IoOverHttpRetarget, AllocationFailureFailsWithOomAndLeaksNothing) {
    ScriptTransport& st = ScriptTransport::get();
    const tarnix_io* io = tarnix_io_over_http(st.http(), nullptr);
    // 700 bytes in chunks of 50 make 14 deliveries, so the body is built up over many sink calls
    // and allocations can fail partway through.
    const std::string payload(700, 'p');
    char* body = nullptr;
    char* err = nullptr;
    long code = 0;
    // The sweep takes a preparation step, the call under test and a check for failed runs.
    // Preparation scripts a fresh answer and nulls the outputs, so no run sees the results of the
    // one before.
    auto res = tavi_test::alloc_sweep(
        [&] {
            st.reset();
            Answer a;
            a.body = payload;
            a.chunk = 50;
            st.push(a);
            body = err = nullptr;
        },
        [&] {
            int rc = io->http_get(io->ctx, "http://s/big", &body, &code, &err);
            if (rc == 0) {
                EXPECT_EQ(std::string(body), payload);
                // A successful run frees its body inside the measured step; otherwise the sweep
                // would see it as a leak.
                io->free_buf(io->ctx, body);
            }
            return rc;
        },
        [&](long, int rc) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(body, nullptr);
            // The message itself needs memory, so a failed run may have none. In that case
            // free_buf below is called with null.
            if (err) {
                EXPECT_STREQ(err, "oom");
            }
            io->free_buf(io->ctx, err);
        },
        0);
    // Guards against a sweep that never made anything fail: at least three runs must have hit a
    // failed allocation.
    EXPECT_GE(res.failed_runs, 3);
    tarnix_io_over_http(tarnix_http_fake(), nullptr);
}

}  // namespace
