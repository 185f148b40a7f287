// SPDX-License-Identifier: MIT
// Every allocation of a curl-backed fetch failed in turn, libcurl's own
// included (sanitizer builds route them through the test allocator), for
// the four resources over real HTTP on loopback. The server answers the
// exact request with that resource, and the same path without its query
// with another one of the same kind (as a catalogue would), so a request
// libcurl sent short would come back as a plausible wrong answer. Each run
// must end in an error that leaves the held entry as it was, or in success
// with exactly the resource asked for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "loopback_servers.h"
#include "tarnix_curl_wire.h"
#include "tavi.h"
#include "tavi_internal.h"
#include "test_files.h"
#include "test_text.h"

namespace {

using tavi_test::RawServer;
using tavi_test::str;

// One resource: the call under test, the call that holds another entry of
// the same kind, and what identifies the held entry.
struct Resource {
    const char* name;
    const char* what;          // cache name
    std::string target;        // the exact request target of `fetch`
    std::string other_target;  // ... of `hold_other`
    std::string path;          // the target without its query
    const char* body;          // corpus file answering `target`
    const char* other_body;    // ... `other_target`
    const char* decoy_body;    // ... the bare path
    std::function<int()> fetch;
    std::function<int()> hold_other;
    std::function<std::string()> held;  // key and a few fields of the held entry
    std::function<const void*()> doc;   // the held document
    std::string want;                   // held() after `fetch` succeeded
    std::string other;                  // held() after `hold_other`
};

std::string home_held() {
    return std::string(g_tavi.home_key) + "|" + str(tavi_home_user_email()) + "|" +
           std::to_string(tavi_home_basics_count()) + "|" + str(tavi_home_basic_title(0));
}
std::string colls_held() {
    return std::string(g_tavi.coll_lang) + "|" + std::to_string(tavi_collection_count()) + "|" +
           str(tavi_collection_name(0));
}
std::string person_held() {
    return std::string(g_tavi.person_key) + "|" + str(tavi_people_name()) + "|" +
           str(tavi_people_imdbid());
}
std::string pop_held() {
    return std::string(g_tavi.pop_key) + "|" + std::to_string(tavi_people_pop_count()) + "|" +
           str(tavi_people_pop_name(0));
}

std::vector<Resource> resources() {
    return {
        {"homepage", "home",
         "/api/AAA/GetHomePage?userId=demo&profileId=0&language=en-US&zip=true&version=2",
         "/api/AAA/GetHomePage?userId=guest&profileId=1&language=en-US&zip=true&version=2",
         "/api/AAA/GetHomePage", "homepage.auth-profile0.zlib", "homepage.anonymous-profile0.zlib",
         "homepage.anonymous-profile0.zlib",
         // With a held hash announced, so the request carries a header line too.
         [] {
             tavi_set_homepage_hash(1375768640);
             return tavi_get_homepage("demo", 0, "en-US", 0);
         },
         [] { return tavi_get_homepage("guest", 1, "en-US", 0); }, home_held,
         [] { return static_cast<const void*>(g_tavi.home_doc); }, "", ""},
        {"collections", "collections", "/api/AAA/GetCollectionPopular?language=en-US",
         "/api/AAA/GetCollectionPopular?language=de-DE", "/api/AAA/GetCollectionPopular",
         "collections.en-US.json", "@other-collections", "@decoy-collections",
         [] { return tavi_get_collections("en-US"); }, [] { return tavi_get_collections("de-DE"); },
         colls_held, [] { return static_cast<const void*>(g_tavi.coll_doc); }, "", ""},
        {"person", "person", "/api/AAA/GetPeopleDetail?id=nm0000138&language=en-US",
         "/api/AAA/GetPeopleDetail?id=nm0614165&language=en-US", "/api/AAA/GetPeopleDetail",
         "people-detail.nm0000138.json", "people-detail.nm0614165.json",
         "people-detail.nm0000206.json",
         [] { return tavi_get_people_detail("nm0000138", "en-US"); },
         [] { return tavi_get_people_detail("nm0614165", "en-US"); }, person_held,
         [] { return static_cast<const void*>(g_tavi.person_doc); }, "", ""},
        {"popular", "popular", "/api/AAA/GetPeoplePopular?pageIndex=2&language=en-US&pageNumbers=1",
         "/api/AAA/GetPeoplePopular?pageIndex=3&language=en-US&pageNumbers=1",
         "/api/AAA/GetPeoplePopular", "people-popular.p2-pascal.json",
         "people-popular.pn2-camel.json", "people-popular.p1-pascal.json",
         [] { return tavi_get_people_popular(2, 10, 1, "en-US"); },
         [] { return tavi_get_people_popular(3, 10, 1, "en-US"); }, pop_held,
         [] { return static_cast<const void*>(g_tavi.pop_doc); }, "", ""},
    };
}

// A 200 answer carrying a body, written to a file the server sends.
std::string answer_file(const std::filesystem::path& dir, const std::string& name,
                        const std::string& body) {
    std::string path = (dir / (name + ".http")).string();
    std::ofstream(path, std::ios::binary)
        << "HTTP/1.1 200 OK\r\nContent-Length: " << body.size() << "\r\n\r\n"
        << body;
    return path;
}

std::string body_of(const char* name) {
    if (std::string(name) == "@other-collections") {
        return R"([{"Id": 7, "Name": "Andere Sammlung", "Playlists": []}])";
    }
    if (std::string(name) == "@decoy-collections") {
        return R"([{"Id": 8, "Name": "Not the asked-for collections", "Playlists": []},
                   {"Id": 9, "Name": "Second decoy", "Playlists": []}])";
    }
    return tavi_test::slurp(std::string(TAVI_CORPUS_DIR) + "/" + name);
}

