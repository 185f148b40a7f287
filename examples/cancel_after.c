/* SPDX-License-Identifier: MIT */
/*
 * cancel_after: fetch the popular collections from a catalogue host, and
 * give up after a deadline: a watchdog thread calls tavi_cancel, the one
 * function that may run while another call is in progress.
 *
 *   cancel_after HOST [MS]   HOST as for tavi_set_host; MS defaults to 2000
 *
 * Build (pkg-config):
 *   cc cancel_after.c $(pkg-config --cflags --libs \
 *       tarnix-lumevo-quorel-catalogue-client) -pthread -o cancel_after
 */
/* clock_gettime and the POSIX threads under a strict -std=c11. */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <tavi.h>
#include <time.h>

#if TAVI_VERSION_MAJOR == 1 && TAVI_VERSION_MINOR < 1
#error "tavi_cancel and tavi_use_curl_with need tavi 1.1"
#endif

/* The watchdog waits for the deadline or for the fetch to end, whichever
 * comes first. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t ended = PTHREAD_COND_INITIALIZER;
static int fetch_done = 0;

static void* watchdog(void* arg) {
    const long ms = *(const long*)arg;
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&lock);
    int rc = 0;
    while (!fetch_done && rc != ETIMEDOUT) rc = pthread_cond_timedwait(&ended, &lock, &deadline);
    /* Past the deadline: end the fetch. A cancel that comes after it ended
     * is forgotten, so there is no race to lose. */
    if (!fetch_done) tavi_cancel();
    pthread_mutex_unlock(&lock);
    return NULL;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: cancel_after HOST [MS]\n");
        return 64;
    }
    long ms = argc > 2 ? atol(argv[2]) : 2000;
    if (ms < 0) ms = 0;

    tavi_set_host(argv[1]);
    /* The library's own libcurl transport; zero fields keep the defaults. */
    tavi_curl_options o = {0};
    o.struct_size = sizeof o;
    int rc = tavi_use_curl_with(&o);
    if (rc != TAVI_OK) {
        fprintf(stderr, "cancel_after: %s\n", tavi_last_error());
        return rc;
    }

    pthread_t t;
    if (pthread_create(&t, NULL, watchdog, &ms) != 0) return TAVI_ERR_OOM;
    rc = tavi_get_collections("en-US");
    pthread_mutex_lock(&lock);
    fetch_done = 1;
    pthread_cond_signal(&ended);
    pthread_mutex_unlock(&lock);
    pthread_join(t, NULL);

    if (rc == TAVI_OK)
        printf("%d collections\n", tavi_collection_count());
    else
        /* Cancelled: TAVI_ERR_TRANSPORT, "transport: transport: cancelled";
         * whatever was held before is still held. */
        fprintf(stderr, "cancel_after: %s (status %d)\n", tavi_last_error(), rc);
    /* Releases the transport too: tavi_use_curl_with's belongs to the library. */
    tavi_shutdown();
    return rc;
}
