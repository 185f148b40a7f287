// SPDX-License-Identifier: MIT
/*
 * tavi_helper.h: the one helper thread a homepage fetch may use with
 * tavi_set_threads(2) (internal, never exported). It is started and joined
 * inside the call; it runs one job at a time, handed to it by the calling
 * thread with everything the job needs, and allocates nothing itself.
 */
#ifndef TAVI_HELPER_H
#define TAVI_HELPER_H

#include <pthread.h>

struct tavi_helper {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t wake;
    void (*job)(void*);
    void* arg;
    bool running;  // the thread was started
    bool busy;     // a job is posted and not yet done
    bool stop;
};

/* Starts the thread; false when it cannot be started (the caller then does
 * the work itself, with the same answer). */
bool tavi_helper_start(tavi_helper* h);
/* The helper runs job(arg); only one job at a time. */
void tavi_helper_post(tavi_helper* h, void (*job)(void*), void* arg);
/* Returns when the posted job is done. */
void tavi_helper_wait(tavi_helper* h);
/* Waits for any job, ends the thread and joins it; nothing when it never
 * started. */
void tavi_helper_stop(tavi_helper* h);
/* Tests: with on set, every start fails as if the system had no thread to
 * give (EAGAIN). */
void tavi_helper_refuse_starts(int on);
/* Tests: helpers started since the process began. */
long tavi_helper_started(void);

#endif /* TAVI_HELPER_H */
