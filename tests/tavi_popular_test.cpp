// SPDX-License-Identifier: MIT
// Popular people against a scripted transport: argument checks, request,
// answer checks, cache decisions and the accessors.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "resource_fixture.h"
#include "tavi_internal.h"

namespace {

using tavi_test::answer;
using tavi_test::FailureCase;

// Everything before the page number. The request checks compare the whole URL, so the parameter
// order that url() adds after this matters.
constexpr const char* kPrefix = "http://cat.test/api/AAA/GetPeoplePopular?pageIndex=";
constexpr const char* kNoIo = tavi_test::kNoIoText;
constexpr const char* kBadIndex =
    "pageIndex must be >= 1 (the server 404s 0 \u2014 measured 2026-10-01)";

// Each element has a job: index 0 has PascalCase keys, index 1 is a bare number that still takes
// up a position, index 2 has camelCase keys, and index 3 has its ID as a string and no IMDbId. The
// count is therefore 4, not 3.
constexpr const char* kPage = R"([
  {"ID": 17, "Name": "Ann", "KnowsFor": "Acting", "ProfileUrl": "a.jpg", "IMDbId": "nm1"},
  5,
  {"id": 18, "name": "Bob", "knowsFor": "Directing", "profileUrl": "b.jpg", "imDbId": "nm2"},
  {"Name": "NoId", "ID": "19"}
])";

// lang goes in as given, so a caller must pass it already percent-encoded. There is no page size
// parameter because the request carries none.
std::string url(int page, const std::string& lang, int numbers) {
    return kPrefix + std::to_string(page) + "&language=" + lang +
           "&pageNumbers=" + std::to_string(numbers);
}

class Popular : public tavi_test::ResourceTest {
  protected:
    // The lifetime and key are reset by hand along with the page, so a test starts with no trace
    // of the entry before it.
    void release_entry() override {
        tavi_free_pop();
        g_tavi.pop_ttl = 0;
        g_tavi.pop_key[0] = '\0';
    }
    // A fatal ASSERT in here returns from this helper only, and the calling test would run on.
    static void hold_page() {
        script().push(answer(200, kPage));
        ASSERT_EQ(tavi_get_people_popular(1, 20, 1, "en-US"), TAVI_OK);
    }
    // Checks the content and the key together, so a failed call that changed just one of them is
    // noticed. It is static so that captureless lambdas can call it and it can be passed as a
    // plain function.
    static void expect_page_held() {
        EXPECT_EQ(tavi_people_pop_count(), 4);
        EXPECT_EQ(tavi_people_pop_id(0), 17);
        EXPECT_STREQ(tavi_people_pop_name(2), "Bob");
        EXPECT_STREQ(g_tavi.pop_key, "pop|1|1|en-US");
    }
};

