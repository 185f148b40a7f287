// SPDX-License-Identifier: MIT
// A scriptable tarnix_http for the test suite: each test queues the answers
// the transport gives, in order, and reads back what was requested.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnix-http.h"
#include "tarnix-io.h"

namespace tavi_test {

struct Answer {
    long status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    size_t chunk = 0;                  // body chunk size; 0 = the whole body in one call
    bool fail = false;                 // the transport fails (-1) instead of answering
    std::optional<std::string> error;  // failure message; nullopt = fails without one
    bool error_on_success = false;     // hand out an error text even though it answers
};

struct Request {
    std::string method;
    std::string url;
    std::vector<std::string> headers;
    int64_t timeout_ms = 0;
    int64_t connect_timeout_ms = 0;
    uint32_t flags = 0;
    int64_t stall_ms = 0;
    uint32_t struct_size = 0;
};

// One process-wide scripted transport. Answers are consumed in order; when
// the queue is empty the fallback answer (status 599, no body) is given.
class ScriptTransport {
  public:
    static ScriptTransport& get();
    void reset();
    void push(Answer a);
    void push_body(long status, std::string body) {
        Answer a;
        a.status = status;
        a.body = std::move(body);
        push(std::move(a));
    }
    const std::vector<Request>& requests() const { return requests_; }
    size_t request_count() const { return requests_.size(); }
    const Request& last() const { return requests_.back(); }
    int errors_freed() const { return errors_freed_; }
    int errors_handed_out() const { return errors_handed_out_; }

    const tarnix_http* http() const { return &record_; }
    // A tarnix_io whose context carries this transport, built by hand the way
    // a separately compiled host copy of the adapter would lay it out.
    const tarnix_io* io();

    // Internals used by the C callbacks.
    int request(const tarnix_http_request* rq, long* code, char** out_err);
    void freed() { ++errors_freed_; }

  private:
    ScriptTransport();
    tarnix_http record_{};
    tarnix_io_http_ctx ctx_{};
    tarnix_io io_{};
    std::vector<Answer> queue_;
    size_t next_ = 0;
    std::vector<Request> requests_;
    int errors_freed_ = 0;
    int errors_handed_out_ = 0;
};

// An answer with this status and body.
Answer answer(long status, std::string body);
// A transport failure, with this message or (nullopt) without one.
Answer failure(std::optional<std::string> msg);

// zlib-compress a text (for homepage bodies).
std::string zlib_compress(const std::string& text, int level = 6);

}  // namespace tavi_test
