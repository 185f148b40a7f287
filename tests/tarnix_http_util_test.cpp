// SPDX-License-Identifier: MIT
// Buffers, the response collector, header utilities, Content-Range parsing,
// ranged GETs and transport recovery from an io context.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "script_transport.h"
#include "tarnix-http-exports.h"
#include "tarnix-http-util.h"
#include "tarnix_alloc.h"

namespace {

using tavi_test::Answer;
using tavi_test::ScriptTransport;

// Builds the string from the stored length, so zero bytes inside the body survive. The null check
// covers a collector that has received no body.
std::string body_of(const tarnix_collect& c) {
    return c.body.p ? std::string(reinterpret_cast<const char*>(c.body.p), c.body.n) : "";
}

// A header block holds names and values separated by zero bytes, so it too must be copied by
// length and not as C text.
std::string block_of(const tarnix_buf& b) {
    return b.p ? std::string(reinterpret_cast<const char*>(b.p), b.n) : "";
}

// ---- Buffers

TEST(Buffer, GrowsFrom64ThenDoublesLeavingRoomForTerminator) {
    tarnix_buf b{};
    // The first append allocates 64 bytes. The byte after the contents is kept at zero without
    // being counted in n.
    ASSERT_EQ(tarnix_buf_addc(&b, 'x'), 0);
    EXPECT_EQ(b.cap, 64u);
    EXPECT_EQ(b.n, 1u);
    EXPECT_EQ(b.p[1], 0);
    // Freeing also clears the fields, which is why the same buffer can be filled again below.
    tarnix_buf_free(&b);
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(b.cap, 0u);

    std::string s64(64, 'a');
    // 64 bytes need 65 with the terminator, one more than the first size, so the capacity goes to
    // 128.
    ASSERT_EQ(tarnix_buf_add(&b, s64.data(), 64), 0);
    EXPECT_EQ(b.cap, 128u);
    EXPECT_EQ(b.p[64], 0);
    ASSERT_EQ(tarnix_buf_add(&b, s64.data(), 63), 0);
    EXPECT_EQ(b.cap, 128u) << "127 bytes and a terminator still fit";
    // 127 + 1 bytes and the terminator make 129, so the buffer doubles once more.
    ASSERT_EQ(tarnix_buf_addc(&b, 'z'), 0);
    EXPECT_EQ(b.cap, 256u);
    EXPECT_EQ(b.n, 128u);
    tarnix_buf_free(&b);
}

TEST(Buffer, ZeroByteAppendToEmptyMakesValidEmptyText) {
    tarnix_buf b{};
    // Appending nothing from a null source still allocates, so that the caller gets readable empty
    // text and not a null pointer.
    ASSERT_EQ(tarnix_buf_add(&b, nullptr, 0), 0);
    ASSERT_NE(b.p, nullptr);
    EXPECT_EQ(b.cap, 64u);
    EXPECT_EQ(b.n, 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(b.p), "");
    tarnix_buf_free(&b);
}

TEST(Buffer, OddCapacityKeepsDoubling) {
    tarnix_buf b{};
    // The block comes from tarnix_malloc because the buffer code will grow and release it as its
    // own.
    b.p = static_cast<unsigned char*>(tarnix_malloc(100));
    b.cap = 100;
    std::string s(150, 'q');
    ASSERT_EQ(tarnix_buf_add(&b, s.data(), s.size()), 0);
    // Growth doubles whatever capacity it finds instead of rounding to a power of two: 151 bytes
    // are needed, so 100 becomes 200, and then 301 are needed, so 200 becomes 400.
    EXPECT_EQ(b.cap, 200u);
    ASSERT_EQ(tarnix_buf_add(&b, s.data(), s.size()), 0);
    EXPECT_EQ(b.cap, 400u);
    EXPECT_EQ(b.n, 300u);
    tarnix_buf_free(&b);
}

TEST(Buffer, OverflowAndAllocationFailureLeaveBufferUnchanged) {
    // One byte stands in for a huge buffer, so the size checks must fail before any memory is
    // touched or resized.
    unsigned char dummy[1] = {0};
    {
        // One more byte and the terminator would bring the needed size to SIZE_MAX + 1, which
        // wraps to 0 and would look as if it fitted.
        tarnix_buf b{dummy, SIZE_MAX - 1, SIZE_MAX};
        EXPECT_EQ(tarnix_buf_addc(&b, 'x'), -1);
        EXPECT_EQ(b.n, SIZE_MAX - 1);
    }
    {
        // Doubling past the top bit would overflow the size type.
        size_t cap = SIZE_MAX / 2 + 1;
        tarnix_buf b{dummy, cap - 1, cap};
        EXPECT_EQ(tarnix_buf_add(&b, "ab", 2), -1);
        EXPECT_EQ(b.n, cap - 1);
        EXPECT_EQ(b.cap, cap);
    }
    tarnix_buf b{};
    ASSERT_EQ(tarnix_buf_adds(&b, "keep"), 0);
    std::string big(100, 'x');
    {
        tavi_test::AllocInjectionOff off;
        // With its terminator the result needs 105 bytes and 64 are held, so this append has to
        // allocate and meets the failure. The old block must stay valid and owned by the buffer.
        tarnix_alloc_fail_at(1);
        EXPECT_EQ(tarnix_buf_add(&b, big.data(), big.size()), -1);
    }
    EXPECT_EQ(b.n, 4u);
    EXPECT_EQ(b.cap, 64u);
    EXPECT_STREQ(reinterpret_cast<char*>(b.p), "keep");
    tarnix_buf_free(&b);
}

TEST(Strings, StrndupCopiesExactlyNBytesAndStrdupPassesNull) {
    // The length decides, not the first zero byte: three bytes are copied and a terminator is
    // added. memcmp is needed because a text comparison would stop at the inner zero.
    char* s = tarnix_strndup("a\0bc", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::memcmp(s, "a\0b\0", 4), 0);
    free(s);
    // Null in gives null out. A failed allocation below also gives null, so a caller that may pass
    // null cannot tell the two apart from the result.
    EXPECT_EQ(tarnix_strdup(nullptr), nullptr);
    char* d = tarnix_strdup("hello");
    EXPECT_STREQ(d, "hello");
    free(d);
    tavi_test::AllocInjectionOff off;
    tarnix_alloc_fail_at(1);
    EXPECT_EQ(tarnix_strdup("x"), nullptr);
}

// ---- Collector

TEST(Collector, BoundCases) {
    struct Case {
        const char* name;
        size_t max;
        std::vector<size_t> chunks;
        // The expected answer for each chunk, where 1 asks the transport to stop.
        std::vector<int> results;
        size_t kept;
        int truncated;
    };
    // With a bound of 10 and chunks of 6 and 6, the second call keeps 4 bytes, sets truncated and
    // returns 1. Reaching the bound exactly is no truncation, and neither is an empty chunk after
    // that; it takes one more byte. A bound of 0 means no limit.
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
            // Each chunk has its own letter, so bytes that were lost, repeated or put in the wrong
            // order show in the comparison.
            std::string chunk(tc.chunks[i], static_cast<char>('a' + i));
            sent += chunk;
            EXPECT_EQ(tarnix_collect_body(&c, reinterpret_cast<const unsigned char*>(chunk.data()),
                                          chunk.size()),
                      tc.results[i])
                << "chunk " << i;
        }
        EXPECT_EQ(c.body.n, tc.kept);
        EXPECT_EQ(body_of(c), sent.substr(0, tc.kept));
        EXPECT_EQ(c.truncated, tc.truncated);
        // Reaching the bound is reported through truncated alone, and stopped stays 0.
        EXPECT_EQ(c.stopped, 0);
        tarnix_collect_free(&c);
        EXPECT_EQ(c.body.p, nullptr);
        EXPECT_EQ(c.max, tc.max) << "free keeps the other fields";
    }
}

