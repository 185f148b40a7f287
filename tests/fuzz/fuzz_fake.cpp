// SPDX-License-Identifier: MIT
// The offline backend with a fuzzed URL, fault mode and header lines, over
// a copy of the bundled corpus. The copy sits in a directory that also holds
// bait files, and the corpus holds a directory named like a fixture prefix,
// so a query value that climbs out ("x/../../bait") would reach a bait: its
// marker must never appear in an answer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tarnix-http-util.h"
#include "tavi_internal.h"

using namespace tavi_fuzz;
namespace fs = std::filesystem;

namespace {

constexpr char kBait[] = "BAIT-OUTSIDE-THE-CORPUS";
const tarnix_http* g_fake;
std::string g_root;

void put(const fs::path& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
    if (!f) fault("cannot write the harness's corpus");
}

void cleanup() {
    std::error_code ec;
    if (!g_root.empty()) fs::remove_all(g_root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char tmpl[] = "/tmp/tavi-fuzz-fake.XXXXXX";
    if (!mkdtemp(tmpl)) fault("mkdtemp");
    g_root = tmpl;
    std::atexit(cleanup);
    const fs::path root(g_root), corpus = root / "corpus";
    fs::copy(TAVI_FUZZ_CORPUS, corpus, fs::copy_options::recursive);
    // Stepping stones: "<prefix>x/../../bait.json" resolves to the bait.
    for (const char* d : {"people-detail.x", "people-popular.x", "homepage.x"})
        fs::create_directory(corpus / d);
    const std::string bait = std::string("{\"Name\":\"") + kBait + "\"}";
    for (const char* f : {"bait.json", "bait", "x.json", ".json", "corpus.json"})
        put(root / f, bait);
    g_fake = tavi_fake_backend(corpus.c_str());
    return 0;
}

// First byte: fault mode (values 8 and up mean none, so most inputs reach the
// corpus). The rest: the URL on the first line, header lines after it.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    tavi_fake_set_mode(data[0] <= TAVI_FAULT_ONE_BYTE ? data[0] : TAVI_FAULT_NONE);
    std::vector<std::string> lines(1);
    for (size_t i = 1; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back().push_back(static_cast<char>(data[i]));
    }
    std::vector<const char*> hdrs;
    for (size_t i = 1; i < lines.size(); ++i) hdrs.push_back(lines[i].c_str());

    tarnix_collect c;
    tarnix_collect_init(&c, 0);
    tarnix_http_request rq{};
    rq.struct_size = 128;
    rq.method = "GET";
    rq.url = lines[0].c_str();
    rq.headers = hdrs.data();
    rq.header_count = hdrs.size();
    rq.on_header = tarnix_collect_header;
    rq.on_body = tarnix_collect_body;
    rq.user = &c;
    long code = -7;
    char* err = nullptr;
    int rc = g_fake->request(g_fake->ctx, &rq, &code, &err);
    if (rc == 0) {
        if (err) fault("answer with an error text");
        if (code != c.code) fault("status and :status differ");
    } else {
        if (rc != -1 || c.body.n) fault("failure that delivered a body");
        touch(err);
    }
    if (c.body.n && memmem(c.body.p, c.body.n, kBait, sizeof kBait - 1))
        fault("a file outside the corpus was served");
    if (err) g_fake->free_buf(g_fake->ctx, err);
    tarnix_collect_free(&c);
    touch(tavi_fake_last_url_internal());
    return 0;
}
