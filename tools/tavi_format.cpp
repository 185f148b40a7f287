// SPDX-License-Identifier: MIT
#include "tavi_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "tavi_text.h"

namespace tavi_cli {

// Turns library values into display text, with "-" for what is missing, and word-wraps long prose.
// wrap passes its text through terminal_text and splits it at line breaks; wrap_paragraph then
// fills lines by cluster width.
std::string or_dash(const char* s) { return s && *s ? std::string(s) : std::string("-"); }

std::string int_or_dash(int v) { return v == -1 ? std::string("-") : std::to_string(v); }

std::string fmt_double(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    // to_chars writes no terminating null, so the string is bounded by r.ptr.
    return std::string(buf, r.ptr);
}

std::string fmt_fixed(double v, int digits) {
    char buf[64];
    // Text longer than 63 characters is cut short to fit buf.
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

const char* yes_no(int v) { return v ? "yes" : "no"; }

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string join_or_dash(const std::vector<std::string>& parts, const char* sep) {
    return parts.empty() ? std::string("-") : join(parts, sep);
}

namespace {

// One paragraph (no line breaks in it), wrapped; a cluster that is a lone
// space separates words.
std::string wrap_paragraph(std::string_view para, size_t cols, const std::string& indent) {
    std::string out, line, word;
    size_t line_w = 0, word_w = 0;
    auto end_word = [&] {
        // A leading or repeated space arrives here with no word pending, so runs of spaces
        // collapse.
        if (word.empty()) return;
        // The 1 is the joining space. With cols 10, a line of 6 takes a word of 3 (6 + 1 + 3), but
        // a word of 4 starts a new line.
        if (!line.empty() && line_w + 1 + word_w > cols) {
            out += indent + line + "\n";
            line.clear();
            line_w = 0;
        }
        if (!line.empty()) {
            line += ' ';
            ++line_w;
        }
        line += word;
        line_w += word_w;
        word.clear();
        word_w = 0;
    };
    for_each_cluster(para, [&](std::string_view c, size_t w) {
        if (c == " ") {
            end_word();
        } else {
            word += c;
            word_w += w;
        }
    });
    // The last word has no space after it to end it.
    end_word();
    out += indent + line + "\n";
    return out;
}

}  // namespace

std::string wrap(std::string_view raw, size_t cols, const std::string& indent) {
    const std::string text = terminal_text(raw, Lines::multi);
    std::string out;
    size_t start = 0;
    // The test includes equality so that an empty text, or one ending in a line break, still
    // yields a final empty line.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        out += wrap_paragraph(std::string_view(text).substr(
                                  start, nl == std::string::npos ? std::string::npos : nl - start),
                              cols, indent);
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace tavi_cli
