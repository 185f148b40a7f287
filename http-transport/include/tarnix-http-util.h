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
    int stopped;
} tarnix_collect;

int tarnix_buf_add(tarnix_buf* b, const void* d, size_t n);
int tarnix_buf_addc(tarnix_buf* b, unsigned char c);
int tarnix_buf_adds(tarnix_buf* b, const char* s);
void tarnix_buf_free(tarnix_buf* b);
char* tarnix_strndup(const char* s, size_t n);
char* tarnix_strdup(const char* s);

void tarnix_collect_init(tarnix_collect* c, size_t max);
int tarnix_collect_body(void* user, const unsigned char* data, size_t n);
int tarnix_collect_header(void* user, const char* name, const char* value);
void tarnix_collect_free(tarnix_collect* c);

int tarnix_method_ok(const char* m);
int tarnix_header_line(const char* name, const char* value, char* out, size_t n);
const char* tarnix_header_get(const tarnix_http_request* rq, const char* name);
const char* tarnix_hdrs_get(const tarnix_buf* hdrs, const char* name);
int tarnix_content_range(const char* v, int64_t* a, int64_t* b, int64_t* total);
int tarnix_http_range(const tarnix_http* h, const char* url, int64_t start, int64_t end,
                      tarnix_collect* c, long* status, char** out_err);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_HTTP_UTIL_H */
