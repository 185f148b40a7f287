// SPDX-License-Identifier: MIT
// The parts of a homepage fetch on the 10 MB page, each against zlib's
// streaming inflation of the same bytes: our inflation (ISA-L and the walk),
// the walk alone, the hash, the parse into a new and into a reused
// document, the index, and fresh memory written with and without huge
// pages. Run in an order shuffled per round, each part twice with the second
// timed; medians of the per-round ratios. The internals are called directly
// (the static archive), so this is the breakdown behind the host figures of
// tavi_bench, not a host's view.
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../src/tavi_inflate_walk.h"
#include "tavi_bench_page.h"
#include "tavi_bench_stats.h"
#include "tavi_internal.h"

namespace {

using namespace tavi_bench;

struct Part {
    const char* name;
    std::function<bool()> run;
    std::vector<double> ratio = {}, ms = {}, faults = {};
};

// Fresh memory of the page's size, written once, unmapped: the cost of the
// page faults a fetch would pay for one new block.
bool fresh_block(size_t n, bool huge) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    madvise(p, n, huge ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
    std::memset(p, 1, n);
    munmap(p, n);
    return true;
}

}  // namespace

int main() {
    const std::string json = make_homepage(10u << 20);
    const std::string z = zcompress(json);
    const auto* zin = reinterpret_cast<const unsigned char*>(z.data());
    std::vector<unsigned char> zout(json.size() + 4096);
    std::string padded = json + std::string(1 + TAVI_JSON_PADDING, '\0');
    std::vector<unsigned char> tables(tavi_walk_tables_size());
    tavi_doc* reused = tavi_doc_new();
    tavi_doc* indexed = nullptr;
    tavi_val indexed_root;
    if (!reused || tavi_json_parse(json.data(), json.size(), false, &indexed, &indexed_root) != 0)
        return 1;
    char err[256];

    std::vector<Part> parts = {
        {"inflate (ours: ISA-L + walk)",
         [&] {
             unsigned char* out = nullptr;
             size_t n = 0;
             bool ok = tavi_inflate_zlib(zin, z.size(), &out, &n, err, sizeof err) == TAVI_R_OK;
             tavi_block_free(out);
             return ok;
         }},
        {"block walk alone",
         [&] {
             return tavi_walk_blocks(zin, z.size(),
                                     reinterpret_cast<tavi_walk_tables*>(tables.data())) ==
                    TAVI_R_OK;
         }},
        {"stable hash", [&] { return tavi_stable_hash(json.data(), json.size()) > 0; }},
        {"parse, new document",
         [&] {
             tavi_doc* doc = nullptr;
             tavi_val root;
             bool ok = tavi_json_parse(padded.data(), json.size(), true, &doc, &root) == 0;
             tavi_doc_free(doc);
             return ok;
         }},
        {"parse, reused document",
         [&] {
             tavi_val root;
             return tavi_json_parse_into(reused, padded.data(), json.size(), true, &root) == 0;
         }},
        {"index and release",
         [&] {
             tavi_home_index idx;
             if (tavi_index_home_doc(indexed_root, &idx) != 0) return false;
             tavi_free_home_index(&idx);
             return true;
         }},
        {"fresh 10 MB, huge pages", [&] { return fresh_block(json.size(), true); }},
        {"fresh 10 MB, small pages", [&] { return fresh_block(json.size(), false); }},
    };
    Part zlib{"zlib inflate", [&] { return zlib_inflate(z, zout) == json.size(); }};

    std::vector<Part*> order;
    for (Part& p : parts) order.push_back(&p);
    order.push_back(&zlib);
    std::mt19937 rng(7);
    const int rounds = 31;
    for (int r = 0; r < rounds; ++r) {
        std::shuffle(order.begin(), order.end(), rng);
        for (Part* p : order) {
            if (!p->run()) {
                std::fprintf(stderr, "%s failed\n", p->name);
                return 1;
            }
            long f0 = minor_faults();
            auto t0 = std::chrono::steady_clock::now();
            p->run();
            auto t1 = std::chrono::steady_clock::now();
            p->faults.push_back(static_cast<double>(minor_faults() - f0));
            p->ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        for (Part& p : parts) p.ratio.push_back(p.ms.back() / zlib.ms.back());
    }
    std::printf("The parts on the %.2f MB page (%.2f MB zlib), %d rounds; medians:\n",
                json.size() / 1e6, z.size() / 1e6, rounds);
    std::printf("  %-32s %9.2f ms %8s %7.0f faults\n", zlib.name, median(zlib.ms), "1",
                median(zlib.faults));
    for (Part& p : parts)
        std::printf("  %-32s %9.2f ms %7.3fx %7.0f faults\n", p.name, median(p.ms), median(p.ratio),
                    median(p.faults));
    tavi_doc_free(reused);
    tavi_doc_free(indexed);
    tavi_shutdown();
    return 0;
}
