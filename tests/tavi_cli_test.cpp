// SPDX-License-Identifier: MIT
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

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback_servers.h"
#include "test_files.h"
#include "test_text.h"

// Runs the built command-line tool as a child process and compares its exit status, stdout and
// stderr with the corpus fixtures or with literal text. spawn() does the process work; tavi() puts
// the tool's path in front, and the tests read the returned Result directly or parse its JSON
// through Doc, member(), int_at() and str_at(). The CliOffline fixture guards the preconditions,
// and CliOverHttp adds one shared mock server so that a command can be run with and without --host
// and the two outputs compared. Later tests bring their own listeners, proxies, certificates and
// scratch directories, or run the mock server itself through spawn().
extern char** environ;

namespace {

using simdjson::SUCCESS;
using simdjson::dom::element;
using tavi_test::contains;
using tavi_test::TempDir;

const std::string kCorpus = TAVI_CORPUS_DIR;

// What one finished run left behind. A status of -1 means the child was never started, so it
// matches none of the statuses the tests expect.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Where a spawned run reads and writes; stdout is collected unless a path
// is given.
struct Io {
    // The child opens this path read-only. The default gives an immediate end of file, so a run
    // that reads standard input cannot hang waiting for the test's own terminal.
    std::string in = "/dev/null";
    // When a path is set, Result::out stays empty, because the output goes to that file. It is
    // opened without O_CREAT, so the file has to exist already.
    std::string out;
};

// Spawns argv[0] with stdin from /dev/null, collects stdout and stderr until
// both close, and waits for it; a run that outlives the bound is killed.
Result spawn(const std::vector<std::string>& args, int bound_ms = 60000, const Io& io = {}) {
    Result r;
    int out[2], err[2];
    // Close-on-exec keeps the raw pipe ends out of children. The copies that dup2 makes on
    // descriptors 1 and 2 do not carry the flag, so those survive the exec. A write end leaked
    // into another long-lived child would hold back the end of file that the loop below waits for.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, io.in.c_str(), O_RDONLY, 0);
    // With a path given, the child has no use for the out pipe. Its read end then reports end of
    // file as soon as the parent closes out[1], so the loop below needs no special case.
    if (io.out.empty())
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, io.out.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    // The pointers borrow from args, which must stay unchanged until posix_spawn returns. The
    // const_cast only satisfies the C signature, and the trailing null pointer ends the list.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, which is why the message uses
    // strerror(rc). It does no PATH search, so argv[0] must be a usable path. Passing environ as
    // it is now lets a test's earlier setenv() reach the child.
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its copies of the write ends. While it held them, read() could not
    // return 0 and the loop would end by the time bound instead of by the child's exit.
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        ADD_FAILURE() << "posix_spawn " << args[0] << ": " << std::strerror(rc);
        return r;
    }
    // Both pipes are watched together. Draining stdout to its end before touching stderr could
    // deadlock, with the child blocked on a full stderr pipe while the parent waits for stdout.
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
            // poll() ignores negative descriptors, which is how a finished slot is passed over.
            // POLLHUP and POLLERR count as readable because a closed writer may raise them without
            // POLLIN, and the read() that follows then returns 0 and retires the slot.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            const ssize_t got = read(fds[i].fd, buf, sizeof buf);
            if (got > 0) {
                // Appending by length keeps NUL bytes and partial characters exactly as the child
                // wrote them.
                sinks[i]->append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // Reached at end of file or on a real read error; an interrupted read leaves the
                // slot open for the next round. The -1 and the decrement belong together: the
                // first stops further polling and closing, the second lets the outer loop end.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    // After a kill or a failed poll the slots may still be open, so whatever was not retired above
    // is closed here.
    for (auto& f : fds)
        if (f.fd >= 0) close(f.fd);
    int st = 0;
    // The child is reaped on the killed path as well, so no zombie remains and st is filled before
    // the status is computed.
    waitpid(pid, &st, 0);
    EXPECT_FALSE(killed) << args[0] << " ran longer than " << bound_ms << " ms";
    // A death by signal becomes 128 plus the signal number, as shells report it. SIGKILL, number
    // 9, gives 137 and so cannot be mistaken for the tool's own exit status 9, which means an
    // unchanged homepage.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

#ifdef TAVI_TOOL_PATH
const std::string kTool = TAVI_TOOL_PATH;
#else
// Without a tool path the constant is empty, and CliOffline::SetUp() turns that into a skip rather
// than a failure.
const std::string kTool;
#endif

// The list is taken by value, so putting the tool's path in front leaves the caller's vector alone
// and a test can extend and reuse it. Note that io and bound_ms come in the opposite order from
// spawn().
Result tavi(std::vector<std::string> args, const Io& io = {}, int bound_ms = 60000) {
    args.insert(args.begin(), kTool);
    return spawn(args, bound_ms, io);
}

// Attached to the status checks, so that a failure shows the child's complete output and not just
// two differing numbers.
std::string describe(const Result& r) {
    return "status " + std::to_string(r.status) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

// A parsed document; each one owns its parser, so several can live at once.
struct Doc {
    // The element below points into memory this parser owns. Elements and string views taken from
    // root are therefore valid only while the Doc lives.
    simdjson::dom::parser parser;
    element root;
    bool ok = false;
    // A parse failure is recorded and not reported, so a test has to check ok before it touches
    // root.
    explicit Doc(const std::string& text) { ok = parser.parse(text).get(root) == SUCCESS; }
};

// Fixture member by its PascalCase or camelCase key, as the corpus may use either.
std::optional<element> member(element obj, const char* pascal, const char* camel) {
    // The PascalCase key wins if both are present. A value that is not an object and an object
    // with neither key give the same empty answer, while a member holding JSON null is returned as
    // an element.
    simdjson::dom::object o;
    if (obj.get(o) != SUCCESS) return std::nullopt;
    element v;
    if (o[pascal].get(v) == SUCCESS) return v;
    if (o[camel].get(v) == SUCCESS) return v;
    return std::nullopt;
}

// Absent, null and non-string values all collapse to an empty string, so callers that need a value
// must check for emptiness. The result is a copy and may outlive the Doc.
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
        // Elements without the string are left out. The size of the result therefore equals the
        // array's length only if each element has a non-empty value, which the tests comparing it
        // with a printed count rely on.
        if (!s.empty()) out.push_back(s);
    }
    return out;
}

// The argument is a JSON Pointer such as "/counts/basics". A missing or non-integer value records
// a failure but does not stop the test; the negative start value then comes back, which the checks
// for a positive hash reject.
long long int_at(element root, const char* pointer) {
    int64_t v = -12345;
    EXPECT_EQ(root.at_pointer(pointer).get(v), SUCCESS) << pointer;
    return v;
}

// Like int_at(), a failed lookup is recorded and the test goes on, here with an empty string.
std::string str_at(element root, const char* pointer) {
    std::string_view s;
    EXPECT_EQ(root.at_pointer(pointer).get(s), SUCCESS) << pointer;
    return std::string(s);
}

// The --json answer to an announced hash that is current: status 9,
// "unchanged", and the hash it vouches for, as the content hash and as the
// hash to announce next time. Call through ASSERT_NO_FATAL_FAILURE.
void expect_unchanged_json(const Result& json, long long hash) {
    EXPECT_EQ(json.status, 9) << describe(json);
    Doc d(json.out);
    ASSERT_TRUE(d.ok) << json.out;
    bool unchanged = false;
    EXPECT_EQ(d.root["unchanged"].get(unchanged), SUCCESS);
    EXPECT_TRUE(unchanged);
    EXPECT_EQ(int_at(d.root, "/content_hash"), hash);
    EXPECT_EQ(int_at(d.root, "/hash"), hash);
}

// connect(2) of the socket fd to 127.0.0.1:port.
int connect_loopback(int fd, int port) {
    // Port and address go in network byte order. The result is that of connect() itself: 0 on
    // success, and -1 also when a non-blocking socket has merely begun its handshake.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

class CliOffline : public ::testing::Test {
  protected:
    void SetUp() override {
        // Runs are offline or name their host; the tests that try TAVI_HOST set it.
        unsetenv("TAVI_HOST");
        if (kTool.empty()) GTEST_SKIP() << "the tavi tool is not part of this build";
        ASSERT_EQ(access(kTool.c_str(), X_OK), 0) << kTool;
        ASSERT_EQ(access((kCorpus + "/homepage.anonymous-profile0.zlib").c_str(), R_OK), 0)
            << "corpus missing at " << kCorpus;
    }

    // The hash the tool reports for a homepage fetched with these arguments.
    long long homepage_hash(std::vector<std::string> args) {
        // --json goes in front of whatever the caller passes, so the list may begin with --host as
        // well as with the command. Invalid output gives -1, which is why callers assert that the
        // hash is above 0 before using it.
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
    EXPECT_EQ(v.out, "tavi 1.1.0\n");

    Result h = tavi({"--help"});
    EXPECT_EQ(h.status, 0) << describe(h);
    for (const char* word : {"homepage",
                             "collections",
                             "person",
                             "popular",
                             "hash",
                             "--host",
                             "--corpus",
                             "--fault",
                             "--json",
                             "--cacert",
                             "--capath",
                             "--proxy",
                             "--timeout",
                             "--connect-timeout",
                             "--verbose",
                             "--pages N (1 to 1000, default 1)",
                             "pageNumbers",
                             "TAVI_HOST",
                             "Exit status",
                             "64  usage error",
                             "74  write error",
                             "9  homepage unchanged"})
        EXPECT_TRUE(contains(h.out, word)) << word;
    EXPECT_TRUE(h.err.empty());
}

TEST_F(CliOffline, RefusesBadUsageWithStatus64) {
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
        {"popular", "--page", "0"},
        {"popular", "--page", "-2"},
        {"popular", "--pages", "0"},
        {"popular", "--pages", "1001"},
        {"--fault", "8", "homepage"},
        {"--fault", "-1", "homepage"},
        {"--json=yes", "homepage"},
        {"--host", "http://127.0.0.1:9", "--fault", "2", "homepage"},
        {"--host", "http://127.0.0.1:9", "--corpus", kCorpus, "homepage"},
        {"--corpus", "", "homepage"},
        {"--", "--json", "popular"},
        {"popular", "--", "--page", "2"},
        {"--timeout", "2", "popular"},
        {"--proxy", "", "popular"},
        {"--cacert", kCorpus + "/no-such.pem", "--host", "http://127.0.0.1:9", "popular"},
        {"--capath", kCorpus + "/collections.en-US.json", "--host", "http://127.0.0.1:9",
         "popular"},
        {"--host", "http://127.0.0.1:9", "--timeout", "-1", "popular"},
        {"--host", "http://127.0.0.1:9", "--timeout", "soon", "popular"},
        {"--host", "http://127.0.0.1:9", "--connect-timeout", "1e9", "popular"},
        {"--host", "ftp://127.0.0.1/", "popular"},
        {"--host", "http://", "popular"},
        {"--host", "https://:8080", "popular"},
        {"--host", "http://127.0.0.1:0", "popular"},
        {"--host", "http://127.0.0.1:65536", "popular"},
        {"--host", "http://[::1", "popular"},
        {"--host", "http://a b", "popular"},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c) line += "'" + a + "' ";
        SCOPED_TRACE(line);
        Result r = tavi(c);
        EXPECT_EQ(r.status, 64) << describe(r);
        EXPECT_FALSE(contains(r.err, "resolve")) << r.err;
        EXPECT_TRUE(r.out.empty()) << describe(r);
        EXPECT_TRUE(contains(r.err, "tavi: ")) << r.err;
        EXPECT_TRUE(contains(r.err, "usage: tavi")) << r.err;
    }
    // A page number out of range reads like a page number that is not one.
    const struct {
        std::vector<std::string> args;
        const char* first_line;
    } plain[] = {
        {{"popular", "--page", "x"}, "tavi: --page needs an integer, got 'x'"},
        {{"popular", "--page", "0"}, "tavi: --page takes a page number from 1, got '0'"},
        {{"popular", "--pages", "1001"}, "tavi: --pages takes 1 to 1000, got '1001'"},
    };
    for (const auto& c : plain) {
        SCOPED_TRACE(c.args.back());
        Result r = tavi(c.args);
        EXPECT_EQ(r.status, 64) << describe(r);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    }
}

TEST_F(CliOffline, HomepageSummaryShowsCountsAndTitleTable) {
    Doc src(tavi_test::slurp(kCorpus + "/homepage.auth-profile0.json"));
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
        Doc src(tavi_test::slurp(base + ".json"));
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

    ASSERT_NO_FATAL_FAILURE(
        expect_unchanged_json(tavi({"--json", "homepage", "--hash", std::to_string(hash)}), hash));

    // Another user's homepage is another text: the announced hash is stale.
    Result other = tavi({"homepage", "--user", "u1", "--hash", std::to_string(hash)});
    EXPECT_EQ(other.status, 0) << describe(other);
    Result stale = tavi({"homepage", "--hash", std::to_string(hash + 1)});
    EXPECT_EQ(stale.status, 0) << describe(stale);
}

TEST_F(CliOffline, SectionsPrintInFull) {
    Doc src(tavi_test::slurp(kCorpus + "/homepage.auth-profile0.json"));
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
        {1, {"collections"}, 1, "tavi: transport: fake: injected transport failure\n"},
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
    Doc src(tavi_test::slurp(kCorpus + "/people-detail.nm0000138.json"));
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
        Doc src(tavi_test::slurp(kCorpus + "/" + c.fixture));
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
    // Page 0 is no page: a usage error, before the library is asked.
    Result zero = tavi({"popular", "--page", "0"});
    EXPECT_EQ(zero.status, 64) << describe(zero);
}

TEST_F(CliOffline, CollectionsListTheirPlaylists) {
    Doc src(tavi_test::slurp(kCorpus + "/collections.en-US.json"));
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
    // The first three users must come back byte for byte after parsing. The last one holds a lone
    // 0xFF, which cannot stand in JSON text, so it is expected as EF BF BD, the UTF-8 form of
    // U+FFFD.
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
            // The inner scope closes the stream before Python opens the file. Without it the
            // output might still sit in the stream's buffer and the parser would see a truncated
            // document.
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
    // The last two rows show that the format is not guessed: JSON given with --zlib is a corrupt
    // stream, and zlib data without the flag is invalid JSON. A directory counts as unreadable
    // input, like a missing file.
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

// tools/mock-catalogue on the bundled corpus, with these options.
std::vector<std::string> mock_args(std::vector<std::string> extra) {
    // The interpreter comes first because spawn() executes argv[0] directly. The extra options
    // follow the corpus, so a caller adds only what differs, such as the port.
    std::vector<std::string> args = {
        TAVI_PYTHON, std::string(TAVI_SOURCE_DIR) + "/tools/mock-catalogue", "--corpus", kCorpus};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

// One mock server per test suite run, on an ephemeral port, bounded in time
// and stopped by the fixture.
class CliOverHttp : public CliOffline {
  protected:
    static void SetUpTestSuite() {
        // Port 0 asks the system for a free port. The server's own timeout of 180 seconds ends it
        // even if the suite is aborted before TearDownTestSuite() can stop it.
        ASSERT_TRUE(mock_.start(mock_args({"--port", "0", "--timeout", "180"})))
            << "cannot start the mock catalogue";
    }

    static void TearDownTestSuite() { mock_.stop(); }

    void SetUp() override {
        CliOffline::SetUp();
        // A skip or a fatal failure in the base SetUp() only returns from that function. Without
        // this check a skipped test would go on to the port assertion.
        if (IsSkipped()) return;
        ASSERT_GT(mock_.port(), 0) << "mock catalogue not running";
    }

    static std::string host() { return mock_.url(""); }

    // One raw GET, for what the tool cannot ask: answers status line,
    // headers and body as they came over the wire.
    static std::string raw_get(const std::string& target, const std::string& extra = "") {
        // The request is HTTP/1.0, so the server closes the connection after its answer and
        // reading to end of file yields the complete response. On a failed socket or connect the
        // result is empty; on a stalled read it is whatever arrived before the 10-second wait ran
        // out.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return {};
        std::string got;
        if (connect_loopback(fd, mock_.port()) == 0) {
            // The blank line that ends the headers follows extra directly, so extra must be either
            // empty or complete header lines that each end in CRLF.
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

    // googletest builds a new fixture object for each test, so the server has to be static to be
    // shared by the suite.
    static inline tavi_test::HelperProcess mock_;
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
            // The outputs must agree byte for byte, which means that stdout may not mention the
            // host or anything else that depends on the transport.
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
    // The one-byte answer still names the hash it vouches for.
    ASSERT_NO_FATAL_FAILURE(
        expect_unchanged_json(tavi({"--json", "--host", host(), "homepage", "--user", "u1",
                                    "--hash", std::to_string(hash)}),
                              hash));

    // What went over the wire: the header and the single 0xFF byte.
    const std::string full = raw_get("/api/AAA/GetHomePage?userId=u1&profileId=0");
    EXPECT_TRUE(contains(full, "ContentHash: " + std::to_string(hash) + "\r\n")) << full;
    const std::string one =
        raw_get("/api/AAA/GetHomePage?userId=u1", "MD5HomePage: " + std::to_string(hash) + "\r\n");
    ASSERT_TRUE(contains(one, "\r\n\r\n")) << one;
    EXPECT_TRUE(contains(one, "ContentHash: " + std::to_string(hash) + "\r\n")) << one;
    EXPECT_EQ(one.substr(one.find("\r\n\r\n") + 4), "\xff");
    EXPECT_EQ(one.compare(0, 12, "HTTP/1.0 200"), 0) << one;
}

// The targets include percent-encoded forms: %2F, %00 and %5C decode to a slash, a NUL and a
// backslash. A check made on the undecoded text alone would miss them. The comparison covers the
// first 12 characters, the length of "HTTP/1.0 404".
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
    // The scheme in any case is the scheme, not a host name to resolve.
    for (const char* host : {"http://127.0.0.1:9", "HTTP://127.0.0.1:9", "Https://127.0.0.1:9"}) {
        SCOPED_TRACE(host);
        Result r = tavi({"--host", host, "collections"});
        EXPECT_EQ(r.status, 1) << describe(r);
        // The transport's own words, once.
        EXPECT_EQ(r.err.rfind("tavi: transport: Failed to connect to 127.0.0.1 port 9", 0), 0u)
            << r.err;
        EXPECT_FALSE(contains(r.err, "transport: transport:")) << r.err;
        EXPECT_FALSE(contains(r.err, "resolve")) << r.err;
    }
}

// The stderr lines of --verbose, without the time's figure (only its unit).
std::vector<std::string> verbose_lines(const std::string& err) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = err.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::string line = err.substr(start, nl - start);
        if (line.rfind("tavi: time: ", 0) == 0 && line.size() > 15 &&
            line.compare(line.size() - 3, 3, " ms") == 0)
            line = "tavi: time: ... ms";
        // A fetch can straddle a second: the age's figure goes too.
        const std::string stored = ", stored ";
        if (size_t at = line.find(stored); line.rfind("tavi: held entry: ", 0) == 0 &&
                                           at != std::string::npos &&
                                           line.compare(line.size() - 6, 6, " s ago") == 0)
            line = line.substr(0, at + stored.size()) + "... s ago";
        out.push_back(line);
    }
    return out;
}

TEST_F(CliOverHttp, VerboseTellsWhatWasAskedAndAnsweredAndHidesPasswords) {
    // Offline: the corpus, the URL it answered, the status, the time; stdout
    // as without --verbose.
    const Result plain = tavi({"popular", "--page", "2"});
    Result off = tavi({"--verbose", "popular", "--page", "2"});
    ASSERT_EQ(off.status, 0) << describe(off);
    EXPECT_EQ(off.out, plain.out);
    const std::vector<std::string> want_off = {
        "tavi: command: popular (page 2, pages 1, language en-US)",
        "tavi: offline: corpus '" + kCorpus + "', fault 0",
        "tavi: asked: "
        "https://catalogue.invalid/api/AAA/GetPeoplePopular?pageIndex=2&language=en-US&"
        "pageNumbers=1",
        "tavi: HTTP status: 200",
        "tavi: held entry: popular, stored ... s ago",
        "tavi: time: ... ms",
    };
    Result off_corpus = tavi({"--verbose", "--corpus", kCorpus, "popular", "--page", "2"});
    EXPECT_EQ(verbose_lines(off_corpus.err), want_off);

    // Over HTTP, with a user and password in the host and in the proxy.
    const std::string port = std::to_string(mock_.port());
    Result on = tavi({"--verbose", "--host", "http://reader:s3cret@127.0.0.1:" + port, "--proxy",
                      "", "person", "nm9999999", "--lang", "de-DE"});
    EXPECT_EQ(on.status, 5) << describe(on);
    EXPECT_EQ(verbose_lines(on.err),
              (std::vector<std::string>{"tavi: command: person (id 'nm9999999', language de-DE)",
                                        "tavi: host: http://***@127.0.0.1:" + port,
                                        "tavi: proxy: none", "tavi: no such person (HTTP 404)",
                                        "tavi: HTTP status: 404", "tavi: time: ... ms"}));
    Result proxied = tavi({"--verbose", "--host", host(), "--proxy",
                           "http://pu:pw-s3cret@127.0.0.1:9/", "homepage", "--user", "u1"});
    EXPECT_EQ(proxied.status, 1) << describe(proxied);
    EXPECT_TRUE(contains(proxied.err, "tavi: proxy: http://***@127.0.0.1:9/\n")) << proxied.err;
    EXPECT_TRUE(
        contains(proxied.err, "tavi: command: homepage (user 'u1', profile 0, language en-US)\n"))
        << proxied.err;
    EXPECT_TRUE(contains(proxied.err, "tavi: HTTP status: none\n")) << proxied.err;
    EXPECT_FALSE(contains(proxied.err + on.err, "s3cret"));
}

TEST_F(CliOverHttp, TaviHostStandsForHostOnlyWhenNothingElseChoosesTheSource) {
    const Result offline = tavi({"popular"});
    ASSERT_EQ(offline.status, 0) << describe(offline);
    const std::string unreachable = "http://127.0.0.1:9";
    struct Case {
        const char* name;
        const char* env;  // nullptr: unset
        std::vector<std::string> args;
        int status;
        const char* err;  // the start of stderr
    };
    const std::string mock = host();
    const std::vector<Case> cases = {
        {"set: the run goes there",
         unreachable.c_str(),
         {"popular"},
         1,
         "tavi: transport: Failed to connect to 127.0.0.1 port 9"},
        {"set: transport options go with it",
         unreachable.c_str(),
         {"--timeout", "5", "popular"},
         1,
         "tavi: transport: "},
        {"set, --host wins", unreachable.c_str(), {"--host", mock, "popular"}, 0, ""},
        {"set, --corpus keeps it offline",
         unreachable.c_str(),
         {"--corpus", kCorpus, "popular"},
         0,
         ""},
        {"set, --fault keeps it offline", unreachable.c_str(), {"--fault", "0", "popular"}, 0, ""},
        {"set, hash needs no host",
         unreachable.c_str(),
         {"hash", kCorpus + "/homepage.auth-profile0.json"},
         0,
         ""},
        {"set to the mock", mock.c_str(), {"popular"}, 0, ""},
        {"empty: offline", "", {"popular"}, 0, ""},
        {"malformed: a usage error",
         "ftp://127.0.0.1",
         {"popular"},
         64,
         "tavi: TAVI_HOST needs an http:// or https:// URL, not 'ftp://'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.env)
            ASSERT_EQ(setenv("TAVI_HOST", c.env, 1), 0);
        else
            unsetenv("TAVI_HOST");
        Result r = tavi(c.args);
        unsetenv("TAVI_HOST");
        EXPECT_EQ(r.status, c.status) << describe(r);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        if (c.status == 0 && c.args[0] != "hash") {
            EXPECT_EQ(r.out, offline.out);
        }
    }
    // --verbose says where the host came from.
    ASSERT_EQ(setenv("TAVI_HOST", mock.c_str(), 1), 0);
    Result v = tavi({"--verbose", "collections"});
    unsetenv("TAVI_HOST");
    EXPECT_EQ(v.status, 0) << describe(v);
    EXPECT_TRUE(contains(v.err, "tavi: host: " + mock + " (from TAVI_HOST)\n")) << v.err;
}

// ---- Output a terminal can trust, exit statuses, input -------------------

// Bytes that act on a terminal: C0 controls but the line feed, DEL, C1
// controls (U+0080..U+009F), line/paragraph separators and bidi overrides.
std::string raw_controls_in(const std::string& s) {
    // The answer describes each hit by byte value and offset, so a failed comparison with "" shows
    // where the problem is. A tab or carriage return is reported too; the line feed is the one C0
    // control allowed.
    std::string found;
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // Bytes past the end read as 0, which lies in neither range below, so a sequence cut off
        // at the end of the text is not reported and nothing is read out of bounds.
        const unsigned char d = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        const unsigned char e = i + 2 < s.size() ? static_cast<unsigned char>(s[i + 2]) : 0;
        // The multi-byte cases are matched on their UTF-8 form. C2 80 to C2 9F are the C1
        // controls, and E2 80 A8 to E2 80 AE run from U+2028 to U+202E. For example, E2 80 AE is a
        // right-to-left override.
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c == 0xC2 && d >= 0x80 && d <= 0x9F) ||
            (c == 0xE2 && d == 0x80 && e >= 0xA8 && e <= 0xAE))
            found += "byte " + std::to_string(c) + " at " + std::to_string(i) + "; ";
    }
    return found;
}

