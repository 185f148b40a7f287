// SPDX-License-Identifier: MIT
// Person detail against a scripted transport: id checks, request, answer
// checks, cache decisions and the accessors.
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

// Ends right before the id, so a test appends the encoded id and the language parameter to get the
// full URL.
constexpr const char* kPrefix = "http://cat.test/api/AAA/GetPeopleDetail?id=";
constexpr const char* kNoIo = tavi_test::kNoIoText;
constexpr const char* kBadId = "id must be an nmID (nm\u2026) or a numeric TMDb person id";

// The wrong-typed elements sit in the middle of their arrays, so skipping them would shift the
// index of the last one. The third picture has camel-case keys, no language or width, and a real
// number as height.
constexpr const char* kPerson = R"({
  "ID": 138, "Name": "Leonardo", "KnowsFor": "Acting", "ProfileUrl": "p.jpg",
  "IMDbId": "nm0000138", "Biography": "Bio", "Birthday": "1974-11-11",
  "Deathday": "never", "Homepage": "h.example", "PlaceOfBirth": "LA",
  "KnownForDepartment": "Acting", "KnownCredits": "99", "Gender": 2,
  "Popularity": 7.3456,
  "NamesTranslate": ["Leo", 3, "Léo"],
  "Pictures": [
    {"Url": "a.jpg", "Language": "en", "Width": 500, "Height": 750},
    "not a picture",
    {"url": "c.jpg", "height": 10.9}
  ],
  "RelatedIMDbIds": ["nm1", "nm2"]
})";

// The smallest answer accepted as a person. The name is inserted without escaping, so it must not
// contain quotes or backslashes.
std::string named(const std::string& name) { return R"({"Name": ")" + name + R"("})"; }

class People : public tavi_test::ResourceTest {
  protected:
    // Clears the lifetime and the key by hand as well, so that no later lookup can match a person
    // who has been freed.
    void release_entry() override {
        tavi_free_person();
        g_tavi.person_ttl = 0;
        g_tavi.person_key[0] = '\0';
    }
    // An ASSERT that fails in here leaves only this helper, not the test that called it.
    static void hold_person() {
        script().push(answer(200, kPerson));
        ASSERT_EQ(tavi_get_people_detail("nm0000138", "en-US"), TAVI_OK);
    }
    // Samples plain fields, each of the three arrays and the cache key, so a replacement that
    // stopped halfway would show in at least one of them.
    static void expect_person_held() {
        EXPECT_STREQ(tavi_people_name(), "Leonardo");
        EXPECT_EQ(tavi_people_id(), 138);
        EXPECT_EQ(tavi_people_names_translate_count(), 3);
        EXPECT_STREQ(tavi_people_names_translate(2), "Léo");
        EXPECT_STREQ(tavi_people_picture_url(0), "a.jpg");
        EXPECT_STREQ(tavi_people_related(1), "nm2");
        EXPECT_STREQ(g_tavi.person_key, "person|nm0000138|en-US");
    }
};

