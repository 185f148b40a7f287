// SPDX-License-Identifier: MIT
// Bounded inflation of an untrusted zlib payload. zlib is the reference;
// where ISA-L is built in it does the work, and any stream it will not vouch
// for is inflated again by zlib, whose answer stands.
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#ifdef TAVI_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include "tavi_common.h"

namespace {

constexpr size_t kMinCap = 4096;
constexpr size_t kMaxOut = 67108864;  // 64 MiB
constexpr size_t kMaxStep = 1073741824;
constexpr size_t kRatio = 64;

// zlib's own state and window go through our allocator too, so the fault
// injector reaches them.
voidpf zalloc(voidpf, uInt items, uInt size) {
    return tarnix_malloc(static_cast<size_t>(items) * static_cast<size_t>(size));
}
void zfree(voidpf, voidpf p) { std::free(p); }

size_t first_cap(size_t in_len) {
    size_t cap = in_len >= kMaxOut / 4 ? kMaxOut : in_len * 4;
    return cap < kMinCap ? kMinCap : cap;
}

// One byte for the NUL, then padding so the text parses in place.
unsigned char* alloc_out(size_t cap) {
    return static_cast<unsigned char*>(tarnix_malloc(cap + 1 + TAVI_JSON_PADDING));
}

// Doubles a full buffer up to the ceiling; false when out of memory (the old
// buffer stays with the caller).
bool grow(unsigned char** buf, size_t* cap) {
    size_t ncap = *cap * 2 > kMaxOut ? kMaxOut : *cap * 2;
    auto* nbuf = static_cast<unsigned char*>(tarnix_realloc(*buf, ncap + 1 + TAVI_JSON_PADDING));
    if (!nbuf) return false;
    *buf = nbuf;
    *cap = ncap;
    return true;
}

void hand_over(unsigned char*& buf, size_t produced, unsigned char** out, size_t* out_len) {
    buf[produced] = '\0';
    std::memset(buf + produced + 1, 0, TAVI_JSON_PADDING);
    *out = buf;
    *out_len = produced;
    buf = nullptr;
}

size_t ratio_allowed(size_t consumed) {
    if (consumed > SIZE_MAX / kRatio) return SIZE_MAX;
    return consumed == 0 ? kRatio : consumed * kRatio;
}

int inflate_with_zlib(const unsigned char* in, size_t in_len, unsigned char** out, size_t* out_len,
                      char* errbuf, size_t errcap) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    z.zalloc = zalloc;
    z.zfree = zfree;
    if (inflateInit(&z) != Z_OK) return tavi_put_err(errbuf, errcap, "zlib: init failed");

    size_t cap = first_cap(in_len);
    unsigned char* buf = alloc_out(cap);
    if (!buf) {
        inflateEnd(&z);
        return tavi_put_err(errbuf, errcap, "zlib: oom");
    }

    // avail_in is 32-bit: an input beyond it is fed on as it is used up.
    size_t rest = in_len;
    auto feed = [&] {
        size_t n = rest > UINT_MAX ? UINT_MAX : rest;
        z.next_in = const_cast<Bytef*>(in + (in_len - rest));
        z.avail_in = static_cast<uInt>(n);
        rest -= n;
    };
    feed();

    size_t produced = 0;
    int rc = TAVI_R_FAILED;
    for (;;) {
        if (z.avail_in == 0 && rest) feed();
        size_t room = cap - produced;
        if (room > kMaxStep) room = kMaxStep;
        z.next_out = buf + produced;
        z.avail_out = static_cast<uInt>(room);
        int st = inflate(&z, Z_NO_FLUSH);
        produced += room - z.avail_out;
        size_t consumed = in_len - rest - z.avail_in;

        if (st == Z_STREAM_END) {
            hand_over(buf, produced, out, out_len);
            rc = TAVI_R_OK;
            break;
        }
        // The window is allocated lazily on the first step, so zlib can run
        // out of memory here too.
        if (st == Z_MEM_ERROR) {
            tavi_put_err(errbuf, errcap, "zlib: oom");
            break;
        }
        if (st != Z_OK && st != Z_BUF_ERROR) {
            tavi_put_err(errbuf, errcap, "zlib: corrupt stream (%d)", st);
            break;
        }
        if (st == Z_BUF_ERROR && z.avail_in == 0 && rest == 0) {
            tavi_put_err(errbuf, errcap, "zlib: truncated stream");
            break;
        }
        // Every step is offered room, so a buffer error with input left
        // cannot mean the output ran out; looping again would spin.
        if (st == Z_BUF_ERROR && produced < cap) {
            tavi_put_err(errbuf, errcap, "zlib: corrupt stream (%d)", st);
            break;
        }
        if (produced > ratio_allowed(consumed)) {
            tavi_put_err(errbuf, errcap, "zlib: ratio above %d:1 (bomb guard)",
                         static_cast<int>(kRatio));
            break;
        }
        if (produced == cap) {
            if (cap >= kMaxOut) {
                tavi_put_err(errbuf, errcap, "zlib: inflated size exceeds %u MB",
                             static_cast<unsigned>(kMaxOut >> 20));
                break;
            }
            if (!grow(&buf, &cap)) {
                tavi_put_err(errbuf, errcap, "zlib: oom");
                break;
            }
        }
    }
    inflateEnd(&z);
    std::free(buf);
    return rc;
}

