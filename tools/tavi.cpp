// tavi: reads the catalogue from the command line, offline from a corpus
// directory or over HTTP(S) from a catalogue host. It uses nothing but the
// library's exported C interface, the same one a media player sees.
#include "tavi.h"

#include <strings.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef TAVI_DEFAULT_CORPUS
#define TAVI_DEFAULT_CORPUS "corpus"
#endif

namespace {

constexpr int kUsageStatus = 2;

constexpr const char* kUsage =
    "usage: tavi [--host URL | --corpus DIR] [--fault N] [--lang TAG] [--json] COMMAND ...";

constexpr const char* kHelp =
    "tavi: read the film-and-series catalogue.\n"
    "\n"
    "usage: tavi [--host URL | --corpus DIR] [--fault N] [--lang TAG] [--json] COMMAND ...\n"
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
    "                 bundled corpus, " TAVI_DEFAULT_CORPUS
    ")\n"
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

// ---- Text helpers ---------------------------------------------------------

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t utf8_seq(std::string_view s, size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return 1;
    size_t n;
    unsigned cp;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Display width, counted in code points: good enough to align the tables.
size_t width(std::string_view s) {
    size_t w = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++w;
    return w;
}

std::string or_dash(const char* s) { return s && *s ? std::string(s) : std::string("-"); }

std::string fmt_double(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string fmt_fixed(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    return buf;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Word-wraps text (its own line breaks kept) to lines of at most cols code
// points, each prefixed by indent.
std::string wrap(std::string_view text, size_t cols, const std::string& indent) {
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view para =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string line;
        size_t pos = 0;
        while (pos < para.size()) {
            size_t sp = para.find(' ', pos);
            std::string_view word = para.substr(pos, sp == std::string_view::npos ? sp : sp - pos);
            pos = sp == std::string_view::npos ? para.size() : sp + 1;
            if (word.empty()) continue;
            if (!line.empty() && width(line) + 1 + width(word) > cols) {
                out += indent + line + "\n";
                line.clear();
            }
            if (!line.empty()) line += ' ';
            line += word;
        }
        out += indent + line + "\n";
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// ---- Aligned tables --------------------------------------------------------

class Table {
  public:
    explicit Table(std::vector<std::string> head) : head_(std::move(head)) {}
    void add(std::vector<std::string> row) {
        row.resize(head_.size());
        rows_.push_back(std::move(row));
    }
    bool empty() const { return rows_.empty(); }
    void print(FILE* out, const char* indent = "") const {
        std::vector<size_t> w(head_.size());
        for (size_t c = 0; c < head_.size(); ++c) {
            w[c] = width(head_[c]);
            for (const auto& r : rows_) w[c] = std::max(w[c], width(r[c]));
        }
        auto line = [&](const std::vector<std::string>& r) {
            std::string s = indent;
            for (size_t c = 0; c < r.size(); ++c) {
                s += r[c];
                if (c + 1 < r.size()) s.append(w[c] - width(r[c]) + 2, ' ');
            }
            while (!s.empty() && s.back() == ' ') s.pop_back();
            std::fprintf(out, "%s\n", s.c_str());
        };
        line(head_);
        for (const auto& r : rows_) line(r);
    }

  private:
    std::vector<std::string> head_;
    std::vector<std::vector<std::string>> rows_;
};

// Two-column "label  value" block, labels aligned.
class Facts {
  public:
    void add(std::string label, std::string value) {
        rows_.emplace_back(std::move(label), std::move(value));
    }
    void print(FILE* out, const char* indent = "") const {
        size_t w = 0;
        for (const auto& r : rows_) w = std::max(w, width(r.first));
        for (const auto& [label, value] : rows_) {
            std::string pad(w - width(label) + 2, ' ');
            std::fprintf(out, "%s%s%s%s\n", indent, label.c_str(), pad.c_str(), value.c_str());
        }
    }

  private:
    std::vector<std::pair<std::string, std::string>> rows_;
};

// ---- JSON output -----------------------------------------------------------

// Writes one indented JSON document. Strings are escaped per RFC 8259;
// non-ASCII text passes through as UTF-8, and bytes that are not valid
// UTF-8 (only command-line arguments can hold those) become U+FFFD so the
// document always parses.
class Json {
  public:
    Json& key(std::string_view k) {
        sep();
        quote(k);
        out_ += ": ";
        after_key_ = true;
        return *this;
    }
    Json& begin_obj() { return open('{'); }
    Json& end_obj() { return close('}'); }
    Json& begin_arr() { return open('['); }
    Json& end_arr() { return close(']'); }
    Json& str(const char* s) {
        sep();
        if (s)
            quote(s);
        else
            out_ += "null";
        return *this;
    }
    Json& str(const std::string& s) {
        sep();
        quote(s);
        return *this;
    }
    Json& num(long long v) {
        sep();
        out_ += std::to_string(v);
        return *this;
    }
    Json& real(double v) {
        sep();
        out_ += fmt_double(v);
        return *this;
    }
    Json& boolean(bool v) {
        sep();
        out_ += v ? "true" : "false";
        return *this;
    }
    Json& null() {
        sep();
        out_ += "null";
        return *this;
    }
    // Member shorthands.
    Json& kstr(std::string_view k, const char* s) { return key(k).str(s); }
    Json& knum(std::string_view k, long long v) { return key(k).num(v); }
    Json& kreal(std::string_view k, double v) { return key(k).real(v); }
    Json& kbool(std::string_view k, bool v) { return key(k).boolean(v); }

    void print(FILE* out) const { std::fprintf(out, "%s\n", out_.c_str()); }

  private:
    Json& open(char c) {
        sep();
        out_ += c;
        depth_.push_back(0);
        return *this;
    }
    Json& close(char c) {
        const int n = depth_.back();
        depth_.pop_back();
        if (n) newline();
        out_ += c;
        return *this;
    }
    void newline() {
        out_ += '\n';
        out_.append(2 * depth_.size(), ' ');
    }
    // Separator before a value or a key: none right after a key.
    void sep() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (depth_.empty()) return;
        if (depth_.back()++) out_ += ',';
        newline();
    }
    void quote(std::string_view s) {
        static const char hex[] = "0123456789abcdef";
        out_ += '"';
        for (size_t i = 0; i < s.size();) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                const size_t n = utf8_seq(s, i);
                if (n) {
                    out_.append(s.substr(i, n));
                    i += n;
                } else {
                    out_ += "\\ufffd";
                    ++i;
                }
                continue;
            }
            switch (c) {
                case '"':
                    out_ += "\\\"";
                    break;
                case '\\':
                    out_ += "\\\\";
                    break;
                case '\b':
                    out_ += "\\b";
                    break;
                case '\f':
                    out_ += "\\f";
                    break;
                case '\n':
                    out_ += "\\n";
                    break;
                case '\r':
                    out_ += "\\r";
                    break;
                case '\t':
                    out_ += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        out_ += "\\u00";
                        out_ += hex[c >> 4];
                        out_ += hex[c & 0xF];
                    } else {
                        out_ += static_cast<char>(c);
                    }
            }
            ++i;
        }
        out_ += '"';
    }

    std::string out_;
    std::vector<int> depth_;
    bool after_key_ = false;
};

// ---- Command line ----------------------------------------------------------

struct UsageError {
    std::string msg;
};

struct Options {
    std::optional<std::string> host;
    std::optional<std::string> corpus;
    std::optional<int> fault;
    std::optional<std::string> lang;
    bool json = false;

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
};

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

constexpr const char* kSections[] = {"basics",      "continues", "level30", "spotlights", "people",
                                     "collections", "list",      "extent",  "user"};

// Walks argv; global options may come before or after the command word.
class Parser {
  public:
    Parser(int argc, char** argv) : args_(argv + 1, argv + argc) {}

