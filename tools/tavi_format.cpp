#include "tavi_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "tavi_utf8.h"

namespace tavi_cli {

std::string or_dash(const char* s) { return s && *s ? std::string(s) : std::string("-"); }

std::string int_or_dash(int v) { return v == -1 ? std::string("-") : std::to_string(v); }

std::string fmt_double(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string fmt_fixed(double v, int digits) {
    char buf[64];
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

// One paragraph (no line breaks in it), wrapped.
std::string wrap_paragraph(std::string_view para, size_t cols, const std::string& indent) {
    std::string out;
    std::string line;
    size_t pos = 0;
    while (pos < para.size()) {
        size_t sp = para.find(' ', pos);
        std::string_view word = para.substr(pos, sp == std::string_view::npos ? sp : sp - pos);
        pos = sp == std::string_view::npos ? para.size() : sp + 1;
        if (word.empty()) continue;
        if (!line.empty() && display_width(line) + 1 + display_width(word) > cols) {
            out += indent + line + "\n";
            line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    out += indent + line + "\n";
    return out;
}

}  // namespace

std::string wrap(std::string_view text, size_t cols, const std::string& indent) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        out += wrap_paragraph(
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start),
            cols, indent);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

}  // namespace tavi_cli