#ifdef TAVI_HAVE_ISAL

// The two header bytes as zlib's inflate judges them: deflate, a window of
// at most 32 KiB, the check bits, no preset dictionary. ISA-L is lenient here,
// so it only sees streams zlib would start on.
bool zlib_would_start(const unsigned char* in, size_t in_len) {
    if (in_len < 2) return false;
    if ((in[0] & 0x0f) != 8 || (in[0] >> 4) > 7) return false;
    if ((static_cast<unsigned>(in[0]) << 8 | in[1]) % 31 != 0) return false;
    return (in[1] & 0x20) == 0;
}

// ---- The block structure as zlib's inflate reads it. ISA-L accepts some
// streams zlib refuses: Huffman codes that leave bit patterns unassigned are
// decoded as long as no unassigned pattern is met. So a stream ISA-L has
// inflated is walked once more, symbol by symbol without writing anything,
// with zlib's rules for every block: the header fields, the code-length
// code, the repeats, the end-of-block code, complete codes (a lone code of
// one bit excepted), the symbols fixed blocks may not use, distances
// reaching before the start, stored lengths and the block type; ISA-L has
// checked the Adler-32.

class Bits {
  public:
    Bits(const unsigned char* p, size_t n) : p_(p), end_(p + n) {}
    // At least 56 bits in hand while input lasts; past the end, zeros.
    void fill() {
        if (cnt_ >= 56) return;
        if (end_ - p_ >= 8) {
            uint64_t w;
            std::memcpy(&w, p_, 8);
            buf_ |= w << cnt_;
            size_t take = (63 - cnt_) >> 3;
            p_ += take;
            cnt_ += take << 3;
            return;
        }
        while (cnt_ <= 56) {
            if (p_ < end_) {
                buf_ |= static_cast<uint64_t>(*p_++) << cnt_;
            } else {
                ++over_;
            }
            cnt_ += 8;
        }
    }
    uint32_t peek(unsigned n) const { return static_cast<uint32_t>(buf_ & ((1ULL << n) - 1)); }
    void drop(unsigned n) {
        buf_ >>= n;
        cnt_ -= n;
    }
    uint32_t take(unsigned n) {
        if (cnt_ < n) fill();
        uint32_t v = peek(n);
        drop(n);
        return v;
    }
    void align() { drop(cnt_ & 7); }
    // Bytes of a stored block, from the bit buffer first.
    bool skip_bytes(size_t n) {
        while (n && cnt_ >= 8) {
            drop(8);
            --n;
        }
        if (n == 0) return true;
        // The buffer is empty now; what lies above its count was read ahead
        // from the bytes being skipped.
        buf_ = 0;
        if (static_cast<size_t>(end_ - p_) < n) return false;
        p_ += n;
        return true;
    }
    bool overrun() const { return over_ * 8 > cnt_; }
    unsigned count() const { return cnt_; }

    // Public for the walk's hot loop, which keeps them in registers.
    const unsigned char* p_;
    const unsigned char* end_;
    uint64_t buf_ = 0;
    unsigned cnt_ = 0;
    size_t over_ = 0;
};

// A canonical code: a table for the codes up to kFast bits, the rest
// decoded bit by bit. Entries: symbol << 4 | length, 0 for no code.
constexpr unsigned kFast = 10;

struct Code {
    uint32_t fast[1u << kFast];
    uint16_t count[16];
    uint16_t sorted[288];
    int max_len = 0;

    static uint32_t reverse(uint32_t v, unsigned n) {
        uint32_t r = 0;
        for (unsigned i = 0; i < n; ++i) r = (r << 1) | ((v >> i) & 1);
        return r;
    }