// A final line feed adds no empty line, while blank lines inside the text are kept: "a\n\nb\n"
// gives "a", "" and "b". This lets a test count lines and address them by index.
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(s.substr(start, nl - start));
    if (start < s.size()) out.push_back(s.substr(start));
    return out;
}

TEST_F(CliOffline, HostileCatalogueTextNeverReachesTheTerminalRaw) {
    Result r = tavi({"person", "nm9000001"});
    ASSERT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(raw_controls_in(r.out), "") << r.out;
    for (const char* shown :
         {"name            Esc\\x1b[31mRed\n",
          "known for       Bell\\x07 Back\\x08space, DEL\\x7f, "
          "CSI\\u009b31m, NEL\\u0085\n",
          "place of birth  Line\\nbreak\\tand tab\n", "department      Acting\\u202e reversed\n",
          "known credits   None\\u2028separated\n",
          "also known as   Esc\\x1bcReset, Over\\u202eride\n",
          "  10x20  e\\x1bn    "
          "https://img.catalogue.example/profile/original/nm9000001\\x1b[2J.jpg\n",
          // A biography keeps its line breaks (CRLF too); a lone CR is shown.
          "biography\n  First line\\x1b]0;owned\\x07 ends here.\n  Second line, a C1 "
          "CSI\\u009b2J and a DEL\\x7f.\n  Third line\\rwith a bare CR.\n"})
        EXPECT_TRUE(contains(r.out, shown)) << shown << "\n" << r.out;

    // --json keeps the exact text, escaped so that it cannot act either.
    Result j = tavi({"--json", "person", "nm9000001"});
    ASSERT_EQ(j.status, 0) << describe(j);
    EXPECT_EQ(raw_controls_in(j.out), "") << j.out;
    Doc d(j.out);
    ASSERT_TRUE(d.ok) << j.out;
    EXPECT_EQ(str_at(d.root, "/name"), "Esc\x1b[31mRed");
    // The literal is split after \x9b because a hex escape takes in as many hex digits as follow,
    // and the 3 and 1 of "31m" would become part of it.
    EXPECT_EQ(str_at(d.root, "/knows_for"),
              "Bell\x07 Back\bspace, DEL\x7f, CSI\xc2\x9b"
              "31m, NEL\xc2\x85");
    EXPECT_EQ(str_at(d.root, "/known_credits"), "None\xe2\x80\xa8separated");
    // JSON itself requires escapes only for quotes, backslashes and bytes below 0x20. DEL, the C1
    // controls and U+2028 are expected as escapes as well, because a terminal may act on them.
    for (const char* esc : {"\\u001b", "\\u0007", "\\u007f", "\\u009b", "\\u0085", "\\u2028"})
        EXPECT_TRUE(contains(j.out, esc)) << esc;

    // Command-line text echoed in a table: escapes, and U+FFFD for a byte
    // that is not UTF-8.
    Result u = tavi({"homepage", "--user", "x\xff\x1b[2J"});
    ASSERT_EQ(u.status, 0) << describe(u);
    EXPECT_EQ(raw_controls_in(u.out), "");
    EXPECT_TRUE(contains(u.out, "user x\xef\xbf\xbd\\x1b[2J, profile 0\n")) << u.out;
}

