// SPDX-License-Identifier: MIT
// The library's own blocks: page arithmetic, mapping, resizing, trimming,
// and the fault injector reaching every kind.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "alloc_sweep.h"
#include "tavi_internal.h"

namespace {

const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

bool all_are(const unsigned char* p, size_t n, unsigned char v) {
    for (size_t i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

// Releasing a range that starts and ends inside a page hands back only the
// pages wholly inside it: a partial page at either end may be a neighbour's
// live memory (an allocator block sharing the page), which must keep its
// bytes.
TEST(Blocks, ReleasedRangeGivesBackOnlyTheWholePagesInsideIt) {
    void* m = mmap(nullptr, 3 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(m, MAP_FAILED);
    auto* p = static_cast<unsigned char*>(m);
    struct Case {
        const char* name;
        size_t from, len;
        size_t zero_from, zero_to;  // the pages that must read as zeros
    };
    const Case cases[] = {
        {"mid-page to mid-page", kPage / 2, 2 * kPage, kPage, 2 * kPage},
        {"one byte short of the third page", 1, 3 * kPage - 2, kPage, 2 * kPage},
        {"inside one page", kPage + 1, kPage - 2, 0, 0},
        {"page-aligned start, mid-page end", kPage, kPage + kPage / 2, kPage, 2 * kPage},
        {"mid-page start, page-aligned end", kPage / 2, 3 * kPage - kPage / 2, kPage, 3 * kPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(p, 0xA5, 3 * kPage);
        tavi_release_pages(p + c.from, c.len);
        EXPECT_TRUE(all_are(p, c.zero_from ? c.zero_from : 3 * kPage, 0xA5));
        if (c.zero_to) {
            EXPECT_TRUE(all_are(p + c.zero_from, c.zero_to - c.zero_from, 0));
            EXPECT_TRUE(all_are(p + c.zero_to, 3 * kPage - c.zero_to, 0xA5));
        }
    }
    munmap(m, 3 * kPage);
}

TEST(Blocks, EachSizeIsUsableResizedAndTrimmedWithItsBytesKept) {
    const size_t sizes[] = {1,
                            4096,
                            TAVI_BLOCK_MAP_MIN - 1,
                            TAVI_BLOCK_MAP_MIN,
                            TAVI_BLOCK_HUGE - 100,
                            TAVI_BLOCK_HUGE,
                            3 * TAVI_BLOCK_HUGE + 17};
    for (size_t n : sizes) {
        SCOPED_TRACE(n);
        auto* b = static_cast<unsigned char*>(tavi_block_alloc(n));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(tavi_block_size(b), n);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 16, 0u);
        std::memset(b, 0x5A, n);
        // Trimming keeps the used part; a mapped block's pages behind it read
        // as zeros afterwards.
        const size_t used = n / 2 + 1;
        tavi_block_trim(b, used);
        EXPECT_TRUE(all_are(b, used, 0x5A));
        if (n >= TAVI_BLOCK_MAP_MIN) {
            EXPECT_EQ(b[n - 1], 0);
        }
        auto* g = static_cast<unsigned char*>(tavi_block_resize(b, 2 * n));
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(tavi_block_size(g), 2 * n);
        EXPECT_TRUE(all_are(g, used, 0x5A));
        g[2 * n - 1] = 1;
        tavi_block_free(g);
    }
    tavi_block_free(nullptr);
}

TEST(Blocks, EveryKindGoesThroughTheFaultInjector) {
    for (size_t n : {size_t{100}, TAVI_BLOCK_MAP_MIN, TAVI_BLOCK_HUGE}) {
        SCOPED_TRACE(n);
        void* kept = tavi_block_alloc(n);
        ASSERT_NE(kept, nullptr);
        auto res = tavi_test::alloc_sweep(
            nullptr,
            [&] {
                void* b = tavi_block_alloc(n);
                void* r = b ? tavi_block_resize(kept, n + 1) : nullptr;
                if (r) kept = r;
                tavi_block_free(b);
                return b && r ? 0 : -1;
            },
            [&](long, int rc) {
                EXPECT_EQ(rc, -1);
                EXPECT_NE(kept, nullptr);
            },
            0);
        EXPECT_EQ(res.allocations, 2);
        tavi_block_free(kept);
    }
}

}  // namespace
