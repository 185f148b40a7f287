// SPDX-License-Identifier: MIT
// The homepage as a host sees it: the exported tavi_get_homepage through an
// in-process io, on the shared library, against zlib's streaming inflation
// of the same bytes and against two peers' pipelines (zlib + nlohmann::json,
// zlib + RapidJSON). Each round runs its steps in a shuffled order, each
// step twice in a row with the second run timed, so every step starts from
// its own steady state and none from what another left behind; the figures
// are medians of the per-round ratios, with the minor page faults of each
// timed run. One thread on one core, two threads (tavi_set_threads(2)) on
// two; a 10 MB and a 1 MB page. Then the resident memory of a player that
// keeps fetching, in fresh processes, and the allocations of a cache hit.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tarnix-http.h"
#include "tarnix-io.h"
#include "tavi.h"
#include "tavi_bench_peers.h"
#include "tavi_bench_stats.h"

// ---- Every allocation of the process is counted, so that a cache hit can be
// shown to make none.
extern "C" {
// glibc's own entry points under the names it exports besides the public ones. The replacements
// below forward to them, since a call to malloc from inside malloc would recurse without end.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}
namespace {
// The constant initializer sets this before any code runs, so allocations made by the loader and
// by static constructors find a valid counter. It only grows; a reader takes the difference of two
// loads.
std::atomic<long> g_allocs{0};
}
extern "C" {
// Relaxed order is enough: the sum is all that matters, and no other data is published through the
// counter. free is left alone, because blocks from __libc_malloc are what glibc's free expects.
void* malloc(size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t k) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, k);
}
// Counts one for every call, even where the block is resized in place, so the figure is of calls
// made and not of blocks obtained.
void* realloc(void* p, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void* aligned_alloc(size_t a, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(a, n);
}
// Reports failure by return value as POSIX requires, with *p null in that case.
int posix_memalign(void** p, size_t a, size_t n) {
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    *p = __libc_memalign(a, n);
    return *p ? 0 : ENOMEM;
}
}

namespace {

using namespace tavi_bench;

struct Page {
    const char* name;
    std::string json, z;
};

Page& page(int mb) {
    static Page ten{"10 MB", make_homepage(10u << 20), ""};
    static Page one{"1 MB", make_homepage(1u << 20), ""};
    Page& p = mb == 10 ? ten : one;
    if (p.z.empty()) p.z = zcompress(p.json);
    return p;
}

// zlib's output buffer, sized once for the larger page and kept.
std::vector<unsigned char>& zbuf() {
    static std::vector<unsigned char> b(page(10).json.size() + 4096);
    return b;
}

// ---- The in-process io: a transport that answers every GET with the
// current page's compressed bytes, carried in an io the way a host's own
// copy of the adapter lays it out.

const std::string* g_body = nullptr;

int answer(void*, const tarnix_http_request* rq, long* code, char** out_err) {
    *out_err = nullptr;
    *code = 200;
    if (rq->on_header && rq->on_header(rq->user, ":status", "200")) return 0;
    if (rq->on_body)
        rq->on_body(rq->user, reinterpret_cast<const unsigned char*>(g_body->data()),
                    g_body->size());
    return 0;
}
void free_nothing(void*, void*) {}
const tarnix_http kTransport = {sizeof(tarnix_http), 1, nullptr, answer, free_nothing};
tarnix_io_http_ctx g_ctx = {TARNIX_IO_HTTP_MAGIC, sizeof(tarnix_io_http_ctx), &kTransport, nullptr};
int io_get(void*, const char*, char**, long*, char** e) {
    *e = nullptr;
    return -1;
}
int io_post(void*, const char*, const char*, const char*, char**, long*, char** e) {
    *e = nullptr;
    return -1;
}
const tarnix_io kIo = {&g_ctx, io_get, io_post, free_nothing};

void use_page(const Page& p) {
    g_body = &p.z;
    if (tavi_set_io(&kIo) != 0) std::abort();
}

int fetch(unsigned opts) { return tavi_get_homepage("bench", 1, nullptr, opts); }

// ---- Cores: the one-thread rows run on the first core the process may use,
// the two-thread rows on the first two.

std::vector<int>& cores() {
    static std::vector<int> c = [] {
        std::vector<int> v;
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int i = 0; i < CPU_SETSIZE; ++i)
                if (CPU_ISSET(i, &set)) v.push_back(i);
        return v;
    }();
    return c;
}

