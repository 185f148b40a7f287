// SPDX-License-Identifier: MIT
#include "tavi_json_writer.h"

#include "tavi_format.h"
#include "tavi_output.h"
#include "tavi_utf8.h"

namespace tavi_cli {

namespace {

// The escape RFC 8259 names for an ASCII byte, or nullptr when it has none.
const char* named_escape(unsigned char c) {
    switch (c) {
        case '"':
            return "\\\"";
        case '\\':
            return "\\\\";
        case '\b':
            return "\\b";
        case '\f':
            return "\\f";
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            return nullptr;
    }
}

// The JSON \u escape, four hex digits, of a code point of the Basic
// Multilingual Plane.
void append_u_escape(std::string& out, char32_t cp) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(cp >> shift) & 0xF];
}

void append_ascii(std::string& out, unsigned char c) {
    if (const char* e = named_escape(c)) {
        out += e;
    } else if (c < 0x20 || c == 0x7F) {
        append_u_escape(out, c);
    } else {
        out += static_cast<char>(c);
    }
}

// Copies the UTF-8 sequence at s[i], or U+FFFD for a byte that starts none;
// returns how many bytes it took.
size_t append_utf8(std::string& out, std::string_view s, size_t i) {
    char32_t cp;
    const size_t n = utf8_seq(s, i, cp);
    if (n == 0) {
        out += "\\ufffd";
        return 1;
    }
    // C1 controls, the line and paragraph separators and the bidi
    // overrides (U+2028..U+202E) are valid JSON as they stand, but a
    // terminal or a JavaScript reader acts on them.
    if ((cp >= 0x80 && cp <= 0x9F) || (cp >= 0x2028 && cp <= 0x202E))
        append_u_escape(out, cp);
    else
        out.append(s.substr(i, n));
    return n;
}

void append_quoted(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            i += append_utf8(out, s, i);
        } else {
            append_ascii(out, c);
            ++i;
        }
    }
    out += '"';
}

}  // namespace

Json& Json::key(std::string_view k) {
    sep();
    append_quoted(out_, k);
    out_ += ": ";
    after_key_ = true;
    return *this;
}

Json& Json::str(const char* s) {
    sep();
    if (s)
        append_quoted(out_, s);
    else
        out_ += "null";
    return *this;
}

Json& Json::num(long long v) {
    sep();
    out_ += std::to_string(v);
    return *this;
}

Json& Json::real(double v) {
    sep();
    out_ += fmt_double(v);
    return *this;
}

Json& Json::boolean(bool v) {
    sep();
    out_ += v ? "true" : "false";
    return *this;
}

Json& Json::null() {
    sep();
    out_ += "null";
    return *this;
}

void Json::print(FILE* out) const { out_fprintf(out, "%s\n", out_.c_str()); }

Json& Json::open(char c) {
    sep();
    out_ += c;
    depth_.push_back(0);
    return *this;
}

Json& Json::close(char c) {
    const int n = depth_.back();
    depth_.pop_back();
    if (n) newline();
    out_ += c;
    return *this;
}

void Json::newline() {
    out_ += '\n';
    out_.append(2 * depth_.size(), ' ');
}

// Separator before a value or a key: none right after a key.
void Json::sep() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (depth_.empty()) return;
    if (depth_.back()++) out_ += ',';
    newline();
}

}  // namespace tavi_cli
