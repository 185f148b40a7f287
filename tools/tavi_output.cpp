// SPDX-License-Identifier: MIT
#include "tavi_output.h"

#include <cerrno>
#include <cstdarg>

namespace tavi_cli {

namespace {

// Writes output while remembering the errno of the first failed write or flush, which out_finish
// hands back at the end; later failures never replace it.
int g_first_error = 0;

// Callers clear errno first, so a failure that sets none counts as EIO, not as 0, which would read
// as success.
void note(int failed) {
    if (failed && g_first_error == 0) g_first_error = errno ? errno : EIO;
}

}  // namespace

void out_fprintf(FILE* f, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    errno = 0;
    const int n = std::vfprintf(f, fmt, ap);
    va_end(ap);
    note(n < 0);
}

void out_printf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    errno = 0;
    const int n = std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    note(n < 0);
}

void out_write(std::string_view s) {
    errno = 0;
    note(std::fwrite(s.data(), 1, s.size(), stdout) != s.size());
}

int out_finish() {
    errno = 0;
    // Buffered text may fail only here.
    note(std::fflush(stdout) != 0);
    // A failure the stream saw without telling a caller.
    if (g_first_error == 0 && std::ferror(stdout)) g_first_error = EIO;
    return g_first_error;
}

}  // namespace tavi_cli
