// End to end: the built tavi tool, offline on the bundled corpus and over
// curl against tools/mock-catalogue, judged by what it prints and its exit
// status.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using simdjson::SUCCESS;
using simdjson::dom::element;

const std::string kCorpus = TAVI_CORPUS_DIR;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Spawns argv[0] with stdin from /dev/null, collects stdout and stderr until
// both close, and waits for it; a run that outlives the bound is killed.
Result spawn(const std::vector<std::string>& args, int bound_ms = 60000) {
    Result r;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        ADD_FAILURE() << "posix_spawn " << args[0] << ": " << std::strerror(rc);
        return r;
    }
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    bool killed = false;
    while (open_fds > 0) {
        const int n = poll(fds, 2, bound_ms);
        if (n == 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_FALSE(killed) << args[0] << " ran longer than " << bound_ms << " ms";
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

#ifdef TAVI_TOOL_PATH
const std::string kTool = TAVI_TOOL_PATH;
#else
const std::string kTool;
#endif

Result tavi(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    return spawn(args);
}

std::string describe(const Result& r) {
    return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A parsed document; each one owns its parser, so several can live at once.
struct Doc {
    simdjson::dom::parser parser;
    element root;
    bool ok = false;
    explicit Doc(const std::string& text) { ok = parser.parse(text).get(root) == SUCCESS; }
};

// Fixture member by its PascalCase or camelCase key, as the corpus may use either.
std::optional<element> member(element obj, const char* pascal, const char* camel) {
    simdjson::dom::object o;
    if (obj.get(o) != SUCCESS) return std::nullopt;
    element v;
    if (o[pascal].get(v) == SUCCESS) return v;
    if (o[camel].get(v) == SUCCESS) return v;
    return std::nullopt;
}

std::string str_of(std::optional<element> v) {
    std::string_view s;
    if (v && v->get(s) == SUCCESS) return std::string(s);
    return {};
}

// The string members `key` of the object elements of array member `arr`.
std::vector<std::string> strings_in(element root, const char* arr_pascal, const char* arr_camel,
                                    const char* pascal, const char* camel) {
    std::vector<std::string> out;
    simdjson::dom::array a;
    auto v = member(root, arr_pascal, arr_camel);
    if (!v || v->get(a) != SUCCESS) return out;
    for (element e : a) {
        std::string s = str_of(member(e, pascal, camel));
        if (!s.empty()) out.push_back(s);
    }
    return out;
}

long long int_at(element root, const char* pointer) {
    int64_t v = -12345;
    EXPECT_EQ(root.at_pointer(pointer).get(v), SUCCESS) << pointer;
    return v;
}

std::string str_at(element root, const char* pointer) {
    std::string_view s;
    EXPECT_EQ(root.at_pointer(pointer).get(s), SUCCESS) << pointer;
    return std::string(s);
}

bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

class CliOffline : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kTool.empty()) GTEST_SKIP() << "the tavi tool is not part of this build";
        ASSERT_EQ(access(kTool.c_str(), X_OK), 0) << kTool;
        ASSERT_EQ(access((kCorpus + "/homepage.anonymous-profile0.zlib").c_str(), R_OK), 0)
            << "corpus missing at " << kCorpus;
    }

    // The hash the tool reports for a homepage fetched with these arguments.
    long long homepage_hash(std::vector<std::string> args) {
        args.insert(args.begin(), "--json");
        Result r = tavi(args);
        EXPECT_EQ(r.status, 0) << describe(r);
        Doc d(r.out);
        EXPECT_TRUE(d.ok) << r.out;
        return d.ok ? int_at(d.root, "/hash") : -1;
    }
};