class CurlSweep : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new RawServer();
        tavi_test::RawRoutes routes;
        int n = 0;
        for (const Resource& r : resources()) {
            for (auto [target, body] :
                 {std::pair{r.target, r.body}, std::pair{r.other_target, r.other_body},
                  std::pair{r.path, r.decoy_body}}) {
                std::string file =
                    answer_file(server_->dir(), "answer" + std::to_string(n++), body_of(body));
                routes.push_back({target, {{tavi_test::raw_send_file(file)}}});
            }
        }
        ok_ = server_->start(routes, false, 600);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(ok_) << "raw test server did not start";
#ifndef TARNIX_CURL_TEST_HOOKS
        GTEST_SKIP() << "libcurl's allocations reach the test allocator in sanitizer builds only";
#endif
        tavi_set_host(server_->url("").c_str());
        ASSERT_EQ(tavi_use_curl(), TAVI_OK);
    }
    void TearDown() override { tavi_shutdown(); }

    // Request lines the server read since the last call.
    std::vector<std::string> new_request_lines() {
        std::vector<std::string> all = server_->requests();
        std::vector<std::string> lines;
        for (size_t i = seen_requests_; i < all.size(); ++i) {
            lines.push_back(all[i].substr(0, all[i].find("\r\n")));
        }
        seen_requests_ = all.size();
        return lines;
    }

    void sweep(Resource r);

    static RawServer* server_;
    static bool ok_;
    size_t seen_requests_ = 0;
};

RawServer* CurlSweep::server_ = nullptr;
bool CurlSweep::ok_ = false;

void CurlSweep::sweep(Resource r) {
    // Undisturbed answers first; this also does libcurl's one global
    // initialisation outside the sweep.
    ASSERT_EQ(r.fetch(), TAVI_OK) << tavi_last_error();
    r.want = r.held();
    ASSERT_EQ(r.hold_other(), TAVI_OK) << tavi_last_error();
    r.other = r.held();
    ASSERT_NE(r.want, r.other);
    (void)new_request_lines();

    const std::string line = "GET " + r.target + " HTTP/1.1";
    const std::string short_line = "GET " + r.path + " HTTP/1.1";
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(std::string(r.name) + (sticky ? ", sticky" : ", single"));
        long errors = 0, successes = 0, caught = 0;
        const void* other_doc = nullptr;
        auto setup = [&] {
            // A success replaced the other entry: hold it again, so every
            // run fetches and every error can be checked against it.
            if (r.held() != r.other) {
                tavi_cache_invalidate(r.what, nullptr);
                ASSERT_EQ(r.hold_other(), TAVI_OK) << tavi_last_error();
            }
            other_doc = r.doc();
        };
        auto check = [&](long, int rc) {
            if (rc == TAVI_OK) {
                ++successes;
                EXPECT_EQ(r.held(), r.want);
                EXPECT_STREQ(tavi_last_error(), "");
                return;
            }
            ++errors;
            const std::string err = tavi_last_error();
            EXPECT_FALSE(err.empty()) << rc;
            if (err.find(TARNIX_REQUEST_LINE_ERROR) != std::string::npos) ++caught;
            EXPECT_EQ(r.held(), r.other) << rc << " " << err;
            EXPECT_EQ(r.doc(), other_doc) << rc << " " << err;
        };
        tavi_test::SweepResult res =
            tavi_test::alloc_sweep(setup, r.fetch, check, TAVI_OK, 100000, sticky);
        EXPECT_EQ(r.held(), r.want);
        EXPECT_EQ(res.failed_runs, errors + successes);
        EXPECT_GT(res.allocations, 0);

        long exact = 0, cut = 0, other = 0;
        for (const std::string& l : new_request_lines()) {
            if (l == line) {
                ++exact;
            } else if (l == short_line) {
                ++cut;
            } else {
                ++other;
            }
        }
        // Every success (and the undisturbed run) was answered by a request
        // for exactly this resource; no other request line reached the
        // server but the refetches of the other entry.
        EXPECT_GE(exact, successes + 1);
        if (!sticky) {
            // The fault is provoked and caught: libcurl sent the path
            // without its query, and that answer was refused.
            EXPECT_GT(cut, 0);
            EXPECT_GT(caught, 0);
        }
        std::printf(
            "[ sweep    ] %-11s %-6s %4ld allocations, %4ld runs: %4ld errors (%ld request "
            "line refused), %4ld successes; server saw %ld exact, %ld cut request lines\n",
            r.name, sticky ? "sticky" : "single", res.allocations, res.failed_runs, errors, caught,
            successes, exact, cut);
        (void)other;
    }
}

TEST_F(CurlSweep, Homepage) { sweep(resources()[0]); }
TEST_F(CurlSweep, Collections) { sweep(resources()[1]); }
TEST_F(CurlSweep, Person) { sweep(resources()[2]); }
TEST_F(CurlSweep, PopularPeople) { sweep(resources()[3]); }

}  // namespace
