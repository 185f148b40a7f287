// SPDX-License-Identifier: MIT
// Differential: every stream goes through tavi_inflate_zlib and through zlib
// alone, bounds included, and the answers must be identical. With ISA-L
// built in this checks its header check, its refusals and its handling of the
// ratio guard; with zlib alone it checks that nothing else changed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fake_fixture.h"
#include "inflate_diff.h"
#include "script_transport.h"
#include "tavi_internal.h"

namespace {

namespace fs = std::filesystem;

// A stream at these settings; a failure to make it fails the test.
std::string deflate2(const std::string& text, int level, int wbits,
                     int strategy = Z_DEFAULT_STRATEGY) {
    std::string out = tavi_test::deflate_with(text, level, wbits, strategy);
    EXPECT_FALSE(out.empty()) << "zlib refused level " << level << ", window bits " << wbits
                              << ", strategy " << strategy;
    return out;
}

std::string random_bytes(size_t n, unsigned seed) {
    std::string s(n, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (char& c : s) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<char>(x >> 56);
    }
    return s;
}

#define EXPECT_SAME(stream) EXPECT_EQ(tavi_test::inflate_difference(stream), "")

const fs::path kSeeds = fs::path(TAVI_TESTS_DIR) / "fuzz" / "seeds";
const fs::path kCorpus = TAVI_CORPUS_DIR;

std::vector<fs::path> files_under(const fs::path& dir) {
    std::vector<fs::path> v;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) v.push_back(e.path());
    return v;
}

TEST(InflateDiff, FuzzSeedsAndCorpusFixtures) {
    std::vector<fs::path> files = files_under(kSeeds);
    const std::vector<fs::path> corpus = files_under(kCorpus);
    files.insert(files.end(), corpus.begin(), corpus.end());
    size_t zlib_fixtures = 0;
    for (const fs::path& p : files) {
        if (p.string().find("CMakeFiles") != std::string::npos) continue;
        SCOPED_TRACE(p.string());
        const std::string data = tavi_test::slurp(p);
        EXPECT_SAME(data);
        // The homepage harness reads a control byte first.
        if (data.size() > 1) {
            EXPECT_SAME(data.substr(1));
        }
        if (p.extension() == ".zlib") {
            ++zlib_fixtures;
            tavi_test::InflateAnswer a = tavi_test::inflate_answer(
                false, reinterpret_cast<const unsigned char*>(data.data()), data.size());
            EXPECT_EQ(a.rc, 0) << a.text;
        }
        if (p.extension() == ".json") {
            for (int level = 0; level <= 9; ++level) {
                EXPECT_SAME(tavi_test::zlib_compress(data, level));
            }
        }
    }
    EXPECT_GE(zlib_fixtures, 2u);
}

TEST(InflateDiff, EveryLevelWindowAndStrategy) {
    const std::string page = tavi_test::slurp(kCorpus / "homepage.auth-profile0.json");
    ASSERT_FALSE(page.empty());
    std::string repetitive;
    while (repetitive.size() < 300000) repetitive += page.substr(0, 5000) + random_bytes(50, 1);
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"homepage", page}, {"repetitive", repetitive}, {"random", random_bytes(70000, 2)},
        {"empty", ""},      {"one byte", "x"},
    };
    for (const auto& [name, text] : texts)
        for (int level = 0; level <= 9; ++level)
            for (int wbits = 8; wbits <= 15; ++wbits) {
                SCOPED_TRACE(std::string(name) + " level " + std::to_string(level) + " window " +
                             std::to_string(wbits));
                EXPECT_SAME(deflate2(text, level, wbits));
            }
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        SCOPED_TRACE(strategy);
        EXPECT_SAME(deflate2(page, 6, 15, strategy));
        EXPECT_SAME(deflate2(repetitive, 6, 15, strategy));
    }
}

TEST(InflateDiff, EveryHeaderBeforeAValidBody) {
    const std::string good =
        tavi_test::zlib_compress(tavi_test::slurp(kCorpus / "people-detail.6193.json"));
    ASSERT_GT(good.size(), 2u);
    std::string s = good;
    for (unsigned h = 0; h < 65536; ++h) {
        s[0] = static_cast<char>(h >> 8);
        s[1] = static_cast<char>(h & 0xff);
        std::string d = tavi_test::inflate_difference(s);
        if (!d.empty()) {
            ADD_FAILURE() << "header " << std::hex << h << ": " << d;
            break;
        }
    }
}

