#include "tavi_args.h"

#include <charconv>

#include "tavi_corpus.h"
#include "tavi_format.h"

namespace tavi_cli {

// One usage line, both on its own after a usage error and inside the help.
#define TAVI_USAGE_LINE \
    "usage: tavi [--host URL | --corpus DIR] [--fault N] [--lang TAG] [--json] COMMAND ..."

const char* const kUsage = TAVI_USAGE_LINE;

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
    "                       one page of popular people (page from 1, default 1)\n"
    "  hash FILE [--zlib]   the content hash of a homepage JSON text (--zlib: the\n"
    "                       file is a zlib stream), as the server computes it\n"
    "\n"
    "Options:\n"
    "  --host URL     talk to this catalogue host over HTTP(S)\n"
    "  --corpus DIR   answer offline from this corpus directory (default: the\n"
    "                 bundled corpus, " TAVI_CORPUS_FROM_BIN
    "\n"
    "                 from the directory of the tavi executable)\n"
    "  --fault N      offline only: inject fault N (1 transport failure, 2 HTTP 500,\n"
    "                 3 HTTP 404, 4 invalid JSON, 5 empty body, 6 JSON null,\n"
    "                 7 one-byte body; 0 none)\n"
    "  --lang TAG     display language (default en-US)\n"
    "  --json         one JSON document on stdout instead of tables\n"
    "  --help         this text\n"
    "  --version      the library's version\n"
    "\n"
    "Without --host, tavi runs offline on the corpus directory.\n"
    "\n"
    "Exit status: 0 on success; otherwise the library's status code (1 transport,\n"
    "2 HTTP, 3 parse, 4 empty, 5 not found, 6 invalid argument, 7 no transport,\n"
    "8 out of memory, 9 homepage unchanged); 2 also for a usage error (unknown\n"
    "option or command, missing or malformed argument). Errors go to stderr.\n";

namespace {

const std::vector<std::string> kCommands = {"homepage", "collections", "person", "popular", "hash"};

const std::vector<std::string> kSections = {"basics",     "continues", "level30",
                                            "spotlights", "people",    "collections",
                                            "list",       "extent",    "user"};

bool is_one_of(const std::string& s, const std::vector<std::string>& names) {
    for (const auto& n : names)
        if (s == n) return true;
    return false;
}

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

std::string section_name(const std::string& s) {
    if (!is_one_of(s, kSections))
        throw UsageError{"unknown section '" + s + "' (" + join(kSections, ", ") + ")"};
    return s;
}

// One word of argv; "--name=value" arrives as the name with its value.
struct Arg {
    std::string name;
    std::optional<std::string> inline_val;
};

class Parser {
  public:
    Parser(int argc, char** argv) : args_(argv + 1, argv + argc) {}

    Options parse() {
        while (i_ < args_.size()) {
            const Arg a = next_arg();
            if (!global_option(a) && !command_option(a)) word(a.name);
        }
        if (!o_.help && !o_.version) check();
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

    bool global_option(const Arg& a) {
        if (a.name == "--help" || a.name == "-h") {
            o_.help = flag_set(a);
        } else if (a.name == "--version") {
            o_.version = flag_set(a);
        } else if (a.name == "--host") {
            o_.host = value(a);
            if (o_.host->empty()) throw UsageError{"--host needs a URL"};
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
        } else {
            return false;
        }
        return true;
    }

    // Options that belong to the command word already seen.
    bool command_option(const Arg& a) {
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
            o_.page = parse_int<int>(a.name, value(a));
        } else if (a.name == "--pages") {
            o_.pages = parse_int<int>(a.name, value(a));
        } else {
            return false;
        }
        return true;
    }

    // Not an option: an unknown one, the command word or its argument.
    void word(const std::string& a) {
        if (a.size() > 1 && a[0] == '-')
            throw UsageError{"unknown option '" + a + "'" +
                             (o_.command.empty() ? "" : " for " + o_.command)};
        if (!o_.command.empty()) {
            o_.positional.push_back(a);
            return;
        }
        if (!is_one_of(a, kCommands)) throw UsageError{"unknown command '" + a + "'"};
        o_.command = a;
    }

    void check() const {
        if (o_.command.empty()) throw UsageError{"no command given"};
        if (o_.host && o_.corpus) throw UsageError{"--host and --corpus exclude each other"};
        if (o_.host && o_.fault) throw UsageError{"--fault works offline only, not with --host"};
        const size_t want = (o_.command == "person" || o_.command == "hash") ? 1 : 0;
        if (o_.positional.size() < want)
            throw UsageError{o_.command + " needs " +
                             (o_.command == "person" ? "an ID" : "a FILE")};
        if (o_.positional.size() > want)
            throw UsageError{"unexpected argument '" + o_.positional[want] + "'"};
    }

    std::vector<std::string> args_;
    size_t i_ = 0;
    Options o_;
};

}  // namespace

Options parse_args(int argc, char** argv) { return Parser(argc, argv).parse(); }

}  // namespace tavi_cli
