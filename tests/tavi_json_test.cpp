// SPDX-License-Identifier: MIT
// JSON member lookup, typed getters, string arrays and parsing.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "tavi_internal.h"

namespace {

// A parsed text held for the length of a test.
struct Doc {
    // Stays null when the parse fails, and the destructor hands it to tavi_doc_free all the same.
    tavi_doc* doc = nullptr;
    tavi_val root;
    tavi_result rc = TAVI_R_OK;
    // The length passed is text.size() on both paths; the padding bytes lie beyond it and are not
    // part of the JSON. The padded buffer dies at the end of its branch, so root can only be read
    // later because the document keeps nothing that points into the buffer.
    explicit Doc(const std::string& text, bool padded = false) {
        if (padded) {
            std::string buf = text;
            buf.append(TAVI_JSON_PADDING, '\0');
            rc = tavi_json_parse(buf.data(), text.size(), true, &doc, &root);
        } else {
            rc = tavi_json_parse(text.data(), text.size(), false, &doc, &root);
        }
    }
    ~Doc() { tavi_doc_free(doc); }
    // A copy would hold the same doc pointer, and both destructors would free it.
    Doc(const Doc&) = delete;
    Doc& operator=(const Doc&) = delete;
};

std::string str_of(tavi_val v) {
    const char* s = nullptr;
    if (!v || v->get_c_str().get(s) != simdjson::SUCCESS) return "<none>";
    return s;
}

TEST(JsonLookup, RanksPascalThenCamelThenAnyCaseInDocumentOrder) {
    struct Case {
        const char* json;
        const char* pascal;
        const char* camel;
        const char* want;  // string value found, or "<none>"
    };
    // In {"naMe":"i","name":"c"} the exact Pascal pass finds nothing and the exact camel pass
    // takes "c", so the earlier "naMe" loses. Where no exact spelling exists, the first any-case
    // match in the document wins, as "nAmE" does over "NAME". A null name skips its spelling.
    // Underscores count as characters: "Is_TV" does not match IsTV, but "IsTv" does.
    const std::array<Case, 17> cases{{
        {R"({"name":"c","Name":"p"})", "Name", "name", "p"},
        {R"({"NAME":"x"})", "Name", "name", "x"},
        {R"({"nAmE":"1","NAME":"2"})", "Name", "name", "1"},
        {R"({"naMe":"i","name":"c"})", "Name", "name", "c"},
        {R"({"Name":"p","name":"c"})", nullptr, "name", "c"},
        {R"({"name":"c"})", "Name", nullptr, "c"},
        {R"({"Name":"1","Name":"2"})", "Name", "name", "1"},
        {R"({"Name":"x"})", nullptr, nullptr, "<none>"},
        {R"({})", "Name", "name", "<none>"},
        {R"({"Names":"x","Nam":"y"})", "Name", "name", "<none>"},
        {R"({"":"e"})", "", nullptr, "e"},
        {R"({"Is_TV":"x","IsTv":"y"})", "IsTV", "isTV", "y"},
        // Only ASCII letters fold.
        {"{\"\xc3\x89t\xc3\xa9\":\"x\"}", "\xc3\xa9t\xc3\xa9", nullptr, "<none>"},
        // Exact passes compare whole keys; the any-case pass stops at a NUL.
        {R"({"Id\u0000x":"n"})", "Id", "id", "n"},
        {R"({"Id\u0000x":"n","iD":"c"})", "Id", "id", "n"},
        {R"({"Id\u0000x":"n","id":"c"})", "Id", "id", "c"},
        {R"({"I\u0000":"n"})", "Id", "id", "<none>"},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Doc d(c.json);
        ASSERT_EQ(d.rc, TAVI_R_OK);
        // For the key Id, NUL, x both exact passes fail on the longer key, while the any-case pass
        // sees just "Id" and returns "n"; adding an exact "id" member turns the answer into "c".
        // The key I, NUL ends after one letter there and matches nothing.
        EXPECT_EQ(str_of(tavi_geti(d.root, c.pascal, c.camel)), c.want);
    }
}

// The exact "Id" outranks "id" even though its value is null. The lookup stops there instead of
// trying the next spelling, so the getter reports 0 and not 7.
TEST(JsonLookup, NullMemberIsFoundButGettersTreatItAsAbsent) {
    Doc d(R"({"Id":null,"id":7})");
    ASSERT_EQ(d.rc, TAVI_R_OK);
    tavi_val v = tavi_geti(d.root, "Id", "id");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->type(), simdjson::dom::element_type::NULL_VALUE);
    // A start value other than 0 shows that the getter writes its default when it returns false.
    int i = 99;
    EXPECT_FALSE(tavi_ji(&i, d.root, "Id", "id"));
    EXPECT_EQ(i, 0);
}

TEST(JsonLookup, NonObjectsGiveEveryDefault) {
    Doc arr(R"([{"Id":1}])");
    Doc str(R"("Id")");
    ASSERT_EQ(arr.rc, TAVI_R_OK);
    ASSERT_EQ(str.rc, TAVI_R_OK);
    // Three roots without members: no value at all, an array whose element does have an "Id", and
    // a string equal to the key. The array shows that lookup does not descend into elements.
    const std::array<tavi_val, 3> objs{std::nullopt, arr.root, str.root};
    for (size_t k = 0; k < objs.size(); ++k) {
        SCOPED_TRACE(k);
        // None of the start values equals a default, so an output the getter left alone would fail
        // its check.
        const char* s = "x";
        int i = 5, b = 5;
        long long ll = 5;
        double dd = 5;
        EXPECT_FALSE(tavi_geti(objs[k], "Id", "id").has_value());
        EXPECT_FALSE(tavi_js(&s, objs[k], "Id", "id"));
        EXPECT_EQ(s, nullptr);
        EXPECT_FALSE(tavi_ji(&i, objs[k], "Id", "id"));
        EXPECT_EQ(i, 0);
        EXPECT_FALSE(tavi_jll(&ll, objs[k], "Id", "id"));
        EXPECT_EQ(ll, 0);
        EXPECT_FALSE(tavi_jd(&dd, objs[k], "Id", "id"));
        EXPECT_EQ(dd, 0.0);
        EXPECT_FALSE(tavi_jb(&b, objs[k], "Id", "id"));
        EXPECT_EQ(b, 0);
    }
}

// Each row puts `value` under "V" and reads it with every getter.
struct Conv {
    // Raw JSON text, spliced in without quotes; a string row has to bring its own.
    const char* value;
    // Each _rc field is the getter's return value: 1 for a converted value, 0 for a refused type.
    // The field after it is what the output must hold, which is 0 in the refused case.
    int ji_rc;
    int ji;
    int jll_rc;
    long long jll;
    int jd_rc;
    double jd;
    int jb_rc;
    int jb;
};

TEST(JsonGetters, ConvertOnlyTheirOwnTypesWithWrapAndSaturation) {
    // Integers wrap to the low 32 bits for int: 5000000000 - 4294967296 = 705032704, and
    // 9223372036854775808 has only zeros there, giving 0. Reals are truncated toward zero and
    // saturate early: 2.0999e9 still converts, but 2.1e9 already gives INT_MAX although it lies
    // below it. For long long 8.9e18 converts and 9e18 gives LLONG_MAX.
    const std::array<Conv, 26> cases{{
        {"5000000000", 1, 705032704, 1, 5000000000LL, 1, 5e9, 0, 0},
        {"4294967297", 1, 1, 1, 4294967297LL, 1, 4294967297.0, 0, 0},
        {"3000000000", 1, -1294967296, 1, 3000000000LL, 1, 3e9, 0, 0},
        {"-2147483649", 1, 2147483647, 1, -2147483649LL, 1, -2147483649.0, 0, 0},
        {"-1", 1, -1, 1, -1, 1, -1.0, 0, 0},
        {"3", 1, 3, 1, 3, 1, 3.0, 0, 0},
        {"18446744073709551615", 1, -1, 1, -1, 1, 18446744073709551615.0, 0, 0},
        {"9223372036854775808", 1, 0, 1, LLONG_MIN, 1, 9223372036854775808.0, 0, 0},
        {"-9223372036854775808", 1, 0, 1, LLONG_MIN, 1, -9223372036854775808.0, 0, 0},
        {"2.147e9", 1, INT_MAX, 1, 2147000000LL, 1, 2.147e9, 0, 0},
        {"2.1e9", 1, INT_MAX, 1, 2100000000LL, 1, 2.1e9, 0, 0},
        {"2.0999e9", 1, 2099900000, 1, 2099900000LL, 1, 2.0999e9, 0, 0},
        {"-2.1e9", 1, INT_MIN, 1, -2100000000LL, 1, -2.1e9, 0, 0},
        {"-3.7", 1, -3, 1, -3, 1, -3.7, 0, 0},
        {"3.9", 1, 3, 1, 3, 1, 3.9, 0, 0},
        {"1e19", 1, INT_MAX, 1, LLONG_MAX, 1, 1e19, 0, 0},
        {"9e18", 1, INT_MAX, 1, LLONG_MAX, 1, 9e18, 0, 0},
        {"8.9e18", 1, INT_MAX, 1, 8900000000000000000LL, 1, 8.9e18, 0, 0},
        {"-9e18", 1, INT_MIN, 1, LLONG_MIN, 1, -9e18, 0, 0},
        {"\"12\"", 0, 0, 0, 0, 0, 0.0, 0, 0},
        {"true", 0, 0, 0, 0, 0, 0.0, 1, 1},
        {"false", 0, 0, 0, 0, 0, 0.0, 1, 0},
        {"1", 1, 1, 1, 1, 1, 1.0, 0, 0},
        {"null", 0, 0, 0, 0, 0, 0.0, 0, 0},
        {"[1]", 0, 0, 0, 0, 0, 0.0, 0, 0},
        {"{\"V\":1}", 0, 0, 0, 0, 0, 0.0, 0, 0},
    }};
    for (const Conv& c : cases) {
        SCOPED_TRACE(c.value);
        // The decoy comes first and matches "V" in the any-case pass. A lookup that took it would
        // find a string, and the numeric getters would return 0 where number rows expect 1.
        Doc d(std::string("{\"v\":\"decoy\",\"V\":") + c.value + "}");
        ASSERT_EQ(d.rc, TAVI_R_OK);
        // No row expects 77, so an output that was never written cannot pass by chance.
        int i = 77, b = 77;
        long long ll = 77;
        double dd = 77;
        EXPECT_EQ(tavi_ji(&i, d.root, "V", "v"), c.ji_rc);
        EXPECT_EQ(i, c.ji);
        EXPECT_EQ(tavi_jll(&ll, d.root, "V", "v"), c.jll_rc);
        EXPECT_EQ(ll, c.jll);
        EXPECT_EQ(tavi_jd(&dd, d.root, "V", "v"), c.jd_rc);
        EXPECT_DOUBLE_EQ(dd, c.jd);
        EXPECT_EQ(tavi_jb(&b, d.root, "V", "v"), c.jb_rc);
        EXPECT_EQ(b, c.jb);
    }
}

TEST(JsonGetters, StringIsBorrowedFromTheDocumentWithItsFullText) {
    Doc d(R"({"Title":"a\u0000b","Id":12})");
    ASSERT_EQ(d.rc, TAVI_R_OK);
    const char* s = nullptr;
    ASSERT_EQ(tavi_js(&s, d.root, "Title", "title"), 1);
    // Four bytes cover a, NUL, b and the terminator; a C string comparison would stop after the
    // first letter.
    EXPECT_EQ(std::memcmp(s, "a\0b", 4), 0);
    const char* again = nullptr;
    ASSERT_EQ(tavi_js(&again, d.root, "Title", "title"), 1);
    EXPECT_EQ(again, s);  // no copy
    s = "x";
    EXPECT_FALSE(tavi_js(&s, d.root, "Id", "id"));
    EXPECT_EQ(s, nullptr);
}

TEST(JsonStrArr, KeepsStringsInOrderAndSkipsTheRest) {
    struct Case {
        // The marker "-" makes the document an empty object, so the loader is given an empty
        // tavi_val instead of a value of the wrong type.
        const char* json;  // the value under "A"; "-" for no member
        // Allocation follows the array's element count, not the number of strings kept: [1,2]
        // gives a block with n = 0, while [] gives null. Callers have to go by n, not by the
        // pointer.
        bool allocated;
        std::vector<std::string> want;
    };
    const std::vector<Case> cases{
        {R"(["a",1,null,"b"])", true, {"a", "b"}},
        {R"([1,2])", true, {}},
        {R"([[ "x" ],{"y":"z"},"w"])", true, {"w"}},
        {R"([])", false, {}},
        {R"({"a":"b"})", false, {}},
        {R"("a")", false, {}},
        {R"(null)", false, {}},
        {"-", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        std::string text =
            std::string(c.json) == "-" ? "{}" : std::string("{\"A\":") + c.json + "}";
        Doc d(text);
        ASSERT_EQ(d.rc, TAVI_R_OK);
        // A non-null start value lets the rows that expect null prove that out was written. If n
        // also kept its 99, the size assertion would end the test before the free.
        static const char* sentinel[1] = {"sentinel"};
        const char** out = sentinel;  // must be overwritten
        size_t n = 99;
        ASSERT_EQ(tavi_load_strarr(tavi_geti(d.root, "A", "a"), &out, &n), TAVI_R_OK);
        EXPECT_EQ(out != nullptr, c.allocated);
        ASSERT_EQ(n, c.want.size());
        for (size_t k = 0; k < n; ++k) EXPECT_EQ(out[k], c.want[k]);
        // One free covers the whole result; the strings have no free of their own.
        std::free(out);
    }
}

TEST(JsonStrArr, AllocationFailureLeavesNothing) {
    Doc d(R"(["a","b","c"])");
    ASSERT_EQ(d.rc, TAVI_R_OK);
    const char** out = nullptr;
    size_t n = 0;
    // The first callable prepares each run, the second makes the call, and the third checks a run
    // that failed. Setting n to 7 beforehand shows that a failure resets it to 0. The outputs read
    // after the sweep are those of the run that succeeded, which is why out is freed once more
    // below.
    auto res = tavi_test::alloc_sweep(
        [&] {
            std::free(out);
            out = nullptr;
            n = 7;
        },
        [&] { return tavi_load_strarr(d.root, &out, &n); },
        [&](long, int rc) {
            EXPECT_EQ(rc, TAVI_R_OOM);
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(n, 0u);
        },
        TAVI_R_OK);
    // Three strings still cost a single allocation, so there is no half-built result to undo.
    EXPECT_EQ(res.allocations, 1);
    EXPECT_EQ(n, 3u);
    std::free(out);
}

// Gives depth opening brackets and as many closing ones: nested(3) is "[[[]]]".
std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonParse, RejectsInvalidTextsWithNothingHandedOut) {
    // The number rows sit just outside what 64 bits can hold: one below the signed minimum and one
    // above the unsigned maximum, whose neighbour 18446744073709551615 is accepted in the getter
    // table. The row with a NUL needs the explicit length 5, as the literal would otherwise be cut
    // to "[1,". nested(1025) is one level deeper than the parser takes.
    const std::vector<std::string> bad{
        "",
        "   ",
        "{",
        "[1,]",
        "{'a':1}",
        "{\"a\":1} x",
        "[1] [2]",
        "NaN",
        "[Infinity]",
        "01",
        "100000000000000000000",
        "[-9223372036854775809]",
        "[18446744073709551616]",
        "\"\xff\"",
        "\"\xc3\"",
        std::string("[1,\0]", 5),
        "\"tab\there\"",
        nested(1025),
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text.substr(0, 40));
        for (bool padded : {false, true}) {
            Doc d(text, padded);
            EXPECT_EQ(d.rc, TAVI_R_NOT_JSON);
            EXPECT_EQ(d.doc, nullptr);
            EXPECT_FALSE(d.root.has_value());
        }
    }
    // The parser recovers from every failure.
    Doc ok(R"({"A":1})");
    EXPECT_EQ(ok.rc, TAVI_R_OK);
}

