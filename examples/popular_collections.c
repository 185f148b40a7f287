/* SPDX-License-Identifier: MIT */
/*
 * popular_collections: list the popular collections and their playlists.
 *
 *   popular_collections CORPUS_DIR   offline, from a fixture corpus
 *                                    (installed: PREFIX/share/tavi/corpus)
 *   popular_collections              from the host in $TAVI_HOST over libcurl
 *
 * Build (pkg-config):
 *   cc popular_collections.c $(pkg-config --cflags --libs \
 *       tarnix-lumevo-quorel-catalogue-client) -o popular_collections
 */
#include <stdio.h>
#include <stdlib.h>
#include <tavi.h>

int main(int argc, char** argv) {
    /* Pick a transport before the first fetch. The offline backend answers
     * the same requests as a catalogue host, from files. */
    if (argc > 1) {
        if (tavi_fake_corpus(argv[1]) != TAVI_OK) return TAVI_ERR_INVALID_ARG;
        tavi_use_fake();
    } else {
        /* Without a host the client talks to https://catalogue.invalid,
         * which never resolves: nothing leaves the machine by accident. */
        tavi_set_host(getenv("TAVI_HOST"));
        if (tavi_use_curl() != TAVI_OK) return TAVI_ERR_NO_IO;
    }

    int rc = tavi_get_collections("en-US");
    if (rc != TAVI_OK) {
        /* Every failing call leaves a short text behind. */
        fprintf(stderr, "collections: %s (status %d)\n", tavi_last_error(), rc);
        tavi_shutdown();
        return rc;
    }

    /* Accessors never fail: out-of-range indices give NULL, 0 or -1. The
     * strings are borrowed from the held collections and stay valid until
     * they are fetched again or released; printing them now is safe. */
    for (int i = 0; i < tavi_collection_count(); i++) {
        printf("%d\t%s\n", tavi_collection_id(i), tavi_collection_name(i));
        for (int p = 0; p < tavi_collection_playlists_count(i); p++)
            printf("\t%s (%d titles)\n", tavi_collection_playlist_name(i, p),
                   tavi_collection_playlist_imdb_count(i, p));
    }

    /* Releases the cache and the transport; a later call needs a transport again. */
    tavi_shutdown();
    return 0;
}
