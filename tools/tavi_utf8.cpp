// SPDX-License-Identifier: MIT
#include "tavi_utf8.h"

namespace tavi_cli {

namespace {

// The sequence length a lead byte announces and the code-point bits it
// carries; a length of 0 for bytes that cannot lead.
struct Lead {
    size_t n;
    unsigned bits;
};

Lead lead_of(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return {2, c & 0x1Fu};
    if (c >= 0xE0 && c <= 0xEF) return {3, c & 0x0Fu};
    if (c >= 0xF0 && c <= 0xF4) return {4, c & 0x07u};
    return {0, 0};
}

}  // namespace

size_t utf8_seq(std::string_view s, size_t i, char32_t& cp) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    cp = c;
    if (c < 0x80) return 1;
    const auto [n, bits] = lead_of(c);
    if (n == 0 || i + n > s.size()) return 0;
    cp = bits;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace tavi_cli
