// SPDX-License-Identifier: MIT
// Resident memory of a player that keeps fetching: a 10 MB homepage replaced
// by a 1 MB one gives its memory back, untrimmed. A binary of its own, so
// that AddressSanitizer's quarantine (which keeps freed blocks resident on
// purpose) can be switched off for it alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "large_homepage.h"
#include "script_transport.h"
#include "tavi_internal.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=0:thread_local_quarantine_size_kb=0";
}
#endif

namespace {

// Anonymous resident bytes of the process.
long long rss_anon() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "RssAnon: %lld kB", &kb) == 1) break;
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

TEST(HomeMemory, ALargeHomepageReplacedByASmallOneGivesItsMemoryBack) {
    auto& st = tavi_test::ScriptTransport::get();
    tavi_shutdown();
    st.reset();
    tavi_set_host("http://cat.test");
    ASSERT_EQ(tavi_set_io(st.io()), 0);
    const std::string big = tavi_test::large_homepage(10u << 20, 1);
    const std::string small = tavi_test::large_homepage(1u << 20, 2);
    st.push(tavi_test::answer(200, tavi_test::zlib_compress(big)));
    st.push(tavi_test::answer(200, tavi_test::zlib_compress(small)));

    const long long before = rss_anon();
    ASSERT_GT(before, 0);
    ASSERT_EQ(tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE), TAVI_OK) << tavi_last_error();
    ASSERT_EQ(g_tavi.home_json_len, big.size());
    const long long with_big = rss_anon();
    ASSERT_EQ(tavi_get_homepage("u", 1, nullptr, TAVI_HOME_UPDATE), TAVI_OK) << tavi_last_error();
    ASSERT_STREQ(tavi_home_json(), small.c_str());
    const long long after = rss_anon();

    const long long bound = before + static_cast<long long>(3.5 * small.size()) + (2 << 20);
    EXPECT_LE(after, bound) << "before " << before << ", with 10 MB held " << with_big
                            << ", with 1 MB held " << after << " (" << (after - before) / 1e6
                            << " MB above the start)";
    tavi_shutdown();
}

}  // namespace
