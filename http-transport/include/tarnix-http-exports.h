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

/* Constant transport records; never freed. */
const tarnix_http* tarnix_http_curl(void);    /* libcurl; never null */
const tarnix_http* tarnix_http_fake(void);    /* scriptable fake server; never null */
const tarnix_http* tarnix_http_winhttp(void); /* platform-native; always null here */

/* The transport carried by an io context / io, or null when it does not
 * validate (tag, sizes, abi 1, request set). */
const tarnix_http* tarnix_http_from_ctx(const void* ctx);
const tarnix_http* tarnix_http_of(const tarnix_io* io);

/* The single io of this copy of the adapter, (re)targeted at http; null when
 * http is null. Build it before sharing it between threads. */
const tarnix_io* tarnix_io_over_http(const tarnix_http* http, void* user);

/* Fake HTTP server. Route kinds: */
enum { TFX_CANNED = 0, TFX_FILE = 1, TFX_FAIL = 2, TFX_DRIPROUTE = 3 };
void tarnix_fake_reset(void);
int tarnix_fake_set(const char* method, const char* url, long http_code, const char* headers,
                    const void* body, size_t body_len);
int tarnix_fake_file(const char* url, const void* data, size_t n, int range_support);
int tarnix_fake_drip(const char* url, long http_code, const void* data, size_t n, int drop_after);
int tarnix_fake_fail(const char* method, const char* url, const char* transport_error);
uint64_t tarnix_fake_calls(const char* method, const char* url);
uint64_t tarnix_fake_calls_method(const char* method);
uint64_t tarnix_fake_writes_sent(void);
const char* tarnix_fake_last_request(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_HTTP_EXPORTS_H */