    // zlib's rule: over-subscribed never; incomplete only for a single
    // code of one bit (never for the code-length code). False: refused.
    bool build(const uint8_t* len, unsigned n, bool code_lengths) {
        std::memset(count, 0, sizeof count);
        for (unsigned i = 0; i < n; ++i) ++count[len[i]];
        max_len = 0;
        for (int l = 15; l >= 1; --l)
            if (count[l]) {
                max_len = l;
                break;
            }
        std::memset(fast, 0, sizeof fast);
        if (max_len == 0) return !code_lengths;  // no codes: any use is refused
        int left = 1;
        for (int l = 1; l <= 15; ++l) {
            left = (left << 1) - count[l];
            if (left < 0) return false;
        }
        if (left > 0 && (code_lengths || max_len != 1)) return false;
        uint16_t offs[16];
        offs[1] = 0;
        for (int l = 1; l < 15; ++l) offs[l + 1] = offs[l] + count[l];
        for (unsigned i = 0; i < n; ++i)
            if (len[i]) sorted[offs[len[i]]++] = static_cast<uint16_t>(i);
        uint32_t code = 0;
        unsigned k = 0;
        for (unsigned l = 1; l <= 15; ++l) {
            for (unsigned j = 0; j < count[l]; ++j, ++k, ++code) {
                if (l > kFast) continue;
                uint32_t r = reverse(code, l);
                for (uint32_t f = r; f < (1u << kFast); f += 1u << l)
                    fast[f] = static_cast<uint32_t>(sorted[k]) << 4 | l;
            }
            code <<= 1;
        }
        return true;
    }

    // The next symbol, -1 for a pattern with no code.
    int decode(Bits& b) const {
        b.fill();
        uint32_t e = fast[b.peek(kFast)];
        if (e) {
            b.drop(e & 15);
            return static_cast<int>(e >> 4);
        }
        // Longer than kFast bits (or no code): canonical decoding.
        int code = 0, first = 0, index = 0;
        for (int l = 1; l <= max_len; ++l) {
            code |= static_cast<int>(b.peek(l) >> (l - 1)) & 1;
            int c = count[l];
            if (code - c < first) {
                b.drop(static_cast<unsigned>(l));
                return sorted[index + (code - first)];
            }
            index += c;
            first = (first + c) << 1;
            code <<= 1;
        }
        return -1;
    }
};

constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLenExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                   2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint32_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

struct Walk {
    Code lit, dist, cl, fixed_lit, fixed_dist;
    bool fixed_built = false;
};

// The symbols of one Huffman-coded block; *out counts the bytes they make.
// The hot loop keeps the bit buffer in registers and refills it once per
// symbol with one 8-byte load: 56 bits cover a length, a distance and their
// extra bits. Near the end of the input, and for codes longer than the
// table, it hands the buffer back to Bits.
bool walk_symbols(Bits& b, const Code& lit, const Code& dist, size_t* out, size_t limit) {
    size_t total = *out;
    const unsigned char* p = b.p_;
    const unsigned char* const fast_end = b.end_ - (b.end_ - p >= 8 ? 8 : b.end_ - p);
    uint64_t buf = b.buf_;
    unsigned cnt = b.cnt_;
    auto sync_out = [&] {
        b.p_ = p;
        b.buf_ = buf;
        b.cnt_ = cnt;
    };
    auto sync_in = [&] {
        p = b.p_;
        buf = b.buf_;
        cnt = b.cnt_;
    };
    constexpr uint64_t kMask = (1u << kFast) - 1;
    // The next symbol of c, -1 for a pattern with no code.
    auto symbol = [&](const Code& c) {
        uint32_t e = c.fast[buf & kMask];
        if (e) {
            buf >>= e & 15;
            cnt -= e & 15;
            return static_cast<int>(e >> 4);
        }
        sync_out();
        int s = c.decode(b);
        sync_in();
        return s;
    };
    auto extra = [&](unsigned n) {
        uint32_t v = static_cast<uint32_t>(buf & ((1u << n) - 1));
        buf >>= n;
        cnt -= n;
        return v;
    };
    for (;;) {
        if (p < fast_end) {
            uint64_t w;
            std::memcpy(&w, p, 8);
            buf |= w << cnt;
            p += (63 - cnt) >> 3;
            cnt |= 56;
        } else {
            sync_out();
            b.fill();
            sync_in();
        }
        int sym = symbol(lit);
        if (sym < 0) return false;
        if (sym < 256) {
            if (++total > limit) return false;
            continue;
        }
        if (sym == 256) break;
        sym -= 257;
        if (sym >= 29) return false;  // 286, 287: only a fixed block can say them
        size_t len = kLenBase[sym] + extra(kLenExtra[sym]);
        int d = symbol(dist);
        if (d < 0 || d >= 30) return false;
        size_t dv = kDistBase[d] + extra(kDistExtra[d]);
        if (dv > total) return false;  // before the start of the output
        total += len;
        if (total > limit) return false;
    }
    sync_out();
    *out = total;
    return !b.overrun();
}

