// SPDX-License-Identifier: MIT
// The tavi tool on Ctrl-C and on a busy server: the first SIGINT cancels
// the request and the run ends with "tavi: cancelled" and status 130, a
// second one ends it at once; a 429 or 503 that names a wait says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "loopback_servers.h"

namespace {

using Clock = std::chrono::steady_clock;

#ifdef TAVI_TOOL_PATH
const std::string kTool = TAVI_TOOL_PATH;
#else
const std::string kTool;
#endif

// A running tool with its stdin held open and stderr collected.
struct ToolRun {
    pid_t pid = -1;
    int in = -1;
    int err = -1;
    std::string errors;
    int status = -1;

    explicit ToolRun(const std::vector<std::string>& args) {
        int i[2], e[2];
        if (pipe(i) != 0 || pipe(e) != 0) return;
        pid = fork();
        if (pid == 0) {
            dup2(i[0], 0);
            dup2(e[1], 2);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            for (int fd : {i[0], i[1], e[0], e[1], null}) close(fd);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(i[0]);
        close(e[1]);
        in = i[1];
        err = e[0];
    }
    ~ToolRun() {
        if (pid > 0 && status < 0) {
            kill(pid, SIGKILL);
            wait_ms(5000);
        }
        if (in >= 0) close(in);
        if (err >= 0) close(err);
    }
    bool running() {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) != pid) return true;
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return false;
    }
    // Waits up to ms for the exit, collecting stderr; false when it runs on.
    bool wait_ms(int ms) {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            pollfd p{err, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char buf[4096];
                const ssize_t n = read(err, buf, sizeof buf);
                if (n > 0) errors.append(buf, static_cast<size_t>(n));
            }
            if (!running()) {
                char buf[4096];
                ssize_t n;
                while ((n = read(err, buf, sizeof buf)) > 0) errors.append(buf, n);
                return true;
            }
        }
        return false;
    }
};

class CliCancel : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kTool.empty()) GTEST_SKIP() << "the tavi tool is not part of this build";
    }
    tavi_test::RawServer server_;
};

TEST_F(CliCancel, CtrlCCancelsTheRequestAndExitsWith130) {
    ASSERT_TRUE(
        server_.start({{"/silent/api/AAA/GetCollectionPopular", {{tavi_test::raw_sleep(30)}}}}));
    ToolRun r({"--host", server_.url("/silent"), "collections"});
    ASSERT_GT(r.pid, 0);
    usleep(500000);
    ASSERT_TRUE(r.running()) << r.errors;
    const auto t0 = Clock::now();
    kill(r.pid, SIGINT);
    ASSERT_TRUE(r.wait_ms(5000)) << "still running after Ctrl-C";
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.errors, "tavi: cancelled\n");
    EXPECT_LT(ms, 2000);
}

TEST_F(CliCancel, SecondCtrlCExitsAtOnce) {
    // Reading standard input: no request to cancel, so the first Ctrl-C
    // leaves the run going.
    ToolRun r({"hash", "-"});
    ASSERT_GT(r.pid, 0);
    usleep(300000);
    kill(r.pid, SIGINT);
    EXPECT_FALSE(r.wait_ms(300)) << "the first Ctrl-C ended the read: " << r.errors;
    kill(r.pid, SIGINT);
    ASSERT_TRUE(r.wait_ms(2000)) << "still running after the second Ctrl-C";
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.errors, "");
}

TEST_F(CliCancel, BusyServerNamesItsWait) {
    auto answer = [](int status, const std::string& headers) {
        return tavi_test::RawResponse{tavi_test::raw_send("HTTP/1.1 " + std::to_string(status) +
                                                          " X\r\nContent-Length: 0\r\n" + headers +
                                                          "\r\n")};
    };
    const std::string path = "/api/AAA/GetCollectionPopular";
    ASSERT_TRUE(server_.start({
        {"/a" + path, {answer(429, "Retry-After: 120\r\n")}},
        {"/b" + path,
         {answer(503,
                 "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                 "Retry-After: Sun, 06 Nov 1994 08:50:07 GMT\r\n")}},
        {"/c" + path, {answer(500, "Retry-After: 120\r\n")}},
        {"/d" + path, {answer(429, "")}},
        {"/e" + path, {answer(503, "Retry-After: later\r\n")}},
    }));
    struct Case {
        const char* prefix;
        const char* err;
    };
    for (const Case& c : std::vector<Case>{
             {"/a", "tavi: HTTP 429, retry after 120 s\n"},
             {"/b", "tavi: HTTP 503, retry after 30 s\n"},
             {"/c", "tavi: HTTP 500\n"},
             {"/d", "tavi: HTTP 429\n"},
             {"/e", "tavi: HTTP 503\n"},
         }) {
        SCOPED_TRACE(c.prefix);
        ToolRun r({"--host", server_.url(c.prefix), "collections"});
        ASSERT_TRUE(r.wait_ms(20000));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors, c.err);
    }
    // --verbose tells the wait of any status that carried one.
    ToolRun v({"--verbose", "--host", server_.url("/c"), "collections"});
    ASSERT_TRUE(v.wait_ms(20000));
    EXPECT_NE(v.errors.find("tavi: retry after: 120 s\n"), std::string::npos) << v.errors;
    ToolRun none({"--verbose", "--host", server_.url("/d"), "collections"});
    ASSERT_TRUE(none.wait_ms(20000));
    EXPECT_EQ(none.errors.find("retry after"), std::string::npos) << none.errors;
}

}  // namespace
