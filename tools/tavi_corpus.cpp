// SPDX-License-Identifier: MIT
#include "tavi_corpus.h"

#include <filesystem>
#include <system_error>

namespace tavi_cli {

std::string default_corpus_dir() {
    // /proc/self/exe rather than argv[0]: the tool may be reached through
    // PATH or a symlink, and the link names where it really lives.
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return {};
    return (exe.parent_path() / TAVI_CORPUS_FROM_BIN).lexically_normal().string();
}

}  // namespace tavi_cli
