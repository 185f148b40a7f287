// SPDX-License-Identifier: MIT
// Where a valid UTF-8 sequence ends: the one fact about UTF-8 the JSON
// writer and the terminal text need (widths are tavi_text.h's).
#pragma once

#include <cstddef>
#include <string_view>

namespace tavi_cli {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_seq(std::string_view s, size_t i);

}  // namespace tavi_cli
