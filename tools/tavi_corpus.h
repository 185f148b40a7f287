// SPDX-License-Identifier: MIT
// Where the tool finds its corpus when no --corpus names one.
#pragma once

#include <string>

// The corpus relative to the directory of the tavi executable: the install
// layout (bin/ beside share/tavi/corpus), which the build tree mirrors.
#ifndef TAVI_CORPUS_FROM_BIN
#define TAVI_CORPUS_FROM_BIN "../share/tavi/corpus"
#endif

namespace tavi_cli {

// TAVI_CORPUS_FROM_BIN resolved against the running executable's directory,
// so an installed, relocated or staged (DESTDIR) tree finds its own corpus;
// "" when the executable cannot be located.
std::string default_corpus_dir();

}  // namespace tavi_cli