bool read_dynamic_header(Bits& b, Walk& w) {
    unsigned nlen = b.take(5) + 257, ndist = b.take(5) + 1, ncode = b.take(4) + 4;
    if (nlen > 286 || ndist > 30) return false;
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};
    uint8_t cl_len[19] = {};
    for (unsigned i = 0; i < ncode; ++i) cl_len[kOrder[i]] = static_cast<uint8_t>(b.take(3));
    if (!w.cl.build(cl_len, 19, true)) return false;
    uint8_t lens[286 + 30] = {};
    unsigned have = 0, total = nlen + ndist;
    while (have < total) {
        if (b.overrun()) return false;
        int sym = w.cl.decode(b);
        if (sym < 0) return false;
        if (sym < 16) {
            lens[have++] = static_cast<uint8_t>(sym);
            continue;
        }
        unsigned rep;
        uint8_t val = 0;
        if (sym == 16) {
            if (have == 0) return false;
            val = lens[have - 1];
            rep = 3 + b.take(2);
        } else if (sym == 17) {
            rep = 3 + b.take(3);
        } else {
            rep = 11 + b.take(7);
        }
        if (have + rep > total) return false;
        while (rep--) lens[have++] = val;
    }
    if (lens[256] == 0) return false;  // no end-of-block code
    return w.lit.build(lens, nlen, false) && w.dist.build(lens + nlen, ndist, false);
}

// Whether zlib would read the deflate data after the two header bytes block
// by block to the end, making `produced` bytes.
bool zlib_reads_blocks(const unsigned char* in, size_t in_len, size_t produced, Walk& w) {
    if (in_len < 2) return false;
    Bits b(in + 2, in_len - 2);
    size_t out = 0;
    for (;;) {
        unsigned final_block = b.take(1), type = b.take(2);
        if (type == 0) {
            b.align();
            uint32_t len = b.take(16), nlen = b.take(16);
            if (len != (~nlen & 0xffff)) return false;
            if (!b.skip_bytes(len)) return false;
            out += len;
        } else if (type == 1) {
            if (!w.fixed_built) {
                uint8_t l[288];
                std::memset(l, 8, 144);
                std::memset(l + 144, 9, 112);
                std::memset(l + 256, 7, 24);
                std::memset(l + 280, 8, 8);
                uint8_t d[32];
                std::memset(d, 5, sizeof d);
                w.fixed_lit.build(l, 288, false);
                w.fixed_dist.build(d, 32, false);
                w.fixed_built = true;
            }
            if (!walk_symbols(b, w.fixed_lit, w.fixed_dist, &out, produced)) return false;
        } else if (type == 2) {
            if (!read_dynamic_header(b, w) || !walk_symbols(b, w.lit, w.dist, &out, produced))
                return false;
        } else {
            return false;
        }
        if (b.overrun() || out > produced) return false;
        if (final_block) return out == produced;
    }
}

// The ratio guard must come out as zlib's would, and zlib judges a full
// buffer of C bytes by the input it had used when the last byte came out.
// zlib reads lazily, so it used fewer than T = ceil(C / 64) bytes only if T - 1
// bytes of input already yield C bytes. ISA-L reads ahead and decodes ahead
// into its own buffer, so its counts prove nothing; instead it is fed the
// input in prefixes: a prefix of T - 1 + kHoldBack bytes (what ISA-L may hold
// back undecoded: its header buffer and bit reservoir, with room to spare)
// that ISA-L uses up with the buffer still short of C shows that zlib's guard
// passes at C. Only then may C fill; a buffer that fills before that is left
// to zlib. A stream well inside the guard pays a few extra calls.
constexpr size_t kHoldBack = 1024;

enum class Isal { done, failed, refused };