TEST_F(People, RequestsDetailWithEncodedIdAndLanguage) {
    struct Case {
        const char* id;
        const char* lang;
        const char* query;
        const char* key;
    };
    // The URL carries the encoded id and language while the key keeps the raw ones: "nm 1/2&x" is
    // sent as nm%201%2F2%26x but stored unchanged. A null and an empty language both become en-US
    // before either is built.
    const Case cases[] = {
        {"nm0000138", nullptr, "nm0000138&language=en-US", "person|nm0000138|en-US"},
        {"12345", "", "12345&language=en-US", "person|12345|en-US"},
        {"NM7", "fr FR", "NM7&language=fr%20FR", "person|NM7|fr FR"},
        {"nm 1/2&x", "\xC3\xA9", "nm%201%2F2%26x&language=%C3%A9", "person|nm 1/2&x|\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // Also sets the request count back, so each row is judged on its own request.
        script().reset();
        script().push(answer(200, named("X")));
        ASSERT_EQ(tavi_get_people_detail(c.id, c.lang), TAVI_OK);
        // The helper's fatal failures return only from the helper; this wrapper makes them end the
        // test too.
        ASSERT_NO_FATAL_FAILURE(tavi_test::expect_plain_get_ok(std::string(kPrefix) + c.query));
        EXPECT_STREQ(g_tavi.person_key, c.key);
    }
}

TEST_F(People, AcceptsNmPrefixOrDigitsOnly) {
    struct Case {
        const char* id;
        bool ok;
    };
    // After "nm" in either case anything goes, even nothing at all. Without that prefix each
    // character must be an ASCII digit, so a sign, a space or a trailing letter is refused.
    const Case cases[] = {
        {"nm0000138", true}, {"NM0000138", true}, {"nM1", true},
        {"nmXYZ", true},     {"nm", true},        {"12345", true},
        {"0", true},         {"n", false},        {"m123", false},
        {"123a", false},     {"-5", false},       {" nm1", false},
        {"mn1", false},      {"12 3", false},     {"\xEF\xBC\x91", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        script().reset();
        // Queued for the refused ids as well: a request sent by mistake would succeed and be
        // noticed by the return code and the count.
        script().push(answer(200, named("X")));
        int rc = tavi_get_people_detail(c.id, "en-US");
        if (c.ok) {
            EXPECT_EQ(rc, TAVI_OK);
            EXPECT_EQ(script().request_count(), 1u);
        } else {
            EXPECT_EQ(rc, TAVI_ERR_INVALID_ARG);
            EXPECT_STREQ(tavi_last_error(), kBadId);
            EXPECT_EQ(script().request_count(), 0u);
        }
    }
}

TEST_F(People, EmptyIdIsReportedBeforeTheTransportTest) {
    hold_person();
    uninstall();
    // The cast gives both list elements the type const char*; a bare nullptr beside a string
    // literal would leave the loop's list without a common type.
    for (const char* id : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(tavi_get_people_detail(id, "en-US"), TAVI_ERR_INVALID_ARG);
        EXPECT_STREQ(tavi_last_error(), "id required");
    }
    // This id is malformed too, yet the missing transport is reported first. The order is empty
    // id, then transport, then the form of the id.
    EXPECT_EQ(tavi_get_people_detail("123a", "en-US"), TAVI_ERR_NO_IO);
    EXPECT_STREQ(tavi_last_error(), kNoIo);
    // The held person is not served without a transport.
    EXPECT_EQ(tavi_get_people_detail("nm0000138", "en-US"), TAVI_ERR_NO_IO);
    EXPECT_STREQ(tavi_last_error(), kNoIo);
    // The one request is the one hold_person made.
    EXPECT_EQ(script().request_count(), 1u);
    expect_person_held();

    // The internal fetch holds the same order on its own.
    EXPECT_EQ(tavi_person_fetch("", "en-US"), TAVI_ERR_INVALID_ARG);
    EXPECT_STREQ(tavi_last_error(), "id required");
    EXPECT_EQ(tavi_person_fetch("123a", "en-US"), TAVI_ERR_NO_IO);
    // With the transport back, the same "123a" gets past that test and fails on its form instead.
    install();
    EXPECT_EQ(tavi_person_fetch(nullptr, "en-US"), TAVI_ERR_INVALID_ARG);
    EXPECT_STREQ(tavi_last_error(), "id required");
    EXPECT_EQ(tavi_person_fetch("123a", "en-US"), TAVI_ERR_INVALID_ARG);
    EXPECT_STREQ(tavi_last_error(), kBadId);
}

TEST_F(People, ServesEveryField) {
    hold_person();
    EXPECT_EQ(tavi_people_id(), 138);
    EXPECT_STREQ(tavi_people_name(), "Leonardo");
    EXPECT_STREQ(tavi_people_knowsfor(), "Acting");
    EXPECT_STREQ(tavi_people_profileurl(), "p.jpg");
    EXPECT_STREQ(tavi_people_imdbid(), "nm0000138");
    EXPECT_STREQ(tavi_people_biography(), "Bio");
    EXPECT_STREQ(tavi_people_birthday(), "1974-11-11");
    // Dates are handed out as the text that came in; nothing checks that they are dates.
    EXPECT_STREQ(tavi_people_deathday(), "never");
    EXPECT_STREQ(tavi_people_homepage(), "h.example");
    EXPECT_STREQ(tavi_people_placeofbirth(), "LA");
    EXPECT_STREQ(tavi_people_knownfor_department(), "Acting");
    EXPECT_STREQ(tavi_people_knowncredits(), "99");
    EXPECT_EQ(tavi_people_gender(), 2);
    // 7.3456 x 1000 = 7345.6, which rounds to 7346.
    EXPECT_EQ(tavi_people_popularity_permille(), 7346);
}

TEST_F(People, ArrayAccessorsCountEveryElementAndCheckTypes) {
    hold_person();
    // The count includes the number at index 1, whose accessor then returns null. A loop up to the
    // count must therefore expect null entries.
    EXPECT_EQ(tavi_people_names_translate_count(), 3);
    EXPECT_STREQ(tavi_people_names_translate(0), "Leo");
    EXPECT_EQ(tavi_people_names_translate(1), nullptr) << "a number is not a name";
    EXPECT_STREQ(tavi_people_names_translate(2), "Léo");

    ASSERT_EQ(tavi_people_pictures_count(), 3);
    EXPECT_STREQ(tavi_people_picture_url(0), "a.jpg");
    EXPECT_STREQ(tavi_people_picture_lang(0), "en");
    EXPECT_EQ(tavi_people_picture_w(0), 500);
    EXPECT_EQ(tavi_people_picture_h(0), 750);
    // An element that is not an object keeps its index and gives null texts and zero sizes.
    EXPECT_EQ(tavi_people_picture_url(1), nullptr);
    EXPECT_EQ(tavi_people_picture_lang(1), nullptr);
    EXPECT_EQ(tavi_people_picture_w(1), 0);
    EXPECT_EQ(tavi_people_picture_h(1), 0);
    EXPECT_STREQ(tavi_people_picture_url(2), "c.jpg");
    EXPECT_EQ(tavi_people_picture_lang(2), nullptr);
    EXPECT_EQ(tavi_people_picture_w(2), 0) << "no width";
    // The height 10.9 is truncated, not rounded.
    EXPECT_EQ(tavi_people_picture_h(2), 10);

    EXPECT_EQ(tavi_people_related_count(), 2);
    EXPECT_STREQ(tavi_people_related(0), "nm1");
    EXPECT_STREQ(tavi_people_related(1), "nm2");

    // For the two arrays of three elements, 3 is the first index past the end. The related ids
    // number only two and are checked separately below.
    for (int i : {-1, 3, 1 << 30}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tavi_people_names_translate(i), nullptr);
        EXPECT_EQ(tavi_people_picture_url(i), nullptr);
        EXPECT_EQ(tavi_people_picture_lang(i), nullptr);
        EXPECT_EQ(tavi_people_picture_w(i), 0);
        EXPECT_EQ(tavi_people_picture_h(i), 0);
    }
    EXPECT_EQ(tavi_people_related(-1), nullptr);
    EXPECT_EQ(tavi_people_related(2), nullptr);
}

TEST_F(People, CamelCaseAndMissingKeysGiveValuesAndDefaults) {
    // Covers all three lookup passes' outcomes for a missing Pascal name: camel-case keys match
    // exactly, and "RELATEDIMDBIDS" is found by ignoring case.
    script().push(answer(200, R"({"name": "camel", "id": 5, "namesTranslate": ["a"],
        "pictures": "not an array", "RELATEDIMDBIDS": ["nm9"], "gender": 1.9})"));
    ASSERT_EQ(tavi_get_people_detail("5", nullptr), TAVI_OK);
    EXPECT_STREQ(tavi_people_name(), "camel");
    EXPECT_EQ(tavi_people_id(), 5);
    EXPECT_EQ(tavi_people_gender(), 1) << "a real is truncated";
    EXPECT_EQ(tavi_people_names_translate_count(), 1);
    EXPECT_EQ(tavi_people_pictures_count(), 0) << "a non-array counts 0";
    EXPECT_EQ(tavi_people_picture_url(0), nullptr);
    EXPECT_EQ(tavi_people_related_count(), 1);
    EXPECT_STREQ(tavi_people_related(0), "nm9");
    EXPECT_EQ(tavi_people_knowsfor(), nullptr);
    EXPECT_EQ(tavi_people_biography(), nullptr);
    // A missing number reads as -1 here, unlike a picture's missing width, which reads as 0.
    EXPECT_EQ(tavi_people_popularity_permille(), -1);

    // Replaces the person above as a whole: the arrays it lacks count 0 instead of keeping the
    // previous ones.
    script().push(answer(200, named("bare")));
    ASSERT_EQ(tavi_get_people_detail("6", nullptr), TAVI_OK);
    EXPECT_EQ(tavi_people_id(), -1);
    EXPECT_EQ(tavi_people_gender(), -1);
    EXPECT_EQ(tavi_people_names_translate_count(), 0);
    EXPECT_EQ(tavi_people_related_count(), 0);
}

TEST_F(People, NothingHeldGivesDefaults) {
    EXPECT_EQ(tavi_people_id(), -1);
    EXPECT_EQ(tavi_people_name(), nullptr);
    EXPECT_EQ(tavi_people_homepage(), nullptr);
    EXPECT_EQ(tavi_people_gender(), -1);
    EXPECT_EQ(tavi_people_popularity_permille(), -1);
    EXPECT_EQ(tavi_people_names_translate_count(), 0);
    EXPECT_EQ(tavi_people_names_translate(0), nullptr);
    EXPECT_EQ(tavi_people_pictures_count(), 0);
    EXPECT_EQ(tavi_people_picture_w(0), 0);
    EXPECT_EQ(tavi_people_related_count(), 0);
    EXPECT_EQ(tavi_people_related(0), nullptr);
    // Holding a person first and then freeing shows that the accessors return to the same defaults
    // as before any fetch.
    hold_person();
    tavi_free_person();
    EXPECT_EQ(tavi_people_name(), nullptr);
    EXPECT_EQ(tavi_people_pictures_count(), 0);
    EXPECT_EQ(tavi_people_picture_url(0), nullptr);
    // Checked directly, since a pointer left here would refer to a document that is gone.
    EXPECT_EQ(g_tavi.p_pics, nullptr);
}

TEST_F(People, PopularityReadsInThousandthsWithinTwoBillion) {
    struct Case {
        const char* value;
        int permille;
    };
    // The value is multiplied by 1000, then half is added and the fraction dropped toward zero. So
    // 1999999.9994 gives 1999999999.4 and ends as 1999999999, while -1.5 gives -1500 + 0.5 =
    // -1499.5 and ends as -1499. Results beyond two billion either way become exactly that limit,
    // which fits an int. Values that are not numbers give -1.
    const Case cases[] = {
        {"7.3456", 7346},
        {"0.0004", 0},
        {"0", 0},
        {"12", 12000},
        {"5000000", 2000000000},
        {"2000000", 2000000000},
        {"1999999.9994", 1999999999},
        {"1e300", 2000000000},
        {"18446744073709551615", 2000000000},
        {"-5000000", -2000000000},
        {"-1e300", -2000000000},
        {"-1.5", -1499},
        {"\"7.3\"", -1},
        {"null", -1},
        {"true", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        script().push(answer(200, std::string(R"({"Name": "p", "Popularity": )") + c.value + "}"));
        // The value doubles as the language, which gives each row its own cache key; with a fixed
        // language the second row would be served the first one's person.
        ASSERT_EQ(tavi_get_people_detail("1", c.value), TAVI_OK);
        EXPECT_EQ(tavi_people_popularity_permille(), c.permille);
    }
}

TEST_F(People, FailuresReportStatusAndKeepHeldPerson) {
    std::vector<FailureCase> cases = tavi_test::json_resource_failures(
        {"people detail", false, "no such person (HTTP 404)", named("ghost")});
    // A person document without a usable name holds no person.
    const char* const nameless[][2] = {
        {"no name", "{}"},
        {"empty name", R"({"Name": ""})"},
        {"numeric name", R"({"Name": 5})"},
        {"null pascal name", R"({"Name": null, "name": "x"})"},
    };
    for (const auto& [name, body] : nameless)
        cases.push_back(
            {name, answer(200, body), TAVI_ERR_EMPTY, "people detail: no person payload", 200});
    // The calls below ask for nm42, which is not the held id, so the cache cannot answer them and
    // each one reaches its scripted failure.
    hold_person();
    tavi_test::expect_failures_keep_entry(
        cases, [] { return tavi_get_people_detail("nm42", "en-US"); }, expect_person_held,
        &g_tavi.person_at);
    // After all the failures the original person must still be answered from the cache.
    tavi_test::expect_cache_answers([] { return tavi_get_people_detail("nm0000138", "en-US"); });
}

TEST_F(People, SamePersonAndLanguageIsServedFromCache) {
    hold_person();
    // A marker no answer here would set. Serving from the cache makes no request and must reset
    // the code to 0.
    g_tavi.http_code = 77;
    EXPECT_EQ(tavi_get_people_detail("nm0000138", "en-US"), TAVI_OK);
    // A null language stands for en-US and so finds the same key.
    EXPECT_EQ(tavi_get_people_detail("nm0000138", nullptr), TAVI_OK);
    EXPECT_EQ(tavi_last_http_code(), 0);
    EXPECT_EQ(script().request_count(), 1u);
    // The default lifetime in seconds, six hours.
    EXPECT_EQ(g_tavi.person_ttl, 21600);

    // Another language is another entry and replaces the held one.
    script().push(answer(200, named("Leonardo FR")));
    EXPECT_EQ(tavi_get_people_detail("nm0000138", "fr-FR"), TAVI_OK);
    EXPECT_EQ(script().request_count(), 2u);
    EXPECT_STREQ(tavi_people_name(), "Leonardo FR");
    EXPECT_EQ(tavi_people_pictures_count(), 0);
    // Only one person is held at a time: the French answer pushed out the English one, so going
    // back costs a third request.
    script().push(answer(200, kPerson));
    EXPECT_EQ(tavi_get_people_detail("nm0000138", "en-US"), TAVI_OK);
    EXPECT_EQ(script().request_count(), 3u);
}

TEST_F(People, ExpiredPersonIsFetchedAgain) {
    // The second argument is the person's lifetime. It is set before the fetch, and the check
    // after hold_person shows the held entry carrying it.
    tavi_cache_set_ttl(0, 5, 0, 0);
    hold_person();
    EXPECT_EQ(g_tavi.person_ttl, 5);
    // Moving the fetch time back ages the entry without waiting. An age of 5 with a lifetime of 5
    // still counts as fresh; 6 does not.
    g_tavi.person_at = std::time(nullptr) - 5;
    EXPECT_EQ(tavi_get_people_detail("nm0000138", "en-US"), TAVI_OK);
    EXPECT_EQ(script().request_count(), 1u) << "fresh up to and including T + ttl";
    g_tavi.person_at = std::time(nullptr) - 6;
    script().push(answer(200, named("Again")));
    EXPECT_EQ(tavi_get_people_detail("nm0000138", "en-US"), TAVI_OK);
    EXPECT_EQ(script().request_count(), 2u);
    EXPECT_STREQ(tavi_people_name(), "Again");
}

TEST_F(People, KeysBeyondTheirFieldAreNeverServedFromCache) {
    // Both keys agree in their first 79 bytes; each id is its own person.
    const std::string stem = "nm" + std::string(90, '1');
    const std::string a = stem + "A", b = stem + "B";
    const struct {
        const std::string& id;
        const char* name;
    } rounds[] = {{a, "first"}, {b, "second"}, {a, "first"}, {b, "second"}};
    // The ids alternate, so each round finds the other person held under an identical cut key.
    // Trusting that key would serve the wrong name from the second round on.
    for (const auto& r : rounds) {
        SCOPED_TRACE(r.name);
        script().push(answer(200, named(r.name)));
        ASSERT_EQ(tavi_get_people_detail(r.id.c_str(), "en-US"), TAVI_OK);
        EXPECT_STREQ(tavi_people_name(), r.name);
        // Only the stored key is cut; the request carries the id in full.
        EXPECT_EQ(script().last().url, kPrefix + r.id + "&language=en-US");
        EXPECT_EQ(std::string(g_tavi.person_key), ("person|" + r.id).substr(0, 79));
    }
    EXPECT_EQ(script().request_count(), 4u);
}

TEST_F(People, ShortKeyEqualToCutKeyIsNotServedTheLongPerson) {
    // The long id's key is cut to exactly the short id's whole key.
    const std::string short_id = "nm" + std::string(79 - 7 - 6 - 2, '7');
    const std::string lang = "en-US";
    ASSERT_EQ(("person|" + short_id + "|" + lang).size(), 79u);
    // The long request puts the language's bytes where the cut falls.
    const std::string long_lang = lang + "-extra";
    script().push(answer(200, named("long")));
    // The full key would be 85 bytes: 7 for "person|", 66 for the id, 1 for the bar and 11 for the
    // language. Cutting it to 79 removes exactly "-extra".
    ASSERT_EQ(tavi_get_people_detail(short_id.c_str(), long_lang.c_str()), TAVI_OK);
    EXPECT_EQ(std::string(g_tavi.person_key), "person|" + short_id + "|" + lang);

    script().push(answer(200, named("short")));
    // The stored bytes equal this request's key, yet it must fetch: a key that was cut can never
    // count as a match.
    ASSERT_EQ(tavi_get_people_detail(short_id.c_str(), lang.c_str()), TAVI_OK);
    EXPECT_EQ(script().request_count(), 2u);
    EXPECT_STREQ(tavi_people_name(), "short");
    // Once the short key is held whole, it is served from the cache again.
    EXPECT_EQ(tavi_get_people_detail(short_id.c_str(), lang.c_str()), TAVI_OK);
    EXPECT_EQ(script().request_count(), 2u);
}

TEST_F(People, AllocationFailureGivesOomAndKeepsHeldPerson) {
    hold_person();
    // Resetting before each run drops an answer that an earlier failed run may have left in the
    // queue.
    auto setup = [] {
        script().reset();
        script().push(answer(200, R"({"Name": "Other", "NamesTranslate": ["o"],
            "Pictures": [{"Url": "o.jpg"}], "RelatedIMDbIds": ["nm3", "nm4"]})"));
    };
    // Neither the id nor the language is the held one, so the cache cannot answer. The space in
    // the language has to be encoded for the URL.
    auto call = [] { return tavi_get_people_detail("nm7", "de DE"); };
    // Each failed run must leave the first person complete, its arrays and its key included.
    auto check = [](long, int rc) {
        tavi_test::expect_out_of_memory(rc);
        expect_person_held();
    };
    tavi_test::SweepResult r = tavi_test::alloc_sweep(setup, call, check, TAVI_OK);
    // A lower bound, so that a sweep which hardly failed anything does not pass unnoticed.
    EXPECT_GT(r.failed_runs, 5);
    // The sweep ends with a run that succeeds, and only that one replaces the held person.
    EXPECT_STREQ(tavi_people_name(), "Other");
    EXPECT_STREQ(tavi_people_picture_url(0), "o.jpg");
    EXPECT_STREQ(tavi_people_related(1), "nm4");
}

}  // namespace