TEST(Collector, StatusSetsCodeAndHeadersFormBlock) {
    tarnix_collect c;
    tarnix_collect_init(&c, 0);
    // The status goes into code and adds nothing to the header block.
    EXPECT_EQ(tarnix_collect_header(&c, ":status", "206"), 0);
    EXPECT_EQ(c.code, 206);
    EXPECT_EQ(c.hdrs.n, 0u);
    EXPECT_EQ(tarnix_collect_header(&c, "ETag", "x"), 0);
    EXPECT_EQ(tarnix_collect_header(&c, "ContentHash", "42"), 0);
    // Names and values each carry a zero byte: 5 + 2 for ETag and 12 + 3 for ContentHash make 22.
    EXPECT_EQ(c.hdrs.n, 22u);
    // The explicit 19 is needed because the literal holds zero bytes, at which a plain conversion
    // would stop.
    EXPECT_EQ(block_of(c.hdrs), std::string("ETag\0x\0ContentHash\0", 19) + "42" + '\0');
    // A null value is stored as an empty one, so the name can still be found.
    EXPECT_EQ(tarnix_collect_header(&c, "X-Null", nullptr), 0);
    EXPECT_STREQ(tarnix_hdrs_get(&c.hdrs, "x-null"), "");
    // Only the exact pseudo-header name sets the code.
    EXPECT_EQ(tarnix_collect_header(&c, ":Status", "500"), 0);
    EXPECT_EQ(c.code, 206);
    // Storing compares the pseudo-header name exactly, but lookup ignores case, so ":Status" ends
    // up as an ordinary entry that ":status" finds.
    EXPECT_STREQ(tarnix_hdrs_get(&c.hdrs, ":status"), "500");
    // Text without leading digits sets the code to 0 instead of keeping the earlier 206. In the
    // next call the digits count and the text after them is ignored.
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
    // 45 does not divide 300, so the body arrives as six full chunks and a last one of 30.
    const size_t chunk = 45;

    // The collector is freed before run returns, so its results are copied out here for the checks
    // after each run.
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
        got_body = body_of(c);
        got_hdrs = block_of(c.hdrs);
        // Reached whether or not a call failed, so a collector left half filled must be releasable
        // too.
        tarnix_collect_free(&c);
        return rc;
    };
    // Starts at 1 because ":status" does not enter the block.
    for (size_t i = 1; i < headers.size(); ++i) {
        full_hdrs += headers[i].first + std::string(1, '\0');
        full_hdrs += headers[i].second + std::string(1, '\0');
    }

    auto res = tavi_test::alloc_sweep(
        nullptr, run,
        [&](long, int rc) {
            // Running out of memory gives the same answer of 1 as hitting the bound. truncated
            // staying 0 is what tells them apart.
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(truncated, 0);
            EXPECT_EQ(full_hdrs.compare(0, got_hdrs.size(), got_hdrs), 0);
            EXPECT_EQ(body.compare(0, got_body.size(), got_body), 0);
        },
        0);
    // Once the sweep is over, these hold the results of its final run, which must have collected
    // everything.
    EXPECT_EQ(got_body, body);
    EXPECT_EQ(got_hdrs, full_hdrs);
    EXPECT_GE(res.failed_runs, 4) << "headers and body each grow more than once";
}

