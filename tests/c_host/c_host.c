/* SPDX-License-Identifier: MIT */
/* A host written in C11: builds its own carrier io from the public headers
 * alone, installs it, and drives the library through the exported ABI. It
 * proves the headers are valid C and the records mean the same on both sides. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tarnix-http-exports.h"
#include "tarnix-http-util.h"
#include "tarnix-http.h"
#include "tarnix-io.h"
#include "tavi.h"

/* Runs one fixed scenario against the library with a canned transport, and exits with 1 at the
   first check that fails. The static asserts pin the record sizes at compile time. main then wraps
   k_host_http in an io, and library calls come back into host_request, which serves one collection
   or refuses. The steps depend on their order, since later checks rely on the request count, the
   cache and the transport left by earlier ones. */
_Static_assert(sizeof(tarnix_http_request) == 128, "request record is 128 bytes");
_Static_assert(sizeof(tarnix_http) == 32, "transport record is 32 bytes");
_Static_assert(sizeof(tarnix_io_http_ctx) == 24, "io context is 24 bytes");
_Static_assert(sizeof(tarnix_io) == 32, "io record is 32 bytes");

static const char k_colls[] =
    "[{\"Id\":7,\"Name\":\"Noir\",\"Playlists\":[{\"Name\":\"Night\","
    "\"IMDbIds\":[\"tt0033870\",\"tt0038355\"]}]}]";
static int g_requests;

static int host_request(void* ctx, const tarnix_http_request* rq, long* code, char** err) {
    (void)ctx;
    *code = 0;
    *err = NULL;
    g_requests++;
    /* struct_size is tested before url is read, so a shorter record is refused without touching
       its later fields. */
    if (!rq || rq->struct_size < 128 || strstr(rq->url, "/api/AAA/GetCollectionPopular") == NULL) {
        *err = malloc(16);
        /* "host: refused" takes 14 bytes with its NUL, within the 16 allocated. host_free releases
           this block, pairing free with the malloc here. */
        if (*err) strcpy(*err, "host: refused");
        return -1;
    }
    *code = 200;
    /* A nonzero return from the callback means stop: the body is skipped, yet the request still
       counts as answered. */
    if (rq->on_header && rq->on_header(rq->user, ":status", "200")) return 0;
    /* The - 1 keeps the array's closing NUL out of the body. */
    if (rq->on_body) rq->on_body(rq->user, (const unsigned char*)k_colls, sizeof k_colls - 1);
    return 0;
}

static void host_free(void* ctx, void* p) {
    (void)ctx;
    free(p);
}

static const tarnix_http k_host_http = {sizeof(tarnix_http), 1, NULL, host_request, host_free};

static int fail(const char* what) {
    fprintf(stderr, "c host: %s (last error: %s)\n", what, tavi_last_error());
    return 1;
}

int main(void) {
    tarnix_io_http_ctx ctx = {TARNIX_IO_HTTP_MAGIC, sizeof(tarnix_io_http_ctx), &k_host_http, NULL};
    tarnix_io io = {&ctx, NULL, NULL, NULL};

    if (strcmp(tavi_version(), "1.1.0") != 0) return fail("version");
    tavi_set_host("http://catalogue.test");
    if (tavi_set_io(&io) != 0) return fail("set_io refused a valid carrier");
    if (tavi_get_collections(NULL) != TAVI_OK) return fail("collections fetch");
    if (g_requests != 1) return fail("one request expected");
    if (tavi_collection_count() != 1 || tavi_collection_id(0) != 7)
        return fail("collection record");
    if (strcmp(tavi_collection_name(0), "Noir") != 0) return fail("collection name");
    if (tavi_collection_playlist_imdb_count(0, 0) != 2) return fail("playlist ids");
    if (strcmp(tavi_collection_playlist_imdb(0, 0, 1), "tt0038355") != 0) return fail("imdb id");
    /* A null language and "en-US" must share one cache entry, so the counter stays at 1. */
    if (tavi_get_collections("en-US") != TAVI_OK || g_requests != 1) return fail("cache hit");
    /* This URL lacks the collections path, so host_request returns -1 and its text must surface
       behind the library's prefixes. */
    if (tavi_get_people_detail("nm0000138", NULL) != TAVI_ERR_TRANSPORT) return fail("refusal");
    if (strcmp(tavi_last_error(), "transport: transport: host: refused") != 0)
        return fail("transport text");

    /* io points at ctx, so the change is seen without rebuilding io. */
    ctx.magic = 0; /* no longer a carrier */
    if (tavi_set_io(&io) != 1) return fail("set_io accepted a context without the tag");
    tavi_shutdown();
    /* The same call succeeded from the cache earlier; after shutdown it must report the missing
       transport instead. */
    if (tavi_get_collections(NULL) != TAVI_ERR_NO_IO) return fail("no transport after shutdown");
    puts("c host: ok");
    return 0;
}
