// SPDX-License-Identifier: MIT
// Writes one indented JSON document. Strings are escaped per RFC 8259, and
// DEL, the C1 controls and U+2028..U+202E as \u escapes too, so the exact
// text never acts on a terminal; other non-ASCII text passes through as
// UTF-8, and bytes that are not valid
// UTF-8 (only command-line arguments can hold those) become U+FFFD so the
// document always parses.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace tavi_cli {

class Json {
  public:
    Json& key(std::string_view k);
    Json& begin_obj() { return open('{'); }
    Json& end_obj() { return close('}'); }
    Json& begin_arr() { return open('['); }
    Json& end_arr() { return close(']'); }
    // A null pointer writes null.
    Json& str(const char* s);
    Json& num(long long v);
    Json& real(double v);
    Json& boolean(bool v);
    Json& null();

    // An array of the texts get(0) .. get(n - 1).
    template <typename Get>
    Json& str_array(int n, Get get) {
        begin_arr();
        for (int k = 0; k < n; ++k) str(get(k));
        return end_arr();
    }

    // Member shorthands.
    Json& kstr(std::string_view k, const char* s) { return key(k).str(s); }
    Json& knum(std::string_view k, long long v) { return key(k).num(v); }
    Json& kreal(std::string_view k, double v) { return key(k).real(v); }
    Json& kbool(std::string_view k, bool v) { return key(k).boolean(v); }

    void print(FILE* out) const;

  private:
    Json& open(char c);
    Json& close(char c);
    void newline();
    void sep();

    std::string out_;
    std::vector<int> depth_;
    bool after_key_ = false;
};

}  // namespace tavi_cli