void pin(int n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < n && i < static_cast<int>(cores().size()); ++i) CPU_SET(cores()[i], &set);
    sched_setaffinity(0, sizeof set, &set);
}

std::string thp_mode() {
    std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (!f) return "unknown";
    char line[128] = "";
    if (!std::fgets(line, sizeof line, f)) line[0] = 0;
    std::fclose(f);
    const char* a = std::strchr(line, '[');
    const char* b = a ? std::strchr(a, ']') : nullptr;
    return a && b ? std::string(a + 1, b) : "unknown";
}

// ---- The steps of a round.

enum Step { kZlib, kFirst, kRepeated, kNlohmann, kRapid, kSteps };
const char* const kStepNames[kSteps] = {"zlib", "first", "repeated", "nlohmann", "rapidjson"};

bool run(Step s, const Page& p) {
    switch (s) {
        case kZlib:
            return zlib_inflate(p.z, zbuf()) == p.json.size();
        case kFirst:
            return fetch(0) == TAVI_OK;
        case kRepeated:
            return fetch(TAVI_HOME_UPDATE) == TAVI_OK;
        case kNlohmann:
            return peer_nlohmann(p.z, zbuf());
        case kRapid:
            return peer_rapidjson(p.z, zbuf());
        default:
            return false;
    }
}

struct Timed {
    double ms;
    long faults;
};

// The step twice, the second timed; a first fetch clears the cache (untimed)
// before each run, so it always starts with nothing held.
bool time_step(Step s, const Page& p, Timed* t) {
    if (s == kFirst) tavi_cache_clear();
    if (!run(s, p)) return false;
    if (s == kFirst) tavi_cache_clear();
    long f0 = minor_faults();
    auto t0 = std::chrono::steady_clock::now();
    bool ok = run(s, p);
    auto t1 = std::chrono::steady_clock::now();
    t->faults = minor_faults() - f0;
    t->ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    return ok;
}

// Per configuration: the per-round ratios and fault counts.
struct Series {
    std::vector<double> first, repeated, vs_nlohmann, vs_rapid, zlib_ms, rep_ms;
    std::vector<double> first_faults, rep_faults, zlib_faults;
};
std::map<std::string, Series>& results() {
    static std::map<std::string, Series> r;
    return r;
}

// One benchmark per page and thread count; an iteration is a round.
void BM_Host(benchmark::State& st, const std::string& name, int mb, int threads, bool peers) {
    const Page& p = page(mb);
    use_page(p);
    pin(threads);
    tavi_set_threads(threads);
    std::vector<Step> steps = {kZlib, kFirst, kRepeated};
    if (peers) {
        steps.push_back(kNlohmann);
        steps.push_back(kRapid);
    }
    std::mt19937 rng(12345u + static_cast<unsigned>(mb * 10 + threads));
    Series& s = results()[name];
    for (auto _ : st) {
        std::shuffle(steps.begin(), steps.end(), rng);
        Timed t[kSteps] = {};
        for (Step k : steps)
            if (!time_step(k, p, &t[k])) {
                st.SkipWithError(kStepNames[k]);
                return;
            }
        st.SetIterationTime(t[kRepeated].ms / 1e3);
        s.first.push_back(t[kFirst].ms / t[kZlib].ms);
        s.repeated.push_back(t[kRepeated].ms / t[kZlib].ms);
        s.zlib_ms.push_back(t[kZlib].ms);
        s.rep_ms.push_back(t[kRepeated].ms);
        s.first_faults.push_back(static_cast<double>(t[kFirst].faults));
        s.rep_faults.push_back(static_cast<double>(t[kRepeated].faults));
        s.zlib_faults.push_back(static_cast<double>(t[kZlib].faults));
        if (peers) {
            s.vs_nlohmann.push_back(t[kRepeated].ms / t[kNlohmann].ms);
            s.vs_rapid.push_back(t[kRepeated].ms / t[kRapid].ms);
        }
    }
    tavi_cache_clear();
    tavi_set_threads(1);
    pin(static_cast<int>(cores().size()));
}

