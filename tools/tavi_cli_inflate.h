/* SPDX-License-Identifier: MIT */
#pragma once

#include <string>

namespace tavi_cli {

// Inflates a whole zlib stream into out. Bounded like the library's own
// inflation, so a hostile file cannot make the tool allocate without limit.
// On failure err says why.
bool inflate_all(const std::string& in, std::string& out, std::string& err);

}  // namespace tavi_cli
