// SPDX-License-Identifier: MIT
/*
 * tarnix_curl_perform.h: the one request path of the libcurl transports
 * (internal, never exported). The default transport runs it as it stands;
 * the configurable one adds its options through the hooks, so both build the
 * same request and judge the outcome the same way.
 */
#ifndef TARNIX_CURL_PERFORM_H
#define TARNIX_CURL_PERFORM_H

#include <curl/curl.h>

#include "tarnix-http.h"
#include "tarnix_curl_setopt.h"

/* Every hook may be null. */
struct tarnix_curl_hooks {
    void* ctx;
    /* A proxy may carry the request (one is set, or the environment's may
     * be taken); otherwise only the origin form is a request line asked for. */
    bool may_proxy;
    /* After the default options are set, before the transfer; a failed
     * option shows in set, and then nothing is sent. */
    void (*setup)(void* ctx, tarnix_curl_setopt& set, const tarnix_http_request* rq);
    /* Runs the transfer in place of curl_easy_perform; *why may be set to
     * the message of a failure that is its own, not the transfer's. */
    CURLcode (*perform)(void* ctx, CURL* e, const char** why);
    /* The message for a failed transfer, or null for libcurl's own. */
    const char* (*failure)(void* ctx, CURLcode rc);
};

/* A request's connect limit (ms) and stall time (s), defaults included; the
 * configurable transport weighs its caps against these. */
inline long tarnix_curl_connect_ms(const tarnix_http_request* rq) {
    return rq->connect_timeout_ms > 0 ? static_cast<long>(rq->connect_timeout_ms) : 15000L;
}
inline long tarnix_curl_stall_seconds(const tarnix_http_request* rq) {
    return rq->stall_ms > 0 ? static_cast<long>(rq->stall_ms / 1000 + 1) : 61L;
}

/* The transport contract's request (see tarnix-http.h) over libcurl. */
int tarnix_curl_perform(const tarnix_http_request* rq, const tarnix_curl_hooks* hooks,
                        long* http_code, char** out_err);

#endif /* TARNIX_CURL_PERFORM_H */
