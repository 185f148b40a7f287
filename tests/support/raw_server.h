// SPDX-License-Identifier: MIT
// The raw HTTP(S) test server (tests/servers/raw_http_server.py) from C++:
// script building, start-up on an ephemeral loopback port, and the requests
// it recorded. Needs only the standard library and POSIX, so the
// ThreadSanitizer build can use it without the rest of the test support.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavi_test {

// A response is a list of steps, a route a list of responses taken in turn.
std::string raw_send(const std::string& bytes);
std::string raw_send_file(const std::string& path);
std::string raw_sleep(double seconds);
std::string raw_close();
using RawResponse = std::vector<std::string>;
using RawRoutes = std::vector<std::pair<std::string, std::vector<RawResponse>>>;

// Runs argv with stdout to fd_out (or /dev/null when -1) and stderr to
// /dev/null; returns the pid or -1.
pid_t spawn_quiet(const std::vector<std::string>& argv, int fd_out = -1);

class RawServer {
  public:
    RawServer();  // makes its own temporary directory
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    // Starts the server with these routes (TLS with a certificate made by
    // make_certificate when tls is set); false when it did not come up.
    bool start(const RawRoutes& routes, bool tls = false, double lifetime_s = 120);
    void stop();
    // A self-signed certificate for 127.0.0.1 (openssl); false without openssl.
    bool make_certificate();

    int port() const { return port_; }
    std::string url(const std::string& target, const char* scheme = "http") const;
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path cert() const { return dir_ / "cert.pem"; }
    std::filesystem::path key() const { return dir_ / "key.pem"; }
    // Raw requests the server read, in arrival order.
    std::vector<std::string> requests() const;

  private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tavi_test
