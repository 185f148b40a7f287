// SPDX-License-Identifier: MIT
// The tool's command line: what it accepts, the help and usage texts, and
// the parsed options every command reads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavi_cli {

constexpr int kUsageStatus = 64;  // EX_USAGE

extern const char* const kUsage;
extern const char* const kHelp;

struct UsageError {
    std::string msg;
};

struct Options {
    bool help = false;
    bool version = false;

    // The catalogue host as the library takes it: scheme in lower case.
    std::optional<std::string> host;
    // Transport options, with --host only.
    std::optional<std::string> cacert;
    std::optional<std::string> capath;
    std::optional<std::string> proxy;  // "" for none; unset: from the environment
    std::optional<long long> timeout_ms;
    std::optional<long long> connect_timeout_ms;
    std::optional<std::string> corpus;
    std::optional<int> fault;
    std::optional<std::string> lang;
    bool json = false;
    bool verbose = false;
    // The host came from TAVI_HOST, not from --host.
    bool host_from_env = false;

    std::string command;
    std::vector<std::string> positional;
    // homepage
    std::string user;
    int profile = 0;
    bool update = false;
    std::optional<long long> hash;
    std::optional<std::string> section;
    // popular
    int page = 1;
    int pages = 1;
    // hash
    bool zlib = false;

    // --lang as the library takes it: null for its default.
    const char* lang_or_null() const { return lang ? lang->c_str() : nullptr; }
    // The language the library answers in.
    const char* display_lang() const { return lang && !lang->empty() ? lang->c_str() : "en-US"; }
};

// Global options may come before or after the command word; "--" ends the
// options. --help and --version stop the checks that a command needs.
// TAVI_HOST, when set and not empty, stands for --host in a run that names
// none of --host, --corpus and --fault. Throws UsageError.
Options parse_args(int argc, char** argv);

// The host URL with its scheme in lower case ("https://" added when it has
// none); throws UsageError, naming `from` (--host, TAVI_HOST), unless the
// scheme is http or https and a host follows.
std::string checked_host(const std::string& url, const std::string& from = "--host");

// The authority of url (userinfo, host and port): after its "://", or from
// its start when it has none, up to the first '/', '?' or '#'.
std::string_view url_authority(std::string_view url);

}  // namespace tavi_cli
