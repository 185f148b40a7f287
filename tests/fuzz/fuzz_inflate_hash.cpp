// SPDX-License-Identifier: MIT
// Inflation of an untrusted zlib payload and the content hash. The hash is
// checked against a literal rendering of its definition (UTF-8 to a UTF-16
// copy, then the .NET-style pairwise hash); a successful inflation against
// zlib's one-shot inflate of the same bytes.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "../support/hash_reference.h"
#include "fuzz_support.h"
#include "tavi_internal.h"

using namespace tavi_fuzz;

namespace {

void check_hash(const unsigned char* s, size_t len) {
    long long got = tavi_stable_hash(reinterpret_cast<const char*>(s), len);
    long long want = tavi_test::reference_hash(reinterpret_cast<const char*>(s), len);
    if (got != want) {
        std::fprintf(stderr, "hash %lld, reference %lld over %zu bytes\n", got, want, len);
        fault("tavi_stable_hash differs from its definition");
    }
}

// zlib's own one-shot inflate into a buffer of the claimed size.
bool reference_inflate(const uint8_t* in, size_t n, size_t out_len, std::vector<uint8_t>& out) {
    out.assign(out_len + 1, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in);
    z.avail_in = static_cast<uInt>(n);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int st = inflate(&z, Z_FINISH);
    size_t produced = out.size() - z.avail_out;
    inflateEnd(&z);
    out.resize(produced);
    return st == Z_STREAM_END;
}

}  // namespace

// The bytes are hashed as they are and inflated; an inflated text is hashed
// too, and its NUL and padding are read.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    check_hash(data, size);

    unsigned char* out = nullptr;
    size_t out_len = 0;
    char err[64];
    int rc = tavi_inflate_zlib(data, size, &out, &out_len, err, sizeof err);
    if (rc != 0) {
        if (rc != -1 || out || out_len) fault("failed inflation handed something out");
        touch(err);
        return 0;
    }
    if (!out || out[out_len] != 0) fault("inflated text not terminated");
    for (size_t i = 0; i <= TAVI_JSON_PADDING; ++i) g_sink = g_sink + out[out_len + i];
    std::vector<uint8_t> want;
    if (!reference_inflate(data, size, out_len, want) || want.size() != out_len ||
        (out_len && std::memcmp(want.data(), out, out_len) != 0))
        fault("inflated bytes differ from zlib's");
    check_hash(out, out_len);
    tavi_block_free(out);
    return 0;
}
