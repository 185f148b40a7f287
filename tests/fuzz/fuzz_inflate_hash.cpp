// Inflation of an untrusted zlib payload and the content hash. The hash is
// checked against a literal rendering of its definition (UTF-8 to a UTF-16
// copy, then the .NET-style pairwise hash); a successful inflation against
// zlib's one-shot inflate of the same bytes.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "tavi_internal.h"

using namespace tavi_fuzz;

namespace {

long long reference_hash(const unsigned char* s, size_t len) {
    if (len == 0) return 371857150;
    std::vector<uint16_t> units;
    units.reserve(2 * len + 2);
    size_t i = 0;
    while (i < len) {
        unsigned b = s[i];
        size_t n;
        uint32_t v;
        if (b < 0x80) {
            units.push_back(static_cast<uint16_t>(b));
            ++i;
            continue;
        } else if (b >= 0xC0 && b <= 0xDF) {
            n = 2;
            v = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            n = 3;
            v = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF7) {
            n = 4;
            v = b & 0x07;
        } else {
            return 0;
        }
        if (n > len - i) return 0;
        for (size_t k = 1; k < n; ++k) {
            unsigned c = s[i + k];
            if ((c & 0xC0) != 0x80) return 0;
            v = v * 64 + (c & 0x3F);
        }
        i += n;
        if (v <= 0xFFFF) {
            units.push_back(static_cast<uint16_t>(v));
        } else {
            units.push_back(static_cast<uint16_t>((0xD800 + ((v - 0x10000) >> 10)) & 0xFFFF));
            units.push_back(static_cast<uint16_t>((0xDC00 + ((v - 0x10000) & 0x3FF)) & 0xFFFF));
        }
    }
    uint32_t h1 = 5381, h2 = 5381;
    for (size_t k = 0; k < units.size(); k += 2) {
        if (units[k] == 0) break;
        h1 = (h1 * 33u) ^ units[k];
        if (k + 1 >= units.size() || units[k + 1] == 0) break;
        h2 = (h2 * 33u) ^ units[k + 1];
    }
    auto h = static_cast<int32_t>(h1 + h2 * 1566083941u);
    if (h == INT32_MIN) return 0;
    return h < 0 ? -static_cast<long long>(h) : h;
}

void check_hash(const unsigned char* s, size_t len) {
    long long got = tavi_stable_hash(reinterpret_cast<const char*>(s), len);
    long long want = reference_hash(s, len);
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
    std::free(out);
    return 0;
}
