// SPDX-License-Identifier: MIT
// Catalogue text made fit for a terminal, and how wide it shows there.
//
// Every text the tables and the plain layouts print passes through
// terminal_text first: the catalogue is untrusted input, and an escape
// sequence in a name must not reach the terminal. --json output does not
// use it; the JSON writer escapes exactly.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavi_cli {

// How line breaks are treated: a single-line field shows them as escapes;
// a multi-line field (a biography) keeps its line breaks and turns tabs
// into spaces.
enum class Lines { single, multi };

// s with C0 controls, DEL and ESC shown as "\x1b" (tab, line feed and
// carriage return of a single-line field as "\t", "\n", "\r"), C1 controls,
// line and paragraph separators and bidirectional controls as "\u009b",
// and each byte that is not UTF-8 as U+FFFD. The result is valid UTF-8.
std::string terminal_text(std::string_view s, Lines lines = Lines::single);

// Calls f with each extended grapheme cluster of s (valid UTF-8, as
// terminal_text makes it) and its width in terminal columns.
void for_each_cluster(std::string_view s,
                      const std::function<void(std::string_view cluster, size_t width)>& f);

// Terminal columns of s: East Asian wide and fullwidth characters and
// emoji presentation take 2, combining and zero-width marks 0, and a
// cluster (a letter with its marks, an emoji sequence) is measured whole.
size_t display_width(std::string_view s);

}  // namespace tavi_cli
