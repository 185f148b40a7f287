// SPDX-License-Identifier: MIT
// Helper processes for tests over real sockets on 127.0.0.1: the scripted
// raw HTTP(S) server and the recording forward proxy of tests/servers/, and
// a throw-away CA made with openssl.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tavi_test {

// Raw-server script pieces: a response is a list of steps, a route maps a
// path to the responses it gives in turn.
std::string step_send(const std::string& bytes);
std::string step_sleep(double seconds);
using RawResponse = std::vector<std::string>;
using RawRoutes = std::vector<std::pair<std::string, std::vector<RawResponse>>>;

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
// records under dir; HTTPS when cert and key are given.
bool start_raw_server(HelperProcess& p, const std::string& dir, const RawRoutes& routes,
                      const std::string& cert = "", const std::string& key = "");

// tests/servers/forward_proxy.py, appending each request line to record.
bool start_forward_proxy(HelperProcess& p, const std::string& record);

// tests/servers/make_test_ca.sh into dir: ca.pem, cert.pem, key.pem, capath/.
bool make_test_ca(const std::string& dir);

// Runs argv to its end with stdout and stderr to /dev/null; its exit status.
int run_quiet(const std::vector<std::string>& argv);

std::string slurp_file(const std::string& path);

}  // namespace tavi_test
