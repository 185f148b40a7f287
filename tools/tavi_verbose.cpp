// SPDX-License-Identifier: MIT
#include "tavi_verbose.h"

#include <chrono>
#include <cstdio>
#include <optional>

#include "tavi.h"
#include "tavi_corpus.h"
#include "tavi_text.h"

namespace tavi_cli {

namespace {

// Empty until a timed_call returns, so verbose_outcome can tell a run that made no call from a
// fast one; a later call overwrites it.
std::optional<double> s_call_ms;

// Only text goes through terminal_text; what is printed as it stands, so pass literals there.
void say(const char* what, const std::string& text) {
    std::fprintf(stderr, "tavi: %s: %s\n", what, terminal_text(text).c_str());
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The arguments the command went with, defaults included: what the
// library was asked, not only what was typed.
std::string arguments(const Options& o) {
    const std::string lang = std::string("language ") + o.display_lang();
    if (o.command == "homepage") {
        std::string a = o.user.empty() ? "anonymous" : "user " + quoted(o.user);
        // Without a user the profile is shown as 0, whatever o.profile holds.
        a += ", profile " + std::to_string(o.user.empty() ? 0 : o.profile) + ", " + lang;
        if (o.hash) a += ", hash " + std::to_string(*o.hash);
        if (o.update) a += ", update";
        if (o.section) a += ", section " + *o.section;
        return a;
    }
    // Needs at least one positional argument, as does hash below; nothing here checks for it.
    if (o.command == "person") return "id " + quoted(o.positional[0]) + ", " + lang;
    if (o.command == "popular")
        return "page " + std::to_string(o.page) + ", pages " + std::to_string(o.pages) + ", " +
               lang;
    if (o.command == "hash") return "file " + quoted(o.positional[0]) + (o.zlib ? ", zlib" : "");
    return lang;
}

// The cache entry a command reads, for its age; null for hash.
const char* entry_of(const std::string& command) {
    if (command == "homepage") return "home";
    if (command == "collections") return "collections";
    if (command == "person") return "person";
    if (command == "popular") return "popular";
    return nullptr;
}

}  // namespace

// The steady clock keeps a change of the system time out of the figure. If call throws, s_call_ms
// keeps its earlier value.
int timed_call(const std::function<int()>& call) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = call();
    s_call_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return rc;
}

std::string masked_url(std::string_view url) {
    const std::string_view auth = url_authority(url);
    // The last '@' ends the userinfo, so a password that itself holds an '@' is hidden whole.
    const size_t at = auth.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    const size_t start = static_cast<size_t>(auth.data() - url.data());
    return std::string(url.substr(0, start)) + "***" + std::string(url.substr(start + at));
}

void verbose_request(const Options& o) {
    if (!o.verbose) return;
    say("command", o.command + " (" + arguments(o) + ")");
    if (o.command == "hash") return;
    if (o.host) {
        say("host", masked_url(*o.host) + (o.host_from_env ? " (from TAVI_HOST)" : ""));
        // Absent and empty differ, as in install_curl: absent leaves the choice to the
        // environment, empty means no proxy. The absent test must come first, since the others
        // dereference o.proxy.
        say("proxy", !o.proxy           ? std::string("as the environment says")
                     : o.proxy->empty() ? std::string("none")
                                        : masked_url(*o.proxy));
    } else {
        say("offline", "corpus " + quoted(o.corpus.value_or(default_corpus_dir())) + ", fault " +
                           std::to_string(o.fault.value_or(0)));
    }
}

void verbose_outcome(const Options& o) {
    if (!o.verbose) return;
    // hash runs without a transport, so it has only a time to report.
    if (o.command != "hash") {
        if (!o.host) {
            const char* url = tavi_fake_last_url();
            if (url && *url) say("asked", masked_url(url));
        }
        const long code = tavi_last_http_code();
        say("HTTP status", code > 0 ? std::to_string(code) : std::string("none"));
        const long retry = tavi_last_retry_after();
        // Zero is a real answer and is printed; only a negative value means there was none.
        if (retry >= 0) say("retry after", std::to_string(retry) + " s");
        long long age = 0;
        if (const char* what = entry_of(o.command); what && tavi_cache_age(what, &age) == TAVI_OK)
            say("held entry", std::string(what) + ", stored " + std::to_string(age) + " s ago");
    }
    // Still empty when the run ended before any timed call, for instance on a missing corpus
    // directory.
    if (s_call_ms) {
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f ms", *s_call_ms);
        say("time", ms);
    }
}

}  // namespace tavi_cli
