// SPDX-License-Identifier: MIT
// The content hash: known vectors, and the streaming implementation against
// a literal one (UTF-16 copy first, then the walk) over tricky and random
// byte strings.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hash_reference.h"
#include "tavi_internal.h"

namespace {

using tavi_test::reference_hash;

long long hash_of(const std::string& s) { return tavi_stable_hash(s.data(), s.size()); }

TEST(StableHash, MatchesTheServersKnownValues) {
    struct Case {
        const char* name;
        std::string text;
        long long want;
    };
    const std::array<Case, 9> cases{{
        {"empty", "", 371857150},
        {"abc", "abc", 1099313834},
        {"a", "a", 372029373},
        {"NUL after a", std::string("a\0bcdefghijklmnop", 17), 372029373},
        {"lone 0xC3", "\xC3", 0},
        {"lone 0xFF", "\xFF", 0},
        {"3-byte lead last", "abcdefghij\xE2", 0},
        {"U+1F600", "\xF0\x9F\x98\x80", 1126268081},
        {"invalid after NUL", std::string("a\0bcdefghijklmn\x80", 17), 0},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hash_of(c.text), c.want);
        EXPECT_EQ(reference_hash(c.text.data(), c.text.size()), c.want);
    }
    EXPECT_EQ(tavi_stable_hash(nullptr, 5), 0);
    EXPECT_EQ(tavi_stable_hash(nullptr, 0), 0);
}

TEST(StableHash, AgreesWithTheLiteralStepsOnTrickyInputs) {
    const std::string ascii16 = "ABCDEFGHIJKLMNOP";
    const std::vector<std::string> cases{
        std::string("\0", 1),
        std::string("\xC0\x80", 2) + "abc",           // overlong NUL ends the walk
        "\xC1\xBF",                                   // overlong, converted
        "\xE0\x80\xAF",                               // overlong 3-byte
        "\xED\xA0\x80\xED\xB0\x80",                   // encoded surrogates
        "\xF4\x90\x80\x80",                           // above U+10FFFF
        "\xF7\xBF\xBF\xBF",                           // largest 4-byte value
        "\xF8\x88\x80\x80\x80",                       // 5-byte lead
        "\x80",                                       // continuation as lead
        "\xC3\xA9\xC3",                               // cut 2-byte
        "ab\xF0\x9F\x98",                             // cut 4-byte
        "\xE2\x28\xA1",                               // bad continuation
        "\xC3\xA9" + ascii16,                         // odd count before blocks
        "x\xC3\xA9" + ascii16 + "y",                  // even count before blocks
        ascii16.substr(0, 7) + "\xC3\xA9" + ascii16,  // high byte ends a block
        ascii16 + std::string("\0", 1) + ascii16,     // NUL at a block start
        ascii16.substr(0, 11) + std::string("\0", 1) + "\xF0\x9F\x98\x80",
        ascii16.substr(0, 11) + std::string("\0", 1) + ascii16 + "\xF0",
        "\xF0\x9F\x98\x80" + ascii16 + "\xF0\x9F\x98\x80",
        std::string(1000, 'q') + "\xE6\x97\xA5\xE6\x9C\xAC",
        std::string(999, 'q'),
        std::string(8, '\x7F'),
    };
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(hash_of(cases[k]), reference_hash(cases[k].data(), cases[k].size()));
    }
}

// Appends one piece: mostly ASCII, some valid multi-byte sequences, and now
// and then a NUL or a byte that breaks the UTF-8.
void append_piece(std::mt19937& rng, std::string* s) {
    unsigned r = rng() % 100;
    auto cont = [&] { return static_cast<char>(0x80 | (rng() & 0x3F)); };
    if (r < 60) {
        s->push_back(static_cast<char>(1 + rng() % 0x7F));
    } else if (r < 66) {
        s->push_back('\0');
    } else if (r < 76) {
        s->push_back(static_cast<char>(0xC0 | (rng() & 0x1F)));
        s->push_back(cont());
    } else if (r < 86) {
        s->push_back(static_cast<char>(0xE0 | (rng() & 0x0F)));
        s->push_back(cont());
        s->push_back(cont());
    } else if (r < 96) {
        s->push_back(static_cast<char>(0xF0 | (rng() & 0x07)));
        s->push_back(cont());
        s->push_back(cont());
        s->push_back(cont());
    } else {
        s->push_back(static_cast<char>(0x80 + rng() % 0x80));  // any high byte
    }
}

TEST(StableHash, AgreesWithTheLiteralStepsOnRandomBytes) {
    std::mt19937 rng(20260101);
    int nonzero = 0;
    const int runs = 4000;
    for (int k = 0; k < runs; ++k) {
        std::string s;
        size_t pieces = rng() % 40;
        bool clean = rng() % 2;  // half without NUL or stray bytes
        while (s.size() < pieces) {
            size_t before = s.size();
            append_piece(rng, &s);
            if (clean && (s[before] == '\0' || (static_cast<unsigned char>(s[before]) >= 0x80 &&
                                                static_cast<unsigned char>(s[before]) < 0xC0))) {
                s.resize(before);
                s.push_back('a');
            }
        }
        if (rng() % 8 == 0 && !s.empty()) s.pop_back();  // may cut a sequence
        SCOPED_TRACE(k);
        long long want = reference_hash(s.data(), s.size());
        ASSERT_EQ(hash_of(s), want);
        nonzero += want != 0;
    }
    // The generator must exercise valid texts, not only invalid ones.
    EXPECT_GT(nonzero, runs / 2);
}

}  // namespace
