// Homepage path benchmarks over a generated ~10 MB homepage: zlib inflation
// alone (the baseline), the content hash, the parse (fresh and into a reused
// document), the index, and the whole path a fetch takes after the GET, first
// and repeated. A summary of ratios to the inflation of the same run is
// printed at the end.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tavi_internal.h"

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

// ---- An in-process transport answering every GET with the compressed page.

int answer(void*, const tarnix_http_request* rq, long* code, char** out_err) {
    *out_err = nullptr;
    *code = 200;
    if (rq->on_header && rq->on_header(rq->user, ":status", "200")) return 0;
    const std::string& z = fx().z;
    if (rq->on_body)
        rq->on_body(rq->user, reinterpret_cast<const unsigned char*>(z.data()), z.size());
    return 0;
}

const tarnix_http kTransport = {sizeof(tarnix_http), 1, nullptr, answer, nullptr};

void install_transport() {
    g_tavi.http = &kTransport;
    g_tavi.have_http = 1;
}

void bytes(benchmark::State& st) {
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) *
                         static_cast<int64_t>(fx().json.size()));
}

// ---- Benchmarks.

void BM_Inflate(benchmark::State& st) {
    const std::string& z = fx().z;
    char err[256];
    for (auto _ : st) {
        unsigned char* out = nullptr;
        size_t n = 0;
        if (tavi_inflate_zlib(reinterpret_cast<const unsigned char*>(z.data()), z.size(), &out, &n,
                              err, sizeof err) != 0)
            st.SkipWithError(err);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    bytes(st);
}

void BM_StableHash(benchmark::State& st) {
    const std::string& j = fx().json;
    for (auto _ : st) benchmark::DoNotOptimize(tavi_stable_hash(j.data(), j.size()));
    bytes(st);
}

void BM_Parse(benchmark::State& st) {
    const std::string& j = fx().json;
    std::string padded = j + std::string(1 + TAVI_JSON_PADDING, '\0');
    for (auto _ : st) {
        tavi_doc* doc = nullptr;
        tavi_val root;
        if (tavi_json_parse(padded.data(), j.size(), true, &doc, &root) != 0)
            st.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
        tavi_doc_free(doc);
    }
    bytes(st);
}

// The parse a repeated fetch makes: into a document parsed into before.
void BM_ParseReused(benchmark::State& st) {
    const std::string& j = fx().json;
    std::string padded = j + std::string(1 + TAVI_JSON_PADDING, '\0');
    tavi_doc* doc = tavi_doc_new();
    for (auto _ : st) {
        tavi_val root;
        if (!doc || tavi_json_parse_into(doc, padded.data(), j.size(), true, &root) != 0)
            st.SkipWithError("parse failed");
        benchmark::DoNotOptimize(root);
    }
    tavi_doc_free(doc);
    bytes(st);
}

// Building the homepage index over a parsed document, and releasing it.
void BM_Index(benchmark::State& st) {
    const std::string& j = fx().json;
    tavi_doc* doc = nullptr;
    tavi_val root;
    if (tavi_json_parse(j.data(), j.size(), false, &doc, &root) != 0) {
        st.SkipWithError("parse failed");
        return;
    }
    for (auto _ : st) {
        tavi_home_index idx;
        if (tavi_index_home_doc(root, &idx) != 0) st.SkipWithError("index failed");
        benchmark::DoNotOptimize(idx.basics);
        tavi_free_home_index(&idx);
    }
    tavi_doc_free(doc);
    bytes(st);
}

// The fetch path with nothing held before: the cache is cleared (untimed)
// before each call.
void BM_FetchFirst(benchmark::State& st) {
    install_transport();
    for (auto _ : st) {
        st.PauseTiming();
        tavi_cache_clear();
        st.ResumeTiming();
        if (tavi_get_homepage("bench", 1, nullptr, TAVI_HOME_UPDATE) != TAVI_OK)
            st.SkipWithError(tavi_last_error());
    }
    if (tavi_home_basics_count() < 1000) st.SkipWithError("homepage not indexed");
    tavi_cache_clear();
    bytes(st);
}

// The fetch path replacing a held homepage, as a client polling with
// TAVI_HOME_UPDATE does.
void BM_FetchRepeated(benchmark::State& st) {
    install_transport();
    tavi_get_homepage("bench", 1, nullptr, TAVI_HOME_UPDATE);
    for (auto _ : st)
        if (tavi_get_homepage("bench", 1, nullptr, TAVI_HOME_UPDATE) != TAVI_OK)
            st.SkipWithError(tavi_last_error());
    tavi_cache_clear();
    bytes(st);
}

BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StableHash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseReused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Index)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchFirst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchRepeated)->Unit(benchmark::kMillisecond)->UseRealTime();

// Remembers each benchmark's time per iteration for the summary.
class Summary : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            // With repetitions, prefer the median aggregate; otherwise the run itself.
            std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            if (r.run_type == Run::RT_Aggregate || !times_.count(name))
                times_[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print() const {
        auto get = [&](const char* n) {
            auto it = times_.find(n);
            return it == times_.end() ? 0.0 : it->second;
        };
        double base = get("BM_Inflate");
        if (base <= 0) return;
        const double mb = static_cast<double>(fx().json.size()) / (1024.0 * 1024.0);
        std::printf("\nHomepage: %.2f MB JSON, %.2f MB zlib (%.2fx)\n", mb,
                    static_cast<double>(fx().z.size()) / (1024.0 * 1024.0),
                    static_cast<double>(fx().json.size()) / static_cast<double>(fx().z.size()));
        struct Row {
            const char* name;
            const char* label;
            double target;
        };
        const Row rows[] = {{"BM_Inflate", "inflate (baseline)", 0},
                            {"BM_StableHash", "stable hash", 0.2},
                            {"BM_Parse", "parse", 0},
                            {"BM_ParseReused", "parse, reused document", 0},
                            {"BM_Index", "index and release", 0},
                            {"BM_FetchFirst", "fetch path, first", 1.75},
                            {"BM_FetchRepeated", "fetch path, repeated", 1.2}};
        for (const Row& r : rows) {
            double t = get(r.name);
            if (t <= 0) continue;
            std::printf("  %-22s %8.2f ms %8.0f MB/s  %5.2fx inflate", r.label, t, mb / t * 1000.0,
                        t / base);
            if (r.target > 0)
                std::printf("  (target <= %.2fx: %s)", r.target,
                            t / base <= r.target ? "met" : "MISSED");
            std::printf("\n");
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    fx();
    Summary rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    rep.print();
    benchmark::Shutdown();
    return 0;
}