TEST_F(CliOffline, VersionAndHelpSucceed) {
    Result v = tavi({"--version"});
    EXPECT_EQ(v.status, 0) << describe(v);
    EXPECT_EQ(v.out, "tavi 1.0.0\n");

    Result h = tavi({"--help"});
    EXPECT_EQ(h.status, 0) << describe(h);
    for (const char* word : {"homepage", "collections", "person", "popular", "hash", "--host",
                             "--corpus", "--fault", "--json", "Exit status", "2 also"})
        EXPECT_TRUE(contains(h.out, word)) << word;
    EXPECT_TRUE(h.err.empty());
}

TEST_F(CliOffline, RefusesBadUsageWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"--nope", "homepage"},
        {"homepage", "--nope"},
        {"collections", "--user", "x"},
        {"homepage", "extra"},
        {"person"},
        {"person", "nm1", "nm2"},
        {"hash"},
        {"homepage", "--profile", "two"},
        {"homepage", "--profile"},
        {"homepage", "--hash", "12x"},
        {"homepage", "--section", "nope"},
        {"popular", "--page", ""},
        {"--fault", "8", "homepage"},
        {"--fault", "-1", "homepage"},
        {"--json=yes", "homepage"},
        {"--host", "http://127.0.0.1:9", "--fault", "2", "homepage"},
        {"--host", "http://127.0.0.1:9", "--corpus", kCorpus, "homepage"},
        {"--corpus", "", "homepage"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c) line += "'" + a + "' ";
        SCOPED_TRACE(line);
        Result r = tavi(c);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_TRUE(r.out.empty()) << describe(r);
        EXPECT_TRUE(contains(r.err, "tavi: ")) << r.err;
        EXPECT_TRUE(contains(r.err, "usage: tavi")) << r.err;
    }
}

