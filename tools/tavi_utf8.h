// SPDX-License-Identifier: MIT
// Where a valid UTF-8 sequence ends and the code point it holds: the one
// decoding the JSON writer and the terminal text need (widths are
// tavi_text.h's).
#pragma once

#include <cstddef>
#include <string_view>

namespace tavi_cli {

// Length of the valid UTF-8 sequence at s[i], its code point in cp; 0 when
// it is not one (cp then unspecified).
size_t utf8_seq(std::string_view s, size_t i, char32_t& cp);

}  // namespace tavi_cli
