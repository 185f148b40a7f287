// SPDX-License-Identifier: MIT
// homepage_hash: fetch a user's homepage, keep it, and on the next start ask
// the server only whether it changed (the content-hash round trip).
//
//   homepage_hash CORPUS_DIR [USER]   offline, from a fixture corpus
//
// Build (CMake): find_package(tavi 1.0 CONFIG REQUIRED) and link tavi::client;
// see CMakeLists.txt beside this file.
#include <tavi.h>

#include <cstdio>
#include <string>

namespace {

// The library's own state is process-wide; release it however we leave.
struct Session {
    ~Session() { tavi_shutdown(); }
};

int fail(const char* what, int rc) {
    std::fprintf(stderr, "%s: %s (status %d)\n", what, tavi_last_error(), rc);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: homepage_hash CORPUS_DIR [USER]\n");
        return 64;
    }
    const char* user = argc > 2 ? argv[2] : "demo";
    Session session;
    if (tavi_fake_corpus(argv[1]) != 0) return fail("corpus", TAVI_ERR_INVALID_ARG);
    tavi_use_fake();

    // 1. First start: fetch and keep the text. Borrowed strings die with the
    //    held homepage, so the copy is what a player would store on disk.
    int rc = tavi_get_homepage(user, 0, nullptr, 0);
    if (rc != TAVI_OK) return fail("homepage", rc);
    const std::string saved = tavi_home_json();
    const long long hash = tavi_homepage_hash();
    std::printf("fetched %d titles, hash %lld (server said %lld)\n", tavi_home_basics_count(), hash,
                tavi_last_content_hash());

    // 2. Next start: load the stored text without a request. Its hash is
    //    computed from the text itself, so it matches what the server announced.
    tavi_cache_clear();
    rc = tavi_parse_homepage_json(saved.data(), saved.size());
    if (rc != TAVI_OK) return fail("reload", rc);
    if (tavi_homepage_hash() != hash) {
        std::fprintf(stderr, "reloaded hash %lld differs\n", tavi_homepage_hash());
        return 1;
    }

    // 3. Announce that hash: a server that still holds this homepage answers
    //    with one byte instead of the whole document, and the library reports
    //    TAVI_UNCHANGED, keeping the loaded copy.
    tavi_set_homepage_hash(hash);
    rc = tavi_get_homepage(user, 0, nullptr, 0);
    if (rc == TAVI_UNCHANGED) {
        std::printf("unchanged: keeping the stored homepage (%d titles)\n",
                    tavi_home_basics_count());
    } else if (rc == TAVI_OK) {
        std::printf("changed: new hash %lld\n", tavi_homepage_hash());
    } else {
        return fail("homepage", rc);
    }
    return 0;
}
