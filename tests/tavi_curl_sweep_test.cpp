// SPDX-License-Identifier: MIT
// Every allocation of a curl-backed fetch failed in turn, libcurl's own
// included (sanitizer builds route them through the test allocator), for
// the four resources over real HTTP on loopback, and for one of them over
// HTTPS, direct, through a tunnelling proxy, and through the configurable
// transport with every option it has that a lost copy would drop. The
// server answers the exact request with that resource, and the same path
// without its query with another one of the same kind (as a catalogue
// would), so a request libcurl sent short would come back as a plausible
// wrong answer. The proxy variables point at a decoy that answers every
// request with another entry's data: a request that reached it would too.
// Each run must end in an error that leaves the held entry as it was, or in
// success with exactly the resource asked for, within the request's limits.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "alloc_sweep.h"
#include "loopback_servers.h"
#include "tarnix-http-curl.h"
#include "tarnix-http-exports.h"
#include "tarnix_curl_wire.h"
#include "tavi.h"
#include "tavi_internal.h"
#include "test_files.h"
#include "test_text.h"

namespace {

using tavi_test::HelperProcess;
using tavi_test::RawServer;
using tavi_test::str;
using Clock = std::chrono::steady_clock;

// Every request of the sweep carries these limits, so a stall costs seconds.
constexpr int64_t kTimeoutMs = 5000;
constexpr int64_t kStallMs = 2000;
// What a run may take at most: the request's limit and a margin for a
// loaded, sanitised build.
constexpr double kRunLimitS = kTimeoutMs / 1000.0 + 2.5;

// Credentials the configured sweep sends: the request's own, and those in
// the proxy URL, as the servers require them (base64 of user:password).
constexpr char kUser[] = "su";
constexpr char kPassword[] = "sp";
constexpr char kAuthorization[] = "Basic c3U6c3A=";
constexpr char kProxyAuthorization[] = "Basic cHU6cHA=";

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

// A transport that hands each request to another with the sweep's limits
// (and credentials, when set) in place of the client's.
struct Limited {
    tarnix_http http;
    const tarnix_http* inner = nullptr;
    const char* username = nullptr;
    const char* password = nullptr;

    explicit Limited(const tarnix_http* to) : inner(to) {
        http = {sizeof(tarnix_http), TARNIX_HTTP_ABI, this, request, free_buf};
    }
    static int request(void* ctx, const tarnix_http_request* rq, long* code, char** err) {
        const auto* l = static_cast<const Limited*>(ctx);
        tarnix_http_request r = *rq;
        r.timeout_ms = kTimeoutMs;
        r.stall_ms = kStallMs;
        if (l->username) {
            r.username = l->username;
            r.password = l->password;
        }
        return l->inner->request(l->inner->ctx, &r, code, err);
    }
    static void free_buf(void* ctx, void* p) {
        const auto* l = static_cast<const Limited*>(ctx);
        l->inner->free_buf(l->inner->ctx, p);
    }
};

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

// The routes of a catalogue server: each resource's exact target, the other
// entry's and the bare path; answers written to dir.
tavi_test::RawRoutes catalogue_routes(const std::filesystem::path& dir) {
    tavi_test::RawRoutes routes;
    int n = 0;
    for (const Resource& r : resources()) {
        for (auto [target, body] :
             {std::pair{r.target, r.body}, std::pair{r.other_target, r.other_body},
              std::pair{r.path, r.decoy_body}}) {
            std::string file = answer_file(dir, "answer" + std::to_string(n++), body_of(body));
            routes.push_back({target, {{tavi_test::raw_send_file(file)}}});
        }
    }
    return routes;
}

// The decoy proxy's routes: every absolute-form target a request to origin
// could carry answered with the other entry of its kind.
tavi_test::RawRoutes decoy_routes(const std::filesystem::path& dir, const std::string& origin) {
    tavi_test::RawRoutes routes;
    int n = 0;
    for (const Resource& r : resources()) {
        std::string file = answer_file(dir, "decoy" + std::to_string(n++), body_of(r.other_body));
        for (const std::string& target : {r.target, r.path}) {
            routes.push_back({origin + target, {{tavi_test::raw_send_file(file)}}});
        }
    }
    return routes;
}

// A TLS catalogue server with a CA of its own (ca.pem in its directory).
bool start_tls_catalogue(RawServer& s, const std::vector<std::string>& extra = {}) {
    return tavi_test::make_test_ca(s.dir().string()) &&
           s.start(catalogue_routes(s.dir()), true, 900, 1000000, extra);
}

// Where a sweep's transport sends its requests, and what else a success
// must have shown.
struct Route {
    RawServer* server;  // the catalogue answering
    const char* scheme;
    // The proxy's record, where one carries the requests: a success
    // appended a request line to it.
    std::string proxy_log;
};

class CurlSweep : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new RawServer();
        decoy_ = new RawServer();
        ok_ = server_->start(catalogue_routes(server_->dir()), false, 900) &&
              decoy_->start(decoy_routes(decoy_->dir(), server_->url("")), false, 900);
        // libcurl's own fallback when a proxy option is lost: these variables.
        if (ok_) {
            const std::string decoy = decoy_->url("");
            for (const char* v :
                 {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
                setenv(v, decoy.c_str(), 1);
            }
            unsetenv("no_proxy");
            unsetenv("NO_PROXY");
        }
    }
    static void TearDownTestSuite() {
        delete server_;
        delete decoy_;
        server_ = decoy_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(ok_) << "raw test servers did not start";
#ifndef TARNIX_CURL_TEST_HOOKS
        GTEST_SKIP() << "libcurl's allocations reach the test allocator in sanitizer builds only";
#endif
    }
    void TearDown() override {
        tavi_shutdown();
        tarnix_curl_test_ca(nullptr);
        unsetenv("no_proxy");
        // Whatever failed, no request ever went to the proxy the
        // environment names.
        EXPECT_EQ(decoy_->requests().size(), 0u);
    }

