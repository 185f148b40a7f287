// SPDX-License-Identifier: MIT
#include "resource_fixture.h"

#include "tavi_internal.h"

namespace tavi_test {

// The entry goes first so that one left by an earlier test cannot answer this one.
// script().reset() then drops queued answers and recorded requests, so request counts start at
// zero.
void ResourceTest::SetUp() {
    release_entry();
    script().reset();
    tavi_set_host(kCatHost);
    install();
}

void ResourceTest::TearDown() {
    release_entry();
    uninstall();
}

// g_tavi borrows a pointer to the record inside the process-wide ScriptTransport, so uninstall
// only clears it and frees nothing. The pointer and have_http change together in both.
void ResourceTest::install() {
    g_tavi.http = script().http();
    g_tavi.have_http = 1;
}

void ResourceTest::uninstall() {
    g_tavi.http = nullptr;
    g_tavi.have_http = 0;
}

void expect_plain_get_ok(const std::string& url) {
    ScriptTransport& script = ScriptTransport::get();
    ASSERT_EQ(script.request_count(), 1u);
    EXPECT_EQ(script.last().method, "GET");
    EXPECT_EQ(script.last().url, url);
    EXPECT_TRUE(script.last().headers.empty());
    EXPECT_STREQ(tavi_last_error(), "");
    EXPECT_EQ(tavi_last_http_code(), 200);
}

void expect_failures_keep_entry(const std::vector<FailureCase>& cases,
                                const std::function<int()>& call,
                                const std::function<void()>& expect_held, const time_t* held_at) {
    ScriptTransport& script = ScriptTransport::get();
    // Read once before the loop, so each row is compared with the stamp held before the first
    // failure.
    const time_t at = *held_at;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this the count checked below would add up over the rows.
        script.reset();
        script.push(c.ans);
        EXPECT_EQ(call(), c.rc);
        EXPECT_STREQ(tavi_last_error(), c.err);
        EXPECT_EQ(tavi_last_http_code(), c.http);
        EXPECT_EQ(script.request_count(), 1u);
        expect_held();
        EXPECT_EQ(*held_at, at);
    }
}

void expect_cache_answers(const std::function<int()>& call) {
    ScriptTransport& script = ScriptTransport::get();
    // The reset also empties the queue, so a call that did reach the transport would get the 599
    // fallback and be counted.
    script.reset();
    EXPECT_EQ(call(), TAVI_OK);
    EXPECT_EQ(script.request_count(), 0u);
    EXPECT_STREQ(tavi_last_error(), "");
}

void expect_out_of_memory(int rc, const char* other_oom_text) {
    const std::string err = tavi_last_error();
    // The pointer is tested first because a std::string must not be compared with a null one.
    const bool oom =
        rc == TAVI_ERR_OOM && (err == "oom" || (other_oom_text && err == other_oom_text));
    const bool get_oom = rc == TAVI_ERR_OOM && err == "oom: response";
    EXPECT_TRUE(oom || get_oom) << rc << " " << err;
}

}  // namespace tavi_test