TEST_F(CliOffline, WideAndCombiningTextKeepsColumnsAligned) {
    // A popular page in a corpus of this test's own: the names' widths in
    // terminal columns, worked out by hand.
    struct Name {
        const char* json;  // as the fixture holds it
        const char* shown;
        size_t width;
    };
    const std::vector<Name> names = {
        {"渡辺謙", "渡辺謙", 6},
        {"是枝裕和監督", "是枝裕和監督", 12},
        {"Ｆｕｌｌｗｉｄｔｈ", "Ｆｕｌｌｗｉｄｔｈ", 18},
        {"Timothe\\u0301e Chalamet",
         "Timothe\xcc\x81"
         "e Chalamet",
         17},
        {"\\ud83d\\udc68\\u200d\\ud83d\\udc69\\u200d\\ud83d\\udc67 Family",
         "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7 Family", 9},
        {"\\ud83c\\uddef\\ud83c\\uddf5 Flag", "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5 Flag", 7},
        {"\\u2764\\ufe0f Heart", "\xe2\x9d\xa4\xef\xb8\x8f Heart", 8},
        {"Esc\\u001b[31mRed", "Esc\\x1b[31mRed", 14},
        {"Zendaya", "Zendaya", 7},
    };
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const auto& e : std::filesystem::directory_iterator(kCorpus))
        std::filesystem::copy(e.path(), dir.path.string() + "/" + e.path().filename().string());
    std::string page = "[";
    for (size_t i = 0; i < names.size(); ++i)
        page += std::string(i ? "," : "") + "{\"ID\":" + std::to_string(i + 1) + ",\"Name\":\"" +
                names[i].json + "\",\"IMDbId\":\"nm" + std::to_string(1000000 + i) +
                "\",\"KnowsFor\":\"K\"}";
    dir.file("people-popular.p1-pascal.json", page + "]");

    Result r = tavi({"--corpus", dir.path.string(), "popular"});
    ASSERT_EQ(r.status, 0) << describe(r);
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 3 + names.size()) << r.out;
    EXPECT_EQ(lines[2], "ID  NAME" + std::string(18 - 4 + 2, ' ') + "IMDB ID    KNOWN FOR");
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i].shown);
        // The IMDB ID column starts at column 4 + 18 + 2 in every row.
        EXPECT_EQ(lines[3 + i], std::to_string(i + 1) + "   " + names[i].shown +
                                    std::string(18 - names[i].width + 2, ' ') + "nm" +
                                    std::to_string(1000000 + i) + "  K");
    }

    // A table of the bundled corpus: the URL column after wide, fullwidth,
    // emoji and combining languages.
    Result p = tavi({"person", "nm9000002"});
    ASSERT_EQ(p.status, 0) << describe(p);
    const std::string url = "https://img.catalogue.example/profile/original/nm9000002-";
    for (const char* row :
         {"  1000x1500  日本語    ", "  800x1200   ｅｎ      ", "  640x960    👍🏽        ",
          "  320x480    e\xcc\x81         ", "  1x1        en        "})
        EXPECT_TRUE(contains(p.out, row + url)) << row << "\n" << p.out;
    // The biography wraps at 76 columns, clusters whole.
    EXPECT_TRUE(contains(
        p.out,
        "biography\n"
        "  是枝裕和 は 日本 の 映画監督 です。 代表作 に 誰も知らない、 万引き家族、\n"
        "  海街diary が あります。 Ｆｕｌｌｗｉｄｔｈ letters take two columns each,\n"
        "  Timothe\xcc\x81"
        "e keeps its accent, and 👨‍👩‍👧 family 🇯🇵 flag 👍🏽 thumbs are one "
        "cluster\n"
        "  each."))
        << p.out;
}