TEST(InflateDiff, EveryCutAndBitFlip) {
    const std::string fixtures[] = {
        tavi_test::slurp(kCorpus / "homepage.auth-profile0.zlib"),
        deflate2(tavi_test::slurp(kCorpus / "collections.en-US.json"), 1, 9)};
    for (const std::string& z : fixtures) {
        ASSERT_GT(z.size(), 100u);
        for (size_t cut = 0; cut < z.size(); ++cut) {
            std::string d = tavi_test::inflate_difference(z.substr(0, cut));
            if (!d.empty()) {
                ADD_FAILURE() << "cut at " << cut << ": " << d;
                break;
            }
        }
        // Every bit of the header and first blocks and of the tail, then a
        // spread of single and double flips through the rest.
        std::vector<size_t> bits;
        for (size_t b = 0; b < std::min<size_t>(z.size(), 600) * 8; ++b) bits.push_back(b);
        for (size_t b = (z.size() - 40) * 8; b < z.size() * 8; ++b) bits.push_back(b);
        for (size_t b = 1; b < z.size() * 8; b += 37) bits.push_back(b);
        for (size_t b : bits) {
            std::string f = z;
            f[b / 8] = static_cast<char>(f[b / 8] ^ (1 << (b % 8)));
            std::string d = tavi_test::inflate_difference(f);
            if (d.empty()) {
                f[(b * 7 + 3) % f.size()] ^= 0x10;
                d = tavi_test::inflate_difference(f);
            }
            if (!d.empty()) {
                ADD_FAILURE() << "bit " << b << ": " << d;
                break;
            }
        }
    }
}

TEST(InflateDiff, TrailingAndJoinedStreams) {
    const std::string z = tavi_test::zlib_compress("{\"A\":[1,2,3]}");
    EXPECT_SAME(z + "garbage after the end");
    EXPECT_SAME(z + z);
    EXPECT_SAME(z.substr(0, z.size() - 1) + "!");
    EXPECT_SAME(std::string("\x78\x9c", 2));
    EXPECT_SAME(std::string("\x78\x01\x03\x00\x00\x00\x00\x01", 8));  // empty fixed block
    EXPECT_SAME(std::string("\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01", 11));  // empty stored
}

// Streams whose ratio sits on the guard's line at one of the buffer's
// capacities: incompressible bytes (a few), then zeros (a lot: about 1000:1),
// then incompressible bytes that make the input long. Moving the split moves
// zlib's verdict at the first full buffer from refusal to success; both
// sides of that point, and the point itself, must come out the same.
std::string edge_stream(size_t head, size_t zeros, size_t tail) {
    return tavi_test::zlib_compress(
        random_bytes(head, 3) + std::string(zeros, '\0') + random_bytes(tail, 4), 1);
}

bool zlib_accepts(const std::string& z) {
    return tavi_test::inflate_answer(true, reinterpret_cast<const unsigned char*>(z.data()),
                                     z.size())
               .rc == 0;
}

TEST(InflateDiff, GuardEdges) {
    // From the inflation bounds: ends inside the first buffer at any ratio;
    // a million zeros; a zero run before incompressible data.
    EXPECT_SAME(tavi_test::zlib_compress(std::string(4000, '\0'), 9));
    EXPECT_SAME(tavi_test::zlib_compress(std::string(4096, '\0'), 9));
    EXPECT_SAME(tavi_test::zlib_compress(std::string(4097, '\0'), 9));
    EXPECT_SAME(tavi_test::zlib_compress(std::string(1000000, '\0'), 9));
    EXPECT_SAME(tavi_test::zlib_compress(std::string(200000, '\0') + random_bytes(20000, 5), 9));

    struct Family {
        const char* name;
        size_t zeros, tail;
    };
    // The first full buffer lands in the zero run (tail dominates the input);
    // and a longer run, so that the first buffers pass and a later one is
    // the one on the line.
    const Family families[] = {{"first buffer", 1000000, 100000}, {"later buffer", 8000000, 30000}};
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        size_t lo = 0, hi = 200000;  // head lengths: zlib refuses at lo, accepts at hi
        ASSERT_FALSE(zlib_accepts(edge_stream(lo, f.zeros, f.tail)));
        ASSERT_TRUE(zlib_accepts(edge_stream(hi, f.zeros, f.tail)));
        while (hi - lo > 1) {
            size_t mid = (lo + hi) / 2;
            (zlib_accepts(edge_stream(mid, f.zeros, f.tail)) ? hi : lo) = mid;
        }
        for (size_t head = hi > 24 ? hi - 24 : 0; head <= hi + 24; ++head) {
            SCOPED_TRACE(head);
            EXPECT_SAME(edge_stream(head, f.zeros, f.tail));
        }
        // Further off, where ISA-L decides alone.
        for (size_t head : {hi + 2000, hi + 20000, hi * 2})
            EXPECT_SAME(edge_stream(head, f.zeros, f.tail));
    }
}

