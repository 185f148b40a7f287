/* SPDX-License-Identifier: MIT */
/*
 * tarnix-http-curl.h: a libcurl transport a host configures: which CAs it
 * trusts, which proxy it uses, how long it waits and when it gives up.
 *
 * It keeps the transport contract of tarnix-http.h, so a host installs it
 * like any other, for instance with tarnix_io_over_http and tavi_set_io. The
 * default transport, tarnix_http_curl(), is untouched by it: that one trusts
 * libcurl's CA defaults, uses no proxy and reads no environment variable.
 */
#ifndef TARNIX_HTTP_CURL_H
#define TARNIX_HTTP_CURL_H

#include <stddef.h>
#include <stdint.h>

#include "tarnix-http.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of tarnix_http_curl_options.flags. */
enum {
    /* With no proxy set: take the proxy and the no-proxy list from
     * http_proxy, https_proxy, ALL_PROXY and no_proxy, as libcurl would
     * (a no_proxy field that is set still wins over the variable). */
    TARNIX_CURL_PROXY_FROM_ENV = 1
};

/* The options of a configurable transport; zero or null in any field means
 * "as the default transport does". Fill it with {sizeof(options)} and set
 * what is needed; struct_size must be at least 80. */
typedef struct tarnix_http_curl_options {
    uint32_t struct_size;
    uint32_t flags;                 /* TARNIX_CURL_* bits */
    const char* ca_file;            /* PEM bundle of CAs to trust (curl --cacert) */
    const char* ca_dir;             /* directory of hashed CA files (curl --capath) */
    const char* proxy;              /* proxy URL; null or "": none, unless PROXY_FROM_ENV */
    const char* no_proxy;           /* comma-separated hosts that bypass the proxy; "*": all;
                                       null: none (the variable only with PROXY_FROM_ENV) */
    int64_t timeout_cap_ms;         /* caps a request's whole exchange; <= 0: no cap */
    int64_t connect_timeout_cap_ms; /* caps a request's connect phase; <= 0: no cap */
    int64_t low_speed_limit;        /* bytes/s below which a transfer stalls; <= 0: the
                                       request's own stall guard */
    int64_t low_speed_time_ms;      /* how long it may stay below; <= 0: the request's */
    /* Cancellation: while a request runs, another thread may store a nonzero
     * value here (atomically, e.g. C11 atomic_store or __atomic_store_n);
     * the transfer then ends within a few tens of milliseconds with -1 and
     * the message "cancelled". Null: not cancellable. The int must outlive
     * the transport; the host resets it to 0 before the next request. */
    const int* cancel;
} tarnix_http_curl_options;

#define TARNIX_HTTP_CURL_OPTIONS_MIN_SIZE 80u

/* A new transport over libcurl with these options.
 * Result: a transport record (version 1, 32 bytes, its own ctx) that keeps
 * the contract of tarnix-http.h; the caps apply only when they are shorter
 * than a request's own limits (a request without a total limit gets the
 * cap). Null when o is null, o->struct_size is too small, or memory runs
 * out.
 * Ownership: every text of o is copied, so o may go once this returns
 * (except the int that o->cancel points to). The record belongs to the
 * caller, who releases it with tarnix_http_curl_free once no request runs on
 * it and no io or client holds it any more. Requests may run on several
 * threads at once, as with the default transport. */
const tarnix_http* tarnix_http_curl_new(const tarnix_http_curl_options* o);

/* Releases a transport made by tarnix_http_curl_new; null is allowed. Any
 * other pointer, including tarnix_http_curl(), must not be passed. */
void tarnix_http_curl_free(const tarnix_http* http);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_HTTP_CURL_H */
