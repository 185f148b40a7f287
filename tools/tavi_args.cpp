// SPDX-License-Identifier: MIT
#include "tavi_args.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tavi_corpus.h"
#include "tavi_format.h"

namespace tavi_cli {

// One usage line, both on its own after a usage error and inside the help.
#define TAVI_USAGE_LINE \
    "usage: tavi [--host URL [TRANSPORT OPTIONS] | --corpus DIR] [OPTIONS] [--] COMMAND ..."

// Turns argv into one checked Options value, or throws UsageError with the message to print.
// Parser walks the words once from left to right: a word is tried as a global option, then as an
// option of the command seen so far, and otherwise becomes the command or its argument. Values are
// checked as they are read, so a malformed one is reported before a conflict between options.
// After the last word the host may still come from TAVI_HOST, and then the rules on combinations
// and argument counts run, unless help or version was asked for.
const char* const kUsage = TAVI_USAGE_LINE;

// The ranges, section names and defaults in this text are written by hand, so a change to a check
// in Parser, such as 0 to 7 for --fault, has to be repeated here.
const char* const kHelp =
    "tavi: read the film-and-series catalogue.\n"
    "\n" TAVI_USAGE_LINE
    "\n"
    "\n"
    "Commands:\n"
    "  homepage [--user ID] [--profile N] [--update] [--hash H] [--section NAME]\n"
    "      a user's homepage (anonymous without --user): a summary of the user and\n"
    "      of every section, then the title basics. --section shows one section in\n"
    "      full: basics, continues, level30, spotlights, people, collections, list,\n"
    "      extent, user. --hash announces the content hash of a homepage you hold;\n"
    "      when it is still current the server says so (exit status 9).\n"
    "      --update asks the server for a fresh copy.\n"
    "  collections          the popular collections with their playlists\n"
    "  person ID            one person by IMDb id (nm...) or numeric TMDb id\n"
    "  popular [--page N] [--pages N]\n"
    "                       one page of popular people: --page counts from 1\n"
    "                       (default 1); --pages N (1 to 1000, default 1) is sent\n"
    "                       as the catalogue's pageNumbers, the number of pages\n"
    "                       the listing spans\n"
    "  hash FILE [--zlib]   the content hash of a homepage JSON text (--zlib: the\n"
    "                       file is a zlib stream), as the server computes it\n"
    "\n"
    "Options:\n"
    "  --host URL     talk to this catalogue host over HTTP(S); the URL is\n"
    "                 http:// or https:// (either case) and a host, or a bare\n"
    "                 host, which gets https://\n"
    "  --corpus DIR   answer offline from this corpus directory (default: the\n"
    "                 bundled corpus, " TAVI_CORPUS_FROM_BIN
    "\n"
    "                 from the directory of the tavi executable)\n"
    "  --fault N      offline only: inject fault N (1 transport failure, 2 HTTP 500,\n"
    "                 3 HTTP 404, 4 invalid JSON, 5 empty body, 6 JSON null,\n"
    "                 7 one-byte body; 0 none)\n"
    "  --lang TAG     display language (default en-US)\n"
    "  --json         one JSON document on stdout instead of tables\n"
    "  --verbose      on stderr: what was asked (command, host, arguments; offline,\n"
    "                 the URL the corpus answered), the HTTP status, Retry-After,\n"
    "                 the held entry's age and the time the call took; a\n"
    "                 user:password@ in a URL shows as ***@\n"
    "  --help         this text\n"
    "  --version      the library's version\n"
    "  --             ends the options: every word after it is a command or an\n"
    "                 argument (hash -- -file)\n"
    "\n"
    "Transport options (with --host only):\n"
    "  --cacert FILE  trust the CA certificates in this PEM file\n"
    "  --capath DIR   trust the CA certificates in this hashed directory\n"
    "  --proxy URL    use this proxy; '' for none. Without --proxy, tavi takes\n"
    "                 the proxy from http_proxy, https_proxy, ALL_PROXY and\n"
    "                 no_proxy, as curl does\n"
    "  --timeout SECONDS\n"
    "                 give up a request after this long (decimals allowed;\n"
    "                 0: no limit beyond the library's own 120 s)\n"
    "  --connect-timeout SECONDS\n"
    "                 give up connecting after this long (at most the\n"
    "                 library's own 15 s)\n"
    "A 429 or 503 answer that names a wait adds \"retry after N s\" to the error.\n"
    "\n"
    "Without --host, tavi runs offline on the corpus directory. TAVI_HOST, when\n"
    "set and not empty, stands for --host URL in a run that gives none of --host,\n"
    "--corpus and --fault. hash - reads\n"
    "standard input. Text from the catalogue is shown with control characters\n"
    "as escapes (\\x1b); --json keeps it exact.\n"
    "\n"
    "Exit status:\n"
    "   0  success\n"
    "   1  transport failure (connection, TLS, time-out, proxy)\n"
    "   2  unexpected HTTP status\n"
    "   3  the answer does not parse\n"
    "   4  empty answer or empty input\n"
    "   5  not found\n"
    "   6  invalid argument (unreadable file, missing corpus)\n"
    "   7  no transport\n"
    "   8  out of memory\n"
    "   9  homepage unchanged (homepage --hash H names the current one)\n"
    "  64  usage error (unknown option or command, missing or malformed argument)\n"
    "  74  write error on standard output\n"
    " 130  interrupted (Ctrl-C cancels the request; a second Ctrl-C exits at once)\n"
    "Errors go to stderr.\n";

namespace {

// run() in tavi.cpp sends a name it does not test for to cmd_popular, so a new command needs its
// own branch there, and one in check() if it takes an argument.
const std::vector<std::string> kCommands = {"homepage", "collections", "person", "popular", "hash"};

// section_name prints the names in this order when it refuses one.
const std::vector<std::string> kSections = {"basics",     "continues", "level30",
                                            "spotlights", "people",    "collections",
                                            "list",       "extent",    "user"};

// The comparison is exact, so "Homepage" is not a command.
bool is_one_of(const std::string& s, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (s == n) return true;
    return false;
}

// Accepts v only when the whole text is one number that fits T. "12x" stops before the end, "+5"
// and " 5" do not start a number for from_chars, and a value too large for T sets an error code;
// all of them throw.
template <typename T>
T parse_int(const std::string& opt, const std::string& v) {
    T out{};
    const char* b = v.data();
    const char* e = b + v.size();
    auto r = std::from_chars(b, e, out);
    if (v.empty() || r.ec != std::errc() || r.ptr != e)
        throw UsageError{opt + " needs an integer, got '" + v + "'"};
    return out;
}

// SECONDS as milliseconds; 0 means none.
long long parse_seconds(const std::string& opt, const std::string& v) {
    double secs = 0;
    const char* b = v.data();
    const char* e = b + v.size();
    // from_chars also reads "nan" and "inf" as numbers. The finite check is what stops "nan",
    // since both range comparisons are false for it.
    auto r = std::from_chars(b, e, secs);
    // A day is far beyond any time-out the library itself would wait.
    if (v.empty() || r.ec != std::errc() || r.ptr != e || !std::isfinite(secs) || secs < 0 ||
        secs > 86400)
        throw UsageError{opt + " needs seconds from 0 to 86400, got '" + v + "'"};
    // 2.5 gives 2500. Rounding keeps a product that lands just under a whole number in binary from
    // losing a millisecond.
    return std::llround(secs * 1000);
}

// The authority's host and port: a name or [IPv6] address, then an
// optional port of 1-65535. Userinfo before '@' is left to libcurl.
void check_authority(const std::string& from, std::string_view auth) {
    // The last '@' is the divider, so a password may contain one: "u:p@x@cat:80" leaves "cat:80".
    if (auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
    std::string_view host = auth, port;
    // Brackets are looked for first because an IPv6 address is full of colons: "[::1]:8080" splits
    // into "[::1]" and ":8080".
    if (!auth.empty() && auth[0] == '[') {
        const size_t close = auth.find(']');
        if (close == std::string_view::npos) throw UsageError{from + " has an unclosed '['"};
        host = auth.substr(0, close + 1);
        port = auth.substr(close + 1);
        if (!port.empty() && port[0] != ':') throw UsageError{from + " has text after its address"};
    } else if (auto colon = auth.find(':'); colon != std::string_view::npos) {
        host = auth.substr(0, colon);
        // The port keeps its colon so that "cat:" differs from "cat": the first has a port part
        // without digits and is refused, the second simply has no port.
        port = auth.substr(colon);
    }
    if (host.empty() || host == "[]") throw UsageError{from + " names no host"};
    if (port.empty()) return;
    port.remove_prefix(1);
    // With an unsigned target from_chars refuses a minus sign. 65536 parses and then fails the
    // range test, while a number too big for the type already fails in from_chars.
    unsigned n = 0;
    auto r = std::from_chars(port.data(), port.data() + port.size(), n);
    if (port.empty() || r.ec != std::errc() || r.ptr != port.data() + port.size() || n == 0 ||
        n > 65535)
        throw UsageError{from + " has a bad port (1 to 65535)"};
}

// An integer option within [lo, hi], with the range in the message.
int parse_int_in(const std::string& opt, const std::string& v, int lo, int hi, const char* what) {
    // Text that is not an integer gets parse_int's message, and a number outside the range gets
    // the one built from `what`, as in "--page takes a page number from 1, got '0'".
    const int n = parse_int<int>(opt, v);
    if (n < lo || n > hi) throw UsageError{opt + " takes " + what + ", got '" + v + "'"};
    return n;
}

std::string section_name(const std::string& s) {
    if (!is_one_of(s, kSections))
        throw UsageError{"unknown section '" + s + "' (" + join(kSections, ", ") + ")"};
    return s;
}

// One word of argv; "--name=value" arrives as the name with its value.
struct Arg {
    std::string name;
    // Tells "--proxy=", which carries an empty value, from "--proxy", whose value is the next
    // word.
    std::optional<std::string> inline_val;
};

// Holds the state of a single pass. The read position and the options build up as words are
// consumed, so one object serves one parse() call.
class Parser {
  public:
    // Skips the program name in argv[0], so argc must be at least 1.
    Parser(int argc, char** argv) : args_(argv + 1, argv + argc) {}

    Options parse() {
        while (i_ < args_.size()) {
            // Only the first "--" is a divider. A second one is an ordinary word, so "hash -- --"
            // names a file called "--".
            if (!options_ended_ && args_[i_] == "--") {
                options_ended_ = true;
                ++i_;
                continue;
            }
            if (options_ended_) {
                word(args_[i_++]);
                continue;
            }
            const Arg a = next_arg();
            // An option of a command counts only after its command word: in "--user 5 homepage" no
            // command is known yet, so --user ends up in word() and is refused as unknown.
            if (!global_option(a) && !command_option(a)) word(a.name);
        }
        // Help and version skip these steps but not the loop above, so "--help --bogus" is still a
        // usage error.
        if (!o_.help && !o_.version) {
            // Must come before check(): a host taken from the environment is what permits
            // --timeout, --proxy and the other transport options in that run.
            host_from_env();
            check();
        }
        return o_;
    }

  private:
    Arg next_arg() {
        Arg a{args_[i_++], std::nullopt};
        if (a.name.size() > 2 && a.name.compare(0, 2, "--") == 0) {
            if (auto eq = a.name.find('='); eq != std::string::npos) {
                a.inline_val = a.name.substr(eq + 1);
                a.name.resize(eq);
            }
        }
        return a;
    }

    // next_arg has already moved past the option, so i_ points at its value. That word is taken as
    // it stands, even with a leading dash, which lets "--profile -1" work.
    std::string value(const Arg& a) {
        if (a.inline_val) return *a.inline_val;
        if (i_ >= args_.size()) throw UsageError{a.name + " needs a value"};
        return args_[i_++];
    }

    // A flag's setting once it is seen: on, as long as it carries no value.
    static bool flag_set(const Arg& a) {
        if (a.inline_val) throw UsageError{a.name + " takes no value"};
        return true;
    }

    // Returns false, with nothing consumed beyond the option word, when the name is not a global
    // one, so that the caller can try the command's own. A repeated option overwrites the earlier
    // value.
    bool global_option(const Arg& a) {
        if (a.name == "--help" || a.name == "-h") {
            o_.help = flag_set(a);
        } else if (a.name == "--version") {
            o_.version = flag_set(a);
        } else if (a.name == "--host") {
            o_.host = value(a);
            if (o_.host->empty()) throw UsageError{"--host needs a URL"};
            o_.host = checked_host(*o_.host);
        } else if (a.name == "--cacert") {
            o_.cacert = readable(a.name, value(a), false);
        } else if (a.name == "--capath") {
            o_.capath = readable(a.name, value(a), true);
        } else if (a.name == "--proxy") {
            // There is no test for an empty value here, unlike --host and --corpus, because "" is
            // a setting of its own and must stay distinct from an option not given.
            o_.proxy = value(a);
        } else if (a.name == "--timeout") {
            o_.timeout_ms = parse_seconds(a.name, value(a));
        } else if (a.name == "--connect-timeout") {
            o_.connect_timeout_ms = parse_seconds(a.name, value(a));
        } else if (a.name == "--corpus") {
            o_.corpus = value(a);
            if (o_.corpus->empty()) throw UsageError{"--corpus needs a directory"};
        } else if (a.name == "--fault") {
            o_.fault = parse_int<int>(a.name, value(a));
            if (*o_.fault < 0 || *o_.fault > 7) throw UsageError{"--fault takes 0 to 7"};
        } else if (a.name == "--lang") {
            o_.lang = value(a);
        } else if (a.name == "--json") {
            o_.json = flag_set(a);
        } else if (a.name == "--verbose") {
            o_.verbose = flag_set(a);
        } else {
            return false;
        }
        return true;
    }

    // Options that belong to the command word already seen.
    bool command_option(const Arg& a) {
        // person and collections have no options of their own, so a dashed word after them falls
        // through to word() and its "unknown option" message.
        if (o_.command == "homepage") return homepage_option(a);
        if (o_.command == "popular") return popular_option(a);
        if (o_.command == "hash" && a.name == "--zlib") {
            o_.zlib = flag_set(a);
            return true;
        }
        return false;
    }

    bool homepage_option(const Arg& a) {
        if (a.name == "--user") {
            o_.user = value(a);
        } else if (a.name == "--profile") {
            // Any int passes, negative ones included; no range is applied here.
            o_.profile = parse_int<int>(a.name, value(a));
        } else if (a.name == "--update") {
            o_.update = flag_set(a);
        } else if (a.name == "--hash") {
            o_.hash = parse_int<long long>(a.name, value(a));
        } else if (a.name == "--section") {
            o_.section = section_name(value(a));
        } else {
            return false;
        }
        return true;
    }

    bool popular_option(const Arg& a) {
        if (a.name == "--page") {
            // parse_int already refuses what does not fit an int, so only the lower bound of 1 has
            // an effect here.
            o_.page = parse_int_in(a.name, value(a), 1, INT_MAX, "a page number from 1");
        } else if (a.name == "--pages") {
            o_.pages = parse_int_in(a.name, value(a), 1, 1000, "1 to 1000");
        } else {
            return false;
        }
        return true;
    }

    // A file or directory option's value, checked now so that a typo is a
    // usage error rather than a TLS failure later.
    static std::string readable(const std::string& opt, const std::string& path, bool dir) {
        struct stat st {};
        // The tests run in order and stop at the first failure, so errno comes from the call that
        // failed. An empty path reaches neither call, which is why the message uses ENOENT for it
        // instead of a stale errno.
        if (path.empty() || stat(path.c_str(), &st) != 0 || access(path.c_str(), R_OK) != 0)
            throw UsageError{opt + ": cannot read '" + path +
                             "': " + std::strerror(path.empty() ? ENOENT : errno)};
        // One comparison covers both mistakes: a file given where a directory is needed, and a
        // directory given where a file is needed.
        if (dir != S_ISDIR(st.st_mode))
            throw UsageError{opt + ": '" + path + "' is " +
                             (dir ? "not a directory" : "a directory")};
        return path;
    }

    // Not an option: an unknown one, the command word or its argument.
    void word(const std::string& a) {
        // A lone "-" has size 1 and passes, since hash uses it for standard input. After "--" a
        // leading dash has no meaning, so "-file" can be an argument.
        if (!options_ended_ && a.size() > 1 && a[0] == '-')
            throw UsageError{"unknown option '" + a + "'" +
                             (o_.command.empty() ? "" : " for " + o_.command)};
        // The first plain word becomes the command and the later ones are only collected; check()
        // compares their number with what the command takes.
        if (!o_.command.empty()) {
            o_.positional.push_back(a);
            return;
        }
        if (!is_one_of(a, kCommands)) throw UsageError{"unknown command '" + a + "'"};
        o_.command = a;
    }

    // Offline runs (--corpus, --fault) never change with the environment.
    void host_from_env() {
        // hash uses no transport, so a malformed TAVI_HOST must not make it fail. With no command,
        // leaving early lets check() report that instead of a fault in the variable.
        if (o_.host || o_.corpus || o_.fault || o_.command.empty() || o_.command == "hash") return;
        const char* env = std::getenv("TAVI_HOST");
        if (!env || !*env) return;
        // Passing the variable's name makes an error point at TAVI_HOST rather than at an option
        // the user did not type.
        o_.host = checked_host(env, "TAVI_HOST");
        o_.host_from_env = true;
    }

    // Runs once all words are read, because options may stand in any order around the command. The
    // first broken rule is the one reported.
    void check() const {
        if (o_.command.empty()) throw UsageError{"no command given"};
        if (o_.host && o_.corpus) throw UsageError{"--host and --corpus exclude each other"};
        if (o_.host && o_.fault) throw UsageError{"--fault works offline only, not with --host"};
        if (!o_.host) {
            // Tests whether each option was given, not what it holds, so "--timeout 0" or an empty
            // --proxy without a host is refused too.
            const char* need = o_.cacert               ? "--cacert"
                               : o_.capath             ? "--capath"
                               : o_.proxy              ? "--proxy"
                               : o_.timeout_ms         ? "--timeout"
                               : o_.connect_timeout_ms ? "--connect-timeout"
                                                       : nullptr;
            if (need) throw UsageError{std::string(need) + " works with --host only"};
        }
        const size_t want = (o_.command == "person" || o_.command == "hash") ? 1 : 0;
        if (o_.positional.size() < want)
            throw UsageError{o_.command + " needs " +
                             (o_.command == "person" ? "an ID" : "a FILE")};
        // `want` is also the index of the first surplus word: "person 1 2" wants one argument and
        // reports '2'.
        if (o_.positional.size() > want)
            throw UsageError{"unexpected argument '" + o_.positional[want] + "'"};
    }

    std::vector<std::string> args_;
    // Index of the first unread word. next_arg and value both advance it, so an option and its
    // separate value are consumed together.
    size_t i_ = 0;
    bool options_ended_ = false;
    Options o_;
};

}  // namespace

std::string checked_host(const std::string& url, const std::string& from) {
    // The bytes are read as unsigned so that those from 0x80 up, as in UTF-8 text, do not turn
    // negative and count as control bytes.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) throw UsageError{from + " URL holds a space or control byte"};
    std::string scheme, rest = url;
    if (auto sep = url.find("://"); sep != std::string::npos) {
        scheme = url.substr(0, sep);
        rest = url.substr(sep + 3);
        if (strcasecmp(scheme.c_str(), "http") == 0)
            scheme = "http";
        else if (strcasecmp(scheme.c_str(), "https") == 0)
            scheme = "https";
        else
            throw UsageError{from + " needs an http:// or https:// URL, not '" + scheme + "://'"};
    } else {
        scheme = "https";
    }
    check_authority(from + " '" + url + "'", url_authority(url));
    return scheme + "://" + rest;
}

std::string_view url_authority(std::string_view url) {
    if (const size_t sep = url.find("://"); sep != std::string_view::npos)
        url.remove_prefix(sep + 3);
    return url.substr(0, url.find_first_of("/?#"));
}

Options parse_args(int argc, char** argv) { return Parser(argc, argv).parse(); }

}  // namespace tavi_cli
