/* SPDX-License-Identifier: MIT */
/*
 * tarnix-http-exports.h: transport constructors, context recovery, the io
 * adapter and the scriptable fake HTTP server.
 */
#ifndef TARNIX_HTTP_EXPORTS_H
#define TARNIX_HTTP_EXPORTS_H

#include <stddef.h>
#include <stdint.h>

#include "tarnix-http.h"
#include "tarnix-io.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Transports: constant records, static, never freed. */

/* The libcurl transport; never null. */
const tarnix_http* tarnix_http_curl(void);
/* The scriptable fake HTTP server below; never null. */
const tarnix_http* tarnix_http_fake(void);
/* The platform-native transport; always null on this platform. */
const tarnix_http* tarnix_http_winhttp(void);

/* ---- Carrying a transport through an io record */

/* The transport carried by an io context, or null when ctx does not
 * validate (tag, sizes, abi 1, request set). Borrowed. */
const tarnix_http* tarnix_http_from_ctx(const void* ctx);
/* The same for an io (null io gives null). */
const tarnix_http* tarnix_http_of(const tarnix_io* io);
/* The single io of this copy of the adapter, (re)targeted at http with the
 * host's user pointer; null when http is null. Static, never freed; build it
 * before sharing it between threads. */
const tarnix_io* tarnix_io_over_http(const tarnix_http* http, void* user);

/* ---- Fake HTTP server. Process-wide routes and counters under one mutex;
 * registering a method and URL again replaces the route and keeps its count. */

/* Route kinds. */
enum { TFX_CANNED = 0, TFX_FILE = 1, TFX_FAIL = 2, TFX_DRIPROUTE = 3 };
/* How a file route answers a "Range" header. */
enum {
    TFX_RANGE_IGNORE = 0, /* always the whole content, 200 */
    TFX_RANGE_CLAMP = 1,  /* honoured; an end past the content is clamped to it */
    TFX_RANGE_STRICT = 2  /* honoured; an end past the content is unsatisfiable (416) */
};
/* Removes every route, zeroes the counters, drops the last-request record. */
void tarnix_fake_reset(void);
/* Registers a canned answer: status, header text ("Name: value\n" lines, or
 * null) and body, all copied. 0, or -1 when method or url is null, method is
 * not a token, the table is full or memory runs out. */
int tarnix_fake_set(const char* method, const char* url, long http_code, const char* headers,
                    const void* body, size_t body_len);
/* Registers a GET file route of n bytes (copied) answering ranges as
 * range_support (TFX_RANGE_*) says. 0, or -1 when url is null, the table is
 * full or memory runs out. */
int tarnix_fake_file(const char* url, const void* data, size_t n, int range_support);
/* Registers a GET route that drips its n bytes (copied) in paced chunks and
 * ends the body after drop_after chunks (<= 0: never). 0, or -1 as for files. */
int tarnix_fake_drip(const char* url, long http_code, const void* data, size_t n, int drop_after);
/* Registers a route whose requests fail in the transport with a copy of
 * transport_error ("fake: transport failure" when null). 0, or -1 when method
 * or url is null, the table is full or memory runs out. */
int tarnix_fake_fail(const char* method, const char* url, const char* transport_error);
/* Requests of the route method + url (0 when there is none); with either
 * null, every request received. */
uint64_t tarnix_fake_calls(const char* method, const char* url);
/* Requests over all routes of exactly this method; null: every request. */
uint64_t tarnix_fake_calls_method(const char* method);
/* Requests received with a write method (POST, PUT, DELETE and the
 * WebDAV writes MKCOL, MOVE, COPY, PROPPATCH, LOCK, UNLOCK). */
uint64_t tarnix_fake_writes_sent(void);
/* The JSON record of the last accepted request, borrowed until the next
 * request or reset; null before the first one and after a reset. */
const char* tarnix_fake_last_request(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_HTTP_EXPORTS_H */
