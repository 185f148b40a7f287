// SPDX-License-Identifier: MIT
// Whole files in and out, and a scratch directory; standard library and
// POSIX only, so the ThreadSanitizer build uses them too.
#pragma once

#include <filesystem>
#include <string>

namespace tavi_test {

// The bytes of the file at p; "" when it cannot be read.
std::string slurp(const std::filesystem::path& p);
// Writes bytes as the whole file at p.
void spill(const std::filesystem::path& p, const std::string& bytes);

// A scratch directory removed, with everything in it, when the test ends;
// path is empty when it could not be made.
struct TempDir {
    std::filesystem::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Writes bytes as the file name inside and returns its path.
    std::string file(const std::string& name, const std::string& bytes) const;
};

}  // namespace tavi_test
