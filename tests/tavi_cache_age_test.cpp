// SPDX-License-Identifier: MIT
// tavi_cache_age on the offline backend: the age of each held entry, kept
// through expiry and an "unchanged" answer, gone with the entry.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "fake_fixture.h"
#include "tavi.h"
#include "tavi_internal.h"

namespace {

// The client on the offline backend over the built corpus.
class CacheAge : public tavi_test::OfflineBackend {};

const char* const kEntries[] = {"home", "collections", "person", "popular"};

long long age(const char* what) {
    long long a = -7;
    EXPECT_EQ(tavi_cache_age(what, &a), TAVI_OK) << what << ": " << tavi_last_error();
    return a;
}

void hold_all() {
    ASSERT_EQ(tavi_get_homepage("u-42", 0, nullptr, 0), TAVI_OK) << tavi_last_error();
    ASSERT_EQ(tavi_get_collections("en-US"), TAVI_OK) << tavi_last_error();
    ASSERT_EQ(tavi_get_people_detail("nm0000138", "en-US"), TAVI_OK) << tavi_last_error();
    ASSERT_EQ(tavi_get_people_popular(1, 20, 1, "en-US"), TAVI_OK) << tavi_last_error();
}

TEST_F(CacheAge, RefusesBadArgumentsAndReportsNothingHeld) {
    long long a = 5;
    struct Case {
        const char* what;
        long long* out;
        int rc;
        const char* err;
    };
    const std::vector<Case> cases = {
        {nullptr, &a, TAVI_ERR_INVALID_ARG, "cache age: what required"},
        {"", &a, TAVI_ERR_INVALID_ARG, "cache age: unknown entry ''"},
        {"*", &a, TAVI_ERR_INVALID_ARG, "cache age: unknown entry '*'"},
        {"Home", &a, TAVI_ERR_INVALID_ARG, "cache age: unknown entry 'Home'"},
        {"home", nullptr, TAVI_ERR_INVALID_ARG, "cache age: out_age_s required"},
        {"home", &a, TAVI_ERR_NOT_FOUND, "cache age: no home held"},
        {"popular", &a, TAVI_ERR_NOT_FOUND, "cache age: no popular held"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what ? c.what : "(null)");
        a = 5;
        EXPECT_EQ(tavi_cache_age(c.what, c.out), c.rc);
        EXPECT_STREQ(tavi_last_error(), c.err);
        if (c.out) {
            EXPECT_EQ(a, -1);
        }
    }
}

TEST_F(CacheAge, GrowsThroughExpiryAndUnchangedAndEndsWithTheEntry) {
    tavi_cache_set_ttl(1, 1, 1, 1);
    hold_all();
    for (const char* w : kEntries) EXPECT_LE(age(w), 1) << w;
    // A read-back: a success leaves the last error alone.
    tavi_set_err("earlier");
    EXPECT_LE(age("home"), 1);
    EXPECT_STREQ(tavi_last_error(), "earlier");

    sleep(2);
    for (const char* w : kEntries) {
        SCOPED_TRACE(w);
        // Expired, still held, and as old as it is.
        int has = 1;
        ASSERT_EQ(tavi_cache_has(w, nullptr, &has), TAVI_OK);
        EXPECT_EQ(has, 0);
        EXPECT_GE(age(w), 2);
        EXPECT_LE(age(w), 4);
    }

    // "Unchanged" keeps the stored homepage and its time.
    const long long before = age("home");
    tavi_set_homepage_hash(tavi_homepage_hash());
    ASSERT_EQ(tavi_get_homepage("u-42", 0, nullptr, TAVI_HOME_UPDATE), TAVI_UNCHANGED);
    EXPECT_GE(age("home"), before);
    // A new copy is new.
    tavi_set_homepage_hash(0);
    ASSERT_EQ(tavi_get_homepage("u-42", 0, nullptr, TAVI_HOME_UPDATE), TAVI_OK);
    EXPECT_LE(age("home"), 1);

    // A clock set back since the entry was stored reads 0.
    g_tavi.person_at = std::time(nullptr) + 3600;
    EXPECT_EQ(age("person"), 0);

    long long a = 0;
    tavi_cache_invalidate("person", nullptr);
    EXPECT_EQ(tavi_cache_age("person", &a), TAVI_ERR_NOT_FOUND);
    EXPECT_GE(age("collections"), 2);
    tavi_cache_clear();
    for (const char* w : kEntries) EXPECT_EQ(tavi_cache_age(w, &a), TAVI_ERR_NOT_FOUND) << w;
    hold_all();
    tavi_shutdown();
    for (const char* w : kEntries) EXPECT_EQ(tavi_cache_age(w, &a), TAVI_ERR_NOT_FOUND) << w;
    tavi_cache_set_ttl(TAVI_TTL_HOME, TAVI_TTL_PERSON, TAVI_TTL_POP, TAVI_TTL_COLLS);
}

}  // namespace