TEST(JsonParse, AcceptsNestingUpToTheDepthLimit) {
    // The accepted side of the limit; 1025 levels are among the rejected texts above.
    Doc d(nested(1024));
    EXPECT_EQ(d.rc, TAVI_R_OK);
    EXPECT_NE(d.doc, nullptr);
}

TEST(JsonParse, ParsesOnlyLenBytesPaddedOrNot) {
    const std::string text = R"({"Name":"x","N":[1,2.5,"s"]})";
    for (bool padded : {false, true}) {
        SCOPED_TRACE(padded);
        // The bytes right after the text are letters, so the padded parse may read them but cannot
        // count on zeros. Taking them as JSON would fail as trailing content.
        std::string buf = text + "garbage";
        buf.append(TAVI_JSON_PADDING, '\0');
        tavi_doc* doc = nullptr;
        tavi_val root;
        ASSERT_EQ(tavi_json_parse(buf.data(), text.size(), padded, &doc, &root), TAVI_R_OK);
        EXPECT_EQ(str_of(tavi_geti(root, "Name", "name")), "x");
        tavi_doc_free(doc);
    }
}

TEST(JsonParse, UnpaddedTextIsReadOnlyWithinItsLength) {
    // Exactly len bytes on the heap: any read past them trips ASan.
    const std::string text = R"({"Name":"edge of the block"})";
    // A std::string keeps a NUL after its last character, which would hide a read one byte too
    // far; this block ends with the text.
    std::unique_ptr<char[]> exact(new char[text.size()]);
    std::memcpy(exact.get(), text.data(), text.size());
    tavi_doc* doc = nullptr;
    tavi_val root;
    ASSERT_EQ(tavi_json_parse(exact.get(), text.size(), false, &doc, &root), TAVI_R_OK);
    EXPECT_EQ(str_of(tavi_geti(root, "Name", "name")), "edge of the block");
    tavi_doc_free(doc);
}

