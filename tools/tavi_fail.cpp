// SPDX-License-Identifier: MIT
#include "tavi_fail.h"

#include <cstdio>

#include "tavi.h"
#include "tavi_text.h"

namespace tavi_cli {

// Prints the library's last error to stderr, or the numeric status when that text is null or
// empty.
int fail(int rc) {
    const char* e = tavi_last_error();
    if (e && *e)
        std::fprintf(stderr, "tavi: %s\n", terminal_text(e).c_str());
    else
        std::fprintf(stderr, "tavi: failed with status %d\n", rc);
    return rc;
}

}  // namespace tavi_cli
