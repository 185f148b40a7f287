// SPDX-License-Identifier: MIT
// Standard output with its failures kept: a full disk or a closed pipe
// must not pass for success, so every write goes through here and the run
// ends with out_finish.
#pragma once

#include <cstdio>
#include <string_view>

namespace tavi_cli {

// The exit status of a run whose standard output could not be written.
constexpr int kWriteErrorStatus = 74;  // EX_IOERR

void out_fprintf(FILE* f, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void out_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void out_write(std::string_view s);

// Flushes stdout; 0 when everything written reached it, else the errno of
// the first failure.
int out_finish();

}  // namespace tavi_cli
