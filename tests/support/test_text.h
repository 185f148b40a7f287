// SPDX-License-Identifier: MIT
// Small text helpers the tests' expectations share.
#pragma once

#include <string>

namespace tavi_test {

// A C string the accessors may hand back as null, printable either way.
inline std::string str(const char* s) { return s ? s : "<null>"; }

inline bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

}  // namespace tavi_test
