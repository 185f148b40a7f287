// SPDX-License-Identifier: MIT
// Homepage path benchmarks over a generated ~10 MB homepage. Every benchmark
// is a pair per iteration: zlib's inflation of the page (the baseline), then
// the path on the same bytes, each timed on its own; the ratio of each pair is
// the figure, so a slow moment of the machine moves both halves alike. Paths:
// our inflation, the hash, the parse and the index alone; the whole fetch
// after the GET, first (nothing held) and repeated (replacing a held page);
// and two peers' whole pipelines, zlib + nlohmann::json and zlib + RapidJSON,
// each reading the same fields into the same records as our index. Then the
// resident memory of a player that keeps fetching, untrimmed, and the
// allocations of a cache hit. A summary with medians and ranges over the
// repetitions is printed at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <rapidjson/document.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavi_internal.h"

// ---- Every allocation of the process is counted (the bench's own too), so
// that a cache hit can be shown to make none.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}
namespace {
std::atomic<long> g_allocs{0};
}
extern "C" {
void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t k) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, k);
}
void* realloc(void* p, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(a, n);
}
int posix_memalign(void** p, size_t a, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    *p = __libc_memalign(a, n);
    return *p ? 0 : ENOMEM;
}
}

namespace {

// ---- A deterministic, realistic homepage.

struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return static_cast<size_t>(next() % n); }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

class Corpus {
  public:
    explicit Corpus(Rng& r) : r_(r) {
        static const char* syl[] = {"ka",  "lo",  "mi",  "ran", "tes", "vor", "shi", "en",  "da",
                                    "qui", "bel", "nor", "str", "ath", "ul",  "zen", "mar", "o",
                                    "pe",  "ric", "gan", "tho", "ly",  "sa",  "ver", "in"};
        static const char* foreign[] = {"café", "naïve",  "über",   "señor", "Zürich",
                                        "東京", "смерть", "façade", "Ærø",   "niño",
                                        "déjà", "Straße", "日本語", "crème", "😀"};
        for (int i = 0; i < 30000; ++i) {
            std::string w;
            size_t n = 1 + r_.below(4);
            for (size_t k = 0; k < n; ++k) w += syl[r_.below(sizeof syl / sizeof *syl)];
            words_.push_back(w);
        }
        for (const char* f : foreign) words_.push_back(f);
    }
    // Common words far more often than rare ones, as in prose.
    const std::string& word() {
        double u = r_.unit();
        if (u < 0.03) return words_[words_.size() - 1 - r_.below(15)];
        return words_[static_cast<size_t>(u * u * (words_.size() - 15))];
    }
    std::string sentence(size_t words) {
        std::string s;
        for (size_t i = 0; i < words; ++i) {
            if (i) s += r_.below(12) == 0 ? ", " : " ";
            std::string w = word();
            if (i == 0 && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 32);
            s += w;
        }
        if (r_.below(20) == 0) s += " \\\"quoted\\\"";
        return s + ".";
    }
    std::string prose(size_t sentences) {
        std::string s;
        for (size_t i = 0; i < sentences; ++i) {
            if (i) s += ' ';
            s += sentence(6 + r_.below(14));
        }
        return s;
    }
    std::string imdb() {
        return std::string("tt").append(std::to_string(1000000 + r_.below(9000000)));
    }
    Rng& rng() { return r_; }

  private:
    Rng& r_;
    std::vector<std::string> words_;
};

std::string q(const std::string& s) { return "\"" + s + "\""; }