    // --help and --version stop the checks that a command needs.
    Options parse() {
        Options o;
        while (i_ < args_.size()) {
            std::string a = next();
            std::optional<std::string> inline_val;
            if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
                if (auto eq = a.find('='); eq != std::string::npos) {
                    inline_val = a.substr(eq + 1);
                    a.resize(eq);
                }
            }
            auto value = [&]() -> std::string {
                if (inline_val) return *inline_val;
                if (i_ >= args_.size()) throw UsageError{a + " needs a value"};
                return next();
            };
            auto flag = [&]() {
                if (inline_val) throw UsageError{a + " takes no value"};
            };
            if (a == "--help" || a == "-h") {
                flag();
                help = true;
            } else if (a == "--version") {
                flag();
                version = true;
            } else if (a == "--host") {
                o.host = value();
                if (o.host->empty()) throw UsageError{"--host needs a URL"};
            } else if (a == "--corpus") {
                o.corpus = value();
                if (o.corpus->empty()) throw UsageError{"--corpus needs a directory"};
            } else if (a == "--fault") {
                o.fault = parse_int<int>(a, value());
                if (*o.fault < 0 || *o.fault > 7) throw UsageError{"--fault takes 0 to 7"};
            } else if (a == "--lang") {
                o.lang = value();
            } else if (a == "--json") {
                flag();
                o.json = true;
            } else if (o.command == "homepage" && a == "--user") {
                o.user = value();
            } else if (o.command == "homepage" && a == "--profile") {
                o.profile = parse_int<int>(a, value());
            } else if (o.command == "homepage" && a == "--update") {
                flag();
                o.update = true;
            } else if (o.command == "homepage" && a == "--hash") {
                o.hash = parse_int<long long>(a, value());
            } else if (o.command == "homepage" && a == "--section") {
                std::string s = value();
                bool known = false;
                for (const char* k : kSections) known = known || s == k;
                if (!known)
                    throw UsageError{"unknown section '" + s +
                                     "' (basics, continues, level30, spotlights, people, "
                                     "collections, list, extent, user)"};
                o.section = s;
            } else if (o.command == "popular" && a == "--page") {
                o.page = parse_int<int>(a, value());
            } else if (o.command == "popular" && a == "--pages") {
                o.pages = parse_int<int>(a, value());
            } else if (o.command == "hash" && a == "--zlib") {
                flag();
                o.zlib = true;
            } else if (a.size() > 1 && a[0] == '-') {
                throw UsageError{"unknown option '" + a + "'" +
                                 (o.command.empty() ? "" : " for " + o.command)};
            } else if (o.command.empty()) {
                if (a != "homepage" && a != "collections" && a != "person" && a != "popular" &&
                    a != "hash")
                    throw UsageError{"unknown command '" + a + "'"};
                o.command = a;
            } else {
                o.positional.push_back(a);
            }
        }
        if (help || version) return o;
        if (o.command.empty()) throw UsageError{"no command given"};
        if (o.host && o.corpus) throw UsageError{"--host and --corpus exclude each other"};
        if (o.host && o.fault) throw UsageError{"--fault works offline only, not with --host"};
        const size_t want = (o.command == "person" || o.command == "hash") ? 1 : 0;
        if (o.positional.size() < want)
            throw UsageError{o.command + " needs " + (o.command == "person" ? "an ID" : "a FILE")};
        if (o.positional.size() > want)
            throw UsageError{"unexpected argument '" + o.positional[want] + "'"};
        return o;
    }