void register_all() {
    struct Config {
        int mb, threads, rounds;
        bool peers;
    };
    const Config configs[] = {
        {10, 1, 21, true}, {10, 2, 21, false}, {1, 1, 101, true}, {1, 2, 101, false}};
    for (const Config& c : configs) {
        std::string name =
            "host/" + std::to_string(c.mb) + "MB/threads:" + std::to_string(c.threads);
        benchmark::RegisterBenchmark(name.c_str(), BM_Host, name, c.mb, c.threads, c.peers)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(c.rounds);
    }
}

// ---- Resident memory, as a player sees it: nothing trimmed, in a fresh
// process (forked before any benchmark), RssAnon after the step minus
// RssAnon before the first fetch, as a multiple of the JSON text.

double rss_anon() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    double kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "RssAnon: %lf kB", &kb) == 1) break;
    std::fclose(f);
    return kb * 1024;
}

struct Memory {
    double after1, after2, after12, hit_allocs, fetch_allocs;
};

bool measure_memory(int mb, int threads, bool thp_off, Memory* m) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        close(fds[0]);
        if (thp_off) prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        const Page& p = page(mb);
        use_page(p);
        tavi_set_threads(threads);
        const double text = static_cast<double>(p.json.size());
        Memory r{};
        const double base = rss_anon();
        bool ok = fetch(TAVI_HOME_UPDATE) == TAVI_OK;
        r.after1 = (rss_anon() - base) / text;
        ok = ok && fetch(TAVI_HOME_UPDATE) == TAVI_OK;
        r.after2 = (rss_anon() - base) / text;
        for (int i = 2; i < 11; ++i) ok = ok && fetch(TAVI_HOME_UPDATE) == TAVI_OK;
        long a0 = g_allocs.load();
        ok = ok && fetch(TAVI_HOME_UPDATE) == TAVI_OK;
        r.fetch_allocs = static_cast<double>(g_allocs.load() - a0);
        r.after12 = (rss_anon() - base) / text;
        a0 = g_allocs.load();
        ok = ok && fetch(0) == TAVI_OK;
        r.hit_allocs = static_cast<double>(g_allocs.load() - a0);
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

// ---- The summary: each figure beside its target.

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

void row(const char* label, const std::vector<double>& v, double target, const char* fmt = "%.3f") {
    if (v.empty()) return;
    double m = median(v);
    char mid[32], lo[32], hi[32];
    std::snprintf(mid, sizeof mid, fmt, m);
    std::snprintf(lo, sizeof lo, fmt, quantile(v, 0.25));
    std::snprintf(hi, sizeof hi, fmt, quantile(v, 0.75));
    std::printf("  %-46s %9s [%s-%s]", label, mid, lo, hi);
    if (target > 0) std::printf("  target <= %g: %s", target, m <= target ? "met" : "MISSED");
    std::printf("\n");
}

bool g_thp_off = false;

