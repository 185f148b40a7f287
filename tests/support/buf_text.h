// SPDX-License-Identifier: MIT
// A transport buffer's bytes as a string, for comparing what a collector or
// a header block holds.
#pragma once

#include <string>

#include "tarnix-http-util.h"

namespace tavi_test {

// "" for a buffer that never held storage.
inline std::string text_of(const tarnix_buf& b) {
    return b.p ? std::string(reinterpret_cast<const char*>(b.p), b.n) : "";
}

}  // namespace tavi_test
