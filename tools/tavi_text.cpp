// SPDX-License-Identifier: MIT
#include "tavi_text.h"

#include <utf8proc.h>

#include <algorithm>

#include "tavi_utf8.h"

namespace tavi_cli {

namespace {

// Makes text printable on a terminal and measures it, decoding both times through utf8_seq.
// terminal_text replaces control and bidirectional characters with visible escapes;
// for_each_cluster then groups code points into grapheme clusters with utf8proc, and display_width
// adds up their widths.
constexpr char kHex[] = "0123456789abcdef";

bool needs_escape(utf8proc_int32_t cp) {
    return cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
           cp == 0x200F || cp == 0x061C;
}

void append_escape(std::string& out, utf8proc_int32_t cp, Lines lines) {
    if (cp == '\t') {
        out += lines == Lines::multi ? " " : "\\t";
    } else if (cp == '\n') {
        out += lines == Lines::multi ? "\n" : "\\n";
    } else if (cp == '\r') {
        out += "\\r";
    } else if (cp <= 0x7F) {
        out += "\\x";
        out += kHex[cp >> 4];
        out += kHex[cp & 15];
    } else {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 15];
    }
}

bool is_regional_indicator(utf8proc_int32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }

// A cluster's width: its widest code point, where an emoji presentation
// selector or a flag pair makes it 2 columns.
size_t cluster_width(size_t widest, bool vs16, int regional) {
    if (vs16 || regional >= 2) return std::max<size_t>(widest, 2);
    return widest;
}

}  // namespace

std::string terminal_text(std::string_view s, Lines lines) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t c;
        const size_t n = utf8_seq(s, i, c);
        if (n == 0) {
            // Only one byte is skipped, so a valid character right after a broken lead byte is
            // still decoded.
            out += "\xef\xbf\xbd";
            ++i;
            continue;
        }
        const auto cp = static_cast<utf8proc_int32_t>(c);
        // A CR of a CRLF line end in a multi-line field is part of the break.
        if (lines == Lines::multi && cp == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
            // Drops the CR alone; the next pass emits the LF. A CR without an LF after it is still
            // shown as an escape.
            ++i;
            continue;
        }
        if (needs_escape(cp))
            append_escape(out, cp, lines);
        else
            out.append(s.substr(i, n));
        i += n;
    }
    return out;
}

void for_each_cluster(std::string_view s, const std::function<void(std::string_view, size_t)>& f) {
    // Carries utf8proc's context from one call to the next, which pairing flags and joining emoji
    // need, so it lasts for the whole string.
    utf8proc_int32_t state = 0;
    // Negative until a first code point is seen, so no break is tested before it.
    utf8proc_int32_t prev = -1;
    size_t start = 0, widest = 0;
    bool vs16 = false;
    int regional = 0;
    for (size_t i = 0; i < s.size();) {
        char32_t c;
        size_t n = utf8_seq(s, i, c);
        // Stray bytes (never in terminal_text's output) count as one column.
        const utf8proc_int32_t cp = n == 0 ? 0xFFFD : static_cast<utf8proc_int32_t>(c);
        if (n == 0) n = 1;
        if (prev >= 0 && utf8proc_grapheme_break_stateful(prev, cp, &state)) {
            f(s.substr(start, i - start), cluster_width(widest, vs16, regional));
            start = i;
            widest = 0;
            vs16 = false;
            regional = 0;
        }
        // The maximum, not the sum: "e" with a combining accent is max(1, 0) = 1 column.
        widest = std::max<size_t>(widest, static_cast<size_t>(std::max(0, utf8proc_charwidth(cp))));
        vs16 = vs16 || cp == 0xFE0F;
        regional += is_regional_indicator(cp);
        prev = cp;
        i += n;
    }
    // No break follows the last cluster, so it is reported here; an empty string reports none.
    if (start < s.size()) f(s.substr(start), cluster_width(widest, vs16, regional));
}

size_t display_width(std::string_view s) {
    size_t w = 0;
    for_each_cluster(s, [&w](std::string_view, size_t cw) { w += cw; });
    return w;
}

}  // namespace tavi_cli