TEST_F(CliOffline, HomepageSummaryShowsCountsAndTitleTable) {
    Doc src(slurp(kCorpus + "/homepage.auth-profile0.json"));
    ASSERT_TRUE(src.ok);
    const auto titles = strings_in(src.root, "Basics", "basics", "Title", "title");
    ASSERT_FALSE(titles.empty());

    Result r = tavi({"homepage", "--user", "demo"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(r.err.empty()) << r.err;
    for (const char* word : {"TITLE", "YEAR", "GENRES", "RATING", "sections", "basics "})
        EXPECT_TRUE(contains(r.out, word)) << word << "\n" << r.out;
    for (const auto& t : titles) EXPECT_TRUE(contains(r.out, t)) << t << "\n" << r.out;
    EXPECT_TRUE(contains(r.out, "basics " + std::to_string(titles.size()))) << r.out;
}

TEST_F(CliOffline, HomepageJsonMatchesFixtureAndHashCommand) {
    for (const char* who : {"anonymous", "auth"}) {
        SCOPED_TRACE(who);
        const std::string base = kCorpus + "/homepage." + who + "-profile0";
        std::vector<std::string> args = {"--json", "homepage"};
        if (std::string(who) == "auth") args.insert(args.end(), {"--user", "u1"});
        Result r = tavi(args);
        ASSERT_EQ(r.status, 0) << describe(r);
        Doc d(r.out);
        ASSERT_TRUE(d.ok) << r.out;
        Doc src(slurp(base + ".json"));
        ASSERT_TRUE(src.ok);

        const long long hash = int_at(d.root, "/hash");
        EXPECT_GT(hash, 0);
        EXPECT_EQ(int_at(d.root, "/content_hash"), hash);
        const auto titles = strings_in(src.root, "Basics", "basics", "Title", "title");
        EXPECT_EQ(int_at(d.root, "/counts/basics"), static_cast<long long>(titles.size()));
        if (!titles.empty()) {
            EXPECT_EQ(str_at(d.root, "/basics/0/title"), titles[0]);
        }

        Result plain = tavi({"--json", "hash", base + ".json"});
        ASSERT_EQ(plain.status, 0) << describe(plain);
        Doc h(plain.out);
        ASSERT_TRUE(h.ok) << plain.out;
        EXPECT_EQ(int_at(h.root, "/hash"), hash);

        Result z = tavi({"hash", base + ".zlib", "--zlib"});
        ASSERT_EQ(z.status, 0) << describe(z);
        EXPECT_EQ(z.out, std::to_string(hash) + "  " + base + ".zlib\n");
    }
}

TEST_F(CliOffline, AnnouncingTheCurrentHashAnswersUnchanged) {
    const long long hash = homepage_hash({"homepage"});
    ASSERT_GT(hash, 0);

    Result same = tavi({"homepage", "--hash", std::to_string(hash)});
    EXPECT_EQ(same.status, 9) << describe(same);
    EXPECT_TRUE(contains(same.out, "unchanged")) << same.out;
    EXPECT_TRUE(same.err.empty()) << same.err;

    Result json = tavi({"--json", "homepage", "--hash", std::to_string(hash)});
    EXPECT_EQ(json.status, 9) << describe(json);
    Doc d(json.out);
    ASSERT_TRUE(d.ok) << json.out;
    bool unchanged = false;
    EXPECT_EQ(d.root["unchanged"].get(unchanged), SUCCESS);
    EXPECT_TRUE(unchanged);
    EXPECT_EQ(int_at(d.root, "/content_hash"), hash);

    // Another user's homepage is another text: the announced hash is stale.
    Result other = tavi({"homepage", "--user", "u1", "--hash", std::to_string(hash)});
    EXPECT_EQ(other.status, 0) << describe(other);
    Result stale = tavi({"homepage", "--hash", std::to_string(hash + 1)});
    EXPECT_EQ(stale.status, 0) << describe(stale);
}

TEST_F(CliOffline, SectionsPrintInFull) {
    Doc src(slurp(kCorpus + "/homepage.auth-profile0.json"));
    ASSERT_TRUE(src.ok);
    struct Case {
        const char* section;
        std::vector<std::string> expect;
    };
    const std::vector<Case> cases = {
        {"basics", strings_in(src.root, "Basics", "basics", "IMDbId", "imDbId")},
        {"people", strings_in(src.root, "Peoples", "peoples", "Name", "name")},
        {"spotlights", strings_in(src.root, "Spotlights", "spotlights", "Title", "title")},
        {"collections",
         strings_in(src.root, "CollectionPlaylists", "collectionPlaylists", "Name", "name")},
        {"continues", strings_in(src.root, "Continues", "continues", "IMDbId", "imDbId")},
        {"list", strings_in(src.root, "List", "list", "Value", "value")},
        {"user",
         {str_of(member(member(src.root, "UserInfo", "userInfo").value_or(element()), "Email",
                        "email"))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        Result r = tavi({"homepage", "--user", "u1", "--section", c.section});
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_FALSE(c.expect.empty()) << "fixture has nothing to show";
        for (const auto& e : c.expect) EXPECT_TRUE(contains(r.out, e)) << e << "\n" << r.out;

        Result j = tavi({"--json", "homepage", "--user", "u1", "--section", c.section});
        ASSERT_EQ(j.status, 0) << describe(j);
        Doc d(j.out);
        ASSERT_TRUE(d.ok) << j.out;
        element sec;
        EXPECT_EQ(d.root[c.section].get(sec), SUCCESS);
        // Only the named section, next to the summary.
        EXPECT_NE(d.root[c.section == std::string("basics") ? "people" : "basics"].get(sec),
                  SUCCESS);
    }
}

TEST_F(CliOffline, FaultModesExitWithTheLibraryStatus) {
    struct Case {
        int fault;
        std::vector<std::string> cmd;
        int status;
        const char* err;
    };
    const std::vector<Case> cases = {
        {1, {"collections"}, 1, "tavi: transport: "},
        {2, {"homepage"}, 2, "tavi: HTTP 500"},
        {2, {"popular"}, 2, "tavi: HTTP 500"},
        {3, {"person", "nm0000138"}, 5, "tavi: no such person (HTTP 404)"},
        {3, {"popular"}, 5, "tavi: people popular: HTTP 404 (dead page)"},
        {4, {"collections"}, 3, "tavi: collections: invalid JSON"},
        {5, {"popular"}, 4, "tavi: empty body"},
        {5, {"homepage"}, 3, "tavi: zlib: empty input"},
        {6, {"person", "nm0000138"}, 3, "tavi: people detail: root is not an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.fault) + " " + c.cmd[0]);
        std::vector<std::string> args = {"--fault", std::to_string(c.fault)};
        args.insert(args.end(), c.cmd.begin(), c.cmd.end());
        Result r = tavi(args);
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    // The one-byte body is the unchanged answer, not an error.
    Result r = tavi({"--fault", "7", "homepage"});
    EXPECT_EQ(r.status, 9) << describe(r);
    EXPECT_TRUE(contains(r.out, "unchanged")) << r.out;
}

TEST_F(CliOffline, PersonShowsFactsAndRefusesUnknownIds) {
    Doc src(slurp(kCorpus + "/people-detail.nm0000138.json"));
    ASSERT_TRUE(src.ok);
    const std::string name = str_of(member(src.root, "Name", "name"));
    ASSERT_FALSE(name.empty());

    Result r = tavi({"person", "nm0000138"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_TRUE(contains(r.out, name)) << r.out;
    for (const char* label : {"name", "imdb id", "born", "popularity", "biography"})
        EXPECT_TRUE(contains(r.out, label)) << label;

    Result j = tavi({"--json", "person", "nm0000138"});
    ASSERT_EQ(j.status, 0) << describe(j);
    Doc d(j.out);
    ASSERT_TRUE(d.ok) << j.out;
    EXPECT_EQ(str_at(d.root, "/name"), name);
    const std::string imdb = str_of(member(src.root, "IMDbId", "imDbId"));
    if (!imdb.empty()) {
        EXPECT_EQ(str_at(d.root, "/imdb_id"), imdb);
    }
    // Absent texts are null, not empty strings.
    if (!member(src.root, "Deathday", "deathday")) {
        element v;
        ASSERT_EQ(d.root["deathday"].get(v), SUCCESS);
        EXPECT_TRUE(v.is_null());
    }

    Result missing = tavi({"person", "nm9999999"});
    EXPECT_EQ(missing.status, 5) << describe(missing);
    EXPECT_TRUE(contains(missing.err, "tavi: no such person (HTTP 404)")) << missing.err;
    Result bad = tavi({"person", "xyz"});
    EXPECT_EQ(bad.status, 6) << describe(bad);
    EXPECT_TRUE(contains(bad.err, "tavi: id must be an nmID")) << bad.err;
}

TEST_F(CliOffline, PopularPagesChooseTheirFixtures) {
    struct Case {
        std::vector<std::string> args;
        const char* fixture;
        bool camel;
    };
    const std::vector<Case> cases = {
        {{}, "people-popular.p1-pascal.json", false},
        {{"--page", "2"}, "people-popular.p2-pascal.json", false},
        {{"--pages", "2"}, "people-popular.pn2-camel.json", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        Doc src(slurp(kCorpus + "/" + c.fixture));
        ASSERT_TRUE(src.ok);
        simdjson::dom::array arr;
        ASSERT_EQ(src.root.get(arr), SUCCESS);
        ASSERT_GT(arr.size(), 0u);
        std::vector<std::string> names;
        for (element e : arr) names.push_back(str_of(member(e, "Name", "name")));

        std::vector<std::string> args = {"popular"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        Result r = tavi(args);
        ASSERT_EQ(r.status, 0) << describe(r);
        EXPECT_TRUE(contains(r.out, "KNOWN FOR")) << r.out;
        for (const auto& n : names) EXPECT_TRUE(contains(r.out, n)) << n << "\n" << r.out;

        args.insert(args.begin(), "--json");
        Result j = tavi(args);
        ASSERT_EQ(j.status, 0) << describe(j);
        Doc d(j.out);
        ASSERT_TRUE(d.ok) << j.out;
        simdjson::dom::array people;
        ASSERT_EQ(d.root["people"].get(people), SUCCESS);
        EXPECT_EQ(people.size(), arr.size());
        EXPECT_EQ(str_at(d.root, "/people/0/name"), names[0]);
    }
    Result dead = tavi({"popular", "--page", "3"});
    EXPECT_EQ(dead.status, 5) << describe(dead);
    EXPECT_TRUE(contains(dead.err, "dead page")) << dead.err;
    Result zero = tavi({"popular", "--page", "0"});
    EXPECT_EQ(zero.status, 6) << describe(zero);
}

TEST_F(CliOffline, CollectionsListTheirPlaylists) {
    Doc src(slurp(kCorpus + "/collections.en-US.json"));
    ASSERT_TRUE(src.ok);
    simdjson::dom::array arr;
    ASSERT_EQ(src.root.get(arr), SUCCESS);
    std::vector<std::string> names, playlists;
    for (element e : arr) {
        names.push_back(str_of(member(e, "Name", "name")));
        auto pl = strings_in(e, "Playlists", "playlists", "Name", "name");
        playlists.insert(playlists.end(), pl.begin(), pl.end());
    }
    ASSERT_FALSE(names.empty());
    ASSERT_FALSE(playlists.empty());

    Result r = tavi({"collections"});
    ASSERT_EQ(r.status, 0) << describe(r);
    for (const auto& n : names) EXPECT_TRUE(contains(r.out, n)) << n;
    for (const auto& p : playlists) EXPECT_TRUE(contains(r.out, p)) << p;

    Result j = tavi({"--json", "--lang", "de-DE", "collections"});
    ASSERT_EQ(j.status, 0) << describe(j);
    Doc d(j.out);
    ASSERT_TRUE(d.ok) << j.out;
    EXPECT_EQ(str_at(d.root, "/language"), "de-DE");
    simdjson::dom::array colls;
    ASSERT_EQ(d.root["collections"].get(colls), SUCCESS);
    EXPECT_EQ(colls.size(), names.size());
    EXPECT_EQ(str_at(d.root, "/collections/0/name"), names[0]);
}

TEST_F(CliOffline, JsonEscapesEveryStringItEchoes) {
    // The user id is echoed verbatim: quotes, backslashes, control bytes,
    // non-ASCII text and a byte that is not UTF-8 all have to come out as
    // valid JSON.
    struct Case {
        std::string user;
        std::string expect;
    };
    const std::vector<Case> cases = {
        {"a\"b\\c", "a\"b\\c"},
        {"tab\there\nnl\x01\x1f", "tab\there\nnl\x01\x1f"},
        {"Am\xc3\xa9lie \xe2\x80\x94 \xf0\x9f\x8e\xac",
         "Am\xc3\xa9lie \xe2\x80\x94 \xf0\x9f\x8e\xac"},
        {"bad\xff", "bad\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        Result r = tavi({"--json", "homepage", "--user", c.user, "--section", "list"});
        ASSERT_EQ(r.status, 0) << describe(r);
        Doc d(r.out);
        ASSERT_TRUE(d.ok) << r.out;
        EXPECT_EQ(str_at(d.root, "/request/user"), c.expect);
    }
    // The anonymous homepage has no user: null, not "".
    Result anon = tavi({"--json", "homepage", "--section", "list"});
    ASSERT_EQ(anon.status, 0) << describe(anon);
    Doc d(anon.out);
    ASSERT_TRUE(d.ok);
    element v;
    ASSERT_EQ(d.root.at_pointer("/request/user").get(v), SUCCESS);
    EXPECT_TRUE(v.is_null());
}

TEST_F(CliOffline, JsonOutputIsAcceptedByPythonsParser) {
    // A second, independent reader of every command's document.
    const std::string tmp = testing::TempDir() + "tavi_cli_json_" + std::to_string(getpid());
    const std::vector<std::vector<std::string>> cmds = {
        {"homepage", "--user", "u1"}, {"collections"}, {"person", "nm0000138"}, {"popular"}};
    for (const auto& c : cmds) {
        SCOPED_TRACE(c[0]);
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.begin(), c.end());
        Result r = tavi(args);
        ASSERT_EQ(r.status, 0) << describe(r);
        {
            std::ofstream f(tmp, std::ios::binary);
            f << r.out;
        }
        Result py = spawn({TAVI_PYTHON, "-m", "json.tool", tmp});
        EXPECT_EQ(py.status, 0) << describe(py);
    }
    unlink(tmp.c_str());
}

TEST_F(CliOffline, HashCommandReportsUnreadableAndInvalidInput) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* err;
    };
    const std::vector<Case> cases = {
        {{"hash", kCorpus + "/no-such-file.json"}, 6, "cannot read"},
        {{"hash", kCorpus}, 6, "cannot read"},
        {{"hash", kCorpus + "/collections.en-US.json"}, 3, "root is not a JSON object"},
        {{"hash", kCorpus + "/homepage.auth-profile0.json", "--zlib"}, 3, "zlib: corrupt stream"},
        {{"hash", kCorpus + "/homepage.auth-profile0.zlib"}, 3, "homepage: invalid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        Result r = tavi(c.args);
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_TRUE(contains(r.err, c.err)) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

TEST_F(CliOffline, MissingCorpusDirectoryIsReported) {
    Result r = tavi({"--corpus", kCorpus + "/no-such-dir", "collections"});
    EXPECT_EQ(r.status, 6) << describe(r);
    EXPECT_TRUE(contains(r.err, "no corpus directory")) << r.err;
}

// ---- Over HTTP, against tools/mock-catalogue ------------------------------

// One mock server per test suite run, on an ephemeral port, bounded in time
// and stopped by the fixture.
class CliOverHttp : public CliOffline {
  protected:
    static void SetUpTestSuite() {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        const std::string script = std::string(TAVI_SOURCE_DIR) + "/tools/mock-catalogue";
        std::vector<std::string> args = {TAVI_PYTHON, script, "--corpus",  kCorpus,
                                         "--port",    "0",    "--timeout", "180"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        // Nothing of ours stays open in the server: should this process die
        // before stopping it, no reader of our output waits for the server too.
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            pid_ = -1;
            FAIL() << "cannot start the mock catalogue: " << std::strerror(rc);
        }
        std::string line;
        pollfd p = {out[0], POLLIN, 0};
        while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) > 0) {
            char buf[256];
            const ssize_t n = read(out[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<size_t>(n));
        }
        close(out[0]);
        const std::string prefix = "listening on 127.0.0.1:";
        ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0) << "mock said: " << line;
        port_ = std::stoi(line.substr(prefix.size()));
        ASSERT_GT(port_, 0);
    }

    static void TearDownTestSuite() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    void SetUp() override {
        CliOffline::SetUp();
        if (IsSkipped()) return;
        ASSERT_GT(port_, 0) << "mock catalogue not running";
    }

    static std::string host() { return "http://127.0.0.1:" + std::to_string(port_); }

    // One raw GET, for what the tool cannot ask: answers status line,
    // headers and body as they came over the wire.
    static std::string raw_get(const std::string& target, const std::string& extra = "") {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return {};
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::string got;
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
            const std::string rq =
                "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
            if (write(fd, rq.data(), rq.size()) == static_cast<ssize_t>(rq.size())) {
                pollfd p = {fd, POLLIN, 0};
                char buf[8192];
                while (poll(&p, 1, 10000) > 0) {
                    const ssize_t n = read(fd, buf, sizeof buf);
                    if (n <= 0) break;
                    got.append(buf, static_cast<size_t>(n));
                }
            }
        }
        close(fd);
        return got;
    }

    static inline pid_t pid_ = -1;
    static inline int port_ = 0;
};

TEST_F(CliOverHttp, EveryCommandPrintsWhatItPrintsOffline) {
    const std::vector<std::vector<std::string>> cmds = {
        {"homepage"},
        {"homepage", "--user", "u1"},
        {"homepage", "--user", "u1", "--section", "user"},
        {"collections"},
        {"person", "nm0000138"},
        {"popular"},
        {"popular", "--page", "2"},
        {"popular", "--pages", "2"},
    };
    for (const auto& c : cmds) {
        for (bool json : {false, true}) {
            std::vector<std::string> args = c;
            if (json) args.insert(args.begin(), "--json");
            std::string line;
            for (const auto& a : args) line += a + " ";
            SCOPED_TRACE(line);
            Result offline = tavi(args);
            ASSERT_EQ(offline.status, 0) << describe(offline);
            args.insert(args.begin(), {"--host", host()});
            Result online = tavi(args);
            ASSERT_EQ(online.status, 0) << describe(online);
            EXPECT_EQ(online.out, offline.out);
        }
    }
}

TEST_F(CliOverHttp, CurrentHashGetsTheOneByteAnswer) {
    const long long hash = homepage_hash({"--host", host(), "homepage", "--user", "u1"});
    ASSERT_GT(hash, 0);
    EXPECT_EQ(hash, homepage_hash({"homepage", "--user", "u1"}));

    Result same =
        tavi({"--host", host(), "homepage", "--user", "u1", "--hash", std::to_string(hash)});
    EXPECT_EQ(same.status, 9) << describe(same);
    EXPECT_TRUE(contains(same.out, "unchanged")) << same.out;

    // What went over the wire: the header and the single 0xFF byte.
    const std::string full = raw_get("/api/AAA/GetHomePage?userId=u1&profileId=0");
    EXPECT_TRUE(contains(full, "ContentHash: " + std::to_string(hash) + "\r\n")) << full;
    const std::string one =
        raw_get("/api/AAA/GetHomePage?userId=u1", "MD5HomePage: " + std::to_string(hash) + "\r\n");
    ASSERT_TRUE(contains(one, "\r\n\r\n")) << one;
    EXPECT_EQ(one.substr(one.find("\r\n\r\n") + 4), "\xff");
    EXPECT_EQ(one.compare(0, 12, "HTTP/1.0 200"), 0) << one;
}

TEST_F(CliOverHttp, NotFoundAnswersAndNoPathLeavesTheCorpus) {
    Result person = tavi({"--host", host(), "person", "nm9999999"});
    EXPECT_EQ(person.status, 5) << describe(person);
    EXPECT_TRUE(contains(person.err, "tavi: no such person (HTTP 404)")) << person.err;
    Result dead = tavi({"--host", host(), "popular", "--page", "3"});
    EXPECT_EQ(dead.status, 5) << describe(dead);

    // Ids that name other files answer 404, whatever exists there.
    for (const char* target :
         {"/api/AAA/GetPeopleDetail?id=..", "/api/AAA/GetPeopleDetail?id=.",
          "/api/AAA/GetPeopleDetail?id=nm0000138/../nm0000138",
          "/api/AAA/GetPeopleDetail?id=..%2Fpeople-detail.nm0000138",
          "/api/AAA/GetPeopleDetail?id=nm0000138%00", "/api/AAA/GetPeopleDetail?id=a%5Cb",
          "/api/AAA/Nothing", "/etc/passwd"}) {
        SCOPED_TRACE(target);
        const std::string got = raw_get(target);
        EXPECT_EQ(got.compare(0, 12, "HTTP/1.0 404"), 0) << got;
    }
}

TEST_F(CliOverHttp, UnreachableHostIsATransportFailure) {
    // A port nothing listens on: the transport fails.
    Result r = tavi({"--host", "http://127.0.0.1:9", "collections"});
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_TRUE(contains(r.err, "tavi: transport: ")) << r.err;
}

}  // namespace