std::string make_homepage(size_t target) {
    Rng rng{42};
    Corpus c(rng);
    std::string j = "{";
    auto section = [&](const char* key, size_t n, auto&& element) {
        j += q(key) + ":[";
        for (size_t i = 0; i < n; ++i) {
            if (i) j += ',';
            element(i);
        }
        j += "],";
    };
    section("List", 200, [&](size_t i) {
        j += "{\"Id\":" + q(std::to_string(i)) + ",\"Value\":" + q(c.sentence(3)) + "}";
    });
    section("Continues", 300, [&](size_t i) {
        j += "{\"IMDbId\":" + q(c.imdb()) + ",\"Season\":" + std::to_string(i % 9) +
             ",\"Episode\":" + std::to_string(i % 24) +
             ",\"Value\":" + std::to_string(c.rng().unit()) +
             ",\"Size\":" + std::to_string(1000000000 + c.rng().below(4000000000)) +
             ",\"Duration\":\"01:42:17\",\"SizeStr\":\"3.4 GB\",\"IsDuration\":true," +
             "\"UpdatedAt\":\"2024-05-01T12:00:00Z\"}";
    });
    section("Level30s", 500, [&](size_t) {
        j += "{\"IMDbID\":" + q(c.imdb()) + ",\"Size\":" + std::to_string(c.rng().below(1u << 31)) +
             ",\"FileName\":" + q(c.word() + "." + c.word() + ".2160p.mkv") + "}";
    });
    section("Spotlights", 40, [&](size_t i) {
        j += "{\"Logo\":\"https://img.example/logo/" + std::to_string(i) +
             ".png\",\"Items\":" + q(c.imdb() + "," + c.imdb() + "," + c.imdb()) +
             ",\"Title\":" + q(c.sentence(4)) + ",\"OrderIndex\":" + std::to_string(i) + "}";
    });
    section("ExtentList", 200, [&](size_t i) {
        j += "{\"Id\":" + q(std::string("x").append(std::to_string(i))) +
             ",\"Value\":" + q(c.word()) + "}";
    });
    section("Peoples", 2000, [&](size_t i) {
        j += "{\"ID\":" + std::to_string(i) + ",\"Name\":" + q(c.word() + " " + c.word()) +
             ",\"KnowsFor\":" + q(c.sentence(3)) + ",\"ProfileUrl\":\"https://img.example/p/" +
             std::to_string(i) +
             ".jpg\",\"IMDbId\":" + q(std::string("nm").append(std::to_string(i))) + "}";
    });
    section("CollectionPlaylists", 80, [&](size_t i) {
        j +=
            "{\"Id\":" + std::to_string(i) + ",\"Name\":" + q(c.sentence(2)) +
            ",\"Backdrop\":\"https://img.example/b.jpg\",\"Cover\":\"https://img.example/c.jpg\"," +
            "\"Logo\":\"https://img.example/l.png\",\"IsAuto\":false,\"Playlists\":[";
        for (int p = 0; p < 5; ++p) {
            if (p) j += ',';
            j += "{\"Name\":" + q(c.sentence(2)) + ",\"OriginCountry\":\"FR\",\"Logo\":\"l\"," +
                 "\"IMDbIds\":[";
            for (int k = 0; k < 30; ++k) {
                if (k) j += ',';
                j += q(c.imdb());
            }
            j += "]}";
        }
        j += "]}";
    });
    j += "\"UserInfo\":{\"ID\":\"u-123\",\"Email\":\"someone@example.org\",\"Memberships\":[";
    j += "{\"Type\":1,\"Name\":\"Premium\",\"IsActive\":true,\"Expiration\":\"2030-01-01\"}],";
    j += "\"Profiles\":[";
    for (int p = 0; p < 5; ++p)
        j += std::string(p ? "," : "").append("{\"ID\":") + std::to_string(p) +
             ",\"Name\":" + q(c.word()) +
             ",\"Poster\":\"https://img.example/a.png\",\"Deleted\":false," +
             "\"IsEnabled\":true,\"IsEmpty\":false}";
    j += "]},\"Basics\":[";
    for (size_t i = 0; j.size() < target; ++i) {
        if (i) j += ',';
        j += "{\"IMDbId\":" + q(c.imdb()) + ",\"Title\":" + q(c.sentence(1 + c.rng().below(4))) +
             ",\"TagLine\":" + q(c.sentence(6)) + ",\"Plot\":" + q(c.prose(3 + c.rng().below(6))) +
             ",\"PosterUrl\":\"https://img.example/poster/" + std::to_string(i) +
             ".jpg\",\"PictureUrl\":\"https://img.example/pic/" + std::to_string(i) +
             ".jpg\",\"ID\":" + std::to_string(i) +
             ",\"Year\":" + std::to_string(1950 + c.rng().below(75)) +
             ",\"Duration\":" + std::to_string(80 + c.rng().below(100)) +
             ",\"IsTVShow\":" + (c.rng().below(3) ? "false" : "true") + ",\"Genres\":[" +
             q(c.word()) + "," + q(c.word()) + "],\"Directors\":[" + q(c.word() + " " + c.word()) +
             "],\"Ratings\":{\"IMDb\":" + std::to_string(1 + c.rng().below(90) / 10.0) +
             ",\"Metacritic\":" + std::to_string(c.rng().below(100)) + ",\"RottenTomatoes\":\"" +
             std::to_string(c.rng().below(100)) + "%\"}}";
    }
    j += "]}";
    return j;
}

