// SPDX-License-Identifier: MIT
// The block walk: zlib's rules at every block header, where ISA-L is more
// lenient than zlib. ISA-L 2.30 refuses everything zlib refuses (distances
// too far back, symbols 286/287 and 30/31, stored lengths, block type 3,
// too many codes, over-subscribed codes, a missing end-of-block code, the
// Adler-32) except one kind: a Huffman code that leaves bit patterns
// unassigned, which it decodes as long as no unassigned pattern comes up,
// for the literal/length, the distance and the code-length code alike. So
// the walk checks the headers as zlib does, and between them only finds
// where each block ends: that needs the bit length of every symbol, not its
// value, so one table lookup skips several literals at once.
#include "tavi_inflate_walk.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr unsigned kLitBits = 11;   // literal/length table index
constexpr unsigned kDistBits = 10;  // distance table index

// A table entry: bits to skip in the low 6, the kind above.
enum Kind : uint16_t {
    kSlow = 0,      // code longer than the table, or no code: decoded bit by bit
    kLits = 1,      // one or more literals
    kLength = 2,    // a length and its extra bits; a distance follows
    kEnd = 3,       // end of block
    kDistance = 1,  // (distance table) a distance and its extra bits
};
constexpr uint16_t entry(Kind k, unsigned skip) { return static_cast<uint16_t>(k << 6 | skip); }
constexpr unsigned skip_of(uint16_t e) { return e & 63; }
constexpr unsigned kind_of(uint16_t e) { return e >> 6; }

constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// A canonical code as zlib builds it: the symbols sorted by code, counted
// per length, for the bit-by-bit decoding of long codes.
struct Code {
    uint16_t count[16];
    uint16_t sorted[288];
    unsigned max_len;
};

// zlib's rule for a set of code lengths: never over-subscribed; incomplete
// only as a single code of one bit, and never for the code-length code. No
// lengths at all pass except for the code-length code: zlib refuses such a
// code only when it is used, and so does ISA-L.
bool build_code(Code& c, const uint8_t* len, unsigned n, bool code_lengths) {
    std::memset(c.count, 0, sizeof c.count);
    for (unsigned i = 0; i < n; ++i) ++c.count[len[i]];
    c.count[0] = 0;
    c.max_len = 0;
    for (unsigned l = 15; l >= 1; --l)
        if (c.count[l]) {
            c.max_len = l;
            break;
        }
    if (c.max_len == 0) return !code_lengths;
    int left = 1;
    for (unsigned l = 1; l <= 15; ++l) {
        left = (left << 1) - c.count[l];
        if (left < 0) return false;
    }
    if (left > 0 && (code_lengths || c.max_len != 1)) return false;
    uint16_t offs[16];
    offs[1] = 0;
    for (unsigned l = 1; l < 15; ++l) offs[l + 1] = static_cast<uint16_t>(offs[l] + c.count[l]);
    for (unsigned i = 0; i < n; ++i)
        if (len[i]) c.sorted[offs[len[i]]++] = static_cast<uint16_t>(i);
    return true;
}

// Calls f(index, symbol, length) for every code of at most `bits` bits, the
// index being the code as it appears in the stream (bit-reversed).
template <typename F>
void for_each_short_code(const Code& c, unsigned bits, F&& f) {
    uint32_t code = 0;
    unsigned k = 0;
    for (unsigned l = 1; l <= bits && l <= c.max_len; ++l) {
        for (unsigned j = 0; j < c.count[l]; ++j, ++k, ++code) {
            uint32_t r = 0;
            for (unsigned i = 0; i < l; ++i) r = (r << 1) | ((code >> i) & 1);
            f(r, c.sorted[k], l);
        }
        code <<= 1;
    }
}

}  // namespace

struct tavi_walk_tables {
    Code lit_code, dist_code, cl_code;
    uint16_t lit[1u << kLitBits];
    uint16_t dist[1u << kDistBits];
    uint16_t first[1u << kLitBits];  // one symbol per lookup, while building
    uint16_t cl[1u << 7];            // code-length symbol << 3 | length
    uint8_t lens[286 + 30];
};

size_t tavi_walk_tables_size(void) { return sizeof(tavi_walk_tables); }