    bool help = false;
    bool version = false;

  private:
    std::string next() { return args_[i_++]; }
    std::vector<std::string> args_;
    size_t i_ = 0;
};

// ---- Failures ----------------------------------------------------------------

int fail(int rc) {
    const char* e = tavi_last_error();
    if (e && *e)
        std::fprintf(stderr, "tavi: %s\n", e);
    else
        std::fprintf(stderr, "tavi: failed with status %d\n", rc);
    return rc;
}

// ---- homepage ------------------------------------------------------------------

std::string genres_of(int i) {
    std::vector<std::string> g;
    for (int k = 0; k < tavi_home_basic_genres_count(i); ++k)
        if (const char* s = tavi_home_basic_genre(i, k)) g.emplace_back(s);
    return g.empty() ? "-" : join(g, ", ");
}

std::string directors_of(int i) {
    std::vector<std::string> d;
    for (int k = 0; k < tavi_home_basic_directors_count(i); ++k)
        if (const char* s = tavi_home_basic_director(i, k)) d.emplace_back(s);
    return d.empty() ? "-" : join(d, ", ");
}

// The IMDb rating when there is one, else the first source.
std::string rating_of(int i) {
    const int n = tavi_home_basic_ratings_count(i);
    if (n <= 0) return "-";
    int pick = 0;
    for (int r = 0; r < n; ++r) {
        const char* src = tavi_home_basic_rating_source(i, r);
        if (src && strcasecmp(src, "imdb") == 0) {
            pick = r;
            break;
        }
    }
    return fmt_fixed(tavi_home_basic_rating_value(i, pick), 1) + " " +
           or_dash(tavi_home_basic_rating_source(i, pick));
}

std::string year_of(int y) { return y > 0 ? std::to_string(y) : std::string("-"); }

void json_strarr(Json& j, int n, const char* (*get)(int, int), int i) {
    j.begin_arr();
    for (int k = 0; k < n; ++k) j.str(get(i, k));
    j.end_arr();
}

void json_section(Json& j, const std::string& s) {
    j.key(s).begin_arr();
    if (s == "basics") {
        for (int i = 0; i < tavi_home_basics_count(); ++i) {
            j.begin_obj()
                .kstr("imdb_id", tavi_home_basic_imdb(i))
                .knum("id", tavi_home_basic_id(i))
                .kstr("title", tavi_home_basic_title(i))
                .knum("year", tavi_home_basic_year(i))
                .knum("duration", tavi_home_basic_duration(i))
                .kbool("is_tv", tavi_home_basic_is_tv(i) != 0)
                .kstr("tagline", tavi_home_basic_tagline(i))
                .kstr("plot", tavi_home_basic_plot(i))
                .kstr("poster_url", tavi_home_basic_poster(i))
                .kstr("picture_url", tavi_home_basic_picture(i));
            j.key("genres");
            json_strarr(j, tavi_home_basic_genres_count(i), tavi_home_basic_genre, i);
            j.key("directors");
            json_strarr(j, tavi_home_basic_directors_count(i), tavi_home_basic_director, i);
            j.key("ratings").begin_arr();
            for (int r = 0; r < tavi_home_basic_ratings_count(i); ++r)
                j.begin_obj()
                    .kstr("source", tavi_home_basic_rating_source(i, r))
                    .kreal("value", tavi_home_basic_rating_value(i, r))
                    .end_obj();
            j.end_arr().end_obj();
        }
    } else if (s == "continues") {
        for (int i = 0; i < tavi_home_continues_count(); ++i)
            j.begin_obj()
                .kstr("imdb_id", tavi_home_continue_imdb(i))
                .knum("season", tavi_home_continue_season(i))
                .knum("episode", tavi_home_continue_episode(i))
                .kreal("value", tavi_home_continue_value(i))
                .knum("size", tavi_home_continue_size(i))
                .kstr("size_str", tavi_home_continue_size_str(i))
                .kstr("duration", tavi_home_continue_duration(i))
                .kbool("is_duration", tavi_home_continue_is_duration(i) != 0)
                .kstr("updated_at", tavi_home_continue_updated(i))
                .end_obj();
    } else if (s == "level30") {
        for (int i = 0; i < tavi_home_level30_count(); ++i)
            j.begin_obj()
                .kstr("imdb_id", tavi_home_level30_imdb(i))
                .knum("size", tavi_home_level30_size(i))
                .kstr("file_name", tavi_home_level30_filename(i))
                .end_obj();
    } else if (s == "spotlights") {
        for (int i = 0; i < tavi_home_spotlight_count(); ++i)
            j.begin_obj()
                .knum("order", tavi_home_spotlight_order(i))
                .kstr("title", tavi_home_spotlight_title(i))
                .kstr("logo", tavi_home_spotlight_logo(i))
                .kstr("items", tavi_home_spotlight_items(i))
                .end_obj();
    } else if (s == "people") {
        for (int i = 0; i < tavi_home_peoples_count(); ++i)
            j.begin_obj()
                .knum("id", tavi_home_people_id(i))
                .kstr("name", tavi_home_people_name(i))
                .kstr("knows_for", tavi_home_people_knowsfor(i))
                .kstr("profile_url", tavi_home_people_profileurl(i))
                .end_obj();
    } else if (s == "collections") {
        for (int i = 0; i < tavi_home_collections_count(); ++i) {
            j.begin_obj()
                .knum("id", tavi_home_collection_id(i))
                .kstr("name", tavi_home_collection_name(i));
            j.key("playlists").begin_arr();
            for (int p = 0; p < tavi_home_collection_playlists_count(i); ++p) {
                j.begin_obj().kstr("name", tavi_home_collection_playlist_name(i, p));
                j.key("imdb_ids").begin_arr();
                for (int k = 0; k < tavi_home_collection_playlist_imdb_count(i, p); ++k)
                    j.str(tavi_home_collection_playlist_imdb(i, p, k));
                j.end_arr().end_obj();
            }
            j.end_arr().end_obj();
        }
    } else if (s == "list" || s == "extent") {
        const bool list = s == "list";
        const int n = list ? tavi_home_list_count() : tavi_home_extent_count();
        for (int i = 0; i < n; ++i)
            j.begin_obj()
                .kstr("id", list ? tavi_home_list_id(i) : tavi_home_extent_id(i))
                .kstr("value", list ? tavi_home_list_value(i) : tavi_home_extent_value(i))
                .end_obj();
    }
    j.end_arr();
}

