// SPDX-License-Identifier: MIT
#include "test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <system_error>

namespace tavi_test {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spill(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::path(::testing::TempDir()) / "tavi-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
}

std::string TempDir::file(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path p = path / name;
    spill(p, bytes);
    return p.string();
}

}  // namespace tavi_test