TEST_F(Popular, RequestsPageWithEncodedLanguage) {
    // query_lang is the percent-encoded form sent in the URL, while key keeps the language as the
    // caller gave it.
    struct Case {
        int page, size, numbers;
        const char* lang;
        const char* query_lang;
        const char* key;
    };
    // Null and empty languages both become en-US. The page sizes 20, 0, 100000 and 1 show up in
    // neither the URL nor the key.
    const Case cases[] = {
        {1, 20, 1, nullptr, "en-US", "pop|1|1|en-US"},
        {2, 0, 1000, "", "en-US", "pop|2|1000|en-US"},
        {7, 100000, 3, "fr FR", "fr%20FR", "pop|7|3|fr FR"},
        {2147483647, 1, 1, "a&b=c", "a%26b%3Dc", "pop|2147483647|1|a&b=c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Starts the request count and the queued answers afresh, so each row is judged on its own
        // request.
        script().reset();
        script().push(answer(200, "[]"));
        ASSERT_EQ(tavi_get_people_popular(c.page, c.size, c.numbers, c.lang), TAVI_OK);
        ASSERT_NO_FATAL_FAILURE(
            tavi_test::expect_plain_get_ok(url(c.page, c.query_lang, c.numbers)));
        EXPECT_STREQ(g_tavi.pop_key, c.key);
    }
}

TEST_F(Popular, ArgumentsAreCheckedInOrderBeforeAnyRequest) {
    struct Case {
        int page, size, numbers;
        const char* err;
    };
    // Rows with several bad values fix the order of the checks: {0, -1, 0} reports pageIndex, and
    // the row with pageNumbers 0 and the lowest int as pageSize reports pageSize. That int is
    // written as a subtraction because 2147483648 does not fit an int.
    const Case cases[] = {
        {0, 20, 1, kBadIndex},
        {-1, 20, 1, kBadIndex},
        {0, -1, 0, kBadIndex},
        {1, -1, 1, "pageSize out of range"},
        {1, 100001, 1, "pageSize out of range"},
        {1, -2147483647 - 1, 0, "pageSize out of range"},
        {1, 20, 0, "pageNumbers out of range (1..1000)"},
        {1, 20, 1001, "pageNumbers out of range (1..1000)"},
        {1, 20, -1, "pageNumbers out of range (1..1000)"},
    };
    hold_page();
    // Forgets the request made by hold_page, so the zero count below covers the rejected calls
    // alone.
    script().reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(tavi_get_people_popular(c.page, c.size, c.numbers, "de-DE"),
                  TAVI_ERR_INVALID_ARG);
        EXPECT_STREQ(tavi_last_error(), c.err);
        // hold_page was answered with 200, so 0 here means a rejected call also clears the last
        // status.
        EXPECT_EQ(tavi_last_http_code(), 0);
    }
    EXPECT_EQ(script().request_count(), 0u);
    expect_page_held();
}

TEST_F(Popular, BoundaryArgumentsAreAccepted) {
    struct Case {
        int page, size, numbers;
    };
    // Covers both ends of pageSize (0 and 100000) and of pageNumbers (1 and 1000). The first two
    // rows share the key pop|1|1|x, so the second can be answered from the cache and leave its
    // scripted answer for the third. That is harmless, as the answers are all alike.
    const Case cases[] = {{1, 0, 1}, {1, 100000, 1}, {2, 5, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.page << "/" << c.size << "/" << c.numbers);
        script().push(answer(200, "[]"));
        EXPECT_EQ(tavi_get_people_popular(c.page, c.size, c.numbers, "x"), TAVI_OK);
    }
}

TEST_F(Popular, TransportIsTestedBeforeArgumentsAndCache) {
    hold_page();
    uninstall();
    // All three numbers are bad here, yet the missing transport is what gets reported.
    EXPECT_EQ(tavi_get_people_popular(0, -1, 0, nullptr), TAVI_ERR_NO_IO);
    EXPECT_STREQ(tavi_last_error(), kNoIo);
    // These arguments match the held page, so a cache lookup made first would have returned
    // TAVI_OK.
    EXPECT_EQ(tavi_get_people_popular(1, 20, 1, "en-US"), TAVI_ERR_NO_IO);
    EXPECT_STREQ(tavi_last_error(), kNoIo);
    // The one request is hold_page's own. The held page stays readable with no transport
    // installed.
    EXPECT_EQ(script().request_count(), 1u);
    expect_page_held();
}