void json_user(Json& j) {
    j.key("user");
    if (!tavi_home_has_userinfo()) {
        j.null();
        return;
    }
    j.begin_obj().kstr("id", tavi_home_user_id()).kstr("email", tavi_home_user_email());
    j.key("memberships").begin_arr();
    for (int i = 0; i < tavi_home_user_memberships_count(); ++i)
        j.begin_obj()
            .knum("type", tavi_home_user_membership_type(i))
            .kstr("name", tavi_home_user_membership_name(i))
            .kbool("active", tavi_home_user_membership_active(i) != 0)
            .kstr("expiration", tavi_home_user_membership_expiration(i))
            .end_obj();
    j.end_arr();
    j.key("profiles").begin_arr();
    for (int i = 0; i < tavi_home_user_profiles_count(); ++i)
        j.begin_obj()
            .knum("id", tavi_home_user_profile_id(i))
            .kstr("name", tavi_home_user_profile_name(i))
            .kstr("poster", tavi_home_user_profile_poster(i))
            .kbool("deleted", tavi_home_user_profile_deleted(i) != 0)
            .kbool("enabled", tavi_home_user_profile_enabled(i) != 0)
            .kbool("empty", tavi_home_user_profile_empty(i) != 0)
            .end_obj();
    j.end_arr().end_obj();
}

struct SectionCount {
    const char* name;
    int n;
};

std::vector<SectionCount> section_counts() {
    return {{"basics", tavi_home_basics_count()},   {"continues", tavi_home_continues_count()},
            {"level30", tavi_home_level30_count()}, {"spotlights", tavi_home_spotlight_count()},
            {"people", tavi_home_peoples_count()},  {"collections", tavi_home_collections_count()},
            {"list", tavi_home_list_count()},       {"extent", tavi_home_extent_count()}};
}

void print_basics_table() {
    Table t({"TITLE", "YEAR", "GENRES", "RATING"});
    for (int i = 0; i < tavi_home_basics_count(); ++i)
        t.add({or_dash(tavi_home_basic_title(i)), year_of(tavi_home_basic_year(i)), genres_of(i),
               rating_of(i)});
    if (t.empty())
        std::printf("(no title basics)\n");
    else
        t.print(stdout);
}

void print_user_full() {
    if (!tavi_home_has_userinfo()) {
        std::printf("(no user info: an anonymous homepage)\n");
        return;
    }
    Facts f;
    f.add("user id", or_dash(tavi_home_user_id()));
    f.add("email", or_dash(tavi_home_user_email()));
    f.print(stdout);
    std::printf("\nmemberships\n");
    Table m({"TYPE", "NAME", "ACTIVE", "EXPIRATION"});
    for (int i = 0; i < tavi_home_user_memberships_count(); ++i)
        m.add({std::to_string(tavi_home_user_membership_type(i)),
               or_dash(tavi_home_user_membership_name(i)),
               tavi_home_user_membership_active(i) ? "yes" : "no",
               or_dash(tavi_home_user_membership_expiration(i))});
    if (m.empty())
        std::printf("  (none)\n");
    else
        m.print(stdout, "  ");
    std::printf("\nprofiles\n");
    Table p({"ID", "NAME", "ENABLED", "EMPTY", "DELETED", "POSTER"});
    for (int i = 0; i < tavi_home_user_profiles_count(); ++i)
        p.add({std::to_string(tavi_home_user_profile_id(i)),
               or_dash(tavi_home_user_profile_name(i)),
               tavi_home_user_profile_enabled(i) ? "yes" : "no",
               tavi_home_user_profile_empty(i) ? "yes" : "no",
               tavi_home_user_profile_deleted(i) ? "yes" : "no",
               or_dash(tavi_home_user_profile_poster(i))});
    if (p.empty())
        std::printf("  (none)\n");
    else
        p.print(stdout, "  ");
}