std::string zcompress(const std::string& text) {
    uLongf cap = compressBound(text.size());
    std::string out(cap, '\0');
    if (compress2(reinterpret_cast<Bytef*>(out.data()), &cap,
                  reinterpret_cast<const Bytef*>(text.data()), text.size(), 6) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(cap);
    return out;
}

struct Fixture {
    std::string json;
    std::string z;
    Fixture() : json(make_homepage(10u << 20)), z(zcompress(json)) {}
};

const Fixture& fx() {
    static Fixture f;
    return f;
}

const unsigned char* zbytes() { return reinterpret_cast<const unsigned char*>(fx().z.data()); }

// ---- An in-process transport answering every GET with the compressed page.

int answer(void*, const tarnix_http_request* rq, long* code, char** out_err) {
    *out_err = nullptr;
    *code = 200;
    if (rq->on_header && rq->on_header(rq->user, ":status", "200")) return 0;
    const std::string& z = fx().z;
    if (rq->on_body) rq->on_body(rq->user, zbytes(), z.size());
    return 0;
}

const tarnix_http kTransport = {sizeof(tarnix_http), 1, nullptr, answer, nullptr};

void install_transport() {
    g_tavi.http = &kTransport;
    g_tavi.have_http = 1;
}

int fetch(unsigned opts = TAVI_HOME_UPDATE) { return tavi_get_homepage("bench", 1, nullptr, opts); }

// ---- Peers: the same records, filled from another library's document.
// Members are looked up by their PascalCase name, then camelCase (our index
// also falls back to a case-blind match, which costs it a little more).

struct NlohmannApi {
    using V = nlohmann::json;
    static const V* get(const V& o, const char* pascal, const char* camel) {
        if (!o.is_object()) return nullptr;
        auto it = o.find(pascal);
        if (it == o.end()) it = o.find(camel);
        return it == o.end() ? nullptr : &*it;
    }
    static const char* str(const V* v) {
        return v && v->is_string() ? v->get_ref<const std::string&>().c_str() : nullptr;
    }
    static bool num(const V* v, double* d) {
        if (!v || !v->is_number()) return false;
        *d = v->get<double>();
        return true;
    }
    static long long i64(const V* v) {
        if (!v || !v->is_number()) return 0;
        return v->is_number_float() ? static_cast<long long>(v->get<double>())
                                    : v->get<long long>();
    }
    static bool boolean(const V* v) { return v && v->is_boolean() && v->get<bool>(); }
    template <class F>
    static void elements(const V* v, F&& f) {
        if (v && v->is_array())
            for (const V& e : *v) f(e);
    }
    static size_t size(const V* v) { return v && v->is_array() ? v->size() : 0; }
    template <class F>
    static void members(const V* v, F&& f) {
        if (v && v->is_object())
            for (auto it = v->begin(); it != v->end(); ++it) f(it.key().c_str(), *it);
    }
};

struct RapidApi {
    using V = rapidjson::Value;
    static const V* get(const V& o, const char* pascal, const char* camel) {
        if (!o.IsObject()) return nullptr;
        auto it = o.FindMember(pascal);
        if (it == o.MemberEnd()) it = o.FindMember(camel);
        return it == o.MemberEnd() ? nullptr : &it->value;
    }
    static const char* str(const V* v) { return v && v->IsString() ? v->GetString() : nullptr; }
    static bool num(const V* v, double* d) {
        if (!v || !v->IsNumber()) return false;
        *d = v->GetDouble();
        return true;
    }
    static long long i64(const V* v) {
        if (!v || !v->IsNumber()) return 0;
        return v->IsInt64() ? v->GetInt64() : static_cast<long long>(v->GetDouble());
    }
    static bool boolean(const V* v) { return v && v->IsBool() && v->GetBool(); }
    template <class F>
    static void elements(const V* v, F&& f) {
        if (v && v->IsArray())
            for (const V& e : v->GetArray()) f(e);
    }
    static size_t size(const V* v) { return v && v->IsArray() ? v->Size() : 0; }
    template <class F>
    static void members(const V* v, F&& f) {
        if (v && v->IsObject())
            for (auto& m : v->GetObject()) f(m.name.GetString(), m.value);
    }
};

// The peer's index: the record arrays of ours, with the string and rating
// arrays of the title basics and playlists in pooled vectors.
struct PeerIndex {
    std::vector<tavi_idval> list, extent;
    std::vector<tavi_continue> continues;
    std::vector<tavi_level30> level30;
    std::vector<tavi_spotlight> spotlights;
    std::vector<tavi_home_basic> basics;
    std::vector<tavi_person> peoples;
    std::vector<tavi_collection> collections;
    std::vector<std::vector<tavi_playlist>> playlists;
    std::vector<std::vector<const char*>> strings;
    std::vector<std::vector<double>> numbers;
    std::vector<tavi_membership> members;
    std::vector<tavi_profile> profiles;
    tavi_userinfo user{};
};

template <class A>
const char** strings_of(PeerIndex& ix, const typename A::V* arr, size_t* n) {
    ix.strings.emplace_back();
    auto& v = ix.strings.back();
    v.reserve(A::size(arr));
    A::elements(arr, [&](const typename A::V& e) {
        if (const char* s = A::str(&e)) v.push_back(s);
    });
    *n = v.size();
    return v.data();
}

template <class A>
void peer_index(const typename A::V& root, PeerIndex& ix) {
    using V = typename A::V;
    auto g = [](const V& o, const char* p, const char* c) { return A::get(o, p, c); };
    auto idvals = [&](const V* arr, std::vector<tavi_idval>& out) {
        out.reserve(A::size(arr));
        A::elements(arr, [&](const V& e) {
            out.push_back({A::str(g(e, "Id", "id")), A::str(g(e, "Value", "value"))});
        });
    };
    idvals(g(root, "List", "list"), ix.list);
    idvals(g(root, "ExtentList", "extentList"), ix.extent);
    const V* arr = g(root, "Continues", "continues");
    ix.continues.reserve(A::size(arr));
    A::elements(arr, [&](const V& e) {
        tavi_continue c{};
        c.imdb = A::str(g(e, "IMDbId", "imDbId"));
        c.season = static_cast<int>(A::i64(g(e, "Season", "season")));
        c.episode = static_cast<int>(A::i64(g(e, "Episode", "episode")));
        A::num(g(e, "Value", "value"), &c.value);
        c.size = A::i64(g(e, "Size", "size"));
        c.duration = A::str(g(e, "Duration", "duration"));
        c.size_str = A::str(g(e, "SizeStr", "sizeStr"));
        c.is_duration = A::boolean(g(e, "IsDuration", "isDuration"));
        c.updated = A::str(g(e, "UpdatedAt", "updatedAt"));
        ix.continues.push_back(c);
    });
    arr = g(root, "Level30s", "level30s");
    ix.level30.reserve(A::size(arr));
    A::elements(arr, [&](const V& e) {
        ix.level30.push_back({A::str(g(e, "IMDbID", "imDbID")), A::i64(g(e, "Size", "size")),
                              A::str(g(e, "FileName", "fileName"))});
    });
    arr = g(root, "Spotlights", "spotlights");
    ix.spotlights.reserve(A::size(arr));
    A::elements(arr, [&](const V& e) {
        ix.spotlights.push_back({A::str(g(e, "Logo", "logo")), A::str(g(e, "Items", "items")),
                                 A::str(g(e, "Title", "title")),
                                 static_cast<int>(A::i64(g(e, "OrderIndex", "orderIndex")))});
    });
    arr = g(root, "Basics", "basics");
    ix.basics.reserve(A::size(arr));
    ix.strings.reserve(3 * A::size(arr) + 1000);
    A::elements(arr, [&](const V& e) {
        tavi_home_basic b{};
        b.imdb = A::str(g(e, "IMDbId", "imDbId"));
        b.title = A::str(g(e, "Title", "title"));
        b.tagline = A::str(g(e, "TagLine", "tagLine"));
        b.plot = A::str(g(e, "Plot", "plot"));
        b.poster = A::str(g(e, "PosterUrl", "posterUrl"));
        b.picture = A::str(g(e, "PictureUrl", "pictureUrl"));
        b.id = static_cast<int>(A::i64(g(e, "ID", "id")));
        b.year = static_cast<int>(A::i64(g(e, "Year", "year")));
        b.duration = static_cast<int>(A::i64(g(e, "Duration", "duration")));
        b.is_tv = A::boolean(g(e, "IsTVShow", "isTVShow"));
        b.genres = strings_of<A>(ix, g(e, "Genres", "genres"), &b.n_genres);
        b.directors = strings_of<A>(ix, g(e, "Directors", "directors"), &b.n_directors);
        ix.strings.emplace_back();
        ix.numbers.emplace_back();
        auto& src = ix.strings.back();
        auto& val = ix.numbers.back();
        A::members(g(e, "Ratings", "ratings"), [&](const char* k, const V& v) {
            double d;
            if (!A::num(&v, &d)) return;
            src.push_back(k);
            val.push_back(d);
        });
        b.rating_src = src.data();
        b.rating_val = val.data();
        b.n_ratings = src.size();
        ix.basics.push_back(b);
    });
    arr = g(root, "Peoples", "peoples");
    ix.peoples.reserve(A::size(arr));
    A::elements(arr, [&](const V& e) {
        ix.peoples.push_back({static_cast<int>(A::i64(g(e, "ID", "id"))),
                              A::str(g(e, "Name", "name")), A::str(g(e, "KnowsFor", "knowsFor")),
                              A::str(g(e, "ProfileUrl", "profileUrl")),
                              A::str(g(e, "IMDbId", "imDbId"))});
    });
    arr = g(root, "CollectionPlaylists", "collectionPlaylists");
    ix.collections.reserve(A::size(arr));
    ix.playlists.reserve(A::size(arr));
    A::elements(arr, [&](const V& e) {
        tavi_collection c{};
        c.id = static_cast<int>(A::i64(g(e, "Id", "id")));
        c.name = A::str(g(e, "Name", "name"));
        c.backdrop = A::str(g(e, "Backdrop", "backdrop"));
        c.cover = A::str(g(e, "Cover", "cover"));
        c.logo = A::str(g(e, "Logo", "logo"));
        c.is_auto = A::boolean(g(e, "IsAuto", "isAuto"));
        ix.playlists.emplace_back();
        auto& pls = ix.playlists.back();
        const V* parr = g(e, "Playlists", "playlists");
        pls.reserve(A::size(parr));
        A::elements(parr, [&](const V& p) {
            tavi_playlist pl{};
            pl.name = A::str(g(p, "Name", "name"));
            pl.origin = A::str(g(p, "OriginCountry", "originCountry"));
            pl.logo = A::str(g(p, "Logo", "logo"));
            pl.imdb = strings_of<A>(ix, g(p, "IMDbIds", "imDbIds"), &pl.n_imdb);
            pls.push_back(pl);
        });
        c.playlists = pls.data();
        c.n_playlists = pls.size();
        ix.collections.push_back(c);
    });
    if (const V* u = g(root, "UserInfo", "userInfo")) {
        ix.user.id = A::str(g(*u, "ID", "id"));
        ix.user.email = A::str(g(*u, "Email", "email"));
        A::elements(g(*u, "Memberships", "memberships"), [&](const V& m) {
            ix.members.push_back({static_cast<int>(A::i64(g(m, "Type", "type"))),
                                  A::str(g(m, "Name", "name")),
                                  A::boolean(g(m, "IsActive", "isActive")),
                                  A::str(g(m, "Expiration", "expiration"))});
        });
        A::elements(g(*u, "Profiles", "profiles"), [&](const V& p) {
            ix.profiles.push_back({static_cast<int>(A::i64(g(p, "ID", "id"))),
                                   A::str(g(p, "Name", "name")), A::str(g(p, "Poster", "poster")),
                                   A::boolean(g(p, "Deleted", "deleted")),
                                   A::boolean(g(p, "IsEnabled", "isEnabled")),
                                   A::boolean(g(p, "IsEmpty", "isEmpty"))});
        });
        ix.user.members = ix.members.data();
        ix.user.n_members = ix.members.size();
        ix.user.profiles = ix.profiles.data();
        ix.user.n_profiles = ix.profiles.size();
    }
}

// A peer's whole pipeline: zlib's inflation, the parse (`parse` fills the
// document and says whether it is an object), the records.
template <class Api, class Doc, class Parse>
bool peer_pipeline(Parse&& parse) {
    unsigned char* owned = nullptr;
    size_t n = 0;
    char err[256];
    if (tavi_inflate_zlib_only(zbytes(), fx().z.size(), &owned, &n, err, sizeof err) != 0)
        return false;
    bool ok = false;
    {
        Doc doc;
        if (parse(doc, std::string_view(reinterpret_cast<char*>(owned), n))) {
            PeerIndex ix;
            peer_index<Api>(doc, ix);
            ok = ix.basics.size() > 1000;
        }
    }
    tavi_block_free(owned);
    return ok;
}

bool peer_nlohmann() {
    return peer_pipeline<NlohmannApi, nlohmann::json>(
        [](nlohmann::json& doc, std::string_view text) {
            doc = nlohmann::json::parse(text, nullptr, false);
            return doc.is_object();
        });
}

bool peer_rapidjson() {
    return peer_pipeline<RapidApi, rapidjson::Document>(
        [](rapidjson::Document& doc, std::string_view text) {
            doc.Parse<rapidjson::kParseValidateEncodingFlag | rapidjson::kParseFullPrecisionFlag>(
                text.data(), text.size());
            return !doc.HasParseError() && doc.IsObject();
        });
}

// ---- The pairs.

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

long minor_faults() {
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_minflt;
}

void zlib_baseline(benchmark::State& st) {
    unsigned char* out = nullptr;
    size_t n = 0;
    char err[256];
    if (tavi_inflate_zlib_only(zbytes(), fx().z.size(), &out, &n, err, sizeof err) != 0)
        st.SkipWithError(err);
    benchmark::DoNotOptimize(out);
    tavi_block_free(out);
}

// One iteration: zlib's inflation of the page, then the path (after `before`,
// untimed). The iteration time reported is the path's; the counters carry
// the medians of this repetition: zlib's time, the path's, the ratio of the
// pairs, and the path's page faults.
template <class Before, class Path>
void paired(benchmark::State& st, Before&& before, Path&& path) {
    std::vector<double> base, mine, ratio, faults;
    for (auto _ : st) {
        before();
        auto t0 = Clock::now();
        zlib_baseline(st);
        auto t1 = Clock::now();
        long f0 = minor_faults();
        auto t2 = Clock::now();
        if (!path()) st.SkipWithError("path failed");
        auto t3 = Clock::now();
        long f1 = minor_faults();
        double b = std::chrono::duration<double>(t1 - t0).count();
        double m = std::chrono::duration<double>(t3 - t2).count();
        st.SetIterationTime(m);
        base.push_back(b * 1e3);
        mine.push_back(m * 1e3);
        ratio.push_back(m / b);
        faults.push_back(static_cast<double>(f1 - f0));
    }
    st.counters["zlib_ms"] = median(base);
    st.counters["path_ms"] = median(mine);
    st.counters["ratio"] = median(ratio);
    st.counters["faults"] = median(faults);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                         static_cast<int64_t>(fx().json.size()));
}

