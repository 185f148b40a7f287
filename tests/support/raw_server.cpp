// SPDX-License-Identifier: MIT
#include "raw_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

// Runs one scripted raw server out of a temporary directory that RawServer owns. The constructor
// makes the directory, start() writes the script there, spawns the server and reads its port from
// a pipe, and requests() reads back the record files. For TLS, make_certificate() has to run
// before start(), which only passes the certificate and key paths on. The destructor stops the
// child before it deletes the directory.
extern char** environ;

namespace tavi_test {

namespace fs = std::filesystem;

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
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
        // Only quotes and backslashes are escaped, so a"b becomes "a\"b"; control characters would
        // pass through and break the JSON.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The nesting is route, then responses, then steps, with each step inserted as ready-made JSON.
// Two responses of one raw_close() each for "/a" give {"routes":{"/a":[[["close"]],[["close"]]]}}.
std::string script_json(const RawRoutes& routes) {
    std::string j = "{\"routes\":{";
    for (size_t r = 0; r < routes.size(); ++r) {
        if (r) j += ",";
        j += quoted(routes[r].first) + ":[";
        for (size_t i = 0; i < routes[r].second.size(); ++i) {
            if (i) j += ",";
            j += "[";
            for (size_t s = 0; s < routes[r].second[i].size(); ++s) {
                if (s) j += ",";
                j += routes[r].second[i][s];
            }
            j += "]";
        }
        j += "]";
    }
    return j + "}}";
}

}  // namespace

// Starts argv[0], looked up on PATH, without waiting for it. Stdout goes to fd_out, or to
// /dev/null when that is negative, and stdin is inherited. The caller must reap the returned pid;
// -1 means the spawn failed.
pid_t spawn_quiet(const std::vector<std::string>& argv, int fd_out) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (fd_out >= 0) {
        posix_spawn_file_actions_adddup2(&fa, fd_out, 1);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

std::string raw_send(const std::string& bytes) { return "[\"send\",\"" + hex(bytes) + "\"]"; }
std::string raw_send_file(const std::string& path) { return "[\"sendfile\"," + quoted(path) + "]"; }
std::string raw_sleep(double s) { return "[\"sleep\"," + std::to_string(s) + "]"; }
std::string raw_close() { return "[\"close\"]"; }

RawServer::RawServer() {
    char tmpl[] = "/tmp/tavi_raw_XXXXXX";
    // On failure dir_ stays empty, which makes start() return false and the destructor skip the
    // removal.
    if (mkdtemp(tmpl)) {
        dir_ = tmpl;
        fs::create_directory(dir_ / "rec");
    }
}

RawServer::~RawServer() {
    // The child goes first, so it can't write records into a directory that is being removed.
    stop();
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

void RawServer::stop() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // Waiting reaps the child and ensures it has ended before the caller goes on.
        waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

bool RawServer::start(const RawRoutes& routes, bool tls, double lifetime_s) {
    if (dir_.empty()) return false;
    std::ofstream(dir_ / "script.json") << script_json(routes);
    std::vector<std::string> argv = {
        TAVI_PYTHON,      std::string(TAVI_TESTS_DIR) + "/servers/raw_http_server.py",
        "--script",       (dir_ / "script.json").string(),
        "--record",       (dir_ / "rec").string(),
        "--lifetime",     std::to_string(lifetime_s),
        "--max-requests", "1000000"};
    if (tls) {
        argv.insert(argv.end(), {"--cert", cert().string(), "--key", key().string()});
    }
    int fds[2];
    if (pipe(fds) != 0) return false;
    // This overwrites pid_, so a server already running has to be stopped before another start().
    pid_ = spawn_quiet(argv, fds[1]);
    // With the parent's write end closed, a child that dies early shows up as end of file, and the
    // loop ends without waiting out the timeout.
    close(fds[1]);
    std::string line;
    while (pid_ > 0 && line.find('\n') == std::string::npos) {
        pollfd pf{fds[0], POLLIN, 0};
        // Each wait for more output lasts at most 10 s; a timeout or error leaves the line
        // incomplete.
        if (poll(&pf, 1, 10000) <= 0) break;
        char buf[64];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (line.rfind("PORT ", 0) != 0) return false;
    // Skips the five characters of "PORT ", so "PORT 8080" gives 8080; text that is no number
    // gives 0 and a false return.
    port_ = std::atoi(line.c_str() + 5);
    return port_ > 0;
}

bool RawServer::make_certificate() {
    // Makes a self-signed certificate valid for one day. Its subjectAltName is the IP address that
    // url() puts in every address, so a client's host check matches.
    pid_t pid = spawn_quiet(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
         "-keyout", key().string(), "-out", cert().string()},
        -1);
    if (pid <= 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    // A child killed by a signal has no exit status, so WIFEXITED is tested first.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && fs::exists(cert());
}

std::string RawServer::url(const std::string& target, const char* scheme) const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_) + target;
}

std::vector<std::string> RawServer::requests() const {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir_ / "rec")) {
        if (e.path().extension() == ".bin") files.push_back(e.path());
    }
    // Directory order is unspecified, so the paths are sorted to give a stable result. The order
    // is textual: "10.bin" would come before "2.bin".
    std::sort(files.begin(), files.end());
    std::vector<std::string> out;
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        out.push_back(ss.str());
    }
    return out;
}

}  // namespace tavi_test
