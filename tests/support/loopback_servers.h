// SPDX-License-Identifier: MIT
// Helper processes for tests over real sockets on 127.0.0.1: the scripted
// raw HTTP(S) server and the recording forward proxy of tests/servers/, and
// the certificates they serve. Needs only the standard library and POSIX, so
// the ThreadSanitizer build can use it without the rest of the test support.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "test_files.h"

namespace tavi_test {

// Raw-server script pieces: a response is a list of steps, a route maps a
// target to the responses it gives in turn.
std::string raw_send(const std::string& bytes);
std::string raw_send_file(const std::string& path);
std::string raw_sleep(double seconds);
std::string raw_close();
using RawResponse = std::vector<std::string>;
using RawRoutes = std::vector<std::pair<std::string, std::vector<RawResponse>>>;

// Runs argv with stdout to fd_out (or /dev/null when -1), stdin and stderr
// to /dev/null; returns the pid or -1.
pid_t spawn_quiet(const std::vector<std::string>& argv, int fd_out = -1);

// Runs argv to its end with stdout and stderr to /dev/null; its exit status.
int run_quiet(const std::vector<std::string>& argv);

// A helper process that printed "PORT <n>" (or, like tools/mock-catalogue,
// "listening on 127.0.0.1:<n>"); stopped when this goes.
class HelperProcess {
  public:
    HelperProcess() = default;
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;
    ~HelperProcess() { stop(); }

    // Runs argv and waits for its "PORT <n>" line; false when none came.
    bool start(const std::vector<std::string>& argv);
    void stop();
    int port() const { return port_; }
    std::string url(const std::string& path, const char* scheme = "http") const;

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// tests/servers/raw_http_server.py with these routes, its script and its
// records (dir/rec) under dir; HTTPS when cert and key are given. The server
// leaves after lifetime_s seconds or max_requests requests.
bool start_raw_server(HelperProcess& p, const std::string& dir, const RawRoutes& routes,
                      const std::string& cert = "", const std::string& key = "",
                      double lifetime_s = 60, long max_requests = 200);

// tests/servers/forward_proxy.py, appending each request line to record.
bool start_forward_proxy(HelperProcess& p, const std::string& record);

// tests/servers/make_test_ca.sh into dir: ca.pem, cert.pem, key.pem, capath/.
bool make_test_ca(const std::string& dir);

// A TCP socket bound to an ephemeral port on 127.0.0.1, its address in
// *addr; -1 on failure. Closed at once, it leaves a port nothing listens on.
int bind_loopback(sockaddr_in* addr);

// The raw server in a temporary directory of its own, removed with it.
class RawServer {
  public:
    RawServer();
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    // Starts the server with these routes (TLS with a certificate made by
    // make_certificate when tls is set); false when it did not come up.
    bool start(const RawRoutes& routes, bool tls = false, double lifetime_s = 120,
               long max_requests = 1000000);
    void stop() { proc_.stop(); }
    // A self-signed certificate for 127.0.0.1 (openssl); false without openssl.
    bool make_certificate();

    int port() const { return proc_.port(); }
    std::string url(const std::string& target, const char* scheme = "http") const {
        return proc_.url(target, scheme);
    }
    const std::filesystem::path& dir() const { return dir_.path; }
    std::filesystem::path cert() const { return dir_.path / "cert.pem"; }
    std::filesystem::path key() const { return dir_.path / "key.pem"; }
    // Raw requests the server read, in arrival order.
    std::vector<std::string> requests() const;

  private:
    TempDir dir_;
    HelperProcess proc_;
};

}  // namespace tavi_test