auto nothing = [] {};

void BM_Inflate(benchmark::State& st) {
    char err[256];
    paired(st, nothing, [&] {
        unsigned char* out = nullptr;
        size_t n = 0;
        int rc = tavi_inflate_zlib(zbytes(), fx().z.size(), &out, &n, err, sizeof err);
        benchmark::DoNotOptimize(out);
        tavi_block_free(out);
        return rc == 0;
    });
}

void BM_StableHash(benchmark::State& st) {
    const std::string& j = fx().json;
    paired(st, nothing, [&] {
        benchmark::DoNotOptimize(tavi_stable_hash(j.data(), j.size()));
        return true;
    });
}

// The parse a fetch makes: into a new document.
void BM_Parse(benchmark::State& st) {
    const std::string& j = fx().json;
    std::string padded = j + std::string(1 + TAVI_JSON_PADDING, '\0');
    paired(st, nothing, [&] {
        tavi_doc* doc = nullptr;
        tavi_val root;
        bool ok = tavi_json_parse(padded.data(), j.size(), true, &doc, &root) == 0;
        tavi_doc_free(doc);
        return ok;
    });
}

// The same into a document parsed into before: what keeping the retired
// document as a spare would give a repeated fetch.
void BM_ParseReused(benchmark::State& st) {
    const std::string& j = fx().json;
    std::string padded = j + std::string(1 + TAVI_JSON_PADDING, '\0');
    tavi_doc* doc = tavi_doc_new();
    paired(st, nothing, [&] {
        tavi_val root;
        return doc && tavi_json_parse_into(doc, padded.data(), j.size(), true, &root) == 0;
    });
    tavi_doc_free(doc);
}

