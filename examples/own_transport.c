/* SPDX-License-Identifier: MIT */
/*
 * own_transport: the host brings its own HTTP transport. This one answers
 * person details from a local mirror directory of JSON files and hands every
 * other request to the libcurl transport of the tarnix-http archive; it logs
 * each exchange. Any HTTP stack a player already has fits the same way.
 *
 *   own_transport MIRROR_DIR [PERSON_ID]   e.g. PREFIX/share/tavi/corpus nm0000138
 *
 * Build (the static archive; it needs libcurl, pthread and the C++ runtime,
 * which its pkg-config file lists for --static):
 *   cc own_transport.c $(pkg-config --cflags --libs \
 *       tarnix-lumevo-quorel-catalogue-client) \
 *       $(pkg-config --static --libs tarnix-http) -o own_transport
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tarnix-http-exports.h>
#include <tavi.h>

struct mirror {
    const char* dir;
    int requests;
};

static char* text(const char* s) {
    char* p = malloc(strlen(s) + 1);
    if (p) strcpy(p, s);
    return p;
}

/* "people-detail.<id>.json" for a person-detail URL whose id is plain
 * letters and digits; 0 otherwise (the request goes to curl). */
static int mirror_file(const char* url, const char* dir, char* out, size_t n) {
    const char* q = strstr(url, "/api/AAA/GetPeopleDetail?id=");
    if (!q) return 0;
    q += strlen("/api/AAA/GetPeopleDetail?id=");
    size_t len = strcspn(q, "&");
    for (size_t i = 0; i < len; i++)
        if (!(q[i] >= '0' && q[i] <= '9') && !(q[i] >= 'a' && q[i] <= 'z') &&
            !(q[i] >= 'A' && q[i] <= 'Z'))
            return 0;
    return len > 0 && snprintf(out, n, "%s/people-detail.%.*s.json", dir, (int)len, q) < (int)n;
}

/* The transport contract: report the status as ":status" first, then the
 * body; stop when a callback asks to; 0 when a response arrived (any
 * status), -1 with a malloc'ed message otherwise. */
static int mirror_request(void* ctx, const tarnix_http_request* rq, long* code, char** err) {
    struct mirror* m = ctx;
    char path[1024];
    *code = 0;
    *err = NULL;
    m->requests++;
    if (!mirror_file(rq->url, m->dir, path, sizeof path)) {
        const tarnix_http* curl = tarnix_http_curl();
        char* curl_err = NULL;
        int rc = curl->request(curl->ctx, rq, code, &curl_err);
        fprintf(stderr, "transport: %s %s -> curl %ld\n", rq->method, rq->url, *code);
        if (curl_err) {
            /* Each text goes back to whoever made it: copy curl's into ours. */
            *err = text(curl_err);
            if (curl->free_buf) curl->free_buf(curl->ctx, curl_err);
        }
        return rc;
    }
    FILE* f = fopen(path, "rb");
    *code = f ? 200 : 404;
    fprintf(stderr, "transport: %s %s -> mirror %ld\n", rq->method, rq->url, *code);
    if (rq->on_header && rq->on_header(rq->user, ":status", f ? "200" : "404")) {
        if (f) fclose(f);
        return 0;
    }
    if (!f) return 0;
    unsigned char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        if (rq->on_body && rq->on_body(rq->user, buf, n)) break;
    int bad = ferror(f);
    fclose(f);
    if (bad) {
        *err = text("mirror: read error");
        return -1;
    }
    return 0;
}

/* Accessors give NULL for an absent text. */
static const char* or_dash(const char* s) { return s ? s : "-"; }

static void mirror_free(void* ctx, void* p) {
    (void)ctx;
    free(p);
}

static struct mirror g_mirror;
/* Transports are constant records that live as long as the process. */
static const tarnix_http k_mirror = {sizeof(tarnix_http), TARNIX_HTTP_ABI, &g_mirror,
                                     mirror_request, mirror_free};

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: own_transport MIRROR_DIR [PERSON_ID]\n");
        return 64;
    }
    g_mirror.dir = argv[1];
    const char* id = argc > 2 ? argv[2] : "nm0000138";

    /* tarnix_io_over_http wraps the transport in the io record tavi_set_io
     * takes; the library then calls only the transport inside it. */
    tavi_set_host("https://catalogue.example.com");
    if (tavi_set_io(tarnix_io_over_http(&k_mirror, NULL)) != 0) {
        fprintf(stderr, "set_io: %s\n", tavi_last_error());
        return 1;
    }

    int rc = tavi_get_people_detail(id, NULL);
    if (rc != TAVI_OK) {
        fprintf(stderr, "person %s: %s (status %d)\n", id, tavi_last_error(), rc);
        tavi_shutdown();
        return rc;
    }
    printf("%s (%s), born %s, known for %s\n", or_dash(tavi_people_name()),
           or_dash(tavi_people_imdbid()), or_dash(tavi_people_birthday()),
           or_dash(tavi_people_knownfor_department()));
    printf("%d request(s) through the host's transport\n", g_mirror.requests);
    tavi_shutdown();
    return 0;
}
