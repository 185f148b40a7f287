// SPDX-License-Identifier: MIT
// The zlib path's ratio guard at its boundary, on hand-built streams whose
// every step is known: output against the input zlib has read so far, 64:1
// allowed, one byte more refused. ISA-L is not involved: the reference
// inflater is judged on its own, so a slip there cannot hide behind a
// differential test that moves both sides together.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tavi_internal.h"

namespace {

// A zlib stream of one final fixed-Huffman block, built bit by bit so that
// each symbol's cost in input is exact: a literal 'a' is 8 bits and one
// byte out; a match at distance 1 is 8 + 5 bits (plus 5 extra bits below
// length 258) and its length out.
class FixedBlock {
  public:
    FixedBlock() {
        put(1, 1);  // final block
        put(1, 2);  // fixed codes
    }
    FixedBlock& literals(int n) {
        for (int i = 0; i < n; ++i) code(0x30 + 'a', 8);
        out_ += static_cast<size_t>(n);
        return *this;
    }
    FixedBlock& runs_of_258(int n) {
        for (int i = 0; i < n; ++i) {
            code(0xc5, 8);  // length code 285
            code(0, 5);     // distance 1
        }
        out_ += 258u * static_cast<size_t>(n);
        return *this;
    }
    FixedBlock& run(unsigned len) {  // 227..257
        code(0xc4, 8);               // length code 284
        put(len - 227, 5);
        code(0, 5);
        out_ += len;
        return *this;
    }
    // The block's end and the checksum: a stream zlib accepts.
    std::string finished() {
        code(0, 7);
        std::string s = bytes();
        const std::string text(out_, 'a');
        uLong a =
            adler32(1, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
        for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(a >> shift));
        return s;
    }
    // Cut after the last symbol: zlib reads all of it and wants more.
    std::string cut() { return bytes(); }
    size_t out() const { return out_; }

  private:
    void put(unsigned v, int n) {
        for (int i = 0; i < n; ++i) bits_.push_back((v >> i) & 1);
    }
    void code(unsigned c, int n) {
        for (int i = n - 1; i >= 0; --i) bits_.push_back((c >> i) & 1);
    }
    std::string bytes() const {
        std::string s = "\x78\x01";
        for (size_t i = 0; i < bits_.size(); i += 8) {
            unsigned char b = 0;
            for (size_t j = 0; j < 8 && i + j < bits_.size(); ++j) b |= bits_[i + j] << j;
            s.push_back(static_cast<char>(b));
        }
        return s;
    }
    std::vector<unsigned char> bits_;
    size_t out_ = 0;
};

// zlib's own first step with the library's first buffer (4096 bytes for
// inputs under 1 KiB): what it produced and how much input it had read.
struct Step {
    size_t produced, consumed;
};
Step first_step(const std::string& in) {
    std::vector<unsigned char> buf(4096);
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    EXPECT_EQ(inflate(&z, Z_NO_FLUSH), Z_OK);  // not the stream's end
    Step s{buf.size() - z.avail_out, in.size() - z.avail_in};
    inflateEnd(&z);
    return s;
}

struct RatioCase {
    const char* name;
    std::string in;
    Step step;          // the first step, as zlib takes it
    const char* error;  // nullptr: inflates
    size_t out;
};

TEST(InflateRatio, ZlibPathAllowsSixtyFourToOneAtAStepAndNotOneByteMore) {
    FixedBlock at_64, under_64, cut_at_64, cut_over_64;
    at_64.literals(35).runs_of_258(20);
    under_64.literals(34).runs_of_258(20);
    cut_at_64.literals(4).runs_of_258(2).run(248);
    cut_over_64.literals(4).runs_of_258(2).run(249);
    const RatioCase cases[] = {
        // The buffer fills after 64 bytes of input: 4096 = 64 x 64, on to the end.
        {"full buffer at 64:1", at_64.finished(), {4096, 64}, nullptr, at_64.out()},
        // One literal fewer: the buffer fills after 63 bytes, 4096 > 64 x 63.
        {"full buffer over 64:1",
         under_64.finished(),
         {4096, 63},
         "zlib: ratio above 64:1 (bomb guard)",
         0},
        // All 12 bytes read, 768 = 64 x 12 out: the guard lets it on, and the
        // missing rest is what is reported.
        {"input used up at 64:1", cut_at_64.cut(), {768, 12}, "zlib: truncated stream", 0},
        // The same with one output byte more.
        {"input used up one byte over 64:1",
         cut_over_64.cut(),
         {769, 12},
         "zlib: ratio above 64:1 (bomb guard)",
         0},
    };
    for (const RatioCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Step s = first_step(c.in);
        ASSERT_EQ(s.produced, c.step.produced);
        ASSERT_EQ(s.consumed, c.step.consumed);

        unsigned char* out = nullptr;
        size_t len = 0;
        char err[256] = "";
        const int rc = tavi_inflate_zlib_only(reinterpret_cast<const unsigned char*>(c.in.data()),
                                              c.in.size(), &out, &len, err, sizeof err);
        if (c.error) {
            EXPECT_EQ(rc, -1);
            EXPECT_STREQ(err, c.error);
            EXPECT_EQ(out, nullptr);
        } else {
            ASSERT_EQ(rc, 0) << err;
            ASSERT_EQ(len, c.out);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), std::string(c.out, 'a'));
        }
        tavi_block_free(out);
    }
}

}  // namespace