namespace {

// The skip tables of one block. A literal entry goes on through the literals
// whose codes fit in the rest of the index: the bits above it are unknown,
// but a prefix code shorter than what is known decodes the same whatever
// follows.
void build_skip_tables(tavi_walk_tables& t) {
    constexpr unsigned kSize = 1u << kLitBits;
    std::memset(t.first, 0, sizeof t.first);
    for_each_short_code(t.lit_code, kLitBits, [&](uint32_t r, unsigned sym, unsigned l) {
        uint16_t e;
        if (sym < 256)
            e = entry(kLits, l);
        else if (sym == 256)
            e = entry(kEnd, l);
        else if (sym < 286)
            e = entry(kLength, l + kLenExtra[sym - 257]);
        else
            e = entry(kSlow, 0);  // 286, 287: the slow path refuses them
        for (uint32_t f = r; f < kSize; f += 1u << l) t.first[f] = e;
    });
    for (unsigned i = 0; i < kSize; ++i) {
        uint16_t e = t.first[i];
        if (kind_of(e) == kLits) {
            unsigned used = skip_of(e);
            for (int more = 0; more < 3 && used < kLitBits; ++more) {
                uint16_t n = t.first[i >> used];
                if (kind_of(n) != kLits || skip_of(n) > kLitBits - used) break;
                used += skip_of(n);
            }
            e = entry(kLits, used);
        }
        t.lit[i] = e;
    }
    std::memset(t.dist, 0, sizeof t.dist);
    for_each_short_code(t.dist_code, kDistBits, [&](uint32_t r, unsigned sym, unsigned l) {
        uint16_t e = sym < 30 ? entry(kDistance, l + kDistExtra[sym]) : entry(kSlow, 0);
        for (uint32_t f = r; f < (1u << kDistBits); f += 1u << l) t.dist[f] = e;
    });
}

// Tops the bit buffer up to at least 56 bits with one 8-byte load; p must
// lie before the fast end. Always inlined: the symbol loop keeps its copy of
// the buffer in registers, which a call through references would spill.
[[gnu::always_inline]] inline void refill8(const unsigned char*& p, uint64_t& buf, unsigned& cnt) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    buf |= w << cnt;
    p += (63 - cnt) >> 3;
    cnt |= 56;
}

// The input as a bit stream, least significant bit first. Past the end it
// reads zeros and counts them, so a walk that ran off the end is caught.
struct Bits {
    const unsigned char* p;
    const unsigned char* end;
    const unsigned char* fast_end;  // 8-byte loads are safe before this
    uint64_t buf = 0;
    unsigned cnt = 0;
    size_t over = 0;

    Bits(const unsigned char* in, size_t n) : p(in), end(in + n), fast_end(n >= 8 ? end - 8 : in) {}