void print_section_full(const std::string& s) {
    if (s == "basics") {
        const int n = tavi_home_basics_count();
        if (n == 0) std::printf("(no title basics)\n");
        for (int i = 0; i < n; ++i) {
            if (i) std::printf("\n");
            Facts f;
            f.add("title", or_dash(tavi_home_basic_title(i)));
            f.add("imdb id", or_dash(tavi_home_basic_imdb(i)));
            f.add("id", std::to_string(tavi_home_basic_id(i)));
            f.add("year", year_of(tavi_home_basic_year(i)));
            f.add("kind", tavi_home_basic_is_tv(i) ? "series" : "film");
            f.add("duration", std::to_string(tavi_home_basic_duration(i)));
            f.add("genres", genres_of(i));
            f.add("directors", directors_of(i));
            std::vector<std::string> rs;
            for (int r = 0; r < tavi_home_basic_ratings_count(i); ++r)
                rs.push_back(or_dash(tavi_home_basic_rating_source(i, r)) + " " +
                             fmt_double(tavi_home_basic_rating_value(i, r)));
            f.add("ratings", rs.empty() ? "-" : join(rs, ", "));
            f.add("tagline", or_dash(tavi_home_basic_tagline(i)));
            f.add("plot", or_dash(tavi_home_basic_plot(i)));
            f.add("poster", or_dash(tavi_home_basic_poster(i)));
            f.add("picture", or_dash(tavi_home_basic_picture(i)));
            f.print(stdout);
        }
    } else if (s == "continues") {
        Table t({"IMDB ID", "SEASON", "EPISODE", "VALUE", "SIZE", "SIZE TEXT", "DURATION",
                 "BY DURATION", "UPDATED"});
        for (int i = 0; i < tavi_home_continues_count(); ++i)
            t.add({or_dash(tavi_home_continue_imdb(i)),
                   std::to_string(tavi_home_continue_season(i)),
                   std::to_string(tavi_home_continue_episode(i)),
                   fmt_double(tavi_home_continue_value(i)),
                   std::to_string(tavi_home_continue_size(i)),
                   or_dash(tavi_home_continue_size_str(i)), or_dash(tavi_home_continue_duration(i)),
                   tavi_home_continue_is_duration(i) ? "yes" : "no",
                   or_dash(tavi_home_continue_updated(i))});
        t.empty() ? (void)std::printf("(no continue entries)\n") : t.print(stdout);
    } else if (s == "level30") {
        Table t({"IMDB ID", "SIZE", "FILE NAME"});
        for (int i = 0; i < tavi_home_level30_count(); ++i)
            t.add({or_dash(tavi_home_level30_imdb(i)), std::to_string(tavi_home_level30_size(i)),
                   or_dash(tavi_home_level30_filename(i))});
        t.empty() ? (void)std::printf("(no level-30 entries)\n") : t.print(stdout);
    } else if (s == "spotlights") {
        Table t({"ORDER", "TITLE", "LOGO", "ITEMS"});
        for (int i = 0; i < tavi_home_spotlight_count(); ++i)
            t.add({std::to_string(tavi_home_spotlight_order(i)),
                   or_dash(tavi_home_spotlight_title(i)), or_dash(tavi_home_spotlight_logo(i)),
                   or_dash(tavi_home_spotlight_items(i))});
        t.empty() ? (void)std::printf("(no spotlights)\n") : t.print(stdout);
    } else if (s == "people") {
        Table t({"ID", "NAME", "KNOWN FOR", "PROFILE URL"});
        for (int i = 0; i < tavi_home_peoples_count(); ++i)
            t.add({std::to_string(tavi_home_people_id(i)), or_dash(tavi_home_people_name(i)),
                   or_dash(tavi_home_people_knowsfor(i)), or_dash(tavi_home_people_profileurl(i))});
        t.empty() ? (void)std::printf("(no people)\n") : t.print(stdout);
    } else if (s == "collections") {
        const int n = tavi_home_collections_count();
        if (n == 0) std::printf("(no collections)\n");
        for (int i = 0; i < n; ++i) {
            if (i) std::printf("\n");
            std::printf("collection %d  %s\n", tavi_home_collection_id(i),
                        or_dash(tavi_home_collection_name(i)).c_str());
            Table t({"PLAYLIST", "TITLES", "IMDB IDS"});
            for (int p = 0; p < tavi_home_collection_playlists_count(i); ++p) {
                std::vector<std::string> ids;
                const int k = tavi_home_collection_playlist_imdb_count(i, p);
                for (int x = 0; x < k; ++x)
                    ids.push_back(or_dash(tavi_home_collection_playlist_imdb(i, p, x)));
                t.add({or_dash(tavi_home_collection_playlist_name(i, p)), std::to_string(k),
                       ids.empty() ? "-" : join(ids, " ")});
            }
            t.empty() ? (void)std::printf("  (no playlists)\n") : t.print(stdout, "  ");
        }
    } else if (s == "list" || s == "extent") {
        const bool list = s == "list";
        const int n = list ? tavi_home_list_count() : tavi_home_extent_count();
        Table t({"ID", "VALUE"});
        for (int i = 0; i < n; ++i)
            t.add({or_dash(list ? tavi_home_list_id(i) : tavi_home_extent_id(i)),
                   or_dash(list ? tavi_home_list_value(i) : tavi_home_extent_value(i))});
        t.empty() ? (void)std::printf("(no entries)\n") : t.print(stdout);
    } else if (s == "user") {
        print_user_full();
    }
}

// What was asked for, as the library reads it: no user means the anonymous
// homepage, whose profile is always 0.
void json_request(Json& j, const Options& o) {
    const bool anonymous = o.user.empty();
    j.key("request")
        .begin_obj()
        .kstr("user", anonymous ? nullptr : o.user.c_str())
        .knum("profile", anonymous ? 0 : o.profile)
        .kstr("language", o.lang && !o.lang->empty() ? o.lang->c_str() : "en-US")
        .end_obj();
}