TEST(JsonParse, DocumentsAreIndependentOfTheTextAndOfLaterParses) {
    std::string text = R"({"Name":"first","List":["a","b"]})";
    Doc first(text);
    ASSERT_EQ(first.rc, TAVI_R_OK);
    // Same size, so the characters are overwritten in place and a pointer into the old text would
    // now show spaces.
    text.assign(text.size(), ' ');
    // A bigger document, then a failure: neither may disturb the first.
    std::string big = "[";
    for (int k = 0; k < 5000; ++k) big += "\"item" + std::to_string(k) + "\",";
    // The closing 0 takes up the last comma and makes 5000 strings into 5001 elements.
    big += "0]";
    Doc second(big);
    ASSERT_EQ(second.rc, TAVI_R_OK);
    Doc bad("{\"Name\":");
    ASSERT_EQ(bad.rc, TAVI_R_NOT_JSON);

    EXPECT_EQ(str_of(tavi_geti(first.root, "Name", "name")), "first");
    const char** out = nullptr;
    size_t n = 0;
    ASSERT_EQ(tavi_load_strarr(tavi_geti(first.root, "List", "list"), &out, &n), TAVI_R_OK);
    ASSERT_EQ(n, 2u);
    EXPECT_STREQ(out[1], "b");
    std::free(out);
    simdjson::dom::array arr;
    ASSERT_EQ(second.root->get_array().get(arr), simdjson::SUCCESS);
    EXPECT_EQ(arr.size(), 5001u);
}

