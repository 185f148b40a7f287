/* SPDX-License-Identifier: MIT */
/*
 * tarnix-io.h: the simple io record: a whole-body GET and a form POST.
 * An io built by tarnix_io_over_http carries a transport in its context.
 */
#ifndef TARNIX_IO_H
#define TARNIX_IO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Both calls return 0 when a response arrived (any status, in *http_code)
 * with the whole body as a NUL-terminated text in *out_body, or -1 with a
 * message in *out_err; either text is the caller's, released with
 * free_buf(ctx, text). */
typedef struct tarnix_io {
    void* ctx; /* for an io over a transport: a tarnix_io_http_ctx */
    /* GETs url. */
    int (*http_get)(void* ctx, const char* url, char** out_body, long* http_code, char** out_err);
    /* POSTs the text body with the given Content-Type to url. */
    int (*http_post)(void* ctx, const char* url, const char* body, const char* content_type,
                     char** out_body, long* http_code, char** out_err);
    void (*free_buf)(void* ctx, void* p); /* releases out_body and out_err texts */
} tarnix_io;

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_IO_H */