int cmd_homepage(const Options& o) {
    if (o.hash) tavi_set_homepage_hash(*o.hash);
    const char* lang = o.lang ? o.lang->c_str() : nullptr;
    const int rc = tavi_get_homepage(o.user.c_str(), o.profile, lang,
                                     o.update ? unsigned{TAVI_HOME_UPDATE} : 0u);
    const bool anonymous = o.user.empty();
    if (rc == TAVI_UNCHANGED) {
        const long long h = tavi_last_content_hash();
        if (o.json) {
            Json j;
            j.begin_obj().kbool("unchanged", true);
            json_request(j, o);
            j.knum("content_hash", h);
            j.key("hash");
            o.hash ? (void)j.num(*o.hash) : (void)j.null();
            j.end_obj();
            j.print(stdout);
        } else if (o.hash) {
            std::printf("homepage unchanged: hash %lld is still current\n", *o.hash);
        } else {
            std::printf("homepage unchanged: the server answered the one-byte body\n");
        }
        return rc;
    }
    if (rc != TAVI_OK) return fail(rc);

    if (o.json) {
        Json j;
        j.begin_obj().kbool("unchanged", false);
        json_request(j, o);
        j.knum("hash", tavi_homepage_hash()).knum("content_hash", tavi_last_content_hash());
        j.key("counts").begin_obj();
        for (const auto& c : section_counts()) j.knum(c.name, c.n);
        j.knum("memberships", tavi_home_user_memberships_count());
        j.knum("profiles", tavi_home_user_profiles_count());
        j.end_obj();
        if (!o.section || *o.section == "user") json_user(j);
        for (const char* s : kSections) {
            if (std::string_view(s) == "user") continue;
            if (!o.section || *o.section == s) json_section(j, s);
        }
        j.end_obj();
        j.print(stdout);
        return TAVI_OK;
    }

    if (o.section) {
        print_section_full(*o.section);
        return TAVI_OK;
    }
    Facts f;
    f.add("homepage", anonymous ? std::string("anonymous")
                                : "user " + o.user + ", profile " + std::to_string(o.profile));
    std::string hash = std::to_string(tavi_homepage_hash());
    const long long server = tavi_last_content_hash();
    if (server >= 0 && server != tavi_homepage_hash())
        hash += " (server ContentHash " + std::to_string(server) + ")";
    f.add("hash", hash);
    if (tavi_home_has_userinfo()) {
        std::string u = or_dash(tavi_home_user_id());
        if (const char* e = tavi_home_user_email()) u += " <" + std::string(e) + ">";
        f.add("user", u);
        std::vector<std::string> ms;
        for (int i = 0; i < tavi_home_user_memberships_count(); ++i)
            ms.push_back(or_dash(tavi_home_user_membership_name(i)) +
                         (tavi_home_user_membership_active(i) ? " (active)" : " (inactive)"));
        f.add("memberships", ms.empty() ? "-" : join(ms, ", "));
        std::vector<std::string> ps;
        for (int i = 0; i < tavi_home_user_profiles_count(); ++i)
            ps.push_back(or_dash(tavi_home_user_profile_name(i)));
        f.add("profiles", ps.empty() ? "-" : join(ps, ", "));
    } else {
        f.add("user", "no user info");
    }
    std::vector<std::string> counts;
    for (const auto& c : section_counts())
        counts.push_back(std::string(c.name) + " " + std::to_string(c.n));
    f.add("sections", join(counts, ", "));
    f.print(stdout);
    std::printf("\n");
    print_basics_table();
    return TAVI_OK;
}

// ---- collections ---------------------------------------------------------------

int cmd_collections(const Options& o) {
    const int rc = tavi_get_collections(o.lang ? o.lang->c_str() : nullptr);
    if (rc != TAVI_OK) return fail(rc);
    const int n = tavi_collection_count();
    if (o.json) {
        Json j;
        j.begin_obj().kstr("language", o.lang && !o.lang->empty() ? o.lang->c_str() : "en-US");
        j.key("collections").begin_arr();
        for (int i = 0; i < n; ++i) {
            j.begin_obj()
                .knum("id", tavi_collection_id(i))
                .kstr("name", tavi_collection_name(i))
                .kbool("is_auto", tavi_collection_is_auto(i) == 1)
                .kstr("backdrop", tavi_collection_backdrop(i))
                .kstr("cover", tavi_collection_cover(i))
                .kstr("logo", tavi_collection_logo(i));
            j.key("playlists").begin_arr();
            for (int p = 0; p < tavi_collection_playlists_count(i); ++p) {
                j.begin_obj()
                    .kstr("name", tavi_collection_playlist_name(i, p))
                    .kstr("origin", tavi_collection_playlist_origin(i, p))
                    .kstr("logo", tavi_collection_playlist_logo(i, p));
                j.key("imdb_ids").begin_arr();
                for (int k = 0; k < tavi_collection_playlist_imdb_count(i, p); ++k)
                    j.str(tavi_collection_playlist_imdb(i, p, k));
                j.end_arr().end_obj();
            }
            j.end_arr().end_obj();
        }
        j.end_arr().end_obj();
        j.print(stdout);
        return TAVI_OK;
    }
    if (n == 0) std::printf("(no collections)\n");
    for (int i = 0; i < n; ++i) {
        if (i) std::printf("\n");
        std::printf("collection %d  %s%s\n", tavi_collection_id(i),
                    or_dash(tavi_collection_name(i)).c_str(),
                    tavi_collection_is_auto(i) == 1 ? "  (auto)" : "");
        Table t({"PLAYLIST", "ORIGIN", "TITLES", "IMDB IDS"});
        for (int p = 0; p < tavi_collection_playlists_count(i); ++p) {
            std::vector<std::string> ids;
            const int k = tavi_collection_playlist_imdb_count(i, p);
            for (int x = 0; x < k; ++x)
                ids.push_back(or_dash(tavi_collection_playlist_imdb(i, p, x)));
            t.add({or_dash(tavi_collection_playlist_name(i, p)),
                   or_dash(tavi_collection_playlist_origin(i, p)), std::to_string(k),
                   ids.empty() ? "-" : join(ids, " ")});
        }
        t.empty() ? (void)std::printf("  (no playlists)\n") : t.print(stdout, "  ");
    }
    return TAVI_OK;
}

