// SPDX-License-Identifier: MIT
// A homepage of a given size whose title basics carry random letters, so it
// compresses about 1.7:1 (well inside the ratio guard) and holds many
// strings. Header-only: the ThreadSanitizer tree uses it too.
#pragma once

#include <cstdint>
#include <string>

namespace tavi_test {

inline std::string letters(size_t n, uint64_t seed) {
    std::string t(n, ' ');
    uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (char& c : t) {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        c = static_cast<char>('a' + (x >> 33) % 26);
    }
    return t;
}

// At least `bytes` of JSON; title i of basic i is letters(40, seed + i), its
// plot `plot` letters (long plots make few records: few allocations).
inline std::string large_homepage(size_t bytes, unsigned seed, size_t plot = 400) {
    std::string j = R"({"List":[{"Id":"1","Value":"v"}],"Basics":[)";
    for (uint64_t i = 0; j.size() < bytes; ++i) {
        if (i) j += ',';
        j += R"({"IMDbId":"tt)" + std::to_string(i) + R"(","Title":")" + letters(40, seed + i) +
             R"(","Plot":")" + letters(plot, ~(seed + i)) + R"(","Year":)" +
             std::to_string(1950 + i % 70) + R"(,"Genres":["g)" + std::to_string(i % 9) +
             R"("],"Ratings":{"IMDb":7.5}})";
    }
    return j + "]}";
}

}  // namespace tavi_test
