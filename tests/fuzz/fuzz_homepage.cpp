// SPDX-License-Identifier: MIT
// The homepage as it reaches the client from outside: the body of a 200
// answer to tavi_get_homepage (as sent, or compressed here so that the JSON
// behind the inflation is explored too), or a text handed to
// tavi_parse_homepage_json. Every accessor is then swept.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "fuzz_support.h"

using namespace tavi_fuzz;

namespace {

void sweep_home() {
    sweep_all(tavi_test::Resource::kHome);
    touch(tavi_last_error());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    install_transport();
    return 0;
}

// First byte: bits 0-1 choose the road (0 the bytes as the zlib body, 1 the
// bytes compressed here, 2 and 3 tavi_parse_homepage_json, 3 then releasing
// the homepage, after which everything must read as nothing held); bits 2-7
// set the body's chunk size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned road = data[0] & 3u;
    const size_t chunk = data[0] >> 2;
    const uint8_t* in = data + 1;
    const size_t n = size - 1;

    if (road >= 2) {
        int rc = tavi_parse_homepage_json(reinterpret_cast<const char*>(in), n);
        if (rc != TAVI_OK && rc != TAVI_ERR_PARSE && rc != TAVI_ERR_INVALID_ARG)
            fault("tavi_parse_homepage_json: unexpected status");
        if (rc == TAVI_OK && (!tavi_home_json() || std::memcmp(tavi_home_json(), in, n) != 0))
            fault("held text differs from the text loaded");
    } else {
        std::vector<uint8_t> packed;
        g_reply = Reply{};
        g_reply.status = 200;
        g_reply.header_name = "ContentHash";
        g_reply.header_value = "1234";
        g_reply.chunk = chunk;
        if (road == 1) {
            uLongf cap = compressBound(n);
            packed.resize(cap);
            if (compress2(packed.data(), &cap, in, n, 6) != Z_OK) return 0;
            packed.resize(cap);
            g_reply.body = packed.data();
            g_reply.len = packed.size();
        } else {
            g_reply.body = in;
            g_reply.len = n;
        }
        int rc = tavi_get_homepage("fuzz-user", 1, "en-US", TAVI_HOME_UPDATE);
        if (rc < TAVI_OK || rc > TAVI_UNCHANGED) fault("tavi_get_homepage: unknown status");
        if (tavi_last_content_hash() != 1234) fault("ContentHash header lost");
        if (road == 1 && rc == TAVI_OK && n > 1 &&
            (!tavi_home_json() || std::memcmp(tavi_home_json(), in, n) != 0))
            fault("held text differs from the text sent");
    }
    sweep_home();
    if (road == 3) {
        tavi_cache_invalidate("home", nullptr);
        if (tavi_home_json() || tavi_homepage_hash() || tavi_home_basics_count() ||
            tavi_home_list_count() || tavi_home_collections_count() ||
            tavi_home_user_profiles_count())
            fault("released homepage still reads");
        sweep_home();
    }
    return 0;
}
