// SPDX-License-Identifier: MIT
// Differential: tavi_inflate_zlib (ISA-L where built in) against zlib alone,
// bounds included; any difference in bytes, status or text is a fault. The
// bytes are tried as a stream as they are, and, by the first byte, as the
// seed of a stream the harness makes: the rest compressed at a level and
// window size, or expanded into long runs first (so the ratio guard and the
// buffer growth are reached), then cut short or with one bit flipped.
#include <string>

#include "../support/inflate_diff.h"
#include "fuzz_support.h"

using namespace tavi_fuzz;

namespace {

void check(const unsigned char* p, size_t n) {
    std::string d = tavi_test::inflate_difference(p, n);
    if (!d.empty()) {
        std::fprintf(stderr, "%s\n", d.c_str());
        fault("inflaters differ");
    }
}

// Pairs of (byte, run length in units of 61 bytes), up to 256 KiB in all: past
// the first buffers of a short stream, where the guard and the growth act.
std::string expand_runs(const uint8_t* p, size_t n) {
    std::string s;
    for (size_t i = 0; i + 1 < n && s.size() < (256u << 10); i += 2)
        s.append(static_cast<size_t>(p[i + 1]) * 61 + 1, static_cast<char>(p[i]));
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check(data, size);
    if (size < 4) return 0;
    const uint8_t mode = data[0], cut = data[1];
    const unsigned flip = static_cast<unsigned>(data[2]) << 8 | data[3];
    const uint8_t* rest = data + 4;
    const size_t n = size - 4;
    const std::string text =
        (mode & 0x80) ? expand_runs(rest, n) : std::string(reinterpret_cast<const char*>(rest), n);
    std::string z = tavi_test::deflate_with(text, mode % 10, 8 + (mode >> 4) % 8);
    if (z.empty()) return 0;
    check(reinterpret_cast<const unsigned char*>(z.data()), z.size());
    if (cut) {
        std::string c = z.substr(0, z.size() * cut / 256);
        check(reinterpret_cast<const unsigned char*>(c.data()), c.size());
    }
    if (flip) {
        size_t bit = flip % (z.size() * 8);
        z[bit / 8] = static_cast<char>(z[bit / 8] ^ (1 << (bit % 8)));
        check(reinterpret_cast<const unsigned char*>(z.data()), z.size());
    }
    return 0;
}
