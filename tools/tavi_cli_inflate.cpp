// SPDX-License-Identifier: MIT
#include "tavi_cli_inflate.h"

#include <zlib.h>

#include <climits>

namespace tavi_cli {

namespace {

constexpr size_t kInflateLimit = size_t{64} << 20;

// Ends the stream on every way out of the inflation.
struct StreamEnd {
    z_stream& z;
    ~StreamEnd() { inflateEnd(&z); }
};

// Why inflating stops after a step that returned zr into a whole empty
// buffer and left the output at size bytes; empty to go on.
std::string step_error(int zr, const z_stream& z, size_t size) {
    // A whole empty buffer for each step makes a buffer error mean that no
    // progress is possible: the input ran out before the stream's end.
    if (zr != Z_OK && zr != Z_STREAM_END)
        return zr == Z_BUF_ERROR ? "zlib: truncated stream"
                                 : "zlib: corrupt stream (" + std::to_string(zr) + ")";
    if (size > kInflateLimit) return "zlib: inflated size exceeds 64 MB";
    // Everything consumed, room left, no end: the stream stops short.
    if (zr == Z_OK && z.avail_in == 0 && z.avail_out != 0) return "zlib: truncated stream";
    return "";
}

}  // namespace

bool inflate_all(const std::string& in, std::string& out, std::string& err) {
    if (in.size() > UINT_MAX) {
        err = "zlib: input too large";
        return false;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        err = "zlib: init failed";
        return false;
    }
    StreamEnd end{z};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    out.clear();
    char buf[65536];
    for (int zr = Z_OK; zr != Z_STREAM_END;) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        zr = inflate(&z, Z_NO_FLUSH);
        // Only a step that succeeded produced output worth keeping.
        if (zr == Z_OK || zr == Z_STREAM_END) out.append(buf, sizeof buf - z.avail_out);
        err = step_error(zr, z, out.size());
        if (!err.empty()) return false;
    }
    return true;
}

}  // namespace tavi_cli
