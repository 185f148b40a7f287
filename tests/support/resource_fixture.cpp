// SPDX-License-Identifier: MIT
#include "resource_fixture.h"

#include "tavi_internal.h"

namespace tavi_test {

// Puts a scripted transport in place of the library's global one around each resource test, and
// holds the checks these tests share. SetUp drops any held entry and resets the script before
// installing it in g_tavi; TearDown releases the entry first, then takes the transport out.
// json_resource_failures builds a case list of the kind expect_failures_keep_entry runs, comparing
// return code, error text, HTTP code and request count for each case.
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

void ResourceTest::install() {
    g_tavi.http = script().http();
    g_tavi.have_http = 1;
}

// Clears pointer and flag together, as install sets them, so the flag never claims a transport
// that is null.
void ResourceTest::uninstall() {
    g_tavi.http = nullptr;
    g_tavi.have_http = 0;
}

void expect_plain_get_ok(const std::string& url) {
    ScriptTransport& script = ScriptTransport::get();
    // ASSERT, because last() below needs a recorded request. It leaves only this function; the
    // calling test runs on.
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
    // Copied before the loop, since held_at points at the live value that a call could change. The
    // caller must already hold an entry.
    const time_t at = *held_at;
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        script.reset();
        script.push(c.ans);
        EXPECT_EQ(call(), c.rc);
        EXPECT_EQ(tavi_last_error(), c.err);
        EXPECT_EQ(tavi_last_http_code(), c.http);
        // Exactly one request shows that the call neither answered from the held entry nor
        // retried.
        EXPECT_EQ(script.request_count(), 1u);
        expect_held();
        EXPECT_EQ(*held_at, at);
    }
}

std::vector<FailureCase> json_resource_failures(const JsonResource& r) {
    const std::string invalid = std::string(r.name) + ": invalid JSON";
    // The 404, 500 and 199 cases carry a good body, so only the status can make them fail.
    std::vector<FailureCase> cases = {
        {"transport message", failure("refused"), TAVI_ERR_TRANSPORT,
         "transport: transport: refused", 0},
        {"transport silent", failure(std::nullopt), TAVI_ERR_TRANSPORT,
         "transport: transport failure", 0},
        {"404", answer(404, r.good_body), TAVI_ERR_NOT_FOUND, r.not_found, 404},
        {"500", answer(500, r.good_body), TAVI_ERR_HTTP, "HTTP 500", 500},
        {"199", answer(199, r.good_body), TAVI_ERR_HTTP, "HTTP 199", 199},
        {"301", answer(301, ""), TAVI_ERR_HTTP, "HTTP 301", 301},
        {"302", answer(302, ""), TAVI_ERR_HTTP, "HTTP 302", 302},
        {"304", answer(304, ""), TAVI_ERR_HTTP, "HTTP 304", 304},
        {"empty", answer(200, ""), TAVI_ERR_EMPTY, "empty body", 200},
    };
    // These all come with status 200, so the failure has to come from parsing. In the last one a
    // UTF-8 lead byte is followed by a quote instead of a continuation byte.
    const char* const not_json[][2] = {
        {"garbage", "nope"},
        {"open object", "{"},
        {"unclosed element", "[{]"},
        {"trailing comma", "[1,]"},
        {"after value", "[] []"},
        {"comment", "[] // c"},
        {"beyond 64 bits", "[100000000000000000000]"},
        {"nan", R"({"Name": "x", "Popularity": NaN})"},
        {"bad utf-8", "[\"\xC3\"]"},
    };
    for (const auto& [name, body] : not_json)
        cases.push_back({name, answer(200, body), TAVI_ERR_PARSE, invalid, 200});
    const std::string wrong_root =
        std::string(r.name) + (r.array_root ? ": root is not an array" : ": root is not an object");
    const char* const roots[][2] = {
        {"object root", "{}"}, {"named object root", R"({"Name": "x"})"},
        {"array root", "[]"},  {"string root", "\"x\""},
        {"null root", "null"}, {"number root", "5"},
    };
    for (const auto& [name, body] : roots) {
        const bool is_array = body[0] == '[', is_object = body[0] == '{';
        // Skips roots of the right kind, which would not give this error: an array resource keeps
        // five of the six, an object resource four.
        if (r.array_root ? is_array : is_object) continue;
        cases.push_back({name, answer(200, body), TAVI_ERR_PARSE, wrong_root, 200});
    }
    return cases;
}

void expect_cache_answers(const std::function<int()>& call) {
    ScriptTransport& script = ScriptTransport::get();
    // Leaves no scripted answer, so the call has to succeed from an entry fetched earlier.
    script.reset();
    EXPECT_EQ(call(), TAVI_OK);
    EXPECT_EQ(script.request_count(), 0u);
    EXPECT_STREQ(tavi_last_error(), "");
}

void expect_out_of_memory(int rc, const char* other_oom_text) {
    const std::string err = tavi_last_error();
    // The null test comes first because comparing a std::string with a null pointer is undefined.
    const bool oom =
        rc == TAVI_ERR_OOM && (err == "oom" || (other_oom_text && err == other_oom_text));
    const bool get_oom = rc == TAVI_ERR_OOM && err == "oom: response";
    EXPECT_TRUE(oom || get_oom) << rc << " " << err;
}

}  // namespace tavi_test
