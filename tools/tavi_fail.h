/* SPDX-License-Identifier: MIT */
#pragma once

namespace tavi_cli {

// Reports a failed library call on stderr, with the library's own words
// when it has some (and the wait a 429 or 503 answer named), and returns rc
// as the exit status. Silent once Ctrl-C has cancelled the run.
int fail(int rc);

}  // namespace tavi_cli
