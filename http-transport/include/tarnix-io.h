/*
 * tarnix-io.h: the simple io record: a whole-body GET and a form POST.
 * An io built by tarnix_io_over_http carries a transport in its context.
 */
#ifndef TARNIX_IO_H
#define TARNIX_IO_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tarnix_io {
    void* ctx; /* for an io over a transport: a tarnix_io_http_ctx */
    int (*http_get)(void* ctx, const char* url, char** out_body, long* http_code, char** out_err);
    int (*http_post)(void* ctx, const char* url, const char* body, const char* content_type,
                     char** out_body, long* http_code, char** out_err);
    void (*free_buf)(void* ctx, void* p); /* releases out_body and out_err texts */
} tarnix_io;

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_IO_H */