    // Installs t for the catalogue at route's server.
    void use(const Route& route, const Limited& t) {
        tavi_set_host(route.server->url("", route.scheme).c_str());
        ASSERT_EQ(tavi_set_io(tarnix_io_over_http(&t.http, nullptr)), TAVI_OK) << tavi_last_error();
    }

    // Request lines the server read since the last call.
    std::vector<std::string> new_request_lines(const RawServer& s) {
        std::vector<std::string> all = s.requests();
        std::vector<std::string> lines;
        size_t& seen = seen_requests_[&s];
        for (size_t i = seen; i < all.size(); ++i) {
            lines.push_back(all[i].substr(0, all[i].find("\r\n")));
        }
        seen = all.size();
        return lines;
    }

    void sweep(Resource r, const Route& route, bool expect_cut);
    void refused(Resource r, const Route& route);

    static RawServer* server_;
    static RawServer* decoy_;
    static bool ok_;
    std::map<const RawServer*, size_t> seen_requests_;
};

RawServer* CurlSweep::server_ = nullptr;
RawServer* CurlSweep::decoy_ = nullptr;
bool CurlSweep::ok_ = false;

size_t file_size(const std::string& path) {
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0 : static_cast<size_t>(n);
}

void CurlSweep::sweep(Resource r, const Route& route, bool expect_cut) {
    RawServer& server = *route.server;
    // Undisturbed answers first; this also does libcurl's one global
    // initialisation outside the sweep.
    ASSERT_EQ(r.fetch(), TAVI_OK) << tavi_last_error();
    r.want = r.held();
    ASSERT_EQ(r.hold_other(), TAVI_OK) << tavi_last_error();
    r.other = r.held();
    ASSERT_NE(r.want, r.other);
    (void)new_request_lines(server);

    const std::string line = "GET " + r.target + " HTTP/1.1";
    const std::string short_line = "GET " + r.path + " HTTP/1.1";
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(std::string(r.name) + (sticky ? ", sticky" : ", single"));
        long errors = 0, successes = 0, caught = 0, slow = 0;
        double longest = 0;
        long longest_at = 0;
        std::string longest_err;
        const void* other_doc = nullptr;
        size_t proxy_seen = 0;
        Clock::time_point t0;
        auto setup = [&] {
            // A success replaced the other entry: hold it again, so every
            // run fetches and every error can be checked against it.
            if (r.held() != r.other) {
                tavi_cache_invalidate(r.what, nullptr);
                ASSERT_EQ(r.hold_other(), TAVI_OK) << tavi_last_error();
            }
            other_doc = r.doc();
            if (!route.proxy_log.empty()) proxy_seen = file_size(route.proxy_log);
            t0 = Clock::now();
        };
        auto check = [&](long k, int rc) {
            const double took = std::chrono::duration<double>(Clock::now() - t0).count();
            if (took > longest) {
                longest = took;
                longest_at = k;
                longest_err = tavi_last_error();
            }
            if (took > 1.5) ++slow;
            EXPECT_LT(took, kRunLimitS) << rc << " " << tavi_last_error();
            if (rc == TAVI_OK) {
                ++successes;
                EXPECT_EQ(r.held(), r.want);
                EXPECT_STREQ(tavi_last_error(), "");
                // Through the proxy, not around it.
                if (!route.proxy_log.empty()) {
                    EXPECT_GT(file_size(route.proxy_log), proxy_seen);
                }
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

        long exact = 0, cut = 0;
        for (const std::string& l : new_request_lines(server)) {
            if (l == line) {
                ++exact;
            } else if (l == short_line) {
                ++cut;
            }
        }
        // Every success (and the undisturbed run) was answered by a request
        // for exactly this resource; no other request line reached the
        // server but the refetches of the other entry.
        EXPECT_GE(exact, successes + 1);
        if (!sticky && expect_cut) {
            // The fault is provoked and caught: libcurl sent the path
            // without its query, and that answer was refused.
            EXPECT_GT(cut, 0);
            EXPECT_GT(caught, 0);
        }
        std::printf(
            "[ sweep    ] %-11s %-6s %4ld allocations, %4ld runs: %4ld errors (%ld request "
            "line refused), %4ld successes; server saw %ld exact, %ld cut request lines; "
            "%ld runs over 1.5 s, longest %.2f s (allocation %ld: %s)\n",
            r.name, sticky ? "sticky" : "single", res.allocations, res.failed_runs, errors, caught,
            successes, exact, cut, slow, longest, longest_at, longest_err.c_str());
    }
}

// Every run against a server the transport must not trust fails, and
// leaves the held entry as it was.
void CurlSweep::refused(Resource r, const Route& route) {
    const std::string other = r.held();
    const void* other_doc = r.doc();
    const int undisturbed = r.fetch();
    ASSERT_NE(undisturbed, TAVI_OK);
    ASSERT_EQ(r.held(), other);
    long runs = 0;
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(std::string(r.name) + (sticky ? ", sticky" : ", single"));
        Clock::time_point t0;
        auto check = [&](long, int rc) {
            const double took = std::chrono::duration<double>(Clock::now() - t0).count();
            EXPECT_LT(took, kRunLimitS) << tavi_last_error();
            EXPECT_NE(rc, TAVI_OK);
            EXPECT_EQ(r.held(), other) << tavi_last_error();
            EXPECT_EQ(r.doc(), other_doc);
            ++runs;
        };
        tavi_test::alloc_sweep([&] { t0 = Clock::now(); }, r.fetch, check, undisturbed, 100000,
                               sticky);
    }
    EXPECT_EQ(route.server->requests().size(), 0u);
    std::printf("[ refused  ] %-11s %4ld runs, none trusted the server\n", r.name, runs);
}

