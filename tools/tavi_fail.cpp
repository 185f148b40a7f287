// SPDX-License-Identifier: MIT
#include "tavi_fail.h"

#include <cstdio>
#include <string_view>

#include "tavi.h"
#include "tavi_text.h"

namespace tavi_cli {

namespace {

// The library wraps a transport's own words as "transport: %s", and the
// transports begin theirs with "transport: " too; once is enough on a
// terminal.
std::string_view shown_error(std::string_view e) {
    constexpr std::string_view kTwice = "transport: transport: ";
    if (e.substr(0, kTwice.size()) == kTwice) e.remove_prefix(kTwice.size() / 2);
    return e;
}

}  // namespace

int fail(int rc) {
    const char* e = tavi_last_error();
    if (e && *e)
        std::fprintf(stderr, "tavi: %s\n", terminal_text(shown_error(e)).c_str());
    else
        std::fprintf(stderr, "tavi: failed with status %d\n", rc);
    return rc;
}

}  // namespace tavi_cli