void print_summary(const std::map<std::pair<int, int>, Memory>& mem) {
    auto get = [](int mb, int threads) -> const Series* {
        auto it =
            results().find("host/" + std::to_string(mb) + "MB/threads:" + std::to_string(threads));
        return it == results().end() ? nullptr : &it->second;
    };
    std::printf("\nTransparent huge pages: %s%s; cores used:", thp_mode().c_str(),
                g_thp_off ? ", off for this process (--thp=off)" : "");
    for (size_t i = 0; i < cores().size() && i < 2; ++i) std::printf(" %d", cores()[i]);
    if (cores().size() < 2) std::printf(" (one only: the two-thread rows share it)");
    std::printf("\nMedians of per-round ratios, [quartiles] over the rounds:\n");
    for (int mb : {10, 1}) {
        const Page& p = page(mb);
        std::printf("\n%s page: %.2f MB JSON, %.2f MB zlib (%.2fx)\n", p.name, p.json.size() / 1e6,
                    p.z.size() / 1e6, static_cast<double>(p.json.size()) / p.z.size());
        const bool ten = mb == 10;
        if (const Series* s = get(mb, 1)) {
            std::printf("  (zlib inflate alone: %.2f ms; repeated fetch %.2f ms, one thread)\n",
                        median(s->zlib_ms), median(s->rep_ms));
            row("first fetch / zlib inflate, one thread", s->first, ten ? 1.35 : 0);
            row("repeated fetch / zlib inflate, one thread", s->repeated, ten ? 1.35 : 0);
            row("repeated fetch / zlib + nlohmann::json", s->vs_nlohmann, ten ? 0.22 : 0);
            row("repeated fetch / zlib + RapidJSON", s->vs_rapid, ten ? 0.60 : 0);
            row("minor faults, first fetch", s->first_faults, 0, "%.0f");
            row("minor faults, repeated fetch", s->rep_faults, ten ? 1000 : 0, "%.0f");
            row("minor faults, zlib inflate", s->zlib_faults, 0, "%.0f");
        }
        if (const Series* s = get(mb, 2)) {
            row("first fetch / zlib inflate, two threads", s->first, ten ? 0.85 : 0);
            row("repeated fetch / zlib inflate, two threads", s->repeated, ten ? 0.85 : 0);
            row("minor faults, repeated fetch, two threads", s->rep_faults, 0, "%.0f");
        }
        for (int k : {1, 2, 3}) {
            auto it = mem.find({mb, k});
            if (it == mem.end()) continue;
            const Memory& m = it->second;
            const double t1 = ten ? 3.1 : 3.5, t12 = 5.0;
            const char* what[] = {"", "one thread ", "two threads", "no THP     "};
            std::printf(
                "  resident, x JSON, %s: after 1 %.2f (<= %.1f: %s), after 2 %.2f, after 12 %.2f "
                "(<= %.1f: %s)\n",
                what[k], m.after1, t1, m.after1 <= t1 ? "met" : "MISSED", m.after2, m.after12, t12,
                m.after12 <= t12 ? "met" : "MISSED");
            if (k == 1)
                std::printf("  allocations: cache hit %.0f (target 0: %s), repeated fetch %.0f\n",
                            m.hit_allocs, m.hit_allocs == 0 ? "met" : "MISSED", m.fetch_allocs);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // --thp=off: transparent huge pages off for the whole run (as "never").
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--thp=off") == 0) {
            g_thp_off = true;
            prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
            for (int j = i; j < argc; ++j) argv[j] = argv[j + 1];
            --argc;
            break;
        }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    page(10);
    page(1);
    zbuf();
    cores();
    std::map<std::pair<int, int>, Memory> mem;
    // Keyed (page, 1: one thread, 2: two threads, 3: one thread without
    // transparent huge pages).
    for (int mb : {10, 1})
        for (int k : {1, 2, 3}) {
            Memory m{};
            if (measure_memory(mb, k == 2 ? 2 : 1, k == 3, &m)) mem[{mb, k}] = m;
        }
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    print_summary(mem);
    benchmark::Shutdown();
    tavi_shutdown();
    return 0;
}
