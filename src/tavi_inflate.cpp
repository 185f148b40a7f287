// SPDX-License-Identifier: MIT
// Bounded inflation of an untrusted zlib payload. zlib is the reference;
// where ISA-L is built in it does the work, the block walk checks what ISA-L
// lets through, and any stream the two will not vouch for is inflated again
// by zlib, whose answer stands.
#include <zlib.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#ifdef TAVI_HAVE_ISAL
#include <isa-l.h>
#include <isa-l/igzip_lib.h>
#if ISAL_VERSION < ISAL_MAKE_VERSION(2, 30, 0)
#error "the block walk relies on the refusals of ISA-L 2.30 or later"
#endif
#endif

#include "tavi_common.h"
#include "tavi_helper.h"
#include "tavi_inflate_walk.h"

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

// One byte for the NUL, then padding so the text parses in place. The
// output is a block: the held text of a homepage, released whole.
unsigned char* alloc_out(size_t cap) {
    return static_cast<unsigned char*>(tavi_block_alloc(cap + 1 + TAVI_JSON_PADDING));
}

// Doubles a full buffer up to the ceiling; false when out of memory (the old
// buffer stays with the caller).
bool grow(unsigned char** buf, size_t* cap) {
    size_t ncap = *cap * 2 > kMaxOut ? kMaxOut : *cap * 2;
    auto* nbuf = static_cast<unsigned char*>(tavi_block_resize(*buf, ncap + 1 + TAVI_JSON_PADDING));
    if (!nbuf) return false;
    *buf = nbuf;
    *cap = ncap;
    return true;
}

// The unused room behind the text goes back at once: the buffer is sized for
// a stream four times its input, most texts are smaller.
void hand_over(unsigned char*& buf, size_t produced, unsigned char** out, size_t* out_len) {
    buf[produced] = '\0';
    std::memset(buf + produced + 1, 0, TAVI_JSON_PADDING);
    tavi_block_trim(buf, produced + 1 + TAVI_JSON_PADDING);
    *out = buf;
    *out_len = produced;
    buf = nullptr;
}

struct block_deleter {
    void operator()(unsigned char* p) const noexcept { tavi_block_free(p); }
};
using block_ptr = std::unique_ptr<unsigned char, block_deleter>;

size_t ratio_allowed(size_t consumed) {
    if (consumed > SIZE_MAX / kRatio) return SIZE_MAX;
    return consumed == 0 ? kRatio : consumed * kRatio;
}

// The message into errbuf; TAVI_R_FAILED.
#define FAIL(...) static_cast<tavi_result>(tavi_put_err(errbuf, errcap, __VA_ARGS__))

tavi_result inflate_with_zlib(const unsigned char* in, size_t in_len, unsigned char** out,
                              size_t* out_len, char* errbuf, size_t errcap) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    z.zalloc = zalloc;
    z.zfree = zfree;
    if (inflateInit(&z) != Z_OK) return FAIL("zlib: init failed");

    size_t cap = first_cap(in_len);
    unsigned char* buf = alloc_out(cap);
    if (!buf) {
        inflateEnd(&z);
        return FAIL("zlib: oom");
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
    tavi_result rc = TAVI_R_FAILED;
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
    tavi_block_free(buf);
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

// ISA-L's state is a plain struct of ~85 KiB: ours to allocate, so through
// our allocator, with the walk's tables behind it.
struct Scratch {
    inflate_state st;
    alignas(64) unsigned char walk[1];
};

tavi_walk_tables* walk_tables(Scratch* s) { return reinterpret_cast<tavi_walk_tables*>(s->walk); }

struct WalkJob {
    const unsigned char* in;
    size_t in_len;
    tavi_walk_tables* tables;
    tavi_result verdict;
};

void run_walk(void* p) {
    auto* j = static_cast<WalkJob*>(p);
    j->verdict = tavi_walk_blocks(j->in, j->in_len, j->tables);
}

// ISA-L's inflation of the whole stream into *buf (bounds as zlib counts
// them). done: *produced bytes; failed: an allocation failed, errbuf says so;
// refused: ISA-L rejects the stream, or cannot show it stays inside the
// bounds. Its error codes are not zlib's either, so a refusal says nothing
// about the stream and zlib decides.
Isal isal_inflate_all(inflate_state* st, const unsigned char* in, size_t in_len, block_ptr& buf,
                      size_t* produced_out, char* errbuf, size_t errcap) {
    isal_inflate_init(st);
    st->crc_flag = ISAL_ZLIB;

    size_t cap = first_cap(in_len);
    buf.reset(alloc_out(cap));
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
            *produced_out = produced;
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

// ISA-L, then the walk over the same bytes; with a helper, the walk runs on
// it beside ISA-L (it needs only the input) and nothing is handed out before
// it has vouched for the stream.
Isal inflate_with_isal(const unsigned char* in, size_t in_len, unsigned char** out, size_t* out_len,
                       char* errbuf, size_t errcap, tavi_helper* helper) {
    tavi_heap_ptr<Scratch> scratch(
        static_cast<Scratch*>(tarnix_malloc(offsetof(Scratch, walk) + tavi_walk_tables_size())));
    if (!scratch) {
        tavi_put_err(errbuf, errcap, "zlib: init failed");
        return Isal::failed;
    }
    WalkJob walk{in, in_len, walk_tables(scratch.get()), TAVI_R_FAILED};
    const bool beside = helper && helper->running;
    if (beside) tavi_helper_post(helper, run_walk, &walk);

    block_ptr buf;
    size_t produced = 0;
    Isal r = isal_inflate_all(&scratch->st, in, in_len, buf, &produced, errbuf, errcap);
    if (beside)
        tavi_helper_wait(helper);
    else if (r == Isal::done)
        run_walk(&walk);
    if (r != Isal::done) return r;
    if (walk.verdict != TAVI_R_OK) return Isal::refused;
    unsigned char* p = buf.release();
    hand_over(p, produced, out, out_len);
    return Isal::done;
}

#endif  // TAVI_HAVE_ISAL

}  // namespace

tavi_result tavi_inflate_zlib_only(const unsigned char* in, size_t in_len, unsigned char** out,
                                   size_t* out_len, char* errbuf, size_t errcap) {
    *out = nullptr;
    *out_len = 0;
    if (!in || in_len == 0) return FAIL("zlib: empty input");
    return inflate_with_zlib(in, in_len, out, out_len, errbuf, errcap);
}

tavi_result tavi_inflate_zlib_with(const unsigned char* in, size_t in_len, unsigned char** out,
                                   size_t* out_len, char* errbuf, size_t errcap,
                                   tavi_helper* helper) {
    *out = nullptr;
    *out_len = 0;
    if (!in || in_len == 0) return FAIL("zlib: empty input");
#ifdef TAVI_HAVE_ISAL
    if (zlib_would_start(in, in_len)) {
        Isal r = inflate_with_isal(in, in_len, out, out_len, errbuf, errcap, helper);
        if (r == Isal::done) return TAVI_R_OK;
        if (r == Isal::failed) return TAVI_R_FAILED;
    }
#else
    (void)helper;
#endif
    return inflate_with_zlib(in, in_len, out, out_len, errbuf, errcap);
}

tavi_result tavi_inflate_zlib(const unsigned char* in, size_t in_len, unsigned char** out,
                              size_t* out_len, char* errbuf, size_t errcap) {
    return tavi_inflate_zlib_with(in, in_len, out, out_len, errbuf, errcap, nullptr);
}
