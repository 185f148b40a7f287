// SPDX-License-Identifier: MIT
// The helper thread of a homepage fetch: plain POSIX threads, so starting it
// allocates nothing through the library's allocator and a refusal is only a
// return value.
#include "tavi_helper.h"

#include <atomic>

namespace {

std::atomic<int> s_refuse{0};
std::atomic<long> s_started{0};

void* run(void* p) {
    auto* h = static_cast<tavi_helper*>(p);
    pthread_mutex_lock(&h->lock);
    for (;;) {
        while (!h->busy && !h->stop) pthread_cond_wait(&h->wake, &h->lock);
        if (h->busy) {
            void (*job)(void*) = h->job;
            void* arg = h->arg;
            pthread_mutex_unlock(&h->lock);
            job(arg);
            pthread_mutex_lock(&h->lock);
            h->busy = false;
            pthread_cond_broadcast(&h->wake);
            continue;
        }
        break;  // stop, nothing left to do
    }
    pthread_mutex_unlock(&h->lock);
    return nullptr;
}

}  // namespace

bool tavi_helper_start(tavi_helper* h) {
    h->job = nullptr;
    h->arg = nullptr;
    h->running = false;
    h->busy = false;
    h->stop = false;
    if (s_refuse.load(std::memory_order_relaxed)) return false;
    if (pthread_mutex_init(&h->lock, nullptr) != 0) return false;
    if (pthread_cond_init(&h->wake, nullptr) != 0) {
        pthread_mutex_destroy(&h->lock);
        return false;
    }
    if (pthread_create(&h->thread, nullptr, run, h) != 0) {
        pthread_cond_destroy(&h->wake);
        pthread_mutex_destroy(&h->lock);
        return false;
    }
    h->running = true;
    s_started.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void tavi_helper_post(tavi_helper* h, void (*job)(void*), void* arg) {
    pthread_mutex_lock(&h->lock);
    h->job = job;
    h->arg = arg;
    h->busy = true;
    pthread_cond_broadcast(&h->wake);
    pthread_mutex_unlock(&h->lock);
}

void tavi_helper_wait(tavi_helper* h) {
    pthread_mutex_lock(&h->lock);
    while (h->busy) pthread_cond_wait(&h->wake, &h->lock);
    pthread_mutex_unlock(&h->lock);
}

void tavi_helper_stop(tavi_helper* h) {
    if (!h->running) return;
    pthread_mutex_lock(&h->lock);
    while (h->busy) pthread_cond_wait(&h->wake, &h->lock);
    h->stop = true;
    pthread_cond_broadcast(&h->wake);
    pthread_mutex_unlock(&h->lock);
    pthread_join(h->thread, nullptr);
    pthread_cond_destroy(&h->wake);
    pthread_mutex_destroy(&h->lock);
    h->running = false;
}

void tavi_helper_refuse_starts(int on) { s_refuse.store(on, std::memory_order_relaxed); }

long tavi_helper_started(void) { return s_started.load(std::memory_order_relaxed); }
