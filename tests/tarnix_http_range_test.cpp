// SPDX-License-Identifier: MIT
// Ranged GETs through a scripted transport and the fake server.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "buf_text.h"
#include "script_transport.h"
#include "tarnix-http-exports.h"
#include "tarnix-http-util.h"

namespace {

using tavi_test::Answer;
using tavi_test::ScriptTransport;
using tavi_test::text_of;

class HttpRange : public ::testing::Test {
  protected:
    void SetUp() override {
        st().reset();
        tarnix_collect_init(&c, 0);
    }
    void TearDown() override {
        tarnix_collect_free(&c);
        if (err) free(err);
    }
    static ScriptTransport& st() { return ScriptTransport::get(); }
    tarnix_collect c;
    long status = -1;
    char* err = nullptr;
};

TEST_F(HttpRange, RejectsBadArgumentsWithoutCallingTransport) {
    struct Case {
        const char* name;
        bool null_http, null_url, null_collector;
        int64_t start, end;
    };
    const std::array<Case, 5> cases{{
        {"end before start", false, false, false, 5, 4},
        {"negative start", false, false, false, -1, 4},
        {"no transport", true, false, false, 0, 1},
        {"no url", false, true, false, 0, 1},
        {"no collector", false, false, true, 0, 1},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        char* e = nullptr;
        EXPECT_EQ(tarnix_http_range(tc.null_http ? nullptr : st().http(),
                                    tc.null_url ? nullptr : "http://h/f", tc.start, tc.end,
                                    tc.null_collector ? nullptr : &c, &status, &e),
                  -1);
        EXPECT_STREQ(e, "bad range args");
        free(e);
    }
    EXPECT_EQ(st().request_count(), 0u);
}

TEST_F(HttpRange, SendsOneRangeLineAndCollects) {
    Answer a;
    a.status = 206;
    a.headers = {{"Content-Range", "bytes 0-0/10"}};
    a.body = "A";
    st().push(a);
    ASSERT_EQ(tarnix_http_range(st().http(), "http://h/f", 0, 0, &c, &status, &err), 0);
    EXPECT_EQ(err, nullptr);
    EXPECT_EQ(status, 206);
    EXPECT_EQ(c.code, 206);
    const auto& rq = st().last();
    EXPECT_EQ(rq.method, "GET");
    EXPECT_EQ(rq.url, "http://h/f");
    EXPECT_EQ(rq.struct_size, 128u);
    ASSERT_EQ(rq.headers.size(), 1u);
    EXPECT_EQ(rq.headers[0], "Range: bytes=0-0");
    EXPECT_EQ(rq.timeout_ms, 0);
    EXPECT_EQ(rq.flags, 0u);
    EXPECT_EQ(text_of(c.body), "A");
    int64_t ra, rb, rt;
    ASSERT_EQ(tarnix_content_range(tarnix_hdrs_get(&c.hdrs, "content-range"), &ra, &rb, &rt), 0);
    EXPECT_EQ(rt, 10);
}

TEST_F(HttpRange, ServerIgnoringRangeHasPrefixDropped) {
    std::string entity;
    for (int i = 0; i < 100; ++i) entity += static_cast<char>('0' + i % 10);
    struct Case {
        int64_t start;
        long status;
        std::string want;
    };
    const std::array<Case, 5> cases{{
        {40, 200, entity.substr(40)},
        {99, 200, entity.substr(99)},
        {100, 200, entity},
        {150, 200, entity},
        {40, 206, entity},  // a partial answer is left exactly as received
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE("start " + std::to_string(tc.start) + " status " + std::to_string(tc.status));
        tarnix_collect_free(&c);
        tarnix_collect_init(&c, 0);
        Answer a;
        a.status = tc.status;
        a.body = entity;
        a.chunk = 30;
        st().push(a);
        ASSERT_EQ(tarnix_http_range(st().http(), "http://h/f", tc.start, 199, &c, &status, &err),
                  0);
        EXPECT_EQ(text_of(c.body), tc.want);
        EXPECT_EQ(c.body.p[c.body.n], 0) << "still a terminated text";
    }
}

TEST_F(HttpRange, TransportFailurePassesThrough) {
    Answer a;
    a.fail = true;
    a.error = "no route to host";
    st().push(a);
    EXPECT_EQ(tarnix_http_range(st().http(), "http://h/f", 0, 9, &c, &status, &err), -1);
    EXPECT_STREQ(err, "no route to host");
    EXPECT_EQ(status, 0);
}

TEST_F(HttpRange, WorksOverTheFakeServerIgnoringRanges) {
    tarnix_fake_reset();
    const std::string data = "0123456789";
    ASSERT_EQ(tarnix_fake_file("http://f/x", data.data(), data.size(), 0), 0);
    ASSERT_EQ(tarnix_http_range(tarnix_http_fake(), "http://f/x", 3, 5, &c, &status, &err), 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(text_of(c.body), "3456789") << "the end is not cut";
    tarnix_fake_reset();
}

}  // namespace