TEST_F(Popular, AccessorsReadObjectsAndDefaultOtherwise) {
    hold_page();
    ASSERT_EQ(tavi_people_pop_count(), 4);
    EXPECT_EQ(tavi_people_pop_id(0), 17);
    EXPECT_STREQ(tavi_people_pop_name(0), "Ann");
    EXPECT_STREQ(tavi_people_pop_knowsfor(0), "Acting");
    EXPECT_STREQ(tavi_people_pop_profileurl(0), "a.jpg");
    EXPECT_STREQ(tavi_people_pop_imdbid(0), "nm1");
    // camelCase keys read the same.
    EXPECT_EQ(tavi_people_pop_id(2), 18);
    EXPECT_STREQ(tavi_people_pop_name(2), "Bob");
    EXPECT_STREQ(tavi_people_pop_knowsfor(2), "Directing");
    EXPECT_STREQ(tavi_people_pop_profileurl(2), "b.jpg");
    EXPECT_STREQ(tavi_people_pop_imdbid(2), "nm2");
    EXPECT_EQ(tavi_people_pop_id(3), -1) << "a string is not an id";
    EXPECT_EQ(tavi_people_pop_imdbid(3), nullptr);
    // A non-object and out-of-range positions give defaults.
    for (int i : {1, -1, 4, 1 << 30}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tavi_people_pop_id(i), -1);
        EXPECT_EQ(tavi_people_pop_name(i), nullptr);
        EXPECT_EQ(tavi_people_pop_knowsfor(i), nullptr);
        EXPECT_EQ(tavi_people_pop_profileurl(i), nullptr);
        EXPECT_EQ(tavi_people_pop_imdbid(i), nullptr);
    }
    tavi_free_pop();
    EXPECT_EQ(tavi_people_pop_count(), 0);
    EXPECT_EQ(tavi_people_pop_id(0), -1);
    EXPECT_EQ(tavi_people_pop_name(0), nullptr);
    // The element index must go with the page, or later reads would follow stale pointers.
    EXPECT_EQ(g_tavi.pop_elems, nullptr);
}

TEST_F(Popular, EmptyArrayIsAValidPage) {
    script().push(answer(200, "[]"));
    ASSERT_EQ(tavi_get_people_popular(3, 20, 1, nullptr), TAVI_OK);
    // A count of 0 also describes having no page at all, so the valid flag is what tells an empty
    // page from none.
    EXPECT_EQ(g_tavi.pop_valid, 1);
    EXPECT_EQ(tavi_people_pop_count(), 0);
    EXPECT_EQ(tavi_people_pop_id(0), -1);
    EXPECT_EQ(g_tavi.pop_ttl, 1560);
}

TEST_F(Popular, OnePageIsHeldAndPageSizeIsNotPartOfTheKey) {
    hold_page();
    // A planted status that no answer here produces, so the 0 below proves that a cache hit clears
    // it too.
    g_tavi.http_code = 9;
    // Size 99 and a null language still give the key pop|1|1|en-US, so the held page answers.
    EXPECT_EQ(tavi_get_people_popular(1, 99, 1, nullptr), TAVI_OK);
    EXPECT_EQ(tavi_last_http_code(), 0);
    EXPECT_EQ(script().request_count(), 1u);

    script().push(answer(200, R"([{"Name": "P2"}])"));
    ASSERT_EQ(tavi_get_people_popular(2, 20, 1, "en-US"), TAVI_OK);
    EXPECT_STREQ(tavi_people_pop_name(0), "P2");
    EXPECT_EQ(tavi_people_pop_count(), 1);
    // Page 2 has replaced page 1, so asking for page 1 again needs a third request.
    script().push(answer(200, kPage));
    ASSERT_EQ(tavi_get_people_popular(1, 20, 1, "en-US"), TAVI_OK);
    EXPECT_EQ(script().request_count(), 3u) << "only one page is held";
    EXPECT_EQ(script().last().url, url(1, "en-US", 1));
}

TEST_F(Popular, ExpiredPageIsFetchedAgain) {
    tavi_cache_set_ttl(0, 0, 5, 0);
    hold_page();
    // Moves the fetch time back past the 5 second lifetime, which saves the test from sleeping.
    g_tavi.pop_at = std::time(nullptr) - 6;
    // The 503 proves that the server was asked. The expired page stays readable because a failed
    // fetch does not replace it.
    script().push(answer(503, ""));
    EXPECT_EQ(tavi_get_people_popular(1, 20, 1, "en-US"), TAVI_ERR_HTTP);
    EXPECT_EQ(script().request_count(), 2u);
    expect_page_held();
}

