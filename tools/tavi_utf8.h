// The two facts about UTF-8 text the tool's output needs: where a valid
// sequence ends (JSON escaping) and how wide a text is (table alignment).
#pragma once

#include <cstddef>
#include <string_view>

namespace tavi_cli {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_seq(std::string_view s, size_t i);

// Display width, counted in code points: good enough to align the tables.
size_t display_width(std::string_view s);

}  // namespace tavi_cli
