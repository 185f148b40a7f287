// SPDX-License-Identifier: MIT
// The homepage with tavi_set_threads(2): a compressed body of 1 MiB or more
// has a helper thread run the walk beside ISA-L and the hash beside the
// parse. Every answer is the one-thread answer, whether the helper starts
// or not, for good streams and for streams ISA-L and the walk judge apart;
// under allocation failure too, with the same allocations. Built again
// under ThreadSanitizer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "large_homepage.h"
#include "script_transport.h"
#include "tavi_helper.h"
#include "tavi_internal.h"

namespace {

using tavi_test::ScriptTransport;

ScriptTransport& st() { return ScriptTransport::get(); }

// What a fetch gave, as a host reads it.
struct Outcome {
    int rc;
    std::string error;
    std::string json;
    long long hash;
    int basics;
    std::string last_title;
    bool operator==(const Outcome&) const = default;
};

Outcome fetch(const std::string& body) {
    st().reset();
    st().push(tavi_test::answer(200, body));
    Outcome o;
    o.rc = tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE);
    o.error = tavi_last_error();
    o.json = tavi_home_json() ? tavi_home_json() : "<none>";
    o.hash = tavi_homepage_hash();
    o.basics = tavi_home_basics_count();
    const char* t = tavi_home_basic_title(o.basics - 1);
    o.last_title = t ? t : "<none>";
    return o;
}

// A stream of 1 MiB of stored blocks, then a final block from `tail` (the
// deflate bits of a block that ends the text "aa"), with the Adler-32 of
// the whole text: ISA-L reads it to the end, zlib judges the last block.
std::string stored_then(const std::string& tail) {
    const std::string data = tavi_test::letters(1u << 20, 9);
    std::string z = "\x78\x01";
    for (size_t at = 0; at < data.size(); at += 65535) {
        size_t n = std::min<size_t>(65535, data.size() - at);
        z.push_back('\0');
        z.push_back(static_cast<char>(n & 0xff));
        z.push_back(static_cast<char>(n >> 8));
        z.push_back(static_cast<char>(~n & 0xff));
        z.push_back(static_cast<char>((~n >> 8) & 0xff));
        z.append(data, at, n);
    }
    z += tail;
    const std::string text = data + "aa";
    uLong a =
        adler32(1, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    for (int s = 24; s >= 0; s -= 8) z.push_back(static_cast<char>((a >> s) & 0xff));
    return z;
}

std::string from_hex(const char* h) {
    std::string s;
    for (; h[0] && h[1]; h += 2)
        s.push_back(static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16)));
    return s;
}

class HomeThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        tavi_shutdown();
        st().reset();
        tavi_set_host("http://cat.test");
        ASSERT_EQ(tavi_set_io(st().io()), 0);
    }
    void TearDown() override {
        tavi_helper_refuse_starts(0);
        tavi_set_threads(1);
        tavi_shutdown();
    }

    // The outcome with one thread, with two, and with two whose helper
    // cannot start; the helpers started for the two-thread fetch.
    void expect_same_everywhere(const std::string& body, long helpers) {
        ASSERT_EQ(tavi_set_threads(1), 0);
        const Outcome one = fetch(body);
        ASSERT_EQ(tavi_set_threads(2), 0);
        const long before = tavi_helper_started();
        const Outcome two = fetch(body);
        EXPECT_EQ(tavi_helper_started() - before, helpers);
        EXPECT_TRUE(two == one) << two.rc << " " << two.error << " against " << one.rc << " "
                                << one.error;
        tavi_helper_refuse_starts(1);
        const Outcome refused = fetch(body);
        tavi_helper_refuse_starts(0);
        EXPECT_TRUE(refused == one) << refused.rc << " " << refused.error;
    }
};

TEST_F(HomeThreads, LargeBodiesUseTheHelperAndAnswerAsOneThreadDoes) {
    const std::string page = tavi_test::large_homepage(2u << 20, 3);
    const std::string body = tavi_test::zlib_compress(page);
    ASSERT_GE(body.size(), 1u << 20);
    expect_same_everywhere(body, 1);
    EXPECT_EQ(fetch(body).json, page);
    // Below 1 MiB compressed, no helper.
    const std::string small = tavi_test::zlib_compress(tavi_test::large_homepage(600u << 10, 4));
    ASSERT_LT(small.size(), 1u << 20);
    expect_same_everywhere(small, 0);
}

TEST_F(HomeThreads, StreamsIsalAndTheWalkJudgeApartGetZlibsAnswer) {
    const std::string page = tavi_test::zlib_compress(tavi_test::large_homepage(2u << 20, 5));
    std::string bad_adler = page;
    bad_adler.back() = static_cast<char>(bad_adler.back() ^ 1);
    struct Case {
        const char* name;
        std::string body;
        const char* want;
    };
    const Case cases[] = {
        // ISA-L inflates it; the walk refuses the code-length code.
        {"incomplete code-length code at the end",
         stored_then(from_hex("05c101010000000090acfa970001")), "zlib: corrupt stream (-3)"},
        // The walk vouches; ISA-L refuses the checksum.
        {"bad checksum", bad_adler, "zlib: corrupt stream (-3)"},
        {"cut short", page.substr(0, page.size() - 1000), "zlib: truncated stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.body.size(), 1u << 20);
        expect_same_everywhere(c.body, 1);
        EXPECT_EQ(fetch(c.body).error, c.want);
    }
    // A control: the stored blocks ending in a proper block inflate.
    tavi_set_threads(2);
    EXPECT_EQ(fetch(stored_then(from_hex("4b4c0400"))).rc, TAVI_ERR_PARSE);
    EXPECT_EQ(std::string(tavi_last_error()), "homepage: invalid JSON after inflate");
}

// The helper allocates nothing: a fetch on two threads makes the same
// allocations as on one, and each of them failing leaves the held homepage.
TEST_F(HomeThreads, EveryAllocationFailureOnTwoThreadsLeavesTheHeldHomepage) {
    const std::string body =
        tavi_test::zlib_compress(tavi_test::large_homepage(2u << 20, 6, 100000));
    ASSERT_GE(body.size(), 1u << 20);
    long allocations[2] = {0, 0};
    for (int threads : {1, 2}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(tavi_set_threads(threads), 0);
        ASSERT_EQ(tavi_parse_homepage_json("{\"Basics\":[{\"Title\":\"Held\"}]}", 29), TAVI_OK);
        auto res = tavi_test::alloc_sweep(
            [&] {
                st().reset();
                st().push(tavi_test::answer(200, body));
            },
            [] { return tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE); },
            [](long, int rc) {
                const std::string e = tavi_last_error();
                EXPECT_TRUE(rc == TAVI_ERR_OOM || (rc == TAVI_ERR_PARSE && e == "zlib: oom") ||
                            (rc == TAVI_ERR_PARSE && e == "zlib: init failed"))
                    << rc << " " << e;
                EXPECT_STREQ(tavi_home_basic_title(0), "Held");
            },
            TAVI_OK);
        allocations[threads - 1] = res.allocations;
        EXPECT_GT(res.failed_runs, 5);
    }
    EXPECT_EQ(allocations[0], allocations[1]);
}

}  // namespace
