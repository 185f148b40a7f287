// SPDX-License-Identifier: MIT
#include "tavi_fail.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "tavi.h"
#include "tavi_interrupt.h"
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
    // A cancelled run says so once, in place of the library's words.
    if (interrupted()) return rc;
    // The wait a busy server asked for, when it named one.
    const long code = tavi_last_http_code();
    const long wait = tavi_last_retry_after();
    std::string retry;
    if ((code == 429 || code == 503) && wait >= 0)
        retry = ", retry after " + std::to_string(wait) + " s";
    const char* e = tavi_last_error();
    if (e && *e)
        std::fprintf(stderr, "tavi: %s%s\n", terminal_text(shown_error(e)).c_str(), retry.c_str());
    else
        std::fprintf(stderr, "tavi: failed with status %d%s\n", rc, retry.c_str());
    return rc;
}

}  // namespace tavi_cli
