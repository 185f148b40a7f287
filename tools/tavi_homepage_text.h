// SPDX-License-Identifier: MIT
// The loaded homepage as the homepage command's tables.
#pragma once

#include <string_view>

namespace tavi_cli {

// One section in full, "user" among them.
void print_home_section(std::string_view name);

// The title basics, one line each: the end of the homepage summary.
void print_home_basics_table();

}  // namespace tavi_cli