void BM_Index(benchmark::State& st) {
    const std::string& j = fx().json;
    tavi_doc* doc = nullptr;
    tavi_val root;
    if (tavi_json_parse(j.data(), j.size(), false, &doc, &root) != 0) {
        st.SkipWithError("parse failed");
        return;
    }
    paired(st, nothing, [&] {
        tavi_home_index idx;
        if (tavi_index_home_doc(root, &idx) != 0) return false;
        benchmark::DoNotOptimize(idx.basics);
        tavi_free_home_index(&idx);
        return true;
    });
    tavi_doc_free(doc);
}

// A first fetch: nothing held (cleared, untimed, before each pair).
void BM_FetchFirst(benchmark::State& st) {
    install_transport();
    paired(
        st, [] { tavi_cache_clear(); }, [] { return fetch() == TAVI_OK; });
    tavi_cache_clear();
}

// A repeated fetch replacing a held homepage, after repeated fetches only:
// the one right after a first fetch still faults in what the first left.
void BM_FetchRepeated(benchmark::State& st) {
    install_transport();
    tavi_cache_clear();
    for (int i = 0; i < 4; ++i) fetch();
    paired(st, nothing, [] { return fetch() == TAVI_OK; });
    tavi_cache_clear();
}

void BM_PeerNlohmann(benchmark::State& st) { paired(st, nothing, peer_nlohmann); }
void BM_PeerRapidJSON(benchmark::State& st) { paired(st, nothing, peer_rapidjson); }

