/* SPDX-License-Identifier: MIT */
#pragma once

namespace tavi_cli {

// Reports a failed library call on stderr, with the library's own words
// when it has some, and returns rc as the exit status.
int fail(int rc);

}  // namespace tavi_cli