TEST(JsonParse, AllocationFailureGivesOutOfMemoryAndLeaksNothing) {
    const std::string text = R"({"Name":"x","Items":[1,2,3]})";
    std::string padded = text + std::string(TAVI_JSON_PADDING, '\0');
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(in_place);
        tavi_doc* doc = nullptr;
        tavi_val root;
        auto res = tavi_test::alloc_sweep(
            [&] {
                tavi_doc_free(doc);
                doc = nullptr;
            },
            [&] { return tavi_json_parse(padded.data(), text.size(), in_place, &doc, &root); },
            [&](long, int rc) {
                EXPECT_EQ(rc, TAVI_R_OOM);
                EXPECT_EQ(doc, nullptr);
                EXPECT_FALSE(root.has_value());
            },
            TAVI_R_OK);
        // Parsing in place allocates the document alone; the unpadded path adds one block for its
        // padded copy of the text.
        EXPECT_EQ(res.allocations, in_place ? 1 : 2);
        EXPECT_EQ(str_of(tavi_geti(root, "Name", "name")), "x");
        tavi_doc_free(doc);
    }
}

TEST(JsonParseInto, ReusedDocumentReadsOnlyTheLatestTextWhateverCameBefore) {
    std::string big = R"({"Name":"big","List":[)";
    for (int k = 0; k < 5000; ++k) big += "\"item" + std::to_string(k) + "\",";
    big += R"("end"]})";
    struct Step {
        std::string text;
        bool padded;
        tavi_result rc;
        const char* name;  // after a success
        size_t list;
        const char* last;  // the list's last element
    };
    // Larger, smaller, broken and wrong-shaped texts in turn, into one document.
    const Step steps[] = {
        {R"({"Name":"small","List":["a"]})", false, TAVI_R_OK, "small", 1, "a"},
        {big, true, TAVI_R_OK, "big", 5001, "end"},
        {R"({"Name":"after big"})", false, TAVI_R_OK, "after big", 0, nullptr},
        {R"({"Name":"cut)", true, TAVI_R_NOT_JSON, nullptr, 0, nullptr},
        {"[1,]", false, TAVI_R_NOT_JSON, nullptr, 0, nullptr},
        {R"({"List":["x","y"]})", true, TAVI_R_OK, "<none>", 2, "y"},
        {"7", false, TAVI_R_OK, "<none>", 0, nullptr},
    };
    // One document serves all steps, so a value left over from the 5001-element text would show up
    // in the smaller ones after it.
    tavi_doc* doc = tavi_doc_new();
    ASSERT_NE(doc, nullptr);
    for (const Step& s : steps) {
        SCOPED_TRACE(s.text.substr(0, 30));
        std::string buf = s.text;
        buf.append(TAVI_JSON_PADDING, '\0');
        // Starts out holding an element, so the check after a failure proves that the call cleared
        // it.
        tavi_val root = tavi_elem();
        tavi_result rc = tavi_json_parse_into(doc, s.padded ? buf.data() : s.text.data(),
                                              s.text.size(), s.padded, &root);
        buf.assign(buf.size(), ' ');  // the document must not borrow the text
        ASSERT_EQ(rc, s.rc);
        if (rc != TAVI_R_OK) {
            EXPECT_FALSE(root.has_value());
            continue;
        }
        EXPECT_EQ(str_of(tavi_geti(root, "Name", "name")), s.name);
        const char** out = nullptr;
        size_t n = 0;
        ASSERT_EQ(tavi_load_strarr(tavi_geti(root, "List", "list"), &out, &n), TAVI_R_OK);
        EXPECT_EQ(n, s.list);
        // With n = 0 there is no last element, and out may be null.
        if (n) {
            EXPECT_STREQ(out[n - 1], s.last);
        }
        std::free(out);
    }
    tavi_doc_free(doc);
}