// ---- person --------------------------------------------------------------------

const char* gender_name(int g) {
    switch (g) {
        case 0:
            return "not set";
        case 1:
            return "female";
        case 2:
            return "male";
        case 3:
            return "non-binary";
        default:
            return nullptr;
    }
}

int cmd_person(const Options& o) {
    const std::string& id = o.positional[0];
    const int rc = tavi_get_people_detail(id.c_str(), o.lang ? o.lang->c_str() : nullptr);
    if (rc != TAVI_OK) return fail(rc);
    const int pop = tavi_people_popularity_permille();
    if (o.json) {
        Json j;
        j.begin_obj()
            .knum("id", tavi_people_id())
            .kstr("imdb_id", tavi_people_imdbid())
            .kstr("name", tavi_people_name())
            .kstr("knows_for", tavi_people_knowsfor())
            .kstr("known_for_department", tavi_people_knownfor_department())
            .kstr("known_credits", tavi_people_knowncredits())
            .kstr("birthday", tavi_people_birthday())
            .kstr("deathday", tavi_people_deathday())
            .kstr("place_of_birth", tavi_people_placeofbirth())
            .knum("gender", tavi_people_gender());
        j.key("popularity");
        if (pop == -1)
            j.null();
        else
            j.real(pop / 1000.0);
        j.kstr("homepage", tavi_people_homepage())
            .kstr("profile_url", tavi_people_profileurl())
            .kstr("biography", tavi_people_biography());
        j.key("names_translate").begin_arr();
        for (int i = 0; i < tavi_people_names_translate_count(); ++i)
            j.str(tavi_people_names_translate(i));
        j.end_arr();
        j.key("pictures").begin_arr();
        for (int i = 0; i < tavi_people_pictures_count(); ++i)
            j.begin_obj()
                .kstr("url", tavi_people_picture_url(i))
                .kstr("language", tavi_people_picture_lang(i))
                .knum("width", tavi_people_picture_w(i))
                .knum("height", tavi_people_picture_h(i))
                .end_obj();
        j.end_arr();
        j.key("related_imdb_ids").begin_arr();
        for (int i = 0; i < tavi_people_related_count(); ++i) j.str(tavi_people_related(i));
        j.end_arr().end_obj();
        j.print(stdout);
        return TAVI_OK;
    }
    Facts f;
    f.add("name", or_dash(tavi_people_name()));
    f.add("id", tavi_people_id() == -1 ? "-" : std::to_string(tavi_people_id()));
    f.add("imdb id", or_dash(tavi_people_imdbid()));
    f.add("known for", or_dash(tavi_people_knowsfor()));
    f.add("department", or_dash(tavi_people_knownfor_department()));
    f.add("born", or_dash(tavi_people_birthday()));
    f.add("died", or_dash(tavi_people_deathday()));
    f.add("place of birth", or_dash(tavi_people_placeofbirth()));
    const int g = tavi_people_gender();
    const char* gn = gender_name(g);
    f.add("gender", g == -1 ? "-" : std::to_string(g) + (gn ? std::string(" (") + gn + ")" : ""));
    f.add("popularity", pop == -1 ? "-" : fmt_fixed(pop / 1000.0, 3));
    f.add("homepage", or_dash(tavi_people_homepage()));
    f.add("profile url", or_dash(tavi_people_profileurl()));
    f.add("known credits", or_dash(tavi_people_knowncredits()));
    std::vector<std::string> names;
    for (int i = 0; i < tavi_people_names_translate_count(); ++i)
        if (const char* s = tavi_people_names_translate(i)) names.emplace_back(s);
    f.add("also known as", names.empty() ? "-" : join(names, ", "));
    std::vector<std::string> rel;
    for (int i = 0; i < tavi_people_related_count(); ++i)
        if (const char* s = tavi_people_related(i)) rel.emplace_back(s);
    f.add("related", rel.empty() ? "-" : join(rel, " "));
    f.print(stdout);
    const int npic = tavi_people_pictures_count();
    if (npic > 0) {
        std::printf("\npictures\n");
        Table t({"SIZE", "LANGUAGE", "URL"});
        for (int i = 0; i < npic; ++i)
            t.add({std::to_string(tavi_people_picture_w(i)) + "x" +
                       std::to_string(tavi_people_picture_h(i)),
                   or_dash(tavi_people_picture_lang(i)), or_dash(tavi_people_picture_url(i))});
        t.print(stdout, "  ");
    }
    if (const char* bio = tavi_people_biography(); bio && *bio) {
        std::printf("\nbiography\n%s", wrap(bio, 76, "  ").c_str());
    }
    return TAVI_OK;
}

// ---- popular -------------------------------------------------------------------