// The default transport over plain HTTP.
class CurlSweepPlain : public CurlSweep {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CurlSweep::SetUp());
        if (IsSkipped()) return;
        use(route_, transport_);
    }
    Limited transport_{tarnix_http_curl()};
    Route route_{server_, "http", ""};
};

TEST_F(CurlSweepPlain, Homepage) { sweep(resources()[0], route_, true); }
TEST_F(CurlSweepPlain, Collections) { sweep(resources()[1], route_, true); }
TEST_F(CurlSweepPlain, Person) { sweep(resources()[2], route_, true); }
TEST_F(CurlSweepPlain, PopularPeople) { sweep(resources()[3], route_, true); }

// HTTPS with a test CA: the default transport (its trust the test build's
// default) direct, and the configurable one with the CA file, direct and
// through a tunnelling proxy.
TEST_F(CurlSweep, HttpsDirect) {
    RawServer tls;
    if (!start_tls_catalogue(tls)) GTEST_SKIP() << "openssl or the TLS server is not available";
    const std::string ca = (tls.dir() / "ca.pem").string();
    tarnix_curl_test_ca(ca.c_str());
    Limited t(tarnix_http_curl());
    Route route{&tls, "https", ""};
    use(route, t);
    sweep(resources()[1], route, false);
}

TEST_F(CurlSweep, HttpsConfiguredDirect) {
    RawServer tls;
    if (!start_tls_catalogue(tls)) GTEST_SKIP() << "openssl or the TLS server is not available";
    const std::string ca = (tls.dir() / "ca.pem").string();
    tarnix_http_curl_options o{};
    o.struct_size = sizeof o;
    o.ca_file = ca.c_str();
    const tarnix_http* h = tarnix_http_curl_new(&o);
    ASSERT_NE(h, nullptr);
    Limited t(h);
    Route route{&tls, "https", ""};
    use(route, t);
    sweep(resources()[1], route, false);
    tavi_shutdown();
    tarnix_http_curl_free(h);
}

