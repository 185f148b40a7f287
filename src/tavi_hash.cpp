// SPDX-License-Identifier: MIT
// The content hash the catalogue server computes over the homepage text:
// the non-randomised 64-bit .NET String.GetHashCode over the text's UTF-16
// units, made non-negative. One pass over the bytes, nothing allocated.
#include <cstdint>
#include <cstring>

#include "tavi_common.h"

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHighs = 0x8080808080808080ULL;

inline uint32_t mix(uint32_t h, uint32_t unit) { return ((h << 5) + h) ^ unit; }

inline uint64_t load8(const unsigned char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    return x;
}

// Decodes one sequence at *pp into one or two units; false for invalid
// UTF-8. Overlong forms, surrogates and values above U+10FFFF pass, as the
// server's converter lets them.
inline bool decode(const unsigned char*& p, const unsigned char* e, uint32_t u[2], int& nu) {
    unsigned b = *p;
    if (b < 0x80) {
        u[0] = b;
        nu = 1;
        ++p;
        return true;
    }
    int n;
    uint32_t v;
    if (b >= 0xC0 && b <= 0xDF) {
        n = 1;
        v = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 2;
        v = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF7) {
        n = 3;
        v = b & 0x07;
    } else {
        return false;
    }
    if (e - p - 1 < n) return false;
    for (int i = 1; i <= n; ++i) {
        unsigned c = p[i];
        if ((c & 0xC0) != 0x80) return false;
        v = (v << 6) | (c & 0x3F);
    }
    p += n + 1;
    if (v <= 0xFFFF) {
        u[0] = v;
        nu = 1;
    } else {
        v -= 0x10000;
        u[0] = (0xD800 + (v >> 10)) & 0xFFFF;
        u[1] = (0xDC00 + (v & 0x3FF)) & 0xFFFF;
        nu = 2;
    }
    return true;
}

// After the first NUL unit the hash is settled, but the rest of the bytes
// must still be valid UTF-8 for it to count.
bool valid_rest(const unsigned char* p, const unsigned char* e) {
    while (p < e) {
        while (e - p >= 8 && (load8(p) & kHighs) == 0) p += 8;
        if (p == e) break;
        uint32_t u[2];
        int nu;
        if (!decode(p, e, u, nu)) return false;
    }
    return true;
}

}  // namespace

long long tavi_stable_hash(const char* utf8, size_t len) {
    if (!utf8) return 0;
    if (len == 0) return 371857150;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    const unsigned char* e = p + len;

    // a takes the next unit, b the one after; odd says a is h2.
    uint32_t a = 5381, b = 5381;
    bool odd = false;
    while (p < e) {
        // Eight ASCII bytes, none zero: units alternate a, b and the parity
        // stays as it was.
        while (e - p >= 8) {
            uint64_t x = load8(p);
            if (((x | (x - kOnes)) & kHighs) != 0) break;
            a = mix(a, p[0]);
            b = mix(b, p[1]);
            a = mix(a, p[2]);
            b = mix(b, p[3]);
            a = mix(a, p[4]);
            b = mix(b, p[5]);
            a = mix(a, p[6]);
            b = mix(b, p[7]);
            p += 8;
        }
        if (p == e) break;
        uint32_t u[2];
        int nu;
        if (!decode(p, e, u, nu)) return 0;
        for (int i = 0; i < nu; ++i) {
            if (u[i] == 0) {
                if (!valid_rest(p, e)) return 0;
                goto done;
            }
            uint32_t t = mix(a, u[i]);
            a = b;
            b = t;
            odd = !odd;
        }
    }
done:
    uint32_t h1 = odd ? b : a;
    uint32_t h2 = odd ? a : b;
    auto h = static_cast<int32_t>(h1 + h2 * 1566083941u);
    if (h == INT32_MIN) return 0;
    return h < 0 ? -static_cast<long long>(h) : h;
}
