// SPDX-License-Identifier: MIT
// The content hash rendered literally, for checking the streaming one: the
// whole text is first converted to UTF-16 units, then the units are walked
// pairwise. Header-only and free of gtest, so the fuzz harnesses use it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavi_test {

inline long long reference_hash(const char* utf8, size_t len) {
    if (!utf8) return 0;
    if (len == 0) return 371857150;
    const auto* s = reinterpret_cast<const unsigned char*>(utf8);
    std::vector<uint16_t> units;
    units.reserve(2 * len + 2);
    size_t i = 0;
    while (i < len) {
        unsigned b = s[i];
        if (b < 0x80) {
            units.push_back(static_cast<uint16_t>(b));
            ++i;
            continue;
        }
        size_t extra;
        uint32_t v;
        if (b >= 0xC0 && b <= 0xDF) {
            extra = 1;
            v = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            v = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF7) {
            extra = 3;
            v = b & 0x07;
        } else {
            return 0;
        }
        if (extra >= len - i) return 0;  // the sequence must lie within len
        for (size_t k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return 0;
            v = v * 64 + (s[i + k] & 0x3F);
        }
        i += extra + 1;
        if (v <= 0xFFFF) {
            units.push_back(static_cast<uint16_t>(v));
        } else {
            units.push_back(static_cast<uint16_t>(0xD800 + ((v - 0x10000) >> 10)));
            units.push_back(static_cast<uint16_t>(0xDC00 + ((v - 0x10000) & 0x3FF)));
        }
    }
    uint32_t h1 = 5381, h2 = 5381;
    for (size_t k = 0; k < units.size(); k += 2) {
        if (units[k] == 0) break;
        h1 = (h1 * 33) ^ units[k];
        if (k + 1 >= units.size() || units[k + 1] == 0) break;
        h2 = (h2 * 33) ^ units[k + 1];
    }
    auto h = static_cast<int32_t>(h1 + h2 * 1566083941u);
    if (h == INT32_MIN) return 0;
    return h < 0 ? -static_cast<long long>(h) : h;
}

}  // namespace tavi_test