TEST(InflateDiff, SizeCeiling) {
    // Text that stays inside the ratio guard, 64 MiB exactly and one more.
    std::string text = random_bytes(1 << 20, 6);
    for (char& c : text) c = static_cast<char>('a' + static_cast<unsigned char>(c) % 4);
    std::string big;
    big.reserve(67108865);
    while (big.size() < 67108864) big += text;
    big.resize(67108864);
    EXPECT_SAME(tavi_test::zlib_compress(big, 1));
    big.push_back('a');
    EXPECT_SAME(tavi_test::zlib_compress(big, 1));
}

std::string from_hex(const char* h) {
    std::string s;
    for (; h[0] && h[1]; h += 2)
        s.push_back(static_cast<char>(std::stoi(std::string(h, 2), nullptr, 16)));
    return s;
}

// Hand-made dynamic blocks on the edges of zlib's rules for codes. ISA-L
// decodes a Huffman code that leaves bit patterns unassigned as long as no
// such pattern comes up, and the Adler-32 then matches; zlib refuses the code
// ("invalid literal/lengths set", "invalid distances set", "invalid code
// lengths set"). Each of these decodes to "aa" for a lenient inflater.
TEST(InflateDiff, HuffmanCodesOnTheEdgeOfZlibsRules) {
    struct Case {
        const char* name;
        const char* hex;
        const char* want;  // zlib's answer: the text, or null for "aa"
    };
    const Case cases[] = {
        {"incomplete literal/length code", "789c05c0010900000080a0adfe3f9104012500c3",
         "zlib: corrupt stream (-3)"},
        {"incomplete distance code", "789c05c0010900000080a0adfe3f6104012500c3",
         "zlib: corrupt stream (-3)"},
        {"over-subscribed literal/length code", "789c05c0010900000080a0adfa7f8402012500c3",
         "zlib: corrupt stream (-3)"},
        {"287 literal/length codes", "789cf5c0010900000080a0adfe3fe11309012500c3",
         "zlib: corrupt stream (-3)"},
        {"32 distance codes", "789c05df010900000080a0adfe3fa15308012500c3",
         "zlib: corrupt stream (-3)"},
        {"no distance code at all, none used", "789c05c0010900000080a0adfe3f2104012500c3", nullptr},
        // The code-length code gives symbol 1 one bit and symbol 18 two,
        // leaving the pattern 11 unassigned; the lengths it describes use
        // only the other two and make complete codes.
        {"incomplete code-length code", "789c05c101010000000090acfa970001012500c3",
         "zlib: corrupt stream (-3)"},
        // Found by the fuzz harness: one bit flipped in the code lengths of a
        // level-5 stream leaves its distance code incomplete.
        {"flipped code length", "6843edc13101000000c2a0a6eb1fc3165e480100c0c9005732da14",
         "zlib: corrupt stream (-3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string s = from_hex(c.hex);
        tavi_test::InflateAnswer want = tavi_test::inflate_answer(
            true, reinterpret_cast<const unsigned char*>(s.data()), s.size());
        if (c.want) {
            EXPECT_EQ(want.rc, -1);
            EXPECT_EQ(want.text, c.want);
        } else {
            EXPECT_EQ(want.rc, 0);
            EXPECT_EQ(want.text, "aa");
        }
        EXPECT_SAME(s);
    }
}

}  // namespace