TEST_F(CliOffline, WriteErrorsExitWith74) {
    const std::vector<std::vector<std::string>> cmds = {
        {"popular"},
        {"--json", "popular"},
        {"person", "nm0000138"},
        {"collections"},
        {"homepage"},
        {"--help"},
        {"--version"},
        {"hash", kCorpus + "/homepage.auth-profile0.json"}};
    for (const auto& c : cmds) {
        SCOPED_TRACE(c[0]);
        Io io;
        // On Linux, writes to /dev/full fail with ENOSPC. Short output such as the version line
        // may sit in a buffer until the end, so the tool passes only if it also notices a failure
        // of the last flush.
        io.out = "/dev/full";
        Result r = tavi(c, io);
        EXPECT_EQ(r.status, 74) << describe(r);
        EXPECT_EQ(r.err, "tavi: write error: No space left on device\n");
    }
    // A library status still wins over nothing written: an error run writes
    // nothing to stdout.
    Io io;
    io.out = "/dev/full";
    Result missing = tavi({"person", "nm9999999"}, io);
    EXPECT_EQ(missing.status, 5) << describe(missing);
}

TEST_F(CliOffline, DoubleDashEndsTheOptions) {
    const Result plain = tavi({"--json", "person", "nm0000138"});
    ASSERT_EQ(plain.status, 0) << describe(plain);
    for (const auto& args :
         std::vector<std::vector<std::string>>{{"--json", "--", "person", "nm0000138"},
                                               {"--json", "person", "--", "nm0000138"},
                                               {"--json", "person", "nm0000138", "--"}}) {
        Result r = tavi(args);
        EXPECT_EQ(r.status, 0) << describe(r);
        EXPECT_EQ(r.out, plain.out);
    }
    // After "--" a word that looks like an option is an argument.
    Result odd = tavi({"person", "--", "--json"});
    // The word is taken as a person id and fails the id check with status 6. Status 64 would mean
    // that it had still been read as an option.
    EXPECT_EQ(odd.status, 6) << describe(odd);
    EXPECT_TRUE(contains(odd.err, "id must be")) << odd.err;
}

