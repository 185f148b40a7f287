// SPDX-License-Identifier: MIT
// tavi_shutdown gives back everything the library allocated: the live heap
// after fetching all four resources over curl (a 10 MB homepage among them)
// and shutting down equals the live heap before the first call, and again
// after a second round. Counted by AddressSanitizer's allocator, which sees
// every live block of the process (malloc, operator new, libcurl); the
// dependencies' one-time set-up, which is never undone, happens before.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <string>

#include "live_bytes.h"
#include "loopback_servers.h"
#include "script_transport.h"
#include "tarnix-http-exports.h"
#include "tarnix-http.h"
#include "tavi.h"
#include "test_files.h"
#include "transport_record.h"

namespace {

using tavi_test::live_bytes;

// The signed-in corpus homepage with a member of varied words appended
// until the text is 10 MB (it compresses about 3:1, like real prose).
std::string big_homepage() {
    std::string json =
        tavi_test::slurp(std::string(TAVI_CORPUS_DIR) + "/homepage.auth-profile0.json");
    json.resize(json.rfind('}'));
    json += ",\"Padding\":[";
    unsigned x = 12345;
    bool first = true;
    while (json.size() < 10u * 1000 * 1000) {
        json += first ? "\"" : ",\"";
        first = false;
        for (int w = 0; w < 12; ++w) {
            x = x * 1103515245u + 12345u;
            int len = 2 + static_cast<int>((x >> 16) % 8);
            for (int i = 0; i < len; ++i) {
                x = x * 1103515245u + 12345u;
                json += static_cast<char>('a' + (x >> 16) % 26);
            }
            json += ' ';
        }
        json += '"';
    }
    return json + "]}";
}

std::string answer_file(const std::filesystem::path& dir, const std::string& name,
                        const std::string& body) {
    std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary)
        << "HTTP/1.1 200 OK\r\nContent-Length: " << body.size() << "\r\n\r\n"
        << body;
    return path;
}

// glibc keeps exit handlers in blocks of 32 and never frees a block; the
// library's function-local statics register theirs on first use, which
// counts as held whenever one happens to open a new block (how full the
// last block is depends on the whole binary). Open a fresh block now, so the
// rounds register into room already allocated.
void noop_at_exit() {}
void reserve_exit_handlers() {
    const size_t start = live_bytes();
    for (int i = 0; i < 33 && live_bytes() == start; ++i) std::atexit(noop_at_exit);
}

int fetch_all() {
    int rc = tavi_get_homepage("demo", 0, "en-US", 0);
    if (rc != TAVI_OK || tavi_home_basics_count() != 42) return rc ? rc : -1;
    rc = tavi_get_collections("en-US");
    if (rc != TAVI_OK || tavi_collection_count() != 6) return rc ? rc : -2;
    rc = tavi_get_people_detail("nm0000138", "en-US");
    if (rc != TAVI_OK) return rc;
    return tavi_get_people_popular(2, 10, 1, "en-US");
}

TEST(Shutdown, GivesBackEveryByteTheLibraryAllocated) {
#ifndef TAVI_LIVE_BYTES
    GTEST_SKIP() << "live heap bytes are counted under AddressSanitizer";
#endif
    tavi_test::RawServer server;
    const std::string home = big_homepage();
    ASSERT_GE(home.size(), 10u * 1000 * 1000);
    const std::string corpus = TAVI_CORPUS_DIR;
    tavi_test::RawRoutes routes = {
        {"/api/AAA/GetHomePage?userId=demo&profileId=0&language=en-US&zip=true&version=2",
         {{tavi_test::raw_send_file(
             answer_file(server.dir(), "home", tavi_test::zlib_compress(home)))}}},
        {"/api/AAA/GetCollectionPopular?language=en-US",
         {{tavi_test::raw_send_file(answer_file(
             server.dir(), "colls", tavi_test::slurp(corpus + "/collections.en-US.json")))}}},
        {"/api/AAA/GetPeopleDetail?id=nm0000138&language=en-US",
         {{tavi_test::raw_send_file(
             answer_file(server.dir(), "person",
                         tavi_test::slurp(corpus + "/people-detail.nm0000138.json")))}}},
        {"/api/AAA/GetPeoplePopular?pageIndex=2&language=en-US&pageNumbers=1",
         {{tavi_test::raw_send_file(
             answer_file(server.dir(), "popular",
                         tavi_test::slurp(corpus + "/people-popular.p2-pascal.json")))}}},
    };
    ASSERT_TRUE(server.start(routes));
    const std::string host = server.url("");
    tavi_set_host(host.c_str());

    // The dependencies' one-time set-up, never undone: simdjson picks its
    // implementation (and keeps its names), libcurl initialises globally.
    (void)simdjson::get_active_implementation()->name();
    const std::string warm = server.url("/echo/warm");
    tarnix_http_request rq{};
    rq.struct_size = sizeof rq;
    rq.method = "GET";
    rq.url = warm.c_str();
    rq.timeout_ms = 20000;
    long code = 0;
    bool has_err = false;
    std::string err;
    ASSERT_EQ(tavi_test::run_request(tarnix_http_curl(), rq, &code, &has_err, &err), 0) << err;
    ASSERT_EQ(code, 200);

    reserve_exit_handlers();
    const size_t before = live_bytes();
    for (int round = 1; round <= 2; ++round) {
        // No SCOPED_TRACE: its trace stack would be counted as live.
        ASSERT_EQ(tavi_use_curl(), TAVI_OK);
        ASSERT_EQ(fetch_all(), TAVI_OK) << tavi_last_error();
        // The document, its text and index, and the parser's scratch are held.
        const size_t held = live_bytes();
        EXPECT_GT(held, before + 20u * 1000 * 1000) << "round " << round;
        tavi_shutdown();
        const size_t after = live_bytes();
        EXPECT_EQ(after, before) << "round " << round << ", held " << held;
        EXPECT_EQ(tavi_cache_entries(), 0);
    }
}

}  // namespace