#define PAIRED(b) BENCHMARK(b)->Unit(benchmark::kMillisecond)->UseManualTime()
PAIRED(BM_Inflate);
PAIRED(BM_StableHash);
PAIRED(BM_Parse);
PAIRED(BM_ParseReused);
PAIRED(BM_Index);
PAIRED(BM_FetchFirst);
PAIRED(BM_FetchRepeated);
PAIRED(BM_PeerNlohmann);
PAIRED(BM_PeerRapidJSON);

// ---- Resident memory, as a player sees it: nothing trimmed.

// Anonymous resident bytes: statm's resident minus its file-backed share, so
// code and library pages faulted in along the way do not count.
double anon_resident() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    unsigned long size = 0, resident = 0, shared = 0;
    int n = std::fscanf(f, "%lu %lu %lu", &size, &resident, &shared);
    std::fclose(f);
    if (n != 3) return -1;
    return static_cast<double>(resident - shared) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

struct Memory {
    double after1, after2, after12, held12, hit_allocs, fetch_allocs;
};

// In a child forked before any benchmark, so the allocator's state is that
// of a process that has only built the page: one fetch, a second, then ten
// more; each reading untrimmed, as a multiple of the JSON text. held12 is
// the same after malloc_trim (what is live). The child also counts the
// allocations of a cache hit and of one repeated fetch.
bool measure_memory(Memory* m) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        install_transport();
        const double text = static_cast<double>(fx().json.size());
        Memory r{};
        const double base = anon_resident();
        bool ok = fetch() == TAVI_OK;
        r.after1 = (anon_resident() - base) / text;
        ok = ok && fetch() == TAVI_OK;
        r.after2 = (anon_resident() - base) / text;
        for (int i = 2; i < 11; ++i) ok = ok && fetch() == TAVI_OK;
        long a0 = g_allocs.load();
        ok = ok && fetch() == TAVI_OK;
        r.fetch_allocs = static_cast<double>(g_allocs.load() - a0);
        r.after12 = (anon_resident() - base) / text;
        a0 = g_allocs.load();
        ok = ok && fetch(0) == TAVI_OK;
        r.hit_allocs = static_cast<double>(g_allocs.load() - a0);
        malloc_trim(0);
        r.held12 = (anon_resident() - base) / text;
        if (!ok) r.after1 = -1;
        ssize_t w = write(fds[1], &r, sizeof r);
        _exit(w == static_cast<ssize_t>(sizeof r) ? 0 : 1);
    }
    close(fds[1]);
    ssize_t got = read(fds[0], m, sizeof *m);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return got == static_cast<ssize_t>(sizeof *m) && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0 && m->after1 >= 0;
}

