// SPDX-License-Identifier: MIT
// What the tests of the cached JSON resources (collections, person detail,
// popular people) share: a fixture that starts each test with the resource
// released over the scripted transport, and the checks every resource's
// request, failure and allocation-failure tests make. The texts and the
// out-of-memory check serve the other fetch tests too.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "script_transport.h"

namespace tavi_test {

// The host every resource test talks to.
inline constexpr const char* kCatHost = "http://cat.test";
inline constexpr const char* kNoIoText = "no transport installed (tavi_use_curl / tavi_set_io)";

// Each test starts and ends with the resource's entry released, the host set
// to kCatHost and the scripted transport installed (then uninstalled).
class ResourceTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Releases the resource's entry and resets its lifetime and key.
    virtual void release_entry() = 0;

    static ScriptTransport& script() { return ScriptTransport::get(); }
    static void install();
    static void uninstall();
};

// The one request was a GET of url without extra headers, and the call
// succeeded with an empty error text and status 200. Fatal when no single
// request was made, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void expect_plain_get_ok(const std::string& url);

// One row of a failure table: the scripted answer and what the call reports.
struct FailureCase {
    std::string name;
    Answer ans;
    int rc;
    std::string err;
    long http;
};

// What a JSON resource puts in its failure texts, and the shape of its
// document.
struct JsonResource {
    const char* name;       // the texts' prefix: "collections", "people detail", ...
    bool array_root;        // the document is an array; otherwise an object
    const char* not_found;  // the whole text of a 404
    std::string good_body;  // a body the resource would take on a 200
};

// The failures every JSON resource reports alike, in its own words: the
// transport's, each status but 200 (a good body does not make them pass),
// an empty body, invalid JSON, a root of the wrong kind.
std::vector<FailureCase> json_resource_failures(const JsonResource& r);

// Runs call once per case, each with only that answer queued: the result,
// error text and status are the case's, one request was made, the held entry
// still reads as expect_held checks, and its time stamp *held_at is unchanged.
void expect_failures_keep_entry(const std::vector<FailureCase>& cases,
                                const std::function<int()>& call,
                                const std::function<void()>& expect_held, const time_t* held_at);

// call is answered from the cache: TAVI_OK, no request, an empty error text.
void expect_cache_answers(const std::function<int()>& call);

// A run of an allocation-failure sweep failed as out of memory: TAVI_ERR_OOM
// with "oom", the GET's own "oom: response", or other_oom_text when given.
void expect_out_of_memory(int rc, const char* other_oom_text = nullptr);

}  // namespace tavi_test