TEST_F(Popular, FailuresReportStatusAndKeepHeldPage) {
    const std::vector<FailureCase> cases = tavi_test::json_resource_failures(
        {"people popular", true, "people popular: HTTP 404 (dead page)", "[]"});
    hold_page();
    // Page 9 is never the held one, so these calls cannot be answered from the cache. Page 1 is
    // asked for afterwards to show that the entry still serves.
    tavi_test::expect_failures_keep_entry(
        cases, [] { return tavi_get_people_popular(9, 20, 1, "en-US"); }, expect_page_held,
        &g_tavi.pop_at);
    tavi_test::expect_cache_answers([] { return tavi_get_people_popular(1, 20, 1, "en-US"); });
}

TEST_F(Popular, KeysBeyondTheirFieldAreNeverServedFromCache) {
    // Two languages agreeing in the first 79 bytes of their keys.
    const std::string stem(90, 'l');
    // The prefix pop|1|1| takes 8 of the 79 bytes kept, leaving room for 71 of the 90 letters. The
    // final A or B is cut off, and both held keys look the same.
    const std::string a = stem + "A", b = stem + "B";
    const struct {
        const std::string& lang;
        const char* name;
    } rounds[] = {{a, "first"}, {b, "second"}, {a, "first"}};
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.name);
        // Each round's answer carries its own name, so a page wrongly served for the other
        // language would show.
        script().push(answer(200, std::string(R"([{"Name": ")") + r.name + "\"}]"));
        ASSERT_EQ(tavi_get_people_popular(1, 20, 1, r.lang.c_str()), TAVI_OK);
        EXPECT_STREQ(tavi_people_pop_name(0), r.name);
        EXPECT_EQ(script().last().url, url(1, r.lang, 1));
        EXPECT_EQ(std::string(g_tavi.pop_key), ("pop|1|1|" + r.lang).substr(0, 79));
    }
    EXPECT_EQ(script().request_count(), 3u);

    // A language whose whole key equals the held, cut key is another page.
    const std::string fits = std::string(g_tavi.pop_key).substr(8);
    script().push(answer(200, R"([{"Name": "fits"}])"));
    ASSERT_EQ(tavi_get_people_popular(1, 20, 1, fits.c_str()), TAVI_OK);
    EXPECT_EQ(script().request_count(), 4u);
    EXPECT_STREQ(tavi_people_pop_name(0), "fits");
    EXPECT_EQ(tavi_get_people_popular(1, 20, 1, fits.c_str()), TAVI_OK);
    EXPECT_EQ(script().request_count(), 4u) << "a key held whole is served";
}

TEST_F(Popular, AllocationFailureGivesOomAndKeepsHeldPage) {
    hold_page();
    auto setup = [] {
        script().reset();
        script().push(answer(200, R"([{"Name": "X"}, {"Name": "Y"}])"));
    };
    // Page 2 is not held, so each run goes through a full fetch, and the space in the language
    // makes the encoding step do work as well.
    auto call = [] { return tavi_get_people_popular(2, 20, 1, "de DE"); };
    auto check = [](long, int rc) {
        tavi_test::expect_out_of_memory(rc);
        expect_page_held();
    };
    tavi_test::SweepResult r = tavi_test::alloc_sweep(setup, call, check, TAVI_OK);
    // Guards against a sweep that passes because hardly any allocation was made to fail.
    EXPECT_GT(r.failed_runs, 3);
    // The sweep ends with a successful run, and only then does the two-element page replace the
    // held one.
    EXPECT_EQ(tavi_people_pop_count(), 2);
    EXPECT_STREQ(tavi_people_pop_name(1), "Y");
}

}  // namespace
