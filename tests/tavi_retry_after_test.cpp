// SPDX-License-Identifier: MIT
// tavi_last_retry_after over the fake HTTP server: what each form of the
// Retry-After field reads as, which field counts, and when it is forgotten.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tarnix-http-exports.h"
#include "tavi.h"

namespace {

constexpr const char* kHost = "http://cat.test";
// The fake server finds its answers by method and URL, so this must match exactly what
// tavi_get_collections("en-US") requests under kHost.
constexpr const char* kUrl = "http://cat.test/api/AAA/GetCollectionPopular?language=en-US";

// An HTTP-date `delta` seconds from now in one of its three forms.
std::string date_from_now(long delta, const char* form) {
    const time_t t = std::time(nullptr) + delta;
    std::tm tm{};
    // HTTP-dates are in UTC. Local time would shift the result by the zone offset, because two of
    // the forms just append the letters GMT.
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, form, &tm);
    return buf;
}
constexpr const char* kImf = "%a, %d %b %Y %H:%M:%S GMT";
// The year has two digits here, so the reader has to work out the century itself.
constexpr const char* kRfc850 = "%A, %d-%b-%y %H:%M:%S GMT";
// %e pads a one-digit day with a space, giving "Nov  6" as this form requires, where %d would give
// "06".
constexpr const char* kAsctime = "%a %b %e %H:%M:%S %Y";

class RetryAfter : public ::testing::Test {
  protected:
    void SetUp() override {
        // The library and the fake server both keep state between tests, so both are cleared
        // before and after each one.
        tavi_shutdown();
        tarnix_fake_reset();
        tavi_set_host(kHost);
        ASSERT_EQ(tavi_set_io(tarnix_io_over_http(tarnix_http_fake(), nullptr)), 0);
    }
    void TearDown() override {
        tavi_shutdown();
        tarnix_fake_reset();
    }
    // One collections fetch answered with status and these header lines.
    static long fetch(long status, const std::string& headers, const char* body = "") {
        // Without this, a collections list held from an earlier 200 would answer the call, and the
        // new headers would never be read.
        tavi_cache_clear();
        // EXPECT is used because the ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_EQ(tarnix_fake_set("GET", kUrl, status, headers.c_str(), body, std::strlen(body)),
                  0);
        // The result is ignored since many cases answer with an error status. The status check
        // below shows that the scripted answer did arrive.
        tavi_get_collections("en-US");
        EXPECT_EQ(tavi_last_http_code(), status);
        return tavi_last_retry_after();
    }
};

// A want of -1 means that no usable value was found, which differs from 0, a wait that is already
// over.
struct Case {
    const char* name;
    long status;
    std::string headers;
    long want;
    long slack = 0;  // for waits counted from the clock: want - slack .. want
};