// What bash offers for the words so far, the last being the one completed,
// from tools/tavi-completion.bash.
std::vector<std::string> completions(const std::vector<std::string>& words) {
    std::vector<std::string> args = {
        "/bin/bash",
        "--norc",
        "--noprofile",
        "-c",
        "source \"$0\" && COMP_WORDS=(\"$@\") && COMP_CWORD=$(($# - 1)) && _tavi && "
        "printf '%s\\n' \"${COMPREPLY[@]}\"",
        std::string(TAVI_SOURCE_DIR) + "/tools/tavi-completion.bash"};
    args.insert(args.end(), words.begin(), words.end());
    const Result r = spawn(args);
    EXPECT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> out = lines_of(r.out);
    out.erase(std::remove(out.begin(), out.end(), ""), out.end());
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// The --options a text names.
std::vector<std::string> options_in(const std::string& text) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = text.find("--", at)) != std::string::npos;) {
        size_t end = at + 2;
        while (end < text.size() &&
               (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-'))
            ++end;
        if (end > at + 2 && (at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]))))
            out.push_back(text.substr(at, end - at));
        at = end;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

TEST_F(CliOffline, BashCompletesCommandsOptionsAndSections) {
    const std::vector<std::string> commands = {"homepage", "collections", "person", "popular",
                                               "hash"};
    const std::vector<std::string> sections = {"basics",     "continues", "level30",
                                               "spotlights", "people",    "collections",
                                               "list",       "extent",    "user"};
    struct Case {
        std::vector<std::string> words;
        std::vector<std::string> offered;
    };
    const std::vector<Case> cases = {
        {{"tavi", ""}, commands},
        {{"tavi", "--json", "--corpus", "dir", "p"}, {"person", "popular"}},
        {{"tavi", "homepage", "--section", ""}, sections},
        {{"tavi", "homepage", "--section", "l"}, {"level30", "list"}},
        {{"tavi", "--fault", ""}, {"0", "1", "2", "3", "4", "5", "6", "7"}},
        {{"tavi", "popular", "--pa"}, {"--page", "--pages"}},
        {{"tavi", "--host", "x", "homepage", "--u"}, {"--update", "--user"}},
        {{"tavi", "--ver"}, {"--verbose", "--version"}},
        {{"tavi", "hash", "--z"}, {"--zlib"}},
        {{"tavi", "popular", "--page", ""}, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& w : c.words) line += "'" + w + "' ";
        SCOPED_TRACE(line);
        EXPECT_EQ(completions(c.words), sorted(c.offered));
    }

    // Every option the help names is offered: the global ones before the
    // command, each command's own after its word.
    const Result help = tavi({"--help"});
    ASSERT_EQ(help.status, 0) << describe(help);
    std::vector<std::string> offered = completions({"tavi", "--"});
    for (const auto& cmd : {"homepage", "popular", "hash"}) {
        const auto more = completions({"tavi", cmd, "--"});
        offered.insert(offered.end(), more.begin(), more.end());
    }
    for (const std::string& opt : options_in(help.out)) {
        SCOPED_TRACE(opt);
        if (opt == "--" || opt == "-h") continue;
        EXPECT_NE(std::find(offered.begin(), offered.end(), opt), offered.end());
    }
    // And every section the help lists.
    for (const auto& sec : sections) EXPECT_TRUE(contains(help.out, sec)) << sec;
}