// ---- Validation and lookup

TEST(MethodOk, AcceptsTokensUpTo32Characters) {
    struct Case {
        const char* m;
        int ok;
    };
    // 32 characters is the longest method accepted and 33 the first refused. The strings are named
    // because the table keeps pointers into them.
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
    // n counts the terminator: "Range: x" has 8 characters and needs 9, and "A: " needs 4. A null
    // value counts as empty. Tab, CR, LF and DEL are refused in values, so a value cannot start a
    // second header line, while bytes above 0x7f pass. A name may hold neither a blank nor a
    // colon.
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
        // Fills the buffer with a visible byte, so the text comparison can succeed only if the
        // function wrote its own terminator.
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
    // The null entry is skipped, and "Range : " does not match because of the blank before its
    // colon. Of the two lines left, the earlier one wins, giving "bytes=0-9".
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
    // Blanks and tabs before the value are skipped, but trailing blanks stay, because the result
    // points into the caller's line and nothing is cut from it.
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
    // The same name in another case is stored as a second entry. Lookup returns the earlier one,
    // "42".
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
    // Leaves two bytes of the next name, "Co", without a terminator inside the block. The lookup
    // must give up there, although the rest is still in memory.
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
    // Fields are filled from left to right, and those not reached stay at -1, even on failure:
    // "9-5/100" is refused but leaves 9 and 5 behind. The start must lie below the total, so
    // "50-60/40" fails, while an end past the total passes, as in "5-20/10". Text after a numeric
    // total is refused, after a star it is not. A total too large for 64 bits fails and leaves -1.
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
        // 7 is no expected total, start or end in a null or malformed row, so an output left
        // unwritten shows there.
        int64_t a = 7, b = 7, t = 7;
        EXPECT_EQ(tarnix_content_range(tc.v, &a, &b, &t), tc.rc);
        EXPECT_EQ(a, tc.a);
        EXPECT_EQ(b, tc.b);
        EXPECT_EQ(t, tc.total);
    }
}

// ---- Ranged GET

