// SPDX-License-Identifier: MIT
// The three JSON resources as they reach the client from outside: the fuzz
// bytes are the body of the answer to tavi_get_collections,
// tavi_get_people_detail or tavi_get_people_popular, under a status chosen by
// the first byte; then every accessor of all three is swept, so entries held
// from earlier inputs are read after failed fetches too.
#include <cstdint>

#include "fuzz_support.h"

using namespace tavi_fuzz;

namespace {

const long kStatus[] = {200, 200, 200, 200, 201, 204, 299, 404, 500, 100, 304, 199};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    install_transport();
    return 0;
}

// First byte: resource (value mod 3), then status (value / 3 indexes kStatus).
// Second byte: the body's chunk size.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned resource = data[0] % 3u;
    g_reply = Reply{};
    g_reply.status = kStatus[(data[0] / 3u) % (sizeof kStatus / sizeof kStatus[0])];
    g_reply.chunk = data[1];
    g_reply.body = data + 2;
    g_reply.len = size - 2;

    // A fresh key every time, so no call is answered from the cache and the
    // entry held from an earlier input survives a failed fetch.
    static unsigned long counter = 0;
    char key[32];
    std::snprintf(key, sizeof key, "x%lu", ++counter);

    int rc;
    if (resource == 0)
        rc = tavi_get_collections(key);
    else if (resource == 1)
        rc = tavi_get_people_detail("nm0000138", key);
    else
        rc = tavi_get_people_popular(1, 20, 1, key);
    if (rc < TAVI_OK || rc > TAVI_UNCHANGED) fault("unknown status");
    if (rc == TAVI_OK && (g_reply.status < 200 || g_reply.status > 299))
        fault("success under a non-2xx status");
    touch(tavi_last_error());

    sweep_all(tavi_test::Resource::kCollections);
    sweep_all(tavi_test::Resource::kPerson);
    sweep_all(tavi_test::Resource::kPopular);
    return 0;
}
