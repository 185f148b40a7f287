// Bounded inflation of an untrusted zlib payload.
#include <zlib.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

}  // namespace

int tavi_inflate_zlib(const unsigned char* in, size_t in_len, unsigned char** out, size_t* out_len,
                      char* errbuf, size_t errcap) {
    *out = nullptr;
    *out_len = 0;
    if (!in || in_len == 0) return tavi_put_err(errbuf, errcap, "zlib: empty input");

    z_stream z;
    std::memset(&z, 0, sizeof z);
    z.zalloc = zalloc;
    z.zfree = zfree;
    if (inflateInit(&z) != Z_OK) return tavi_put_err(errbuf, errcap, "zlib: init failed");

    size_t cap = in_len >= kMaxOut / 4 ? kMaxOut : in_len * 4;
    if (cap < kMinCap) cap = kMinCap;
    // One byte for the NUL, then padding so the text parses in place.
    auto* buf = static_cast<unsigned char*>(tarnix_malloc(cap + 1 + TAVI_JSON_PADDING));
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
            buf[produced] = '\0';
            std::memset(buf + produced + 1, 0, TAVI_JSON_PADDING);
            *out = buf;
            *out_len = produced;
            buf = nullptr;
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
        size_t allowed = consumed == 0 ? kRatio : consumed * kRatio;
        if (consumed > SIZE_MAX / kRatio) allowed = SIZE_MAX;
        if (produced > allowed) {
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
            size_t ncap = cap * 2 > kMaxOut ? kMaxOut : cap * 2;
            auto* nbuf =
                static_cast<unsigned char*>(tarnix_realloc(buf, ncap + 1 + TAVI_JSON_PADDING));
            if (!nbuf) {
                tavi_put_err(errbuf, errcap, "zlib: oom");
                break;
            }
            buf = nbuf;
            cap = ncap;
        }
    }
    inflateEnd(&z);
    std::free(buf);
    return rc;
}