TEST_F(CliOffline, HashReadsStandardInputAndNamesEmptyInput) {
    const std::string json = kCorpus + "/homepage.auth-profile0.json";
    const std::string zlib = kCorpus + "/homepage.auth-profile0.zlib";
    Result file = tavi({"hash", json});
    ASSERT_EQ(file.status, 0) << describe(file);
    // The plain output starts with the hash, so the text before the first space is what the runs
    // on standard input have to reproduce.
    const std::string hash = file.out.substr(0, file.out.find(' '));
    Io in;
    in.in = json;
    Result piped = tavi({"hash", "-"}, in);
    EXPECT_EQ(piped.status, 0) << describe(piped);
    EXPECT_EQ(piped.out, hash + "  -\n");
    in.in = zlib;
    // "-" still means standard input after "--", and inflating the zlib fixture must give the hash
    // of the JSON one.
    Result inflated = tavi({"hash", "--zlib", "--", "-"}, in);
    EXPECT_EQ(inflated.status, 0) << describe(inflated);
    EXPECT_EQ(inflated.out, hash + "  -\n");

    TempDir dir;
    const std::string empty = dir.file("empty.json", "");
    Result e = tavi({"hash", empty});
    // Empty input has its own status, 4, apart from the 3 for invalid JSON. The message names the
    // path, or "standard input" when there is none to name.
    EXPECT_EQ(e.status, 4) << describe(e);
    EXPECT_EQ(e.err, "tavi: " + empty + " is empty: no homepage JSON to hash\n");
    in.in = empty;
    Result es = tavi({"hash", "-"}, in);
    EXPECT_EQ(es.status, 4) << describe(es);
    EXPECT_EQ(es.err, "tavi: standard input is empty: no homepage JSON to hash\n");
    EXPECT_TRUE(es.out.empty());
}

TEST_F(CliOffline, FileNamesThatAreNotUtf8ShowOneReplacementPerByte) {
    // Each is refused whole and shown byte by byte: an overlong form, a
    // four-byte overlong form, an encoded surrogate, a value past U+10FFFF.
    const std::string fffd = "\xef\xbf\xbd";
    const struct {
        const char* bytes;
        size_t n;
    } cases[] = {
        {"\xe0\x81\x81", 3}, {"\xf0\x8f\xbf\xbf", 4}, {"\xed\xa0\x80", 3}, {"\xf4\x90\x80\x80", 4}};
    TempDir dir;
    const std::string json = tavi_test::slurp(kCorpus + "/homepage.auth-profile0.json");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string path = dir.file(std::string("x") + c.bytes + ".json", json);
        Result r = tavi({"--json", "hash", path});
        ASSERT_EQ(r.status, 0) << describe(r);
        Doc d(r.out);
        ASSERT_TRUE(d.ok) << r.out;
        std::string shown = dir.path.string() + "/x";
        for (size_t k = 0; k < c.n; ++k) shown += fffd;
        EXPECT_EQ(str_at(d.root, "/file"), shown + ".json");
    }
}

// ---- Transport options against live servers -------------------------------

