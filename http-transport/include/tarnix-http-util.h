/* SPDX-License-Identifier: MIT */
/*
 * tarnix-http-util.h: growable buffers, the response collector, method and
 * header-line checks, header lookups, Content-Range parsing, ranged GET.
 */
#ifndef TARNIX_HTTP_UTIL_H
#define TARNIX_HTTP_UTIL_H

#include <stddef.h>
#include <stdint.h>

#include "tarnix-http.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Growable byte buffer; all zero is empty. After a successful append the
 * content is always followed by a NUL that n does not count. */
typedef struct tarnix_buf {
    unsigned char* p;
    size_t n;
    size_t cap;
} tarnix_buf;

/* Response collector; plugs into tarnix_http_request's callbacks (user = it).
 * hdrs is a header block: name, NUL, value, NUL per header, in order. */
typedef struct tarnix_collect {
    tarnix_buf body;
    tarnix_buf hdrs;
    long code;     /* from ":status"; 0 until it arrives */
    size_t max;    /* body bound in bytes; 0 = unbounded */
    int truncated; /* 1 when the body reached max and bytes were dropped */
    int stopped;   /* free for the consumer's wrappers; the collector never sets it */
} tarnix_collect;

/* ---- Buffers. Storage comes from malloc: release it with tarnix_buf_free,
 * or take p over and free() it. */

/* Appends n bytes of d, doubling the capacity as needed (64 bytes at
 * least). 0, or -1 on size overflow or allocation failure with the buffer
 * unchanged. Appending 0 bytes to an empty buffer makes p a valid "". */
int tarnix_buf_add(tarnix_buf* b, const void* d, size_t n);
/* Appends one byte; 0 or -1 as tarnix_buf_add. */
int tarnix_buf_addc(tarnix_buf* b, unsigned char c);
/* Appends the characters of s (not null) without its NUL; 0 or -1. */
int tarnix_buf_adds(tarnix_buf* b, const char* s);
/* Releases the storage and resets the buffer to empty (all zero). */
void tarnix_buf_free(tarnix_buf* b);
/* A new text of exactly the first n bytes of s and a NUL; null when out of
 * memory. The caller frees it. */
char* tarnix_strndup(const char* s, size_t n);
/* A new copy of s; null for a null s or when out of memory. The caller
 * frees it. */
char* tarnix_strdup(const char* s);

/* ---- Response collector. init, hand to one request as user, take the
 * results out (the body and header block may be taken over), free. */

/* Clears every field and sets the body bound max (0 = unbounded). */
void tarnix_collect_init(tarnix_collect* c, size_t max);
/* Body callback (user = the collector): 0 to go on; 1 to stop, either at
 * the bound (truncated set, the bytes up to max kept) or when an append ran
 * out of memory (truncated left 0). */
int tarnix_collect_body(void* user, const unsigned char* data, size_t n);
/* Header callback (user = the collector): ":status" sets code; any other
 * header is appended to hdrs (a null value as ""). 0 to go on, 1 to stop
 * when an append ran out of memory. */
int tarnix_collect_header(void* user, const char* name, const char* value);
/* Releases body and hdrs; the other fields keep their values. */
void tarnix_collect_free(tarnix_collect* c);

/* ---- Checks and lookups */

/* 1 when m is an HTTP method token of 1 to 32 token characters, else 0. */
int tarnix_method_ok(const char* m);
/* Writes "name: value" into out (n bytes). 0, or -1 when name is null,
 * empty or not a token, value (null counts as "") holds a byte below 32 or
 * 127, out is null, n is 3 or less, or the line and its NUL do not fit. */
int tarnix_header_line(const char* name, const char* value, char* out, size_t n);
/* The value of the first request header line named name (ASCII case
 * ignored, ':' right after the name), past spaces and tabs; a pointer into
 * the caller's line, or null when there is none. */
const char* tarnix_header_get(const tarnix_http_request* rq, const char* name);
/* The value of the first entry named name (ASCII case ignored) in a header
 * block; borrowed from the block until it changes or is freed, or null. */
const char* tarnix_hdrs_get(const tarnix_buf* hdrs, const char* name);
/* Parses a Content-Range value ("bytes a-b/total", '*' for an open part).
 * 0 with the positions read (-1 for those absent), or -1 when the value is
 * malformed; outputs written before a failure keep their values. */
int tarnix_content_range(const char* v, int64_t* a, int64_t* b, int64_t* total);
/* GETs the inclusive byte range start..end of url through h into c, which
 * the caller has initialised. A 200 answer to a range from start > 0 has its
 * first start bytes dropped, so the body begins at start either way. The
 * transport's result, or -1 with a malloc'ed "bad range args" in *out_err
 * (h, url or c null, start negative or end below it). status and out_err
 * are required. */
int tarnix_http_range(const tarnix_http* h, const char* url, int64_t start, int64_t end,
                      tarnix_collect* c, long* status, char** out_err);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_HTTP_UTIL_H */
