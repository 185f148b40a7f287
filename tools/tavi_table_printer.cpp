// SPDX-License-Identifier: MIT
#include "tavi_table_printer.h"

#include <algorithm>

#include "tavi_output.h"
#include "tavi_text.h"

namespace tavi_cli {

// Lays out text in aligned columns, measured in terminal columns rather than bytes. Cells are
// escaped and measured as they are added; printing then finds the widest entry of each column and
// pads the others with spaces before sending whole lines to out_fprintf. Headings are measured and
// printed as given, without terminal_text.
Table::Table(const std::vector<std::string>& head) {
    for (const auto& h : head) head_.push_back({h, display_width(h)});
}

void Table::add(std::vector<std::string> row) {
    // Gives each row exactly as many cells as the heading, which print relies on when it reads
    // r[c].
    row.resize(head_.size());
    Row cells;
    cells.reserve(row.size());
    for (const auto& cell : row) {
        std::string shown = terminal_text(cell);
        // Measured after escaping, since a tab shown as an escape takes two columns.
        const size_t w = display_width(shown);
        cells.push_back({std::move(shown), w});
    }
    rows_.push_back(std::move(cells));
}

void Table::print(FILE* out, const char* indent) const {
    std::vector<size_t> w(head_.size());
    for (size_t c = 0; c < head_.size(); ++c) {
        w[c] = head_[c].width;
        for (const auto& r : rows_) w[c] = std::max(w[c], r[c].width);
    }
    // Two spaces between columns, none trailing.
    auto line = [&](const Row& r) {
        std::string s = indent;
        for (size_t c = 0; c < r.size(); ++c) {
            s += r[c].text;
            // A cell 3 wide in a column 5 wide gets 5 - 3 + 2 = 4 spaces.
            if (c + 1 < r.size()) s.append(w[c] - r[c].width + 2, ' ');
        }
        while (!s.empty() && s.back() == ' ') s.pop_back();
        out_fprintf(out, "%s\n", s.c_str());
    };
    line(head_);
    for (const auto& r : rows_) line(r);
}

void Table::print_or(FILE* out, const char* note, const char* indent) const {
    if (empty())
        out_fprintf(out, "%s%s\n", indent, note);
    else
        print(out, indent);
}

void Facts::add(std::string label, std::string value) {
    std::string shown = terminal_text(label);
    const size_t w = display_width(shown);
    rows_.push_back({std::move(shown), w, terminal_text(value)});
}

void Facts::print(FILE* out) const {
    size_t w = 0;
    for (const auto& r : rows_) w = std::max(w, r.label_width);
    for (const auto& r : rows_) {
        // w is the largest label width, so this unsigned subtraction cannot wrap.
        std::string pad(w - r.label_width + 2, ' ');
        out_fprintf(out, "%s%s%s\n", r.label.c_str(), pad.c_str(), r.value.c_str());
    }
}

}  // namespace tavi_cli
