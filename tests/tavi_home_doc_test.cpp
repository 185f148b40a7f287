// SPDX-License-Identifier: MIT
// The homepage document on the library's blocks: reserve, parse, trim.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "tavi_internal.h"

namespace {

struct DocOnBlocks {
    tavi_doc* doc = tavi_doc_new();
    ~DocOnBlocks() { tavi_home_doc_free(doc); }
};

// Reused memory holds whatever was there: a word past the tape's end that
// reads as a string with a far offset must never be followed.
TEST(HomeDoc, TrimReadsOnlyTheWordsTheParseWrote) {
    const std::string texts[] = {
        R"({"A":"x","B":[1,2.5,-3],"C":{"D":"yy"},"E":true,"F":null})",
        R"({"Title":"Inception"})",
        "{}",
    };
    for (const std::string& json : texts) {
        SCOPED_TRACE(json);
        DocOnBlocks d;
        ASSERT_NE(d.doc, nullptr);
        ASSERT_EQ(tavi_home_doc_reserve(d.doc, json.size()), TAVI_R_OK);
        // What a reused heap block might hold: string words far past the buffer.
        const uint64_t stale = (uint64_t{'"'} << 56) | (uint64_t{1} << 52);
        uint64_t* tape = d.doc->tape.get();
        for (size_t i = 0; i < 64; ++i) tape[i] = stale;
        std::string padded = json + std::string(TAVI_JSON_PADDING, '\0');
        tavi_val root;
        ASSERT_EQ(tavi_json_parse_into(d.doc, padded.data(), json.size(), true, &root), TAVI_R_OK);
        tavi_home_doc_trim(d.doc);
        // The document still reads as parsed.
        ASSERT_TRUE(root);
        EXPECT_TRUE(root->is_object());
        simdjson::dom::object o;
        ASSERT_EQ(root->get_object().get(o), simdjson::SUCCESS);
        if (json.size() > 2) {
            EXPECT_FALSE(o.begin() == o.end());
            std::string_view first = o.begin().key();
            EXPECT_TRUE(first == "A" || first == "Title");
        }
    }
}

// A document large enough that its string buffer is mapped: the trim walks
// the tape for the strings' end, must stop at the parse's last word, and must
// keep every page a string lies on (the last string runs over many pages).
TEST(HomeDoc, TrimOfAMappedStringBufferKeepsEveryString) {
    std::string json = "{";
    for (int i = 0; i < 2000; ++i)
        json += "\"K" + std::to_string(i) + "\":[" + std::to_string(i) + ",\"v" +
                std::to_string(i) + std::string(600, 'x') + "\"],";
    const std::string tail(256 * 1024, 'z');
    json += "\"Last\":\"" + tail + "\"}";
    DocOnBlocks d;
    ASSERT_NE(d.doc, nullptr);
    ASSERT_EQ(tavi_home_doc_reserve(d.doc, json.size()), TAVI_R_OK);
    ASSERT_TRUE(tavi_block_mapped(d.doc->string_buf.get()));
    const uint64_t stale = (uint64_t{'"'} << 56) | (uint64_t{1} << 52);
    uint64_t* tape = d.doc->tape.get();
    const size_t reserved = tavi_block_size(tape) / sizeof(uint64_t);
    for (size_t i = 0; i < reserved; ++i) tape[i] = stale;
    std::string padded = json + std::string(TAVI_JSON_PADDING, '\0');
    tavi_val root;
    ASSERT_EQ(tavi_json_parse_into(d.doc, padded.data(), json.size(), true, &root), TAVI_R_OK);
    tavi_home_doc_trim(d.doc);
    simdjson::dom::object o;
    ASSERT_EQ(root->get_object().get(o), simdjson::SUCCESS);
    std::string_view last;
    ASSERT_EQ(o["Last"].get(last), simdjson::SUCCESS);
    EXPECT_EQ(last, tail);
    std::string_view v;
    ASSERT_EQ(o["K1999"].at(1).get(v), simdjson::SUCCESS);
    EXPECT_EQ(v, "v1999" + std::string(600, 'x'));
}

}  // namespace
