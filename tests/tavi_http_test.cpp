// SPDX-License-Identifier: MIT
// The catalogue GET against a scripted transport, and query-value encoding.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "resource_fixture.h"
#include "script_transport.h"
#include "tavi_internal.h"

namespace {

using tavi_test::answer;
using tavi_test::Answer;
using tavi_test::failure;
using tavi_test::ScriptTransport;

// Owns what a GET hands out, so every test path releases it.
struct GetResult {
    tavi_result rc = TAVI_R_OK;
    unsigned char* body = nullptr;
    size_t len = 0;
    tarnix_buf hdrs{};
    long code = 0;
    char err[256] = "";
    // Runs for failed GETs too, where the body is still null. Declaring a fresh GetResult for each
    // case frees the previous case's block before the next one starts.
    ~GetResult() {
        tavi_block_free(body);
        tarnix_buf_free(&hdrs);
    }
    std::string text() const {
        // Copies by length, so NUL bytes inside the body survive. A null body and an empty one
        // both give "", so tests that care about the difference look at the body pointer itself.
        return body ? std::string(reinterpret_cast<const char*>(body), len) : std::string();
    }
};

// Points the global client state at one shared scripted transport. A test queues its answers
// first, then calls get(), then reads the recorded requests back from the same script.
class HttpGet : public ::testing::Test {
  protected:
    void SetUp() override {
        script().reset();
        g_tavi.http = script().http();
        g_tavi.have_http = 1;
        g_tavi.http_code = 0;
    }
    void TearDown() override {
        // The global holds a plain pointer, and one test aims it at a transport on its own stack.
        // Clearing it here keeps that pointer from outliving the test.
        g_tavi.http = nullptr;
        g_tavi.have_http = 0;
    }
    static ScriptTransport& script() { return ScriptTransport::get(); }
    // Null headers means no header table at all, which is a different input from a table holding
    // only the terminator. Without want_hdrs the GET receives a null header output.
    static void get(GetResult& r, const char* const* headers = nullptr, bool want_hdrs = true) {
        r.rc = tavi_http_get("https://cat.test/api/AAA/x", headers, &r.body, &r.len,
                             want_hdrs ? &r.hdrs : nullptr, &r.code, r.err, sizeof r.err);
    }
};

TEST_F(HttpGet, NotFoundWithBodyIsDeliveredWithItsStatus) {
    script().push_body(404, R"({"Message":"gone"})");
    GetResult r;
    get(r);
    EXPECT_EQ(r.rc, TAVI_R_OK);
    EXPECT_EQ(r.code, 404);
    EXPECT_EQ(r.text(), R"({"Message":"gone"})");
    ASSERT_NE(r.body, nullptr);
    // Reads one byte past the reported length, so the block must hold at least len + 1 bytes.
    EXPECT_EQ(r.body[r.len], '\0') << "body must be NUL-terminated past its length";
    EXPECT_EQ(tavi_last_http_code(), 404);
    // At this level a 404 is a delivered response, not an error, so no text is written.
    // tavi_http_get_json is what turns the status into a failure.
    EXPECT_STREQ(r.err, "");
}

TEST_F(HttpGet, ResponseWithoutBodyGivesNullAndZeroLength) {
    script().push_body(204, "");
    GetResult r;
    get(r);
    EXPECT_EQ(r.rc, TAVI_R_OK);
    EXPECT_EQ(r.body, nullptr);
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(tavi_last_http_code(), 204);
}

TEST_F(HttpGet, ResponseHeadersAreHandedOverAsBlockWithoutStatus) {
    Answer a;
    a.status = 200;
    a.headers = {{"ETag", "x"}, {"ContentHash", "42"}};
    a.body = "{}";
    script().push(a);
    GetResult r;
    get(r);
    ASSERT_EQ(r.rc, TAVI_R_OK);
    // The answer spells the name ContentHash, so finding it in lower case shows that the lookup
    // does not depend on the case sent.
    ASSERT_NE(tarnix_hdrs_get(&r.hdrs, "contenthash"), nullptr);
    EXPECT_STREQ(tarnix_hdrs_get(&r.hdrs, "contenthash"), "42");
    EXPECT_EQ(tarnix_hdrs_get(&r.hdrs, ":status"), nullptr);
    // Each name and value is followed by a NUL: 5 + 2 + 12 + 3 = 22. A stored status entry or an
    // extra final terminator would change the sum.
    EXPECT_EQ(r.hdrs.n, 22u);  // ETag 0 x 0 ContentHash 0 42 0
}

TEST_F(HttpGet, ResponseHeadersAreDroppedWhenNotWanted) {
    Answer a;
    a.headers = {{"ContentHash", "42"}};
    a.body = "{}";
    script().push(a);
    GetResult r;
    get(r, nullptr, /*want_hdrs=*/false);
    EXPECT_EQ(r.rc, TAVI_R_OK);
    EXPECT_EQ(r.text(), "{}");
    EXPECT_EQ(r.hdrs.p, nullptr);
}

// The bound is exact: 32 MiB passes whole, one byte more fails the GET and
// discards the part received, while the status is still recorded.
TEST_F(HttpGet, BodyBoundIsExactAt32MiB) {
    constexpr size_t kBound = 33554432;
    // Each size runs with two chunk settings, so the bound has to hold for the total received and
    // not just for a single delivery.
    struct Case {
        size_t size;
        size_t chunk;
        bool accepted;
    };
    const std::array<Case, 4> cases{{
        {kBound, 0, true},
        {kBound, 1 << 20, true},
        {kBound + 1, 0, false},
        {kBound + 1, 1 << 20, false},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " chunk " + std::to_string(c.chunk));
        script().reset();
        Answer a;
        a.status = 200;
        a.body.assign(c.size, 'a');
        // A distinct last byte shows that the final byte arrived in its place, which the length
        // alone would not prove.
        a.body.back() = 'z';
        a.chunk = c.chunk;
        script().push(std::move(a));
        // SetUp runs once per test, not per case. Without this reset the 200 left by the previous
        // case would satisfy the status check.
        g_tavi.http_code = 0;
        GetResult r;
        get(r);
        EXPECT_EQ(tavi_last_http_code(), 200);
        EXPECT_EQ(r.code, 200);
        if (c.accepted) {
            EXPECT_EQ(r.rc, TAVI_R_OK);
            EXPECT_EQ(r.len, c.size);
            ASSERT_NE(r.body, nullptr);
            EXPECT_EQ(r.body[c.size - 1], 'z');
        } else {
            EXPECT_EQ(r.rc, TAVI_R_FAILED);
            EXPECT_STREQ(r.err, "body exceeds 32 MB bound");
            EXPECT_EQ(r.body, nullptr);
            EXPECT_EQ(r.len, 0u);
            // Crossing the bound drops the headers as well as the body, so a failed GET leaves the
            // caller with only the status and the error text.
            EXPECT_EQ(r.hdrs.p, nullptr);
        }
    }
}

// Twenty lines go in and X-H0 to X-H14 come out. The surplus is dropped without an error, so a
// caller that passes more than fifteen gets no sign of it.
TEST_F(HttpGet, SendsAtMostFifteenHeaderLinesInOrder) {
    std::vector<std::string> lines;
    for (int i = 0; i < 20; ++i) lines.push_back("X-H" + std::to_string(i) + ": v");
    // Pointers are taken only after all the lines are in place, because growing the vector could
    // move the strings and leave earlier pointers dangling.
    std::vector<const char*> ptrs;
    for (auto& l : lines) ptrs.push_back(l.c_str());
    ptrs.push_back(nullptr);
    script().push_body(200, "{}");
    GetResult r;
    get(r, ptrs.data());
    ASSERT_EQ(r.rc, TAVI_R_OK);
    ASSERT_EQ(script().request_count(), 1u);
    const auto& sent = script().last().headers;
    ASSERT_EQ(sent.size(), 15u);
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i], lines[i]);
}