// ---- The summary.

struct Stat {
    std::vector<double> ratio, path_ms, zlib_ms, faults;
};

class Summary : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            Stat& s = stats_[r.run_name.function_name];
            auto c = [&](const char* k) {
                auto it = r.counters.find(k);
                return it == r.counters.end() ? 0.0 : it->second.value;
            };
            s.ratio.push_back(c("ratio"));
            s.path_ms.push_back(c("path_ms"));
            s.zlib_ms.push_back(c("zlib_ms"));
            s.faults.push_back(c("faults"));
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print(const Memory* mem) const {
        const double mb = static_cast<double>(fx().json.size()) / 1e6;
        std::printf(
            "\nHomepage: %.2f MB JSON, %.2f MB zlib (%.2fx); each figure the median of the\n"
            "repetitions, [min-max] over them; ratios are medians of zlib/path pairs\n",
            mb, static_cast<double>(fx().z.size()) / 1e6,
            static_cast<double>(fx().json.size()) / static_cast<double>(fx().z.size()));
        struct Row {
            const char* name;
            const char* label;
            double target;
        };
        const Row rows[] = {{"BM_Inflate", "inflate (ours)", 0},
                            {"BM_StableHash", "stable hash", 0},
                            {"BM_Parse", "parse, new document", 0},
                            {"BM_ParseReused", "parse, reused document", 0},
                            {"BM_Index", "index and release", 0},
                            {"BM_FetchFirst", "fetch path, first", 0.90},
                            {"BM_FetchRepeated", "fetch path, repeated", 0.85},
                            {"BM_PeerNlohmann", "zlib + nlohmann::json", 0},
                            {"BM_PeerRapidJSON", "zlib + RapidJSON", 0}};
        std::printf("  %-24s %9s %8s %21s %7s\n", "", "ms", "MB/s", "x zlib inflate", "faults");
        for (const Row& r : rows) {
            auto it = stats_.find(r.name);
            if (it == stats_.end() || it->second.ratio.empty()) continue;
            const Stat& s = it->second;
            double t = median(s.path_ms);
            auto [lo, hi] = std::minmax_element(s.ratio.begin(), s.ratio.end());
            std::printf("  %-24s %9.2f %8.0f %7.3fx [%.3f-%.3f] %7.0f", r.label, t, mb / t * 1e3,
                        median(s.ratio), *lo, *hi, median(s.faults));
            if (r.target > 0)
                std::printf("  target <= %.2fx: %s", r.target,
                            median(s.ratio) <= r.target ? "met" : "MISSED");
            std::printf("\n");
        }
        auto it = stats_.find("BM_Inflate");
        if (it != stats_.end())
            std::printf("  (zlib inflate alone: %.2f ms, %.0f MB/s)\n", median(it->second.zlib_ms),
                        mb / median(it->second.zlib_ms) * 1e3);
        peers();
        if (mem) {
            std::printf(
                "\nResident memory, untrimmed, x the JSON text (a fresh process fetching):\n"
                "  after one fetch        %5.2fx  target <= 3.10x: %s\n"
                "  after a second         %5.2fx\n"
                "  after twelve in a row  %5.2fx  target <= 5.50x: %s\n"
                "  (live after twelve, trimmed: %.2fx)\n"
                "Allocations: cache hit %.0f (target 0: %s), repeated fetch %.0f\n",
                mem->after1, mem->after1 <= 3.1 ? "met" : "MISSED", mem->after2, mem->after12,
                mem->after12 <= 5.5 ? "met" : "MISSED", mem->held12, mem->hit_allocs,
                mem->hit_allocs == 0 ? "met" : "MISSED", mem->fetch_allocs);
        }
    }

  private:
    // Our repeated fetch against each peer, from the ratios to the zlib
    // baseline measured beside each (so a drift between them cancels).
    void peers() const {
        auto get = [&](const char* n) -> const Stat* {
            auto it = stats_.find(n);
            return it == stats_.end() || it->second.ratio.empty() ? nullptr : &it->second;
        };
        const Stat* ours = get("BM_FetchRepeated");
        const Stat* first = get("BM_FetchFirst");
        struct Peer {
            const char* name;
            const char* label;
            double target;
        };
        const Peer peers[] = {{"BM_PeerNlohmann", "nlohmann pipeline", 0.25},
                              {"BM_PeerRapidJSON", "RapidJSON pipeline", 0.55}};
        for (const Peer& p : peers) {
            const Stat* s = get(p.name);
            if (!s || !ours) continue;
            double rep = median(ours->ratio) / median(s->ratio);
            std::printf("  repeated fetch / %-19s %6.3fx  target <= %.2fx: %s", p.label, rep,
                        p.target, rep <= p.target ? "met" : "MISSED");
            if (first)
                std::printf("   (first fetch: %.3fx)", median(first->ratio) / median(s->ratio));
            std::printf("\n");
        }
    }

    std::map<std::string, Stat> stats_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fx();
    Memory mem{};
    bool have_mem = measure_memory(&mem);
    Summary rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.print(have_mem ? &mem : nullptr);
    benchmark::Shutdown();
    return 0;
}