double seconds_since(std::chrono::steady_clock::time_point t0) {
    // The steady clock is used because adjusting the system time must not change a measured
    // duration.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A listener that accepts connections into its queue and never answers.
struct SilentListener {
    // The kernel completes handshakes for a listening socket without any accept() call. A client
    // therefore connects and sends its request, then waits for an answer that does not come.
    int fd = -1;
    int port = 0;
    explicit SilentListener(int backlog = 16) {
        sockaddr_in a;
        fd = tavi_test::bind_loopback(&a);
        // On failure port stays 0, which the tests check, and the destructor still closes a
        // descriptor that was opened.
        if (fd < 0 || listen(fd, backlog) != 0) return;
        port = ntohs(a.sin_port);
    }
    ~SilentListener() {
        if (fd >= 0) close(fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
};

TEST_F(CliOffline, TimeoutsBoundASilentHost) {
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    auto t0 = std::chrono::steady_clock::now();
    // The 10-second process bound lies well above the 2 seconds under test, so a tool that ignores
    // --timeout is killed and reported instead of holding up the suite.
    Result r = tavi({"--host", silent.url(), "--timeout", "2", "popular"}, {}, 10000);
    const double took = seconds_since(t0);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_TRUE(contains(r.err, "tavi: transport: ")) << r.err;
    EXPECT_TRUE(contains(r.err, "timed out after")) << r.err;
    EXPECT_LT(took, 3.0);
    // The lower limit shows that the tool really waited for the silent host. An immediate failure
    // would also give status 1 and stay under the upper limit.
    EXPECT_GE(took, 1.5);

    // A full accept queue leaves further handshakes unanswered.
    SilentListener full(0);
    ASSERT_GT(full.port, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // The sockets are non-blocking because connects beyond the queue's capacity do not
        // complete and would otherwise stall the test itself.
        const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)connect_loopback(c, full.port);
        fillers.push_back(c);
    }
    // This gives the kernel a moment to settle the filler connections, so the queue is full before
    // the tool tries to connect.
    usleep(100000);
    t0 = std::chrono::steady_clock::now();
    Result c = tavi({"--host", full.url(), "--connect-timeout", "0.5", "popular"}, {}, 10000);
    EXPECT_EQ(c.status, 1) << describe(c);
    EXPECT_LT(seconds_since(t0), 5.0);
    // The fillers are closed only after the run, since they are what keeps the queue full while
    // the tool is connecting.
    for (int f : fillers) close(f);
}

TEST_F(CliOffline, HttpsWithCacertPrintsWhatItPrintsOffline) {
    TempDir dir;
    if (!tavi_test::make_test_ca(dir.path.string() + "/ca"))
        GTEST_SKIP() << "openssl not available";
    const std::string ca = dir.path.string() + "/ca";
    tavi_test::HelperProcess mock;
    ASSERT_TRUE(mock.start(mock_args(
        {"--port", "0", "--timeout", "120", "--tls", ca + "/cert.pem", ca + "/key.pem"})));
    const std::string host = mock.url("", "https");

    Result refused = tavi({"--host", host, "popular"});
    EXPECT_EQ(refused.status, 1) << describe(refused);
    EXPECT_EQ(refused.err.rfind("tavi: transport: SSL certificate problem: ", 0), 0u)
        << refused.err;

    for (const auto& cmd : std::vector<std::vector<std::string>>{
             {"popular"}, {"person", "nm0000138"}, {"--json", "homepage", "--user", "u1"}}) {
        SCOPED_TRACE(cmd.back());
        Result offline = tavi(cmd);
        ASSERT_EQ(offline.status, 0) << describe(offline);
        for (const auto& trust : std::vector<std::vector<std::string>>{
                 {"--cacert", ca + "/ca.pem"}, {"--capath", ca + "/capath"}}) {
            std::vector<std::string> args = {"--host", host};
            args.insert(args.end(), trust.begin(), trust.end());
            args.insert(args.end(), cmd.begin(), cmd.end());
            Result online = tavi(args);
            ASSERT_EQ(online.status, 0) << describe(online);
            EXPECT_EQ(online.out, offline.out);
        }
    }
}

TEST_F(CliOffline, ProxyComesFromTheEnvironmentUnlessProxySaysOtherwise) {
    TempDir dir;
    tavi_test::HelperProcess mock, proxy;
    ASSERT_TRUE(mock.start(mock_args({"--port", "0", "--timeout", "120"})));
    const std::string log = dir.path.string() + "/proxy.log";
    ASSERT_TRUE(tavi_test::start_forward_proxy(proxy, log));
    const std::string host = mock.url("");
    const std::string via = "GET " + host + "/api/AAA/GetCollectionPopular";

    ASSERT_EQ(setenv("http_proxy", proxy.url("").c_str(), 1), 0);
    Result env = tavi({"--host", host, "collections"});
    EXPECT_EQ(env.status, 0) << describe(env);
    EXPECT_TRUE(contains(tavi_test::slurp(log), via)) << tavi_test::slurp(log);

    const std::string before = tavi_test::slurp(log);
    Result none = tavi({"--host", host, "--proxy", "", "collections"});
    EXPECT_EQ(none.status, 0) << describe(none);
    EXPECT_EQ(tavi_test::slurp(log), before);
    unsetenv("http_proxy");

    Result told = tavi({"--host", host, "--proxy", proxy.url(""), "person", "nm0000138"});
    EXPECT_EQ(told.status, 0) << describe(told);
    EXPECT_TRUE(contains(tavi_test::slurp(log), "GET " + host + "/api/AAA/GetPeopleDetail"))
        << tavi_test::slurp(log);
}

// ---- tools/mock-catalogue on its own ---------------------------------------

// A port that was free a moment ago.
int free_port() {
    // The listener is closed on return, which frees the port for the server under test. The tests
    // need the number beforehand because spawn() returns only after the server has ended, too late
    // to ask it for its port. A failure gives 0.
    SilentListener l;
    return l.port;
}

// Connects to 127.0.0.1:port, retrying while the server comes up.
int connect_retry(int port) {
    // The 100 tries with 50 ms between them allow about 5 seconds for the server to start. Each
    // try uses a new socket, since the state of one whose connect failed is unspecified. The
    // caller owns the returned descriptor, and -1 means that the server never answered.
    for (int i = 0; i < 100; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connect_loopback(fd, port) == 0) return fd;
        close(fd);
        usleep(50000);
    }
    return -1;
}

TEST_F(CliOffline, MockCountsEveryRequestWhateverItsMethod) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    // The client needs its own thread because spawn() blocks until the server exits, and the
    // server exits by itself only after the requests have come in.
    std::thread client([port] {
        const std::vector<std::string> requests = {
            "HEAD /api/AAA/GetCollectionPopular HTTP/1.0\r\n\r\n",
            "HEAD / HTTP/1.0\r\n\r\n",
            "HEAD /api/AAA/GetPeoplePopular HTTP/1.0\r\n\r\n",
            "HEAD /x HTTP/1.0\r\n\r\n",
            "HEAD /y HTTP/1.0\r\n\r\n",
            "POST /api/AAA/GetCollectionPopular HTTP/1.0\r\nContent-Length: 1\r\n\r\nx"};
        for (const auto& rq : requests) {
            const int fd = connect_retry(port);
            if (fd < 0) return;
            if (write(fd, rq.data(), rq.size()) > 0) {
                char buf[4096];
                // Reading to end of file waits until the server has finished with this request
                // before the next one is sent.
                while (read(fd, buf, sizeof buf) > 0) {
                }
            }
            close(fd);
        }
    });
    const auto t0 = std::chrono::steady_clock::now();
    // The limit of 6 equals the number of requests above, so the two must change together. The
    // process bound of 40 seconds lies above the server's own 30, which lets the server end by
    // itself in either case.
    Result r =
        spawn(mock_args({"--port", std::to_string(port), "--max-requests", "6", "--timeout", "30"}),
              40000);
    // The thread is joined before any check, because destroying a thread that is still joinable
    // terminates the program.
    client.join();
    EXPECT_EQ(r.status, 0) << describe(r);
    // Six requests that are no GET still end it, long before --timeout.
    EXPECT_LT(seconds_since(t0), 20.0);
}

TEST_F(CliOffline, MockTimeoutIsAHardBoundWhateverClientsDo) {
    const int port = free_port();
    ASSERT_GT(port, 0);
    std::atomic<bool> stop{false};
    std::thread dripper([port, &stop] {
        const int fd = connect_retry(port);
        if (fd < 0) return;
        const std::string rq = "GET /api/AAA/GetCollectionPopular HTTP/1.0\r\n\r\n";
        // At one byte every 2 seconds, the 46-byte request would take about a minute and a half.
        // The connection is thus still busy and its request incomplete when the server's 3 seconds
        // are over.
        for (char ch : rq) {
            if (stop || write(fd, &ch, 1) != 1) break;
            // The pause is cut into 100 ms slices so that the thread sees stop soon and the join
            // below does not wait out a full 2 seconds.
            for (int i = 0; i < 20 && !stop; ++i) usleep(100000);  // a byte every 2 s
        }
        close(fd);
    });
    const auto t0 = std::chrono::steady_clock::now();
    Result r = spawn(mock_args({"--port", std::to_string(port), "--timeout", "3"}), 30000);
    const double took = seconds_since(t0);
    // The flag has to be set before the join, or the test would wait for the dripper to work
    // through its request.
    stop = true;
    dripper.join();
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_LT(took, 6.0);
}

TEST_F(CliOffline, MockRefusesABadOrBusyPortInOneLine) {
    // The listener lives until the test ends, so its port stays taken during the first case.
    SilentListener busy;
    ASSERT_GT(busy.port, 0);
    const std::vector<std::vector<std::string>> cases = {
        {"--port", std::to_string(busy.port)},
        {"--port", "70000"},
        {"--port", "-1"},
        {"--tls", "/no/such/cert.pem", "/no/such/key.pem"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[1]);
        Result r = spawn(mock_args(c), 30000);
        EXPECT_EQ(r.status, 2) << describe(r);
        EXPECT_FALSE(contains(r.err, "Traceback")) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        // The one-line message is checked for the busy port and the missing certificate files. For
        // the out-of-range ports 70000 and -1, the checks above on status, traceback and empty
        // stdout are enough.
        if (c[0] != "--port" || c[1] == std::to_string(busy.port)) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_TRUE(contains(r.err, "mock-catalogue: cannot ")) << r.err;
        }
    }
}

