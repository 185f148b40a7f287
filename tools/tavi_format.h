// SPDX-License-Identifier: MIT
// Values as the tables show them: numbers, absent texts, lists, paragraphs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavi_cli {

// The text, or "-" when it is absent or empty.
std::string or_dash(const char* s);

// An id the library reports as -1 when it has none.
std::string int_or_dash(int v);

// Shortest text that reads back as v; "null" for NaN and infinities.
std::string fmt_double(double v);

std::string fmt_fixed(double v, int digits);

const char* yes_no(int v);

std::string join(const std::vector<std::string>& parts, const char* sep);

// Like join, but "-" for no parts at all.
std::string join_or_dash(const std::vector<std::string>& parts, const char* sep);

// The texts get(0) .. get(n - 1), absent ones left out.
template <typename Get>
std::vector<std::string> present_texts(int n, Get get) {
    std::vector<std::string> out;
    for (int k = 0; k < n; ++k)
        if (const char* s = get(k)) out.emplace_back(s);
    return out;
}

// The texts get(0) .. get(n - 1), absent or empty ones as "-".
template <typename Get>
std::vector<std::string> dashed_texts(int n, Get get) {
    std::vector<std::string> out;
    for (int k = 0; k < n; ++k) out.push_back(or_dash(get(k)));
    return out;
}

// Word-wraps text, as terminal_text shows a multi-line field (its own line
// breaks kept), to lines of at most cols terminal columns, each prefixed by
// indent. Lines break at spaces only, never inside a grapheme cluster; a
// word wider than cols stands alone on its line.
std::string wrap(std::string_view text, size_t cols, const std::string& indent);

}  // namespace tavi_cli