    // At least 56 bits in hand.
    void fill() {
        if (p < fast_end) {
            refill8(p, buf, cnt);
            return;
        }
        while (cnt <= 56) {
            if (p < end)
                buf |= static_cast<uint64_t>(*p++) << cnt;
            else
                ++over;
            cnt += 8;
        }
    }
    uint32_t peek(unsigned n) const { return static_cast<uint32_t>(buf & ((1ULL << n) - 1)); }
    void drop(unsigned n) {
        buf >>= n;
        cnt -= n;
    }
    uint32_t take(unsigned n) {
        if (cnt < n) fill();
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    // Whether a bit from beyond the input has been used.
    bool overrun() const { return over * 8 > cnt; }
    void align() { drop(cnt & 7); }
    // Bytes of a stored block, from the bit buffer first.
    bool skip_bytes(size_t n) {
        while (n && cnt >= 8) {
            drop(8);
            --n;
        }
        if (n == 0) return true;
        buf = 0;  // what lay above the count was read ahead from these bytes
        if (overrun() || static_cast<size_t>(end - p) < n) return false;
        p += n;
        return true;
    }
};

// The next symbol of a code longer than its table, bit by bit; -1 for a
// pattern with no code. The buffer holds at least 15 bits.
int decode_slow(Bits& b, const Code& c) {
    int code = 0, first = 0, index = 0;
    for (unsigned l = 1; l <= c.max_len; ++l) {
        code |= static_cast<int>(b.peek(l) >> (l - 1)) & 1;
        int n = c.count[l];
        if (code - n < first) {
            b.drop(l);
            return c.sorted[index + (code - first)];
        }
        index += n;
        first = (first + n) << 1;
        code <<= 1;
    }
    return -1;
}

// Skips the symbols of one Huffman-coded block up to its end-of-block code.
// A complete code cannot meet a pattern without a code; an incomplete one
// was refused at the header, save zlib's lone one-bit code, and a pattern
// with no code, like a symbol no block may use, is left to zlib.
bool skip_symbols(Bits& b, const tavi_walk_tables& t) {
    constexpr uint64_t kLitMask = (1u << kLitBits) - 1;
    constexpr uint64_t kDistMask = (1u << kDistBits) - 1;
    // Held in locals so the loop keeps them in registers.
    const unsigned char* p = b.p;
    const unsigned char* const fast_end = b.fast_end;
    uint64_t buf = b.buf;
    unsigned cnt = b.cnt;
    for (;;) {
        if (p < fast_end) {
            refill8(p, buf, cnt);
        } else {
            b.p = p, b.buf = buf, b.cnt = cnt;
            b.fill();
            if (b.overrun()) return false;
            p = b.p, buf = b.buf, cnt = b.cnt;
        }
        uint16_t e = t.lit[buf & kLitMask];
        unsigned kind = kind_of(e);
        if (kind == kLits) {
            // Two lookups per refill: literals take at most kLitBits, and
            // anything else after them waits for a refill unless a length,
            // a distance and their extra bits (48) are in hand.
            buf >>= skip_of(e);
            cnt -= skip_of(e);
            e = t.lit[buf & kLitMask];
            kind = kind_of(e);
            if (kind == kLits) {
                buf >>= skip_of(e);
                cnt -= skip_of(e);
                continue;
            }
            if (cnt < 48) continue;
        }
        if (kind == kSlow) {
            b.p = p, b.buf = buf, b.cnt = cnt;
            int sym = decode_slow(b, t.lit_code);
            if (sym < 0 || sym >= 286) return false;
            if (sym == 256) return !b.overrun();
            if (sym > 256) b.drop(kLenExtra[sym - 257]);
            p = b.p, buf = b.buf, cnt = b.cnt;
            if (sym < 256) continue;
        } else if (kind == kEnd) {
            b.p = p, b.buf = buf >> skip_of(e), b.cnt = cnt - skip_of(e);
            return !b.overrun();
        } else {
            buf >>= skip_of(e);
            cnt -= skip_of(e);
        }
        // A distance follows every length.
        uint16_t d = t.dist[buf & kDistMask];
        if (kind_of(d) == kDistance) {
            buf >>= skip_of(d);
            cnt -= skip_of(d);
            continue;
        }
        b.p = p, b.buf = buf, b.cnt = cnt;
        int dsym = decode_slow(b, t.dist_code);
        if (dsym < 0 || dsym >= 30) return false;
        b.drop(kDistExtra[dsym]);
        p = b.p, buf = b.buf, cnt = b.cnt;
    }
}

// A dynamic block's header, as zlib reads it, into t's codes.
bool read_dynamic_header(Bits& b, tavi_walk_tables& t) {
    b.fill();
    unsigned nlen = b.take(5) + 257, ndist = b.take(5) + 1, ncode = b.take(4) + 4;
    if (nlen > 286 || ndist > 30) return false;
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    uint8_t cl_len[19] = {};
    b.fill();
    for (unsigned i = 0; i < ncode; ++i) cl_len[kOrder[i]] = static_cast<uint8_t>(b.take(3));
    if (!build_code(t.cl_code, cl_len, 19, true)) return false;
    std::memset(t.cl, 0, sizeof t.cl);
    for_each_short_code(t.cl_code, 7, [&](uint32_t r, unsigned sym, unsigned l) {
        for (uint32_t f = r; f < (1u << 7); f += 1u << l)
            t.cl[f] = static_cast<uint16_t>(sym << 3 | l);
    });
    unsigned have = 0, total = nlen + ndist;
    while (have < total) {
        b.fill();
        if (b.overrun()) return false;
        uint16_t e = t.cl[b.peek(7)];  // complete: every pattern has a code
        b.drop(e & 7);
        unsigned sym = e >> 3;
        if (sym < 16) {
            t.lens[have++] = static_cast<uint8_t>(sym);
            continue;
        }
        unsigned rep;
        uint8_t val = 0;
        if (sym == 16) {
            if (have == 0) return false;
            val = t.lens[have - 1];
            rep = 3 + b.take(2);
        } else if (sym == 17) {
            rep = 3 + b.take(3);
        } else {
            rep = 11 + b.take(7);
        }
        if (have + rep > total) return false;
        while (rep--) t.lens[have++] = val;
    }
    if (t.lens[256] == 0) return false;  // no end-of-block code
    return build_code(t.lit_code, t.lens, nlen, false) &&
           build_code(t.dist_code, t.lens + nlen, ndist, false);
}

void build_fixed(tavi_walk_tables& t) {
    std::memset(t.lens, 8, 144);
    std::memset(t.lens + 144, 9, 112);
    std::memset(t.lens + 256, 7, 24);
    std::memset(t.lens + 280, 8, 8);
    uint8_t d[32];
    std::memset(d, 5, sizeof d);
    build_code(t.lit_code, t.lens, 288, false);
    build_code(t.dist_code, d, 32, false);
    build_skip_tables(t);
}

}  // namespace

tavi_result tavi_walk_blocks(const unsigned char* in, size_t in_len, tavi_walk_tables* t) {
    if (in_len < 2) return TAVI_R_FAILED;
    Bits b(in + 2, in_len - 2);
    bool fixed_ready = false;  // the tables hold the fixed code
    for (;;) {
        b.fill();
        unsigned final_block = b.take(1), type = b.take(2);
        if (type == 0) {
            b.align();
            b.fill();
            uint32_t len = b.take(16), nlen = b.take(16);
            if (len != (~nlen & 0xffff) || !b.skip_bytes(len)) return TAVI_R_FAILED;
        } else if (type == 1) {
            if (!fixed_ready) build_fixed(*t);
            fixed_ready = true;
            if (!skip_symbols(b, *t)) return TAVI_R_FAILED;
        } else if (type == 2) {
            fixed_ready = false;
            if (!read_dynamic_header(b, *t)) return TAVI_R_FAILED;
            build_skip_tables(*t);
            if (!skip_symbols(b, *t)) return TAVI_R_FAILED;
        } else {
            return TAVI_R_FAILED;
        }
        if (b.overrun()) return TAVI_R_FAILED;
        if (final_block) return TAVI_R_OK;
    }
}
