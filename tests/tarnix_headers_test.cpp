// SPDX-License-Identifier: MIT
// Header utilities: method and header-line checks, lookups, Content-Range.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tarnix-http-util.h"

namespace {

TEST(MethodOk, AcceptsTokensUpTo32Characters) {
    struct Case {
        const char* m;
        int ok;
    };
    const std::string t32(32, 'A'), t33(33, 'A');
    const std::array<Case, 12> cases{{
        {"GET", 1},
        {"PROPPATCH", 1},
        {"M-SEARCH", 1},
        {"!#$%&'*+-.^_`|~", 1},
        {t32.c_str(), 1},
        {t33.c_str(), 0},
        {"GET ", 0},
        {"", 0},
        {nullptr, 0},
        {"GE\tT", 0},
        {"G(ET", 0},
        {"G\xc3\xa9T", 0},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.m ? tc.m : "(null)");
        EXPECT_EQ(tarnix_method_ok(tc.m), tc.ok);
    }
}

TEST(HeaderLine, ValidatesNameValueAndSize) {
    struct Case {
        const char* name;
        const char* value;
        size_t n;
        int rc;
        const char* line;
    };
    const std::array<Case, 13> cases{{
        {"Range", "x", 9, 0, "Range: x"},
        {"Range", "x", 8, -1, nullptr},
        {"X-A", nullptr, 64, 0, "X-A: "},
        {"X-A", "caf\xc3\xa9", 64, 0, "X-A: caf\xc3\xa9"},
        {"X-A", "a\tb", 64, -1, nullptr},
        {"X-A", "a\r\nB: c", 64, -1, nullptr},
        {"X-A", "del\x7f", 64, -1, nullptr},
        {"X A", "v", 64, -1, nullptr},
        {"X:A", "v", 64, -1, nullptr},
        {"", "v", 64, -1, nullptr},
        {nullptr, "v", 64, -1, nullptr},
        {"A", "", 3, -1, nullptr},
        {"A", "", 4, 0, "A: "},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.name ? tc.name : "(null)") + " / n=" + std::to_string(tc.n));
        char out[64];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(tarnix_header_line(tc.name, tc.value, out, tc.n), tc.rc);
        if (tc.line) {
            EXPECT_STREQ(out, tc.line);
        }
    }
    char out[8];
    EXPECT_EQ(tarnix_header_line("A", "b", nullptr, 8), -1);
    EXPECT_EQ(tarnix_header_line("A", "b", out, sizeof out), 0);
}

TEST(HeaderGet, FindsFirstMatchingLineIgnoringCase) {
    const char* lines[] = {nullptr, "X-Other: 1", "Range : bytes=1-2", "range:bytes=0-9",
                           "RANGE: second"};
    tarnix_http_request rq{};
    rq.struct_size = 128;
    rq.headers = lines;
    rq.header_count = 5;
    struct Case {
        const char* name;
        const char* want;
    };
    const std::array<Case, 6> cases{{
        {"range", "bytes=0-9"},
        {"RANGE", "bytes=0-9"},
        {"x-other", "1"},
        {"X-Oth", nullptr},
        {"", nullptr},
        {nullptr, nullptr},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name ? tc.name : "(null)");
        const char* v = tarnix_header_get(&rq, tc.name);
        if (tc.want) {
            ASSERT_NE(v, nullptr);
            EXPECT_STREQ(v, tc.want);
            EXPECT_GE(v, lines[1]) << "points into the caller's line";
        } else {
            EXPECT_EQ(v, nullptr);
        }
    }
    const char* tabbed[] = {"X-T:\t \tvalue  "};
    rq.headers = tabbed;
    rq.header_count = 1;
    EXPECT_STREQ(tarnix_header_get(&rq, "x-t"), "value  ");
    rq.header_count = 0;
    EXPECT_EQ(tarnix_header_get(&rq, "x-t"), nullptr);
    EXPECT_EQ(tarnix_header_get(nullptr, "x-t"), nullptr);
}

TEST(HdrsGet, MatchesWholeNameIgnoringCase) {
    tarnix_collect c;
    tarnix_collect_init(&c, 0);
    tarnix_collect_header(&c, "ETag", "x");
    tarnix_collect_header(&c, "ContentHash", "42");
    tarnix_collect_header(&c, "contenthash", "second");
    tarnix_collect_header(&c, "Empty", "");
    EXPECT_STREQ(tarnix_hdrs_get(&c.hdrs, "contenthash"), "42");
    EXPECT_STREQ(tarnix_hdrs_get(&c.hdrs, "CONTENTHASH"), "42");
    EXPECT_STREQ(tarnix_hdrs_get(&c.hdrs, "etag"), "x");
    EXPECT_STREQ(tarnix_hdrs_get(&c.hdrs, "empty"), "");
    EXPECT_EQ(tarnix_hdrs_get(&c.hdrs, "Content"), nullptr);
    EXPECT_EQ(tarnix_hdrs_get(&c.hdrs, "ContentHashX"), nullptr);
    EXPECT_EQ(tarnix_hdrs_get(&c.hdrs, "x"), nullptr) << "values are not names";
    EXPECT_EQ(tarnix_hdrs_get(&c.hdrs, nullptr), nullptr);
    EXPECT_EQ(tarnix_hdrs_get(nullptr, "etag"), nullptr);
    tarnix_buf empty{};
    EXPECT_EQ(tarnix_hdrs_get(&empty, "etag"), nullptr);
    // A block cut inside an entry is never read past its end.
    tarnix_buf cut = c.hdrs;
    cut.n = 7;  // "ETag\0x\0" stays whole
    EXPECT_STREQ(tarnix_hdrs_get(&cut, "etag"), "x");
    cut.n = 9;
    EXPECT_EQ(tarnix_hdrs_get(&cut, "contenthash"), nullptr);
    tarnix_collect_free(&c);
}

TEST(ContentRange, ParsesTheDocumentedForms) {
    struct Case {
        const char* v;
        int rc;
        int64_t a, b, total;
    };
    const std::array<Case, 20> cases{{
        {"bytes 0-99/1000", 0, 0, 99, 1000},
        {"bytes 500-999/*", 0, 500, 999, -1},
        {"bytes */1000", 0, -1, -1, 1000},
        {"bytes 10-*", 0, 10, -1, -1},
        {"bytes", 0, -1, -1, -1},
        {"bytes 9-5/100", -1, 9, 5, -1},
        {"bytes 0-99/1000x", -1, 0, 99, -1},
        {"items 0-9/10", -1, -1, -1, -1},
        {"bytes 50-60/40", -1, 50, 60, -1},
        {"bytes 5-20/10", 0, 5, 20, 10},
        {nullptr, -1, -1, -1, -1},
        {"Bytes 0-1/2", -1, -1, -1, -1},
        {"bytes   7-7/8", 0, 7, 7, 8},
        {"bytes 0-99", 0, 0, 99, -1},
        {"bytes -1-5/10", -1, -1, -1, -1},
        {"bytes 0-x/10", -1, 0, -1, -1},
        {"bytes 0/10", -1, -1, -1, -1},
        {"bytes 0-9:10", -1, 0, -1, -1},
        {"bytes */*trailing", 0, -1, -1, -1},
        {"bytes 0-1/99999999999999999999", -1, 0, 1, -1},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.v ? tc.v : "(null)");
        int64_t a = 7, b = 7, t = 7;
        EXPECT_EQ(tarnix_content_range(tc.v, &a, &b, &t), tc.rc);
        EXPECT_EQ(a, tc.a);
        EXPECT_EQ(b, tc.b);
        EXPECT_EQ(t, tc.total);
    }
}

}  // namespace
