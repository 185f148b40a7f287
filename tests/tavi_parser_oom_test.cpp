// SPDX-License-Identifier: MIT
// The JSON parser's own buffers come from operator new, out of reach of the
// library's allocation injector. This binary replaces the nothrow operator
// new the parser uses, so its failure can be driven: it must surface as an
// out-of-memory result and leave the held entry readable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "replaced_new_family.h"
#include "script_transport.h"
#include "tavi.h"

namespace {
std::atomic<bool> g_fail_nothrow_new{false};

void* take(std::size_t n) { return std::malloc(n ? n : 1); }
}  // namespace

// The whole family is replaced, so every block is malloc'ed and freed alike.
void* operator new(std::size_t n) {
    if (void* p = take(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return g_fail_nothrow_new ? nullptr : take(n);
}

namespace {

struct ParserStarved {
    ParserStarved() { g_fail_nothrow_new = true; }
    ~ParserStarved() { g_fail_nothrow_new = false; }
};

class ParserOom : public ::testing::Test {
  protected:
    void SetUp() override {
        tavi_shutdown();
        tavi_test::ScriptTransport::get().reset();
        tavi_set_host("https://cat.test");
        ASSERT_EQ(tavi_set_io(tavi_test::ScriptTransport::get().io()), 0);
    }
    void TearDown() override { tavi_shutdown(); }
};

TEST_F(ParserOom, DirectLoadReportsOutOfMemoryAndKeepsTheHeldHomepage) {
    const std::string held = R"({"Basics": [{"IMDbId": "tt1", "Title": "Held"}]})";
    ASSERT_EQ(tavi_parse_homepage_json(held.data(), held.size()), TAVI_OK);
    // Longer than the held text, so the parser must grow its own scratch (the
    // homepage's document buffers are the library's blocks, not the parser's).
    const std::string next = R"({"Basics": [{"IMDbId": "tt2", "Title": "Next", "Plot": ")" +
                             std::string(500, 'x') + R"("}]})";
    int rc;
    {
        ParserStarved starved;
        rc = tavi_parse_homepage_json(next.data(), next.size());
    }
    EXPECT_EQ(rc, TAVI_ERR_OOM);
    EXPECT_STREQ(tavi_last_error(), "oom: retaining homepage JSON");
    EXPECT_STREQ(tavi_home_basic_title(0), "Held");
}

TEST_F(ParserOom, ResourceFetchReportsOutOfMemoryAndKeepsTheHeldEntry) {
    auto& st = tavi_test::ScriptTransport::get();
    st.push_body(200, R"([{"Id": 1, "Name": "Held"}])");
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK);
    st.push_body(200, R"([{"Id": 2, "Name": "Next"}])");
    int rc;
    {
        ParserStarved starved;
        rc = tavi_get_collections("de-DE");
    }
    EXPECT_EQ(rc, TAVI_ERR_OOM);
    EXPECT_STREQ(tavi_last_error(), "oom");
    EXPECT_EQ(tavi_collection_id(0), 1);
    EXPECT_STREQ(tavi_collection_name(0), "Held");
}

}  // namespace
