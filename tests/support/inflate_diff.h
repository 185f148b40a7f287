// SPDX-License-Identifier: MIT
// One stream through both inflaters: tavi_inflate_zlib (ISA-L where built
// in) and the zlib reference. Their answers must be the same: the bytes on
// success, the status and text on failure. Header-only and free of gtest, so
// the fuzz harness uses it too.
#pragma once

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tavi_internal.h"

namespace tavi_test {

// text as one zlib stream at a level, window bits and strategy; empty when
// zlib refuses them.
inline std::string deflate_with(const std::string& text, int level, int wbits,
                                int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, wbits, 8, strategy) != Z_OK) return {};
    std::string out(deflateBound(&z, text.size()) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int st = deflate(&z, Z_FINISH);
    out.resize(st == Z_STREAM_END ? z.total_out : 0);
    deflateEnd(&z);
    return out;
}

struct InflateAnswer {
    int rc = 0;
    std::string text;  // the bytes on success, the message on failure
    bool well_formed = true;
};

inline InflateAnswer inflate_answer(bool reference, const unsigned char* in, size_t n) {
    unsigned char* out = nullptr;
    size_t len = 0;
    char err[256] = "";
    InflateAnswer a;
    a.rc = reference ? tavi_inflate_zlib_only(in, n, &out, &len, err, sizeof err)
                     : tavi_inflate_zlib(in, n, &out, &len, err, sizeof err);
    if (a.rc == 0) {
        a.well_formed = out != nullptr;
        if (out) {
            a.text.assign(reinterpret_cast<char*>(out), len);
            for (size_t k = 0; k <= TAVI_JSON_PADDING; ++k) a.well_formed &= out[len + k] == 0;
        }
    } else {
        a.well_formed = a.rc == -1 && out == nullptr && len == 0;
        a.text = err;
    }
    tavi_block_free(out);
    return a;
}

// Empty when both inflaters give the same answer, else what differs.
inline std::string inflate_difference(const unsigned char* in, size_t n) {
    const InflateAnswer got = inflate_answer(false, in, n);
    const InflateAnswer want = inflate_answer(true, in, n);
    auto show = [](const InflateAnswer& a) {
        return a.rc == 0 ? "ok, " + std::to_string(a.text.size()) + " bytes" : "\"" + a.text + "\"";
    };
    if (!got.well_formed || !want.well_formed) return "an answer breaks the output contract";
    if (got.rc != want.rc || got.text != want.text)
        return show(got) + " against zlib's " + show(want);
    return {};
}

inline std::string inflate_difference(const std::string& s) {
    return inflate_difference(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

}  // namespace tavi_test
