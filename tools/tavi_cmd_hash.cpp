// SPDX-License-Identifier: MIT
// hash: the content hash of a homepage JSON text held in a file, as the
// server computes it.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tavi.h"
#include "tavi_cli_inflate.h"
#include "tavi_commands.h"
#include "tavi_fail.h"
#include "tavi_json_writer.h"
#include "tavi_output.h"
#include "tavi_text.h"
#include "tavi_verbose.h"

namespace tavi_cli {

namespace {

std::string shown_name(const std::string& path) {
    return path == "-" ? std::string("standard input") : path;
}

// All of standard input ("hash -").
int read_stdin(std::string& data) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) data.append(buf, n);
    if (std::ferror(stdin)) {
        std::fprintf(stderr, "tavi: cannot read standard input: %s\n", std::strerror(errno));
        return TAVI_ERR_INVALID_ARG;
    }
    return TAVI_OK;
}

// The file's bytes; an exit status when they cannot be read.
int read_file(const std::string& path, std::string& data) {
    if (path == "-") return read_stdin(data);
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        std::fprintf(stderr, "tavi: cannot read %s: %s\n", path.c_str(), std::strerror(EISDIR));
        return TAVI_ERR_INVALID_ARG;
    }
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "tavi: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return TAVI_ERR_INVALID_ARG;
    }
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) {
        std::fprintf(stderr, "tavi: cannot read %s\n", path.c_str());
        return TAVI_ERR_INVALID_ARG;
    }
    return TAVI_OK;
}

// The input's bytes, inflated with --zlib; an exit status when that fails.
int read_text(const Options& o, std::string& data) {
    const std::string path = terminal_text(shown_name(o.positional[0]));
    if (int rc = read_file(o.positional[0], data); rc != TAVI_OK) return rc;
    // The library would only say "json required".
    if (data.empty()) {
        std::fprintf(stderr, "tavi: %s is empty: no homepage JSON to hash\n", path.c_str());
        return TAVI_ERR_EMPTY;
    }
    if (!o.zlib) return TAVI_OK;
    std::string text, err;
    if (!inflate_all(data, text, err)) {
        std::fprintf(stderr, "tavi: %s: %s\n", path.c_str(), err.c_str());
        return TAVI_ERR_PARSE;
    }
    if (text.empty()) {
        std::fprintf(stderr, "tavi: %s inflates to nothing: no homepage JSON to hash\n",
                     path.c_str());
        return TAVI_ERR_EMPTY;
    }
    data.swap(text);
    return TAVI_OK;
}

}  // namespace

int cmd_hash(const Options& o) {
    std::string data;
    if (int rc = read_text(o, data); rc != TAVI_OK) return rc;
    // The library hashes exactly what it retains, so loading the text is the
    // way to learn the hash the server announces for it.
    const int rc = timed_call([&] { return tavi_parse_homepage_json(data.data(), data.size()); });
    if (rc != TAVI_OK) return fail(rc);
    const std::string& path = o.positional[0];
    const long long h = tavi_homepage_hash();
    if (o.json) {
        Json j;
        j.begin_obj()
            .kstr("file", path.c_str())
            .knum("bytes", static_cast<long long>(data.size()))
            .knum("hash", h)
            .end_obj();
        j.print(stdout);
    } else {
        out_printf("%lld  %s\n", h, terminal_text(path).c_str());
    }
    return TAVI_OK;
}

}  // namespace tavi_cli
