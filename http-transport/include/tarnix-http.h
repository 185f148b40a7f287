/* SPDX-License-Identifier: MIT */
/*
 * tarnix-http.h: the transport contract.
 *
 * A transport (tarnix_http) performs one HTTP exchange described by a
 * tarnix_http_request and streams the answer through two callbacks. The
 * records below cross module boundaries: their field order, widths and sizes
 * are fixed (LP64), and readers accept any struct_size at least as large as
 * the one given here.
 */
#ifndef TARNIX_HTTP_H
#define TARNIX_HTTP_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flag bits of tarnix_http_request.flags. */
enum {
    TARNIX_HTTP_ACCEPT_COMPRESSED = 1, /* ask for gzip/deflate; body handed over still encoded */
    TARNIX_HTTP_NO_STALL = 2           /* no stall guard; stall_ms ignored */
};

/* Header callback: name/value valid only during the call. The first call of a
 * response is ":status" with the final status in decimal. Return 0 to go on,
 * anything else to stop the transfer. */
typedef int (*tarnix_http_on_header)(void* user, const char* name, const char* value);
/* Body callback: n bytes at data, valid only during the call; n may be 0.
 * Return 0 to go on, anything else to stop the transfer. */
typedef int (*tarnix_http_on_body)(void* user, const unsigned char* data, size_t n);

/* One request; filled by the caller, read-only to the transport. 128 bytes. */
typedef struct tarnix_http_request {
    uint32_t struct_size;       /* >= 128 */
    const char* method;         /* required, e.g. "GET" */
    const char* url;            /* required, absolute */
    const char* const* headers; /* "Name: value" lines without CR/LF; null entries skipped */
    size_t header_count;
    const unsigned char* body; /* null for none */
    size_t body_len;
    const char* username;            /* null for no authentication */
    const char* password;            /* null counts as "" */
    int64_t timeout_ms;              /* whole exchange; <= 0 no limit */
    int64_t connect_timeout_ms;      /* <= 0 means 15000 */
    uint32_t flags;                  /* TARNIX_HTTP_* bits */
    int64_t stall_ms;                /* <= 0 means 61 s */
    tarnix_http_on_header on_header; /* may be null */
    tarnix_http_on_body on_body;     /* may be null */
    void* user;                      /* handed to both callbacks */
} tarnix_http_request;

/* A transport: constant, static, never freed. 32 bytes.
 * request() returns 0 when a response arrived (any status) or a callback
 * stopped the transfer, with *http_code the final status; -1 otherwise with a
 * malloc'ed message in *out_err, to be released with free_buf(ctx, msg). */
typedef struct tarnix_http {
    uint32_t struct_size; /* >= 32 */
    uint32_t abi;         /* 1 */
    void* ctx;
    int (*request)(void* ctx, const tarnix_http_request* rq, long* http_code, char** out_err);
    void (*free_buf)(void* ctx, void* p); /* may be null: then leave the text alone */
} tarnix_http;

/* The transport ABI this header describes; tarnix_http.abi must equal it. */
#define TARNIX_HTTP_ABI 1u
/* Tag of a tarnix_io_http_ctx, so an io context can be recognised as one. */
#define TARNIX_IO_HTTP_MAGIC 0x4C514B54u

/* Context of an io that carries a transport. 24 bytes. */
typedef struct tarnix_io_http_ctx {
    uint32_t magic;       /* TARNIX_IO_HTTP_MAGIC */
    uint32_t struct_size; /* >= 24 */
    const tarnix_http* http;
    void* user; /* the host's; never read by the library */
} tarnix_io_http_ctx;

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_HTTP_H */
