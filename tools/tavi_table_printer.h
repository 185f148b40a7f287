// SPDX-License-Identifier: MIT
// Plain-text layouts whose columns line up: tables with a heading row, and
// "label  value" blocks.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tavi_output.h"

namespace tavi_cli {

class Table {
  public:
    explicit Table(const std::vector<std::string>& head);
    // Short rows are padded with empty cells, long ones cut to the heading;
    // cells are shown as terminal_text makes them.
    void add(std::vector<std::string> row);
    bool empty() const { return rows_.empty(); }
    void print(FILE* out, const char* indent = "") const;
    // Prints the table, or the note when it has no rows, indented alike.
    void print_or(FILE* out, const char* note, const char* indent = "") const;

  private:
    // A cell as shown, measured once.
    struct Cell {
        std::string text;
        size_t width;
    };
    using Row = std::vector<Cell>;
    Row head_;
    std::vector<Row> rows_;
};

// Two-column "label  value" block, labels aligned; both as terminal_text
// makes them.
class Facts {
  public:
    void add(std::string label, std::string value);
    void print(FILE* out) const;

  private:
    struct Row {
        std::string label;
        size_t label_width;
        std::string value;
    };
    std::vector<Row> rows_;
};

// Prints block(0) .. block(n - 1) with a blank line between them, or the
// note when there are none.
template <typename Block>
void print_blocks(FILE* out, int n, const char* note, Block block) {
    if (n == 0) out_fprintf(out, "%s\n", note);
    for (int i = 0; i < n; ++i) {
        if (i) out_fprintf(out, "\n");
        block(i);
    }
}

}  // namespace tavi_cli
