// SPDX-License-Identifier: MIT
// Growable buffers and string copies.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "alloc_sweep.h"
#include "tarnix-http-util.h"
#include "tarnix_alloc.h"

namespace {

TEST(Buffer, GrowsFrom64ThenDoublesLeavingRoomForTerminator) {
    tarnix_buf b{};
    ASSERT_EQ(tarnix_buf_addc(&b, 'x'), 0);
    EXPECT_EQ(b.cap, 64u);
    EXPECT_EQ(b.n, 1u);
    EXPECT_EQ(b.p[1], 0);
    tarnix_buf_free(&b);
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(b.cap, 0u);

    std::string s64(64, 'a');
    ASSERT_EQ(tarnix_buf_add(&b, s64.data(), 64), 0);
    EXPECT_EQ(b.cap, 128u);
    EXPECT_EQ(b.p[64], 0);
    ASSERT_EQ(tarnix_buf_add(&b, s64.data(), 63), 0);
    EXPECT_EQ(b.cap, 128u) << "127 bytes and a terminator still fit";
    ASSERT_EQ(tarnix_buf_addc(&b, 'z'), 0);
    EXPECT_EQ(b.cap, 256u);
    EXPECT_EQ(b.n, 128u);
    tarnix_buf_free(&b);
}

TEST(Buffer, ZeroByteAppendToEmptyMakesValidEmptyText) {
    tarnix_buf b{};
    ASSERT_EQ(tarnix_buf_add(&b, nullptr, 0), 0);
    ASSERT_NE(b.p, nullptr);
    EXPECT_EQ(b.cap, 64u);
    EXPECT_EQ(b.n, 0u);
    EXPECT_STREQ(reinterpret_cast<char*>(b.p), "");
    tarnix_buf_free(&b);
}

TEST(Buffer, OddCapacityKeepsDoubling) {
    tarnix_buf b{};
    b.p = static_cast<unsigned char*>(tarnix_malloc(100));
    b.cap = 100;
    std::string s(150, 'q');
    ASSERT_EQ(tarnix_buf_add(&b, s.data(), s.size()), 0);
    EXPECT_EQ(b.cap, 200u);
    ASSERT_EQ(tarnix_buf_add(&b, s.data(), s.size()), 0);
    EXPECT_EQ(b.cap, 400u);
    EXPECT_EQ(b.n, 300u);
    tarnix_buf_free(&b);
}

TEST(Buffer, OverflowAndAllocationFailureLeaveBufferUnchanged) {
    unsigned char dummy[1] = {0};
    {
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
        tarnix_alloc_fail_at(1);
        EXPECT_EQ(tarnix_buf_add(&b, big.data(), big.size()), -1);
    }
    EXPECT_EQ(b.n, 4u);
    EXPECT_EQ(b.cap, 64u);
    EXPECT_STREQ(reinterpret_cast<char*>(b.p), "keep");
    tarnix_buf_free(&b);
}

TEST(Strings, StrndupCopiesExactlyNBytesAndStrdupPassesNull) {
    char* s = tarnix_strndup("a\0bc", 3);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::memcmp(s, "a\0b\0", 4), 0);
    free(s);
    EXPECT_EQ(tarnix_strdup(nullptr), nullptr);
    char* d = tarnix_strdup("hello");
    EXPECT_STREQ(d, "hello");
    free(d);
    tavi_test::AllocInjectionOff off;
    tarnix_alloc_fail_at(1);
    EXPECT_EQ(tarnix_strdup("x"), nullptr);
}

}  // namespace
