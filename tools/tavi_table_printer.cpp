// SPDX-License-Identifier: MIT
#include "tavi_table_printer.h"

#include <algorithm>

#include "tavi_output.h"
#include "tavi_text.h"

namespace tavi_cli {

void Table::add(std::vector<std::string> row) {
    row.resize(head_.size());
    for (auto& cell : row) cell = terminal_text(cell);
    rows_.push_back(std::move(row));
}

void Table::print(FILE* out, const char* indent) const {
    std::vector<size_t> w(head_.size());
    for (size_t c = 0; c < head_.size(); ++c) {
        w[c] = display_width(head_[c]);
        for (const auto& r : rows_) w[c] = std::max(w[c], display_width(r[c]));
    }
    // Two spaces between columns, none trailing.
    auto line = [&](const std::vector<std::string>& r) {
        std::string s = indent;
        for (size_t c = 0; c < r.size(); ++c) {
            s += r[c];
            if (c + 1 < r.size()) s.append(w[c] - display_width(r[c]) + 2, ' ');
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
    rows_.emplace_back(terminal_text(label), terminal_text(value));
}

void Facts::print(FILE* out) const {
    size_t w = 0;
    for (const auto& r : rows_) w = std::max(w, display_width(r.first));
    for (const auto& [label, value] : rows_) {
        std::string pad(w - display_width(label) + 2, ' ');
        out_fprintf(out, "%s%s%s\n", label.c_str(), pad.c_str(), value.c_str());
    }
}

}  // namespace tavi_cli