class HttpRange : public ::testing::Test {
  protected:
    void SetUp() override {
        // The scripted transport is one shared object, so answers and recorded requests of an
        // earlier test are dropped first.
        st().reset();
        tarnix_collect_init(&c, 0);
    }
    void TearDown() override {
        tarnix_collect_free(&c);
        // The error text belongs to the caller of the ranged GET and is released with plain free.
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
    // start may equal end, since both are inclusive, but it may be neither negative nor above end.
    const std::array<Case, 5> cases{{
        {"end before start", false, false, false, 5, 4},
        {"negative start", false, false, false, -1, 4},
        {"no transport", true, false, false, 0, 1},
        {"no url", false, true, false, 0, 1},
        {"no collector", false, false, true, 0, 1},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Each case gets its own message and frees it. Using the fixture's err would make TearDown
        // free it again.
        char* e = nullptr;
        EXPECT_EQ(tarnix_http_range(tc.null_http ? nullptr : st().http(),
                                    tc.null_url ? nullptr : "http://h/f", tc.start, tc.end,
                                    tc.null_collector ? nullptr : &c, &status, &e),
                  -1);
        EXPECT_STREQ(e, "bad range args");
        free(e);
    }
    // The arguments are checked before the transport is used, so no request was recorded.
    EXPECT_EQ(st().request_count(), 0u);
}

TEST_F(HttpRange, SendsOneRangeLineAndCollects) {
    Answer a;
    a.status = 206;
    a.headers = {{"Content-Range", "bytes 0-0/10"}};
    a.body = "A";
    st().push(a);
    // Offsets 0 to 0 ask for exactly one byte, the smallest range there is.
    ASSERT_EQ(tarnix_http_range(st().http(), "http://h/f", 0, 0, &c, &status, &err), 0);
    EXPECT_EQ(err, nullptr);
    // The status is reported twice, through the output parameter and in the collector.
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
    EXPECT_EQ(body_of(c), "A");
    int64_t ra, rb, rt;
    // Joins the helpers as a caller would: the header is looked up without regard to case, then
    // parsed. This yields the full size of 10 although one byte was fetched.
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
    // A 200 means the body begins at offset 0, so the first start bytes are dropped: 40 leaves 60
    // bytes and 99 leaves one. With a start at or past the end, 100 or 150, nothing is removed and
    // the whole entity stays. A caller must therefore compare the length with start.
    const std::array<Case, 5> cases{{
        {40, 200, entity.substr(40)},
        {99, 200, entity.substr(99)},
        {100, 200, entity},
        {150, 200, entity},
        {40, 206, entity},  // a partial answer is left exactly as received
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE("start " + std::to_string(tc.start) + " status " + std::to_string(tc.status));
        // Freeing keeps fields such as the bound and the code, so the collector is also
        // initialised again.
        tarnix_collect_free(&c);
        tarnix_collect_init(&c, 0);
        Answer a;
        a.status = tc.status;
        a.body = entity;
        // With pieces of 30 bytes, a start of 40 falls inside the second one, so the dropped
        // prefix does not end on a chunk boundary.
        a.chunk = 30;
        st().push(a);
        ASSERT_EQ(tarnix_http_range(st().http(), "http://h/f", tc.start, 199, &c, &status, &err),
                  0);
        EXPECT_EQ(body_of(c), tc.want);
        EXPECT_EQ(c.body.p[c.body.n], 0) << "still a terminated text";
    }
}

TEST_F(HttpRange, TransportFailurePassesThrough) {
    Answer a;
    a.fail = true;
    a.error = "no route to host";
    st().push(a);
    EXPECT_EQ(tarnix_http_range(st().http(), "http://h/f", 0, 9, &c, &status, &err), -1);
    // The transport's own message reaches the caller unchanged, and the status becomes 0 instead
    // of keeping its initial -1.
    EXPECT_STREQ(err, "no route to host");
    EXPECT_EQ(status, 0);
}

TEST_F(HttpRange, WorksOverTheFakeServerIgnoringRanges) {
    // This fixture resets the scripted transport and not the fake server, so the test clears the
    // fake itself, before and after.
    tarnix_fake_reset();
    const std::string data = "0123456789";
    ASSERT_EQ(tarnix_fake_file("http://f/x", data.data(), data.size(), 0), 0);
    ASSERT_EQ(tarnix_http_range(tarnix_http_fake(), "http://f/x", 3, 5, &c, &status, &err), 0);
    EXPECT_EQ(status, 200);
    // Bytes 3 to 5 were asked for and seven arrive. Cutting the end is left to the caller.
    EXPECT_EQ(body_of(c), "3456789") << "the end is not cut";
    tarnix_fake_reset();
}

// ---- Transport recovery

int dummy_request(void*, const tarnix_http_request*, long*, char**) { return 0; }
// Stands for a transport function that is present. The lookup tests care about whether the pointer
// is null, not about what the function does.
void dummy_free(void*, void*) {}

TEST(HttpOf, ValidatesContextAndTransport) {
    struct Case {
        const char* name;
        uint32_t magic, ctx_size;
        bool null_http;
        uint32_t http_size, abi;
        bool request, free_buf;
        bool found;
    };
    // The sizes 24 and 32 are minimums, so larger records pass and 31 or 16 do not. The ABI number
    // must be exactly 1. A transport needs its request function, but free_buf may be missing.
    const std::array<Case, 10> cases{{
        {"valid", TARNIX_IO_HTTP_MAGIC, 24, false, 32, 1, true, true, true},
        {"free_buf may be null", TARNIX_IO_HTTP_MAGIC, 24, false, 32, 1, true, false, true},
        {"larger records accepted", TARNIX_IO_HTTP_MAGIC, 40, false, 48, 1, true, true, true},
        {"wrong tag", 0x544B514Cu, 24, false, 32, 1, true, true, false},
        {"short context", TARNIX_IO_HTTP_MAGIC, 16, false, 32, 1, true, true, false},
        {"no transport", TARNIX_IO_HTTP_MAGIC, 24, true, 32, 1, true, true, false},
        {"short transport", TARNIX_IO_HTTP_MAGIC, 24, false, 31, 1, true, true, false},
        {"abi 2", TARNIX_IO_HTTP_MAGIC, 24, false, 32, 2, true, true, false},
        {"abi 0", TARNIX_IO_HTTP_MAGIC, 24, false, 32, 0, true, true, false},
        {"no request", TARNIX_IO_HTTP_MAGIC, 24, false, 32, 1, false, true, false},
    }};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        tarnix_http h{tc.http_size, tc.abi, nullptr, tc.request ? dummy_request : nullptr,
                      tc.free_buf ? dummy_free : nullptr};
        tarnix_io_http_ctx ctx{tc.magic, tc.ctx_size, tc.null_http ? nullptr : &h, nullptr};
        tarnix_io io{&ctx, nullptr, nullptr, nullptr};
        const tarnix_http* want = tc.found ? &h : nullptr;
        // Going through the io object or straight to its context must give the same answer, and on
        // success that is the transport itself and not a copy.
        EXPECT_EQ(tarnix_http_from_ctx(&ctx), want);
        EXPECT_EQ(tarnix_http_of(&io), want);
    }
    // An io object whose context pointer is null is legal input and simply has no transport.
    tarnix_io empty{};
    EXPECT_EQ(tarnix_http_of(&empty), nullptr);
    EXPECT_EQ(tarnix_http_of(nullptr), nullptr);
    EXPECT_EQ(tarnix_http_from_ctx(nullptr), nullptr);
}

TEST(HttpOf, ReadsNoFurtherThanAShortContextAllows) {
    // A heap block of exactly 8 bytes: tag and a too-small size; reading the
    // pointer field would be caught by AddressSanitizer.
    auto* raw = static_cast<uint32_t*>(std::malloc(8));
    raw[0] = TARNIX_IO_HTTP_MAGIC;
    // The tag is right and the size is below the required 24, so it is the size check that must
    // refuse, before the pointer behind these 8 bytes is loaded.
    raw[1] = 8;
    EXPECT_EQ(tarnix_http_from_ctx(raw), nullptr);
    std::free(raw);
}

TEST(HttpOf, HostBuiltIoCarriesItsTransport) {
    // Uses an io object built by the test transport instead of a context laid out by hand, and
    // expects the very same transport back.
    const tarnix_io* io = ScriptTransport::get().io();
    EXPECT_EQ(tarnix_http_of(io), ScriptTransport::get().http());
}

// The function can be linked and called here as well; a null result is how a caller learns that
// this transport is not available.
TEST(Winhttp, IsAbsentOnThisPlatform) { EXPECT_EQ(tarnix_http_winhttp(), nullptr); }

}  // namespace