TEST(JsonParseInto, RefusesMissingDocumentOrText) {
    tavi_doc* doc = tavi_doc_new();
    ASSERT_NE(doc, nullptr);
    tavi_val root = tavi_elem();
    // A null document gives the out-of-memory code, so the null that tavi_doc_new returns on a
    // failed allocation surfaces as what it was.
    EXPECT_EQ(tavi_json_parse_into(nullptr, "{}", 2, false, &root), TAVI_R_OOM);
    EXPECT_FALSE(root.has_value());
    EXPECT_EQ(tavi_json_parse_into(doc, nullptr, 2, false, &root), TAVI_R_NOT_JSON);
    EXPECT_FALSE(root.has_value());
    tavi_doc_free(doc);
}

TEST(JsonParseInto, AllocationFailureOfTheCopyGivesOutOfMemoryAndKeepsTheDocumentUsable) {
    const std::string text = R"({"Name":"x"})";
    tavi_doc* doc = tavi_doc_new();
    ASSERT_NE(doc, nullptr);
    tavi_val root;
    // No setup is needed: the same document goes through the failed runs and the successful one,
    // which is what shows that it stays usable.
    auto res = tavi_test::alloc_sweep(
        nullptr, [&] { return tavi_json_parse_into(doc, text.data(), text.size(), false, &root); },
        [&](long, int rc) {
            EXPECT_EQ(rc, TAVI_R_OOM);
            EXPECT_FALSE(root.has_value());
        },
        TAVI_R_OK);
    // The document exists already, so only the copy of the unpadded text is counted, against two
    // blocks for tavi_json_parse.
    EXPECT_EQ(res.allocations, 1);
    EXPECT_EQ(str_of(tavi_geti(root, "Name", "name")), "x");
    tavi_doc_free(doc);
    {
        tavi_test::AllocInjectionOff off;
        // Makes the next allocation fail; tavi_doc_new has to answer with null.
        tarnix_alloc_fail_at(1);
        EXPECT_EQ(tavi_doc_new(), nullptr);
    }
}

}  // namespace