TEST_F(CurlSweep, HttpsThroughTunnel) {
    RawServer tls;
    if (!start_tls_catalogue(tls)) GTEST_SKIP() << "openssl or the TLS server is not available";
    HelperProcess proxy;
    const std::string log = (tls.dir() / "proxy.log").string();
    ASSERT_TRUE(tavi_test::start_forward_proxy(proxy, log, {"--lifetime", "900"}));
    const std::string ca = (tls.dir() / "ca.pem").string();
    const std::string via = proxy.url("");
    tarnix_http_curl_options o{};
    o.struct_size = sizeof o;
    o.ca_file = ca.c_str();
    o.proxy = via.c_str();
    const tarnix_http* h = tarnix_http_curl_new(&o);
    ASSERT_NE(h, nullptr);
    Limited t(h);
    Route route{&tls, "https", log};
    use(route, t);
    sweep(resources()[1], route, false);
    tavi_shutdown();
    tarnix_http_curl_free(h);
}

// The configurable transport with a proxy that wants credentials (given in
// its URL), a CA file, a no_proxy list and the request's own credentials,
// which the server wants. Each has a fallback a lost copy would take: the
// environment's proxy (the decoy), the test build's default trust (a CA
// that signed a second server), the environment's no_proxy (which exempts
// 127.0.0.1, so the request would go around the proxy), no credentials
// (401 or 407). A success used every one of them.
class CurlSweepConfigured : public CurlSweep {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(CurlSweep::SetUp());
        if (IsSkipped()) return;
        if (!start_tls_catalogue(tls_, {"--require-auth", kAuthorization}) ||
            !start_tls_catalogue(untrusted_)) {
            GTEST_SKIP() << "openssl or the TLS server is not available";
        }
        log_ = (tls_.dir() / "proxy.log").string();
        ASSERT_TRUE(tavi_test::start_forward_proxy(
            proxy_, log_, {"--lifetime", "900", "--require-auth", kProxyAuthorization}));
        default_ca_ = (untrusted_.dir() / "ca.pem").string();
        ca_ = (tls_.dir() / "ca.pem").string();
        proxy_url_ = "http://pu:pp@127.0.0.1:" + std::to_string(proxy_.port());
        tarnix_curl_test_ca(default_ca_.c_str());
        setenv("no_proxy", "127.0.0.1", 1);
        tarnix_http_curl_options o{};
        o.struct_size = sizeof o;
        o.ca_file = ca_.c_str();
        o.proxy = proxy_url_.c_str();
        o.no_proxy = "catalogue.invalid";
        h_ = tarnix_http_curl_new(&o);
        ASSERT_NE(h_, nullptr);
        t_ = std::make_unique<Limited>(h_);
        t_->username = kUser;
        t_->password = kPassword;
    }
    void TearDown() override {
        CurlSweep::TearDown();
        tarnix_http_curl_free(h_);
    }

    RawServer tls_, untrusted_;
    HelperProcess proxy_;
    std::string log_, default_ca_, ca_, proxy_url_;
    const tarnix_http* h_ = nullptr;
    std::unique_ptr<Limited> t_;
};

TEST_F(CurlSweepConfigured, EveryOptionIsUsed) {
    Route route{&tls_, "https", log_};
    use(route, *t_);
    sweep(resources()[1], route, false);
}

TEST_F(CurlSweepConfigured, DefaultTrustIsNotWidenedTo) {
    // The server's certificate passes the default trust but not the CA
    // file: an option that fell away would let it through.
    Route route{&untrusted_, "https", log_};
    use(route, *t_);
    refused(resources()[1], route);
}

}  // namespace
