// Homepage path benchmarks over a generated ~10 MB homepage: zlib inflation
// alone (the baseline), the content hash, the parse (fresh and into a reused
// document), the index, and the whole path a fetch takes after the GET, first
// and repeated; and the resident memory the library holds for a homepage.
// A summary of ratios to the inflation of the same run, and of the memory
// to the JSON text size, is printed at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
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

// ---- Resident memory.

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

// Resident bytes in live use. glibc keeps freed heap memory resident (a 10 MB
// free raises its mmap threshold, so the next text comes from the heap and
// stays there when freed); malloc_trim first hands every free whole page back
// (top of heap trimmed, the rest madvised away), so what remains is what live
// allocations have touched, the same whatever the allocator cached before.
double live_resident() {
    malloc_trim(0);
    return anon_resident();
}

// Bytes the allocator has handed out, touched or not: the document reserves
// its whole tape and string buffer up front.
double allocated() {
    struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

// What holding a homepage costs: resident growth with the first homepage
// held, with a second one replacing it (held plus the retired document kept
// as the spare), what tavi_cache_clear gives back, and the parser's scratch.
// Each is a ratio to the JSON text size. The shared parser is grown first, so
// the held figures count the homepage only, whatever ran before.
void BM_HeldMemory(benchmark::State& st) {
    const std::string& j = fx().json;
    const double text = static_cast<double>(j.size());
    const std::string padded = j + std::string(1 + TAVI_JSON_PADDING, '\0');
    install_transport();
    for (auto _ : st) {
        tavi_cache_clear();
        tavi_doc* warm = nullptr;
        tavi_val root;
        if (tavi_json_parse(padded.data(), j.size(), true, &warm, &root) != 0) {
            st.SkipWithError("parse failed");
            return;
        }
        tavi_doc_free(warm);

        const double base = live_resident(), base_alloc = allocated();
        if (base < 0) {
            st.SkipWithError("/proc/self/statm unreadable");
            return;
        }
        if (tavi_get_homepage("bench", 1, nullptr, TAVI_HOME_UPDATE) != TAVI_OK)
            st.SkipWithError(tavi_last_error());
        const double first = live_resident(), first_alloc = allocated();
        if (tavi_get_homepage("bench", 1, nullptr, TAVI_HOME_UPDATE) != TAVI_OK)
            st.SkipWithError(tavi_last_error());
        const double second = live_resident();
        const double before_clear = anon_resident();
        tavi_cache_clear();
        const double untrimmed = anon_resident();
        const double cleared = live_resident();

        // The shared parser is out of reach; a parser of the same simdjson
        // parsing the same text grows the same scratch. Its document is
        // released first so that only the scratch is left to count.
        const double pbase = live_resident();
        auto parser = std::make_unique<simdjson::dom::parser>();
        auto doc = std::make_unique<simdjson::dom::document>();
        simdjson::dom::element el;
        if (parser->parse_into_document(*doc, padded.data(), j.size(), false).get(el) !=
            simdjson::SUCCESS) {
            st.SkipWithError("parse failed");
            return;
        }
        // The root word's payload is the index of the last tape word.
        const double tape = static_cast<double>((doc->tape[0] & 0x00FFFFFFFFFFFFFFULL) + 1) * 8;
        doc.reset();
        const double scratch = live_resident() - pbase;
        parser.reset();

        st.counters["held_x"] = (first - base) / text;
        st.counters["held_spare_x"] = (second - base) / text;
        st.counters["spare_x"] = (second - first) / text;
        st.counters["cleared_x"] = (second - cleared) / text;
        st.counters["cleared_now_x"] = (before_clear - untrimmed) / text;
        st.counters["left_x"] = (cleared - base) / text;
        st.counters["scratch_x"] = scratch / text;
        st.counters["tape_x"] = tape / text;
        st.counters["reserved_x"] = (first_alloc - base_alloc) / text;
    }
}

BENCHMARK(BM_Inflate)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StableHash)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ParseReused)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Index)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchFirst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FetchRepeated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HeldMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// The value under key, 0 when there is none.
double value_or_zero(const std::map<std::string, double>& m, const char* key) {
    auto it = m.find(key);
    return it == m.end() ? 0.0 : it->second;
}

// Remembers each benchmark's time per iteration, and the memory counters,
// for the summary.
class Summary : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            // With repetitions, prefer the median aggregate; otherwise the run itself.
            std::string name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
            if (r.run_type == Run::RT_Aggregate || !times_.count(name)) {
                times_[name] = r.GetAdjustedRealTime();
                if (name == "BM_HeldMemory")
                    for (const auto& [k, c] : r.counters) memory_[k] = c.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void print() const {
        auto get = [&](const char* n) { return value_or_zero(times_, n); };
        const double mb = static_cast<double>(fx().json.size()) / (1024.0 * 1024.0);
        double base = get("BM_Inflate");
        if (base > 0) print_times(mb, base, get);
        double fresh = get("BM_Parse"), reused = get("BM_ParseReused");
        print_memory(mb, fresh > 0 && reused > 0 ? fresh - reused : 0);
    }

  private:
    template <class Get>
    void print_times(double mb, double base, const Get& get) const {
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

    void print_memory(double mb, double saved_ms) const {
        if (memory_.empty()) return;
        auto m = [&](const char* k) { return value_or_zero(memory_, k); };
        std::printf("\nResident memory, x the %.2f MB JSON text (live pages after malloc_trim):\n",
                    mb);
        struct Row {
            const char* key;
            const char* label;
        };
        const Row rows[] = {{"held_x", "held, first homepage"},
                            {"held_spare_x", "held + spare, after a second"},
                            {"spare_x", "the spare alone"},
                            {"cleared_x", "given back by cache clear"},
                            {"cleared_now_x", "  of which at once, untrimmed"},
                            {"left_x", "left after clear"},
                            {"scratch_x", "parser scratch (kept)"}};
        for (const Row& r : rows)
            std::printf("  %-30s %6.2fx %8.1f MB\n", r.label, m(r.key), m(r.key) * mb);
        std::printf(
            "  (the tape, 8 bytes a token, is %.2fx; allocated for the first homepage,\n"
            "   touched or not, %.2fx)\n",
            m("tape_x"), m("reserved_x"));
        if (saved_ms > 0)
            std::printf(
                "  the spare: %.1f MB held, saves %.2f ms per repeated parse"
                " (fresh - reused)\n",
                m("spare_x") * mb, saved_ms);
    }

    std::map<std::string, double> times_;
    std::map<std::string, double> memory_;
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