// What the mock answered on one connection: the request written whole, the
// answer read until the mock closes (or bound_ms passes). The connection is
// never half-closed, so an incomplete request stays incomplete.
std::string exchange(int port, const std::string& request, int bound_ms = 30000) {
    const int fd = connect_retry(port);
    if (fd < 0) return "<no connection>";
    std::string got;
    if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        const auto t0 = std::chrono::steady_clock::now();
        pollfd p = {fd, POLLIN, 0};
        char buf[8192];
        while (seconds_since(t0) * 1000 < bound_ms && poll(&p, 1, 1000) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return got;
}

std::string status_line(const std::string& answer) { return answer.substr(0, answer.find('\r')); }

TEST_F(CliOffline, MockAnswersEveryRequestWithAStatusAndAJsonError) {
    tavi_test::HelperProcess mock;
    ASSERT_TRUE(mock.start(mock_args({"--port", "0", "--timeout", "120"})));
    const std::string digits19(19, '9'), digits20 = "1" + std::string(19, '0');
    const std::string digits5000(5000, '7');
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    auto get = [](const std::string& target, const std::string& headers = "") {
        return "GET " + target + " HTTP/1.0\r\n" + headers + "\r\n";
    };
    // Numbers past 19 digits are refused before anything reads them (CPython
    // would raise on more than 4,300); 19 digits are still a number.
    const std::vector<Case> cases = {
        {"page index of 5000 digits", get("/api/AAA/GetPeoplePopular?pageIndex=" + digits5000),
         "HTTP/1.0 400 Bad Request"},
        {"page numbers of 20 digits", get("/api/AAA/GetPeoplePopular?pageNumbers=" + digits20),
         "HTTP/1.0 400 Bad Request"},
        {"profile of 20 digits, signed",
         get("/api/AAA/GetHomePage?userId=u&profileId=-" + digits20), "HTTP/1.0 400 Bad Request"},
        {"hash header of 5000 digits",
         get("/api/AAA/GetHomePage", "MD5HomePage: " + digits5000 + "\r\n"),
         "HTTP/1.0 400 Bad Request"},
        {"hash header of 19 digits",
         get("/api/AAA/GetHomePage", "MD5HomePage: " + digits19 + "\r\n"), "HTTP/1.0 200 OK"},
        {"page index of 19 digits, leading zeros",
         get("/api/AAA/GetPeoplePopular?pageIndex=" + std::string(18, '0') + "2"),
         "HTTP/1.0 200 OK"},
        // What the request parser refuses still gets a status line.
        {"no method, path or version", "GARBAGE\r\n\r\n", "HTTP/1.0 400 Bad Request"},
        {"request line over 64 KiB", get("/" + std::string(70000, 'x')),
         "HTTP/1.0 414 Request-URI Too Long"},
        {"200 header lines",
         get("/",
             [] {
                 std::string h;
                 for (int i = 0; i < 200; ++i) h += "X-" + std::to_string(i) + ": 1\r\n";
                 return h;
             }()),
         "HTTP/1.0 431 Request Header Fields Too Large"},
        {"POST", "POST /api/AAA/GetHomePage HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.0 501 Not Implemented"},
        // Stops after part of a request line: answered when its reads time out.
        {"request line cut short", "GET /api/AAA/GetHome", "HTTP/1.0 408 Request Timeout"},
        {"headers cut short", "GET /api/AAA/GetHomePage HTTP/1.0\r\nMD5Home",
         "HTTP/1.0 408 Request Timeout"},
    };
    // Side by side: the two that wait for the read time-out cost it once.
    std::vector<std::string> answers(cases.size());
    std::vector<std::thread> clients;
    for (size_t i = 0; i < cases.size(); ++i)
        clients.emplace_back([&, i] { answers[i] = exchange(mock.port(), cases[i].request); });
    for (auto& c : clients) c.join();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string& a = answers[i];
        EXPECT_EQ(status_line(a), cases[i].status) << a.substr(0, 300);
        const size_t body = a.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos) << a.substr(0, 300);
        if (cases[i].status == std::string("HTTP/1.0 200 OK")) continue;
        EXPECT_TRUE(contains(a, "Content-Type: application/json\r\n")) << a.substr(0, 300);
        Doc d(a.substr(body + 4));
        ASSERT_TRUE(d.ok) << a.substr(0, 300);
        EXPECT_FALSE(str_at(d.root, "/error").empty());
    }
}

TEST_F(CliOffline, MockServesSixtyFourAtOnceAndQueuesTheRest) {
    tavi_test::HelperProcess mock;
    ASSERT_TRUE(mock.start(mock_args({"--port", "0", "--timeout", "120"})));
    const int port = mock.port();
    auto nonblocking_socket = [] {
        return socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    };
    // 64 connections that send nothing hold every slot (for up to the 5 s
    // read time-out); they are first in the accept queue, so the mock takes
    // them before anything else.
    std::vector<int> idle;
    for (int i = 0; i < 64; ++i) idle.push_back(connect_retry(port));
    ASSERT_EQ(std::count(idle.begin(), idle.end(), -1), 0);
    const std::string rq = "GET /api/AAA/GetPeoplePopular HTTP/1.0\r\n\r\n";
    const int next = connect_retry(port);
    ASSERT_GE(next, 0);
    ASSERT_EQ(write(next, rq.data(), rq.size()), static_cast<ssize_t>(rq.size()));
    pollfd p = {next, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 500), 0) << "a 65th connection was served while 64 were";

    // A hundred more wait in the backlog: the kernel completes every
    // handshake while the mock accepts none.
    std::vector<int> waiting;
    for (int i = 0; i < 100; ++i) {
        const int fd = nonblocking_socket();
        ASSERT_GE(fd, 0);
        const int rc = connect_loopback(fd, port);
        ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
        waiting.push_back(fd);
    }
    std::vector<pollfd> fds;
    for (int fd : waiting) fds.push_back({fd, POLLOUT, 0});
    const auto t0 = std::chrono::steady_clock::now();
    size_t connected = 0;
    while (connected < fds.size() && seconds_since(t0) < 2.0 &&
           poll(fds.data(), fds.size(), 100) >= 0) {
        for (auto& f : fds) {
            if (f.fd < 0 || !(f.revents & POLLOUT)) continue;
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(f.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0) ++connected;
            f.fd = -1;  // polled no more
        }
    }
    EXPECT_EQ(connected, waiting.size()) << "handshakes still waiting";
    for (int fd : waiting)
        EXPECT_EQ(write(fd, rq.data(), rq.size()), static_cast<ssize_t>(rq.size()));

    // Once the slots are free, every one of the 101 is answered.
    for (int fd : idle) close(fd);
    waiting.push_back(next);
    std::vector<std::string> got(waiting.size());
    std::vector<pollfd> reads;
    for (int fd : waiting) reads.push_back({fd, POLLIN, 0});
    size_t open_fds = reads.size();
    const auto t1 = std::chrono::steady_clock::now();
    while (open_fds > 0 && seconds_since(t1) < 30.0 &&
           poll(reads.data(), reads.size(), 1000) >= 0) {
        for (size_t i = 0; i < reads.size(); ++i) {
            if (reads[i].fd < 0 || !(reads[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[8192];
            const ssize_t n = read(reads[i].fd, buf, sizeof buf);
            if (n > 0) {
                got[i].append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EAGAIN) {
                reads[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (int fd : waiting) close(fd);
    size_t answered = 0;
    for (const auto& g : got) answered += status_line(g) == "HTTP/1.0 200 OK";
    EXPECT_EQ(answered, got.size());
}

}  // namespace
