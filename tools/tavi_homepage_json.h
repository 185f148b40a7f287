// SPDX-License-Identifier: MIT
// The loaded homepage as members of the homepage command's JSON document.
#pragma once

#include <string_view>

#include "tavi_json_writer.h"

namespace tavi_cli {

// "name": the rows of one array section (every section but "user").
void json_home_section(Json& j, std::string_view name);

// "user": the user info, null on an anonymous homepage.
void json_home_user(Json& j);

}  // namespace tavi_cli