TEST_F(HttpGet, HeaderArrayHoldingOnlyTheTerminatorSendsNoHeader) {
    const char* const none[] = {nullptr};
    script().push_body(200, "{}");
    GetResult r;
    get(r, none);
    EXPECT_EQ(r.rc, TAVI_R_OK);
    ASSERT_EQ(script().request_count(), 1u);
    EXPECT_TRUE(script().last().headers.empty());
}

TEST_F(HttpGet, TransportFailuresReportTheirTextAndReleaseIt) {
    struct Case {
        const char* name;
        // No value means the transport fails without giving a text, and the GET falls back to a
        // generic message. A given text is passed on behind the prefix "transport: ".
        std::optional<std::string> message;
        const char* expected;
    };
    const std::array<Case, 2> cases{{
        {"without message", std::nullopt, "transport failure"},
        {"with message", std::string("connect refused"), "transport: connect refused"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script().reset();
        script().push(failure(c.message));
        g_tavi.http_code = 77;  // a stale status must not survive
        GetResult r;
        get(r);
        EXPECT_EQ(r.rc, TAVI_R_FAILED);
        EXPECT_STREQ(r.err, c.expected);
        EXPECT_EQ(r.body, nullptr);
        EXPECT_EQ(r.len, 0u);
        EXPECT_EQ(tavi_last_http_code(), 0);
        // The two counters are compared with each other rather than with a fixed number, so the
        // check fits both the case with a message and the one without.
        EXPECT_EQ(script().errors_freed(), script().errors_handed_out());
    }
}

TEST_F(HttpGet, ErrorTextHandedOutWithSuccessIsReleased) {
    Answer a;
    a.status = 200;
    a.body = "[]";
    // The transport reports success yet still hands out an error text. The GET must release it on
    // this path too, without copying it into the caller's buffer.
    a.error_on_success = true;
    script().push(a);
    GetResult r;
    get(r);
    EXPECT_EQ(r.rc, TAVI_R_OK);
    EXPECT_EQ(r.text(), "[]");
    EXPECT_EQ(script().errors_handed_out(), 1);
    EXPECT_EQ(script().errors_freed(), 1);
    EXPECT_STREQ(r.err, "");
}

TEST_F(HttpGet, ErrorTextIsCutToTheCallersBuffer) {
    script().push(failure(std::string(400, 'e')));
    GetResult r;
    // The prefix "transport: " is 11 characters, which with the NUL fills the 12 bytes exactly, so
    // none of the 400 letters fit. get() is bypassed because it passes the 256-byte buffer.
    char small[12];
    r.rc = tavi_http_get("https://cat.test/", nullptr, &r.body, &r.len, nullptr, &r.code, small,
                         sizeof small);
    EXPECT_EQ(r.rc, TAVI_R_FAILED);
    EXPECT_STREQ(small, "transport: ");
}

// A transport that keeps a copy of the request record it was given.
tarnix_http_request g_seen;
// Starts out non-null, so the null check on the terminator cannot pass unless the transport was
// really called.
const char* g_seen_terminator = "unset";
int inspect_request(void*, const tarnix_http_request* rq, long* code, char** out_err) {
    g_seen = *rq;
    // Read during the call because the header table need not outlive it. The copied record keeps
    // only the pointer, which the test later compares with null but does not follow.
    g_seen_terminator = rq->headers ? rq->headers[rq->header_count] : "no table";
    *code = 200;
    *out_err = nullptr;
    return 0;
}

TEST_F(HttpGet, RequestRecordCarriesTheFixedFields) {
    const tarnix_http inspector{sizeof(tarnix_http), 1, nullptr, inspect_request, nullptr};
    g_tavi.http = &inspector;
    const char* const one[] = {"MD5HomePage: 12", nullptr};
    struct Case {
        const char* name;
        const char* const* headers;
        size_t count;
    };
    const std::array<Case, 2> cases{{{"no headers", nullptr, 0}, {"one header", one, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that fields recorded in the first cannot satisfy the checks of
        // the second.
        g_seen = tarnix_http_request{};
        GetResult r;
        get(r, c.headers);
        ASSERT_EQ(r.rc, TAVI_R_OK);
        // The size is pinned as a literal, so a change to the record's layout shows up here
        // instead of following sizeof unnoticed.
        EXPECT_EQ(g_seen.struct_size, 128u);
        EXPECT_STREQ(g_seen.method, "GET");
        EXPECT_STREQ(g_seen.url, "https://cat.test/api/AAA/x");
        EXPECT_EQ(g_seen.timeout_ms, 120000);
        EXPECT_EQ(g_seen.connect_timeout_ms, 15000);
        EXPECT_EQ(g_seen.flags, 0u);
        EXPECT_EQ(g_seen.stall_ms, 0);
        EXPECT_EQ(g_seen.body, nullptr);
        EXPECT_EQ(g_seen.body_len, 0u);
        EXPECT_EQ(g_seen.username, nullptr);
        EXPECT_EQ(g_seen.password, nullptr);
        EXPECT_NE(g_seen.on_header, nullptr);
        EXPECT_NE(g_seen.on_body, nullptr);
        EXPECT_NE(g_seen.user, nullptr);
        EXPECT_EQ(g_seen.header_count, c.count);
        if (c.headers) {
            EXPECT_EQ(g_seen_terminator, nullptr) << "header table must be null-terminated";
        } else {
            EXPECT_EQ(g_seen.headers, nullptr);
        }
    }
}

// Every allocation of the GET is the collector's; one that fails stops the
// transfer without the bound being reached. That must fail the GET rather
// than hand out a partial body or a header block without its last entries.
TEST_F(HttpGet, AllocationFailureFailsTheGetAndLeaksNothing) {
    const char* const headers[] = {"X-A: 1", "X-B: 2", nullptr};
    // Long enough for the body's block to grow twice past its first 16 KiB.
    std::string body;
    // 4,000 rounds of ten characters give 40,000 bytes, beyond both 16,384 and its double, 32,768.
    for (int i = 0; i < 4000; ++i) body += "0123456789";
    // Optional so that setup can destroy the last result, freeing its blocks, and build a new one.
    // The result of the final run stays available for the checks after the sweep.
    std::optional<GetResult> r;
    auto setup = [&] {
        script().reset();
        Answer a;
        a.status = 200;
        a.headers = {{"ContentHash", "42"}, {"Server", "test"}};
        a.body = body;
        // 997 does not divide the block sizes, so growth falls in the middle of a piece. The body
        // takes 41 pieces, the last one 120 bytes long.
        a.chunk = 997;
        script().push(a);
        r.emplace();
    };
    auto call = [&] {
        get(*r, headers);
        return r->rc;
    };
    auto on_failure = [&](long, int rc) {
        // Running out of memory has its own code and text, which keeps it apart from the
        // TAVI_R_FAILED given when the body passes its bound.
        EXPECT_EQ(rc, TAVI_R_OOM);
        EXPECT_STREQ(r->err, "oom: response");
        EXPECT_EQ(r->body, nullptr);
        EXPECT_EQ(r->len, 0u);
        EXPECT_EQ(r->hdrs.p, nullptr);
    };
    auto res = tavi_test::alloc_sweep(setup, call, on_failure, TAVI_R_OK);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->text(), body);
    // Server is the last header queued, so finding it shows that the block was not cut short.
    EXPECT_STREQ(tarnix_hdrs_get(&r->hdrs, "Server"), "test");
    EXPECT_GT(res.failed_runs, 2);
}

// The checks run in a fixed order and every text but the resource's two is
// the GET's own; a document is handed out only on success.
TEST_F(HttpGet, JsonGetReportsEachOutcomeWithTheResourcesTexts) {
    struct Case {
        const char* name;
        Answer ans;
        int rc;
        const char* err;
    };
    // The doubled prefix is right: the GET writes "transport: refused" and the JSON layer adds its
    // own "transport: ". The 404 with body "{" must not become a parse error, nor the bodiless 503
    // an empty-body error. Status 299 still counts as success.
    const std::vector<Case> cases = {
        {"transport", failure("refused"), TAVI_ERR_TRANSPORT, "transport: transport: refused"},
        {"404 before its body", answer(404, "{"), TAVI_ERR_NOT_FOUND, "res: gone (HTTP 404)"},
        {"404 without body", answer(404, ""), TAVI_ERR_NOT_FOUND, "res: gone (HTTP 404)"},
        {"status before body", answer(503, ""), TAVI_ERR_HTTP, "HTTP 503"},
        {"204 without body", answer(204, ""), TAVI_ERR_EMPTY, "empty body"},
        {"empty 200", answer(200, ""), TAVI_ERR_EMPTY, "empty body"},
        {"invalid", answer(200, "[1,]"), TAVI_ERR_PARSE, "res: bad JSON"},
        {"invalid at 299", answer(299, "nope"), TAVI_ERR_PARSE, "res: bad JSON"},
        {"array", answer(200, "[1, 2]"), TAVI_OK, ""},
        {"scalar", answer(299, "7"), TAVI_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script().reset();
        script().push(c.ans);
        // Cleared so that the successful cases, which expect an empty text, do not see the message
        // of an earlier failure.
        g_tavi.err[0] = '\0';
        tavi_doc_ptr doc;
        tavi_val root;
        EXPECT_EQ(tavi_http_get_json("https://cat.test/api/AAA/x", "res: gone (HTTP 404)",
                                     "res: bad JSON", &doc, &root),
                  c.rc);
        EXPECT_STREQ(tavi_last_error(), c.err);
        EXPECT_EQ(script().request_count(), 1u);
        EXPECT_TRUE(script().last().headers.empty());
        EXPECT_EQ(doc != nullptr, c.rc == TAVI_OK);
        EXPECT_EQ(root.has_value(), c.rc == TAVI_OK);
    }
}

TEST_F(HttpGet, JsonGetOutOfMemoryGivesOomAndNoDocument) {
    std::optional<tavi_doc_ptr> doc;
    tavi_val root;
    auto setup = [&] {
        script().reset();
        Answer a;
        a.body = R"({"a": [1, 2, 3], "b": "text"})";
        script().push(a);
        doc.emplace();
    };
    // &*doc is the address of the pointer inside the optional, so it is valid only once setup has
    // emplaced one.
    auto call = [&] { return tavi_http_get_json("https://cat.test/x", "nf", "bad", &*doc, &root); };
    auto on_failure = [&](long, int rc) {
        tavi_test::expect_out_of_memory(rc);
        EXPECT_EQ(*doc, nullptr);
        EXPECT_FALSE(root.has_value());
    };
    auto res = tavi_test::alloc_sweep(setup, call, on_failure, TAVI_OK);
    ASSERT_TRUE(doc.has_value());
    ASSERT_NE(*doc, nullptr);
    EXPECT_TRUE(root && root->is_object());
    EXPECT_GT(res.failed_runs, 1);
}

TEST(UrlEncode, EncodesEverythingButUnreservedCharacters) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Encoding works byte by byte with upper-case hex: the two UTF-8 bytes C3 A9 become %C3%A9. A
    // space becomes %20, not a plus sign, and bytes from 0x80 up must not be sign-extended.
    const std::array<Case, 9> cases{{
        {"", ""},
        {"en-US", "en-US"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"a/b", "a%2Fb"},
        {"caf\xC3\xA9", "caf%C3%A9"},
        {"+&=?#%", "%2B%26%3D%3F%23%25"},
        {"\x01\x7F\xFF", "%01%7F%FF"},
        {"nm0000138", "nm0000138"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        // The result is a heap string that the caller releases with std::free, even when it is
        // empty.
        char* got = tavi_url_encode(c.in);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, c.out);
        std::free(got);
    }
}

TEST(UrlEncode, NullGivesAnEmptyString) {
    // Null input counts as empty text, so a null result is left to mean a failed allocation.
    char* got = tavi_url_encode(nullptr);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "");
    std::free(got);
}

TEST(UrlEncode, AllocationFailureGivesNull) {
    // The null input is included because its empty result is allocated too and can fail in the
    // same way.
    for (const char* in : {"abc", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(in ? in : "null");
        tavi_test::AllocInjectionOff off;
        tarnix_alloc_fail_at(1);
        char* got = tavi_url_encode(in);
        // Put back to 0 straight after the call, so the armed failure covers only the encoder.
        tarnix_alloc_fail_at(0);
        EXPECT_EQ(got, nullptr);
        // Does nothing for the expected null, and releases the string if the call returned one
        // after all.
        std::free(got);
    }
}

}  // namespace
