// SPDX-License-Identifier: MIT
#include "loopback_servers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace tavi_test {

namespace fs = std::filesystem;

namespace {

// Two lowercase digits per byte, so NUL and non-UTF-8 bytes survive the JSON script: CR LF becomes
// 0d0a.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Unsigned, because a negative char would shift to a negative index into digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A JSON string literal; paths and route keys are plain printable text.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A route "/a" with one response of one close step gives {"routes":{"/a":[[["close"]]]}}: the
// brackets are, from outside in, the route's responses, one response's steps, and the step itself.
std::string script_json(const RawRoutes& routes) {
    std::string j = "{\"routes\":{";
    for (size_t r = 0; r < routes.size(); ++r) {
        if (r) j += ",";
        j += quoted(routes[r].first) + ":[";
        for (size_t i = 0; i < routes[r].second.size(); ++i) {
            if (i) j += ",";
            j += "[";
            const RawResponse& steps = routes[r].second[i];
            // The steps are already JSON from the raw_ functions, so they are joined without
            // quoting.
            for (size_t s = 0; s < steps.size(); ++s) j += (s ? "," : "") + steps[s];
            j += "]";
        }
        j += "]";
    }
    return j + "}}";
}

}  // namespace

std::string raw_send(const std::string& bytes) { return "[\"send\",\"" + hex(bytes) + "\"]"; }
std::string raw_send_file(const std::string& path) { return "[\"sendfile\"," + quoted(path) + "]"; }
// to_string writes six decimals, so 0.25 becomes 0.250000 and anything below half a microsecond
// becomes zero.
std::string raw_sleep(double s) { return "[\"sleep\"," + std::to_string(s) + "]"; }
std::string raw_close() { return "[\"close\"]"; }

pid_t spawn_quiet(const std::vector<std::string>& argv, int fd_out) {
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the spawn call; the closing null ends the
    // list as exec requires.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // dup2 leaves descriptor 1 without close-on-exec, so a pipe end opened with O_CLOEXEC still
    // reaches the child as its stdout.
    if (fd_out >= 0)
        posix_spawn_file_actions_adddup2(&fa, fd_out, 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // Searches PATH for a bare name such as sh. Failure comes back as an error number, and pid is
    // meaningful only when that is 0.
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int run_quiet(const std::vector<std::string>& argv) {
    const pid_t pid = spawn_quiet(argv);
    if (pid <= 0) return -1;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    // Death by signal is reported as shells do it: SIGKILL (9) gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool HelperProcess::start(const std::vector<std::string>& argv) {
    // Ends and reaps an earlier child first, since pid_ can hold only one, and resets port_ to 0
    // for the test at the end.
    stop();
    int fds[2];
    // Close-on-exec, so a helper started meanwhile by another thread cannot
    // hold the write end open and keep this read from ending.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    pid_ = spawn_quiet(argv, fds[1]);
    // With the parent's copy of the write end closed, a child that exits without printing ends the
    // read at once instead of running into the timeout.
    close(fds[1]);
    std::string line;
    // The line may arrive in pieces, so reading goes on until a newline, end of file, an error or
    // 10 seconds of silence. The timeout starts afresh with each piece.
    while (pid_ > 0 && line.find('\n') == std::string::npos) {
        pollfd pf{fds[0], POLLIN, 0};
        if (poll(&pf, 1, 10000) <= 0) break;
        char buf[64];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    // atoi stops at the newline, so "PORT 8080" gives 8080. A line of neither form leaves port_ at
    // 0 and start returns false; pid_ still holds the child until stop reaps it.
    if (line.rfind("PORT ", 0) == 0) port_ = std::atoi(line.c_str() + 5);
    const std::string mock = "listening on 127.0.0.1:";
    if (line.rfind(mock, 0) == 0) port_ = std::atoi(line.c_str() + mock.size());
    return port_ > 0;
}

void HelperProcess::stop() {
    // The guard matters: kill with pid -1 would signal every process this user may signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Blocks until the child is gone, so no zombie stays and its files can be removed
        // afterwards.
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    port_ = 0;
}

std::string HelperProcess::url(const std::string& path, const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + path;
}

bool start_raw_server(HelperProcess& p, const std::string& dir, const RawRoutes& routes,
                      const std::string& cert, const std::string& key, double lifetime_s,
                      long max_requests) {
    const std::string script = dir + "/script.json";
    const std::string rec = dir + "/rec";
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete before the server starts.
    std::ofstream(script) << script_json(routes);
    std::error_code ec;
    // The error_code form does not throw, and a rec directory that already exists, as under
    // RawServer, is no error.
    fs::create_directory(rec, ec);
    std::vector<std::string> argv = {
        TAVI_PYTHON,      std::string(TAVI_TESTS_DIR) + "/servers/raw_http_server.py",
        "--script",       script,
        "--record",       rec,
        "--lifetime",     std::to_string(lifetime_s),
        "--max-requests", std::to_string(max_requests)};
    if (!cert.empty()) argv.insert(argv.end(), {"--cert", cert, "--key", key});
    return p.start(argv);
}

bool start_forward_proxy(HelperProcess& p, const std::string& record) {
    return p.start({TAVI_PYTHON, std::string(TAVI_TESTS_DIR) + "/servers/forward_proxy.py",
                    "--record", record, "--lifetime", "60"});
}

bool make_test_ca(const std::string& dir) {
    return run_quiet({"sh", std::string(TAVI_TESTS_DIR) + "/servers/make_test_ca.sh", dir}) == 0;
}

int bind_loopback(sockaddr_in* addr) {
    // Close-on-exec: a listener kept by one test is no child's business.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    *addr = sockaddr_in{};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *addr;
    // The zeroed port asks the kernel for a free one; getsockname then writes the chosen port into
    // *addr, in network byte order.
    if (bind(s, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
        close(s);
        return -1;
    }
    return s;
}

RawServer::RawServer() {
    // Made here so that requests() can list the directory even before a start; directory_iterator
    // throws on a missing one.
    if (!dir_.path.empty()) fs::create_directory(dir_.path / "rec");
}

// The server stops before its directory goes.
RawServer::~RawServer() { stop(); }

bool RawServer::start(const RawRoutes& routes, bool tls, double lifetime_s, long max_requests) {
    if (dir_.path.empty()) return false;
    return start_raw_server(proc_, dir_.path.string(), routes, tls ? cert().string() : "",
                            tls ? key().string() : "", lifetime_s, max_requests);
}

bool RawServer::make_certificate() {
    return run_quiet({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                      "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
                      "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout",
                      key().string(), "-out", cert().string()}) == 0 &&
           fs::exists(cert());
}

std::vector<std::string> RawServer::requests() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir_.path / "rec")) {
        if (e.path().extension() == ".bin") files.push_back(e.path());
    }
    // Directory order is unspecified, so arrival order comes from the file names. They compare as
    // text, where 10.bin sorts before 2.bin, so numbered names need equal width.
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(slurp(f));
    return out;
}

}  // namespace tavi_test