// done: *out holds the result; failed: an allocation failed, errbuf says so;
// refused: ISA-L rejects the stream, or cannot show it stays inside the
// bounds as zlib counts them. Its error codes are not zlib's either, so a
// refusal says nothing about the stream and zlib decides.
Isal inflate_with_isal(const unsigned char* in, size_t in_len, unsigned char** out, size_t* out_len,
                       char* errbuf, size_t errcap) {
    // ISA-L's state is a plain struct of ~85 KiB: ours to allocate, so
    // through our allocator, with the walker's tables beside it.
    struct Scratch {
        inflate_state st;
        Walk walk;
    };
    tavi_heap_ptr<Scratch> scratch(static_cast<Scratch*>(tarnix_malloc(sizeof(Scratch))));
    if (!scratch) {
        tavi_put_err(errbuf, errcap, "zlib: init failed");
        return Isal::failed;
    }
    new (&scratch->walk) Walk();
    inflate_state* st = &scratch->st;
    isal_inflate_init(st);
    st->crc_flag = ISAL_ZLIB;

    size_t cap = first_cap(in_len);
    tavi_heap_ptr<unsigned char> buf(alloc_out(cap));
    if (!buf) {
        tavi_put_err(errbuf, errcap, "zlib: oom");
        return Isal::failed;
    }

    // The input prefix that proves the guard at capacity c.
    auto prefix_for = [&](size_t c) {
        size_t t = (c + kRatio - 1) / kRatio;
        return t - 1 + kHoldBack < in_len ? t - 1 + kHoldBack : in_len;
    };
    size_t fed = 0;  // input handed to ISA-L so far
    auto feed_to = [&](size_t upto) {
        // avail_in is 32-bit; a longer prefix is handed on as it is used up.
        if (upto - fed > UINT32_MAX) upto = fed + UINT32_MAX;
        st->next_in = const_cast<uint8_t*>(in + fed);
        st->avail_in = static_cast<uint32_t>(upto - fed);
        fed = upto;
    };
    auto next_cap = [](size_t c) { return c * 2 > kMaxOut ? kMaxOut : c * 2; };
    size_t goal = cap;  // the capacity the prefix being fed proves
    size_t proven = 0;  // zlib's guard passes at every capacity up to this
    size_t want = prefix_for(goal);
    feed_to(want);

    size_t produced = 0;
    for (;;) {
        size_t room = cap - produced;
        if (room > kMaxStep) room = kMaxStep;
        st->next_out = buf.get() + produced;
        st->avail_out = static_cast<uint32_t>(room);
        const uint32_t in_before = st->avail_in;
        if (isal_inflate(st) != ISAL_DECOMP_OK) return Isal::refused;
        produced += room - st->avail_out;

        if (st->block_state == ISAL_BLOCK_FINISH) {
            if (!zlib_reads_blocks(in, in_len, produced, scratch->walk)) return Isal::refused;
            unsigned char* p = buf.release();
            hand_over(p, produced, out, out_len);
            return Isal::done;
        }
        if (produced == cap) {
            if (proven < cap || cap >= kMaxOut) return Isal::refused;
            unsigned char* p = buf.release();
            bool ok = grow(&p, &cap);
            buf.reset(p);
            if (!ok) {
                tavi_put_err(errbuf, errcap, "zlib: oom");
                return Isal::failed;
            }
            if (st->avail_in == 0 && fed < want) feed_to(want);
            continue;
        }
        if (st->avail_in != 0) {
            // Room and input left, yet no progress: not ours to judge.
            if (st->avail_out == room && st->avail_in == in_before) return Isal::refused;
            continue;
        }
        if (fed < want) {  // a prefix longer than avail_in goes on
            feed_to(want);
            continue;
        }
        // The whole input used without the end: truncated, or something ISA-L
        // holds back; zlib says which.
        if (fed == in_len) return Isal::refused;
        // The prefix for goal is used up short of a full buffer.
        proven = goal;
        if (goal < kMaxOut) {
            goal = next_cap(goal);
            want = prefix_for(goal);
        } else {
            want = in_len;
        }
        feed_to(want);
    }
}

#endif  // TAVI_HAVE_ISAL

}  // namespace

int tavi_inflate_zlib_only(const unsigned char* in, size_t in_len, unsigned char** out,
                           size_t* out_len, char* errbuf, size_t errcap) {
    *out = nullptr;
    *out_len = 0;
    if (!in || in_len == 0) return tavi_put_err(errbuf, errcap, "zlib: empty input");
    return inflate_with_zlib(in, in_len, out, out_len, errbuf, errcap);
}

int tavi_inflate_zlib(const unsigned char* in, size_t in_len, unsigned char** out, size_t* out_len,
                      char* errbuf, size_t errcap) {
    *out = nullptr;
    *out_len = 0;
    if (!in || in_len == 0) return tavi_put_err(errbuf, errcap, "zlib: empty input");
#ifdef TAVI_HAVE_ISAL
    if (zlib_would_start(in, in_len)) {
        Isal r = inflate_with_isal(in, in_len, out, out_len, errbuf, errcap);
        if (r == Isal::done) return TAVI_R_OK;
        if (r == Isal::failed) return TAVI_R_FAILED;
    }
#endif
    return inflate_with_zlib(in, in_len, out, out_len, errbuf, errcap);
}