int cmd_popular(const Options& o) {
    // The server sizes its pages itself; the size argument is only checked.
    const int rc = tavi_get_people_popular(o.page, 0, o.pages, o.lang ? o.lang->c_str() : nullptr);
    if (rc != TAVI_OK) return fail(rc);
    const int n = tavi_people_pop_count();
    if (o.json) {
        Json j;
        j.begin_obj().knum("page", o.page).knum("pages", o.pages);
        j.key("people").begin_arr();
        for (int i = 0; i < n; ++i)
            j.begin_obj()
                .knum("id", tavi_people_pop_id(i))
                .kstr("name", tavi_people_pop_name(i))
                .kstr("imdb_id", tavi_people_pop_imdbid(i))
                .kstr("knows_for", tavi_people_pop_knowsfor(i))
                .kstr("profile_url", tavi_people_pop_profileurl(i))
                .end_obj();
        j.end_arr().end_obj();
        j.print(stdout);
        return TAVI_OK;
    }
    std::printf("popular people, page %d (%d %s)\n\n", o.page, n, n == 1 ? "person" : "people");
    Table t({"ID", "NAME", "IMDB ID", "KNOWN FOR"});
    for (int i = 0; i < n; ++i) {
        const int pid = tavi_people_pop_id(i);
        t.add({pid == -1 ? "-" : std::to_string(pid), or_dash(tavi_people_pop_name(i)),
               or_dash(tavi_people_pop_imdbid(i)), or_dash(tavi_people_pop_knowsfor(i))});
    }
    if (t.empty())
        std::printf("(nobody on this page)\n");
    else
        t.print(stdout);
    return TAVI_OK;
}

// ---- hash ----------------------------------------------------------------------

// Bounded like the library's own inflation, so a hostile file cannot make
// the tool allocate without limit.
constexpr size_t kInflateLimit = size_t{64} << 20;

bool inflate_all(const std::string& in, std::string& out, std::string& err) {
    if (in.size() > UINT_MAX) {
        err = "zlib: input too large";
        return false;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        err = "zlib: init failed";
        return false;
    }
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    out.clear();
    char buf[65536];
    int zr = Z_OK;
    while (zr != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        zr = inflate(&z, Z_NO_FLUSH);
        // Each step gets a whole empty buffer, so a buffer error means no
        // progress is possible: the input ran out before the stream's end.
        if (zr != Z_OK && zr != Z_STREAM_END) {
            err = zr == Z_BUF_ERROR ? "zlib: truncated stream"
                                    : "zlib: corrupt stream (" + std::to_string(zr) + ")";
            inflateEnd(&z);
            return false;
        }
        out.append(buf, sizeof buf - z.avail_out);
        if (out.size() > kInflateLimit) {
            err = "zlib: inflated size exceeds 64 MB";
            inflateEnd(&z);
            return false;
        }
        if (zr == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
            // Everything consumed, room left, no end: the stream stops short.
            err = "zlib: truncated stream";
            inflateEnd(&z);
            return false;
        }
    }
    inflateEnd(&z);
    return true;
}

int cmd_hash(const Options& o) {
    const std::string& path = o.positional[0];
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        std::fprintf(stderr, "tavi: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
        return TAVI_ERR_INVALID_ARG;
    }
    std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (f.bad()) {
        std::fprintf(stderr, "tavi: cannot read %s\n", path.c_str());
        return TAVI_ERR_INVALID_ARG;
    }
    if (o.zlib) {
        std::string text, err;
        if (!inflate_all(data, text, err)) {
            std::fprintf(stderr, "tavi: %s: %s\n", path.c_str(), err.c_str());
            return TAVI_ERR_PARSE;
        }
        data.swap(text);
    }
    // The library hashes exactly what it retains, so loading the text is the
    // way to learn the hash the server announces for it.
    const int rc = tavi_parse_homepage_json(data.data(), data.size());
    if (rc != TAVI_OK) return fail(rc);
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
        std::printf("%lld  %s\n", h, path.c_str());
    }
    return TAVI_OK;
}

// ---- Transport ---------------------------------------------------------------

int install_transport(const Options& o) {
    if (o.host) {
        tavi_set_host(o.host->c_str());
        if (tavi_use_curl() != 0) return fail(TAVI_ERR_NO_IO);
        return TAVI_OK;
    }
    const std::string dir = o.corpus.value_or(TAVI_DEFAULT_CORPUS);
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "tavi: no corpus directory at %s (use --corpus DIR or --host URL)\n",
                     dir.c_str());
        return TAVI_ERR_INVALID_ARG;
    }
    if (tavi_fake_corpus(dir.c_str()) != 0) return fail(TAVI_ERR_INVALID_ARG);
    tavi_use_fake();
    if (tavi_fake_mode(o.fault.value_or(0)) != 0) return fail(TAVI_ERR_INVALID_ARG);
    return TAVI_OK;
}

int run(const Options& o) {
    if (o.command == "hash") return cmd_hash(o);
    if (int rc = install_transport(o); rc != TAVI_OK) return rc;
    if (o.command == "homepage") return cmd_homepage(o);
    if (o.command == "collections") return cmd_collections(o);
    if (o.command == "person") return cmd_person(o);
    return cmd_popular(o);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    Parser p(argc, argv);
    try {
        o = p.parse();
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tavi: %s\n%s\n", e.msg.c_str(), kUsage);
        return kUsageStatus;
    }
    if (p.help) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (p.version) {
        std::printf("tavi %s\n", tavi_version());
        return 0;
    }
    int rc;
    try {
        rc = run(o);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavi: %s\n", e.what());
        rc = TAVI_ERR_OOM;
    }
    tavi_shutdown();
    return rc;
}
