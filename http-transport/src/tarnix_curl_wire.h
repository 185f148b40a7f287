/* SPDX-License-Identifier: MIT */
/*
 * tarnix_curl_wire.h: what every libcurl-backed transport shares about the
 * wire (internal, never exported): libcurl's one global initialisation, and
 * the check that the request line libcurl sent is the one it was asked for.
 */
#ifndef TARNIX_CURL_WIRE_H
#define TARNIX_CURL_WIRE_H

#include <curl/curl.h>
#include <stddef.h>

#include "tarnix_curl_setopt.h"

/* curl_global_init(CURL_GLOBAL_ALL). In test builds (TARNIX_CURL_TEST_HOOKS)
 * libcurl's allocations go through tarnix_malloc & co. instead, so the fault
 * injector reaches inside libcurl. The caller runs it once, under its lock. */
void tarnix_curl_global_init(void);

/* Test builds only: a CA file that transfers trust instead of libcurl's
 * default store (null: the default store), so tests can run HTTPS against a
 * certificate they made. Set it before the transfers that use it start.
 * Elsewhere tarnix_curl_test_trust does nothing and no CA option is set. */
#ifdef TARNIX_CURL_TEST_HOOKS
void tarnix_curl_test_ca(const char* path);
void tarnix_curl_test_trust(tarnix_curl_setopt& set);
#else
inline void tarnix_curl_test_trust(tarnix_curl_setopt&) {}
#endif

/* libcurl 7.88 can lose a part of the URL when an allocation fails inside it
 * (the query string, say) and still send the request and report success.
 * This watches the request heads libcurl writes (its debug callback) and
 * compares each request line with the one the URL asks for, in origin form
 * ("GET /p?q HTTP/1.1") or, when a proxy may be in use, absolute form; a
 * proxy tunnel's CONNECT is then passed over. Where no proxy can be in use,
 * an absolute form or a CONNECT means libcurl found a proxy the transport
 * never set, and is refused. It fails closed: no request line seen is not
 * ok.
 * The expected target is worked out with libcurl's own URL parser, so the
 * normalisation it applies (dot segments, bytes above 0x7f in the path
 * percent-encoded, no fragment) is the same on both sides. */
class tarnix_request_line_check {
  public:
    tarnix_request_line_check() = default;
    ~tarnix_request_line_check();
    tarnix_request_line_check(const tarnix_request_line_check&) = delete;
    tarnix_request_line_check& operator=(const tarnix_request_line_check&) = delete;

    /* Works out the request line for method (as the transport set it:
     * CURLOPT_HTTPGET for "GET", CURLOPT_NOBODY for "HEAD", otherwise
     * CURLOPT_CUSTOMREQUEST), has_body (CURLOPT_POSTFIELDS set), url and
     * whether a proxy may carry it, and hooks the handle's debug callback
     * (CURLOPT_VERBOSE, CURLOPT_DEBUGFUNCTION, CURLOPT_DEBUGDATA) through
     * set. method is borrowed and must outlive the check. -1 when memory ran
     * out (nothing is hooked); a failed option shows in set.ok(). A URL
     * libcurl's parser refuses is hooked with no expected line, so libcurl
     * reports its own error, and a transfer that still went out is never
     * ok. */
    int watch(tarnix_curl_setopt& set, const char* method, bool has_body, const char* url,
              bool may_proxy);

    /* Request head bytes as libcurl sends them, in any pieces. */
    void feed(const char* data, size_t n);

    /* After the transfer: at least one request line was sent and every
     * one was the one asked for. */
    bool ok() const { return seen_ > 0 && !bad_; }
    /* A request line went out that was not the one asked for (or could not
     * be read): known as soon as the head is sent, before any answer. */
    bool mismatch() const { return bad_; }

  private:
    void end_line();

    const char* method_ = nullptr; /* the caller's, or "POST" */
    size_t method_len_ = 0;
    /* The origin-form target, path then "?query" when there is one, as
     * libcurl's parser gave them (curl_free'd); no path: no expected line. */
    char* path_ = nullptr;
    char* query_ = nullptr;
    size_t path_len_ = 0;
    size_t query_len_ = 0;
    char* line_ = nullptr; /* the request line being read */
    size_t len_ = 0;
    size_t cap_ = 0;
    bool may_proxy_ = false;
    bool in_line_ = true; /* next head byte belongs to a request line */
    size_t header_len_ = 0;
    int seen_ = 0;
    bool bad_ = false;
};

/* The text a transport reports when the check fails. */
#define TARNIX_REQUEST_LINE_ERROR "request line sent is not the one asked for"

#endif /* TARNIX_CURL_WIRE_H */
