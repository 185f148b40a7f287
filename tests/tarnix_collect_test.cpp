// SPDX-License-Identifier: MIT
// The response collector: its bound, the status and header block, and
// allocation failure while collecting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "alloc_sweep.h"
#include "buf_text.h"
#include "tarnix-http-util.h"

namespace {

using tavi_test::text_of;

TEST(Collector, BoundCases) {
    struct Case {
        const char* name;
        size_t max;
        std::vector<size_t> chunks;
        std::vector<int> results;
        size_t kept;
        int truncated;
    };
    const std::array<Case, 7> cases{{
        {"over bound on second chunk", 10, {6, 6}, {0, 1}, 10, 1},
        {"exactly the bound", 12, {6, 6}, {0, 0}, 12, 0},
        {"one byte over", 12, {6, 6, 1}, {0, 0, 1}, 12, 1},
        {"further call after truncation", 10, {6, 6, 3}, {0, 1, 1}, 10, 1},
        {"first chunk larger than bound", 4, {9}, {1}, 4, 1},
        {"empty chunks add nothing", 5, {0, 5, 0}, {0, 0, 0}, 5, 0},
        {"unbounded", 0, {70000, 70000, 1}, {0, 0, 0}, 140001, 0},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        tarnix_collect c;
        tarnix_collect_init(&c, tc.max);
        std::string sent;
        for (size_t i = 0; i < tc.chunks.size(); ++i) {
            std::string chunk(tc.chunks[i], static_cast<char>('a' + i));
            sent += chunk;
            EXPECT_EQ(tarnix_collect_body(&c, reinterpret_cast<const unsigned char*>(chunk.data()),
                                          chunk.size()),
                      tc.results[i])
                << "chunk " << i;
        }
        EXPECT_EQ(c.body.n, tc.kept);
        EXPECT_EQ(text_of(c.body), sent.substr(0, tc.kept));
        EXPECT_EQ(c.truncated, tc.truncated);
        EXPECT_EQ(c.stopped, 0);
        tarnix_collect_free(&c);
        EXPECT_EQ(c.body.p, nullptr);
        EXPECT_EQ(c.max, tc.max) << "free keeps the other fields";
    }
}

TEST(Collector, StatusSetsCodeAndHeadersFormBlock) {
    tarnix_collect c;
    tarnix_collect_init(&c, 0);
    EXPECT_EQ(tarnix_collect_header(&c, ":status", "206"), 0);
    EXPECT_EQ(c.code, 206);
    EXPECT_EQ(c.hdrs.n, 0u);
    EXPECT_EQ(tarnix_collect_header(&c, "ETag", "x"), 0);
    EXPECT_EQ(tarnix_collect_header(&c, "ContentHash", "42"), 0);
    EXPECT_EQ(c.hdrs.n, 22u);
    EXPECT_EQ(text_of(c.hdrs), std::string("ETag\0x\0ContentHash\0", 19) + "42" + '\0');
    EXPECT_EQ(tarnix_collect_header(&c, "X-Null", nullptr), 0);
    EXPECT_STREQ(tarnix_hdrs_get(&c.hdrs, "x-null"), "");
    // Only the exact pseudo-header name sets the code.
    EXPECT_EQ(tarnix_collect_header(&c, ":Status", "500"), 0);
    EXPECT_EQ(c.code, 206);
    EXPECT_STREQ(tarnix_hdrs_get(&c.hdrs, ":status"), "500");
    EXPECT_EQ(tarnix_collect_header(&c, ":status", "abc"), 0);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(tarnix_collect_header(&c, ":status", "404 Not Found"), 0);
    EXPECT_EQ(c.code, 404);
    tarnix_collect_free(&c);
}

// Every allocation failure while collecting a response stops the transfer
// without claiming truncation, keeps a consistent prefix and leaks nothing.
TEST(Collector, AllocationFailureStopsWithoutTruncationAndLeaksNothing) {
    const std::vector<std::pair<const char*, const char*>> headers = {
        {":status", "200"},
        {"ETag", "\"abc\""},
        {"ContentHash", "12345"},
        {"X-Long", "a value long enough to need a second growth step of the block buffer"}};
    const std::string body(300, 'b');
    const size_t chunk = 45;

    int truncated = -1;
    std::string got_body, got_hdrs;
    std::string full_hdrs;
    auto run = [&]() -> int {
        tarnix_collect c;
        tarnix_collect_init(&c, 1000);
        int rc = 0;
        for (auto& h : headers)
            if ((rc = tarnix_collect_header(&c, h.first, h.second)) != 0) break;
        for (size_t off = 0; rc == 0 && off < body.size(); off += chunk) {
            size_t n = std::min(chunk, body.size() - off);
            rc = tarnix_collect_body(&c, reinterpret_cast<const unsigned char*>(body.data()) + off,
                                     n);
        }
        truncated = c.truncated;
        got_body = text_of(c.body);
        got_hdrs = text_of(c.hdrs);
        tarnix_collect_free(&c);
        return rc;
    };
    for (size_t i = 1; i < headers.size(); ++i) {
        full_hdrs += headers[i].first + std::string(1, '\0');
        full_hdrs += headers[i].second + std::string(1, '\0');
    }

    auto res = tavi_test::alloc_sweep(
        nullptr, run,
        [&](long, int rc) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(truncated, 0);
            EXPECT_EQ(full_hdrs.compare(0, got_hdrs.size(), got_hdrs), 0);
            EXPECT_EQ(body.compare(0, got_body.size(), got_body), 0);
        },
        0);
    EXPECT_EQ(got_body, body);
    EXPECT_EQ(got_hdrs, full_hdrs);
    EXPECT_GE(res.failed_runs, 4) << "headers and body each grow more than once";
}

}  // namespace