TEST_F(RetryAfter, ReadsEachFormAsTheRulesSay) {
    // The header block is made of lines that each end in a newline, so this can be put in front of
    // a Retry-After line. From 08:49:37 to 08:51:37 is 120 seconds.
    const std::string kDate = "Date: Sun, 06 Nov 1994 08:49:37 GMT\n";
    // Dates at or before the reference time give 0, never a negative wait. The leap-day row runs
    // from 28 February to 1 March 2024, two days or 172800 seconds. Rows counted from the clock
    // are built here, before the loop runs, so their waits shrink slightly by the time they are
    // read, hence the slack of 5.
    const std::vector<Case> cases = {
        {"delta seconds", 429, "Retry-After: 120\n", 120},
        {"zero", 503, "Retry-After: 0\n", 0},
        {"leading zeros", 429, "Retry-After: 0042\n", 42},
        {"ten digits", 429, "Retry-After: 9999999999\n", 9999999999L},
        {"eleven digits is too many", 429, "Retry-After: 12345678901\n", -1},
        {"on a 200 answer too", 200, "Retry-After: 5\n", 5},
        {"name in any case", 503, "retry-after: 7\n", 7},
        {"blank around the value", 429, "Retry-After: \t 30 \t\n", 30},
        {"negative", 429, "Retry-After: -5\n", -1},
        {"plus sign", 429, "Retry-After: +5\n", -1},
        {"fraction", 429, "Retry-After: 1.5\n", -1},
        {"trailing junk", 429, "Retry-After: 12s\n", -1},
        {"two numbers", 429, "Retry-After: 1 2\n", -1},
        {"a list", 429, "Retry-After: 120, 60\n", -1},
        {"words", 429, "Retry-After: soon\n", -1},
        {"empty", 429, "Retry-After: \n", -1},
        {"absent", 429, "X-Other: 5\n", -1},
        {"no headers at all", 503, "", -1},
        {"first field counts", 429, "Retry-After: 7\nRetry-After: 9\n", 7},
        {"first field counts even when unreadable", 429, "Retry-After: x\nRetry-After: 9\n", -1},
        // Counted from the response's own Date.
        {"IMF-fixdate from Date", 503, kDate + "Retry-After: Sun, 06 Nov 1994 08:51:37 GMT\n", 120},
        {"RFC 850 date from Date", 503, kDate + "Retry-After: Sunday, 06-Nov-94 08:51:37 GMT\n",
         120},
        {"asctime date from Date", 503, kDate + "Retry-After: Sun Nov  6 08:51:37 1994\n", 120},
        {"Date in another form", 503,
         "Date: Sun Nov  6 08:49:37 1994\nRetry-After: Mon, 07 Nov 1994 08:49:37 GMT\n", 86400},
        {"across a leap day", 503,
         "Date: Wed, 28 Feb 2024 00:00:00 GMT\nRetry-After: Fri, 01 Mar 2024 00:00:00 GMT\n",
         2 * 86400},
        {"date equal to Date", 503, kDate + "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\n", 0},
        {"date before Date", 503, kDate + "Retry-After: Sun, 06 Nov 1994 08:00:00 GMT\n", 0},
        // Without a usable Date: from the clock.
        {"IMF-fixdate from the clock", 429, "Retry-After: " + date_from_now(3600, kImf) + "\n",
         3600, 5},
        {"RFC 850 date from the clock", 429, "Retry-After: " + date_from_now(3600, kRfc850) + "\n",
         3600, 5},
        {"asctime date from the clock", 429, "Retry-After: " + date_from_now(3600, kAsctime) + "\n",
         3600, 5},
        {"junk Date is passed over", 429,
         "Date: yesterday\nRetry-After: " + date_from_now(600, kImf) + "\n", 600, 5},
        {"past date", 429, "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\n", 0},
        {"last second of year 9999", 429, "Retry-After: Fri, 31 Dec 9999 23:59:59 GMT\n",
         253402300799L - static_cast<long>(std::time(nullptr)), 5},
        // Dates that are not HTTP-dates.
        {"no such day", 429, "Retry-After: Sun, 31 Feb 2099 08:49:37 GMT\n", -1},
        {"not a leap year", 429, "Retry-After: Sun, 29 Feb 2100 08:49:37 GMT\n", -1},
        {"hour 24", 429, "Retry-After: Sun, 06 Nov 2099 24:00:00 GMT\n", -1},
        {"not GMT", 429, "Retry-After: Sun, 06 Nov 2099 08:49:37 UTC\n", -1},
        {"one-digit day in IMF-fixdate", 429, "Retry-After: Sun, 6 Nov 2099 08:49:37 GMT\n", -1},
        {"lower-case month", 429, "Retry-After: Sun, 06 nov 2099 08:49:37 GMT\n", -1},
        {"no day name", 429, "Retry-After: 06 Nov 2099 08:49:37 GMT\n", -1},
        {"trailing text", 429, "Retry-After: Sun, 06 Nov 2099 08:49:37 GMT x\n", -1},
        {"cut short", 429, "Retry-After: Sun, 06 Nov 2099 08:49\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long got = fetch(c.status, c.headers);
        // With a slack of 0 the two bounds together demand equality. With 3600 and a slack of 5,
        // anything from 3595 to 3600 passes.
        EXPECT_LE(got, c.want);
        EXPECT_GE(got, c.want - c.slack);
    }
}

TEST_F(RetryAfter, IsForgottenAsTheLastStatusIs) {
    EXPECT_EQ(fetch(429, "Retry-After: 30\n"), 30);
    // Each fetch's entry step forgets it, whatever the fetch then does.
    tavi_get_people_detail("", "en-US");
    // The call was for a different resource, so the value is shared by the fetches and not kept
    // for each one.
    EXPECT_EQ(tavi_last_retry_after(), -1);

    EXPECT_EQ(fetch(200, "Retry-After: 30\n", "[]"), 30);
    // The server still offers 30, so the -1 below shows that a cached answer brings no wait of its
    // own and does not repeat the old one.
    ASSERT_EQ(tarnix_fake_set("GET", kUrl, 200, "Retry-After: 30\n", "[]", 2), 0);
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK);
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK);  // from the cache: no GET
    EXPECT_EQ(tavi_last_retry_after(), -1);

    // This fetch clears the cache first and the 503 leaves nothing to hold, so the next call has
    // to reach the server and meet the refusal.
    EXPECT_EQ(fetch(503, "Retry-After: 30\n"), 30);
    ASSERT_EQ(tarnix_fake_fail("GET", kUrl, "refused"), 0);
    EXPECT_EQ(tavi_get_collections("en-US"), TAVI_ERR_TRANSPORT);
    // A transport failure has no response headers, so the wait from the earlier 503 must not
    // linger.
    EXPECT_EQ(tavi_last_retry_after(), -1);

    EXPECT_EQ(fetch(503, "Retry-After: 30\n"), 30);
    // No fetch follows here, so shutdown itself has to forget the value.
    tavi_shutdown();
    EXPECT_EQ(tavi_last_retry_after(), -1);
}

}  // namespace
