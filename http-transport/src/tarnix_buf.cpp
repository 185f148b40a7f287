// SPDX-License-Identifier: MIT
// Growable buffers and string copies on the transport's allocator.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tarnix-http-util.h"
#include "tarnix_alloc.h"

extern "C" {

// Appends to a buffer that grows by doubling, and copies strings to fresh storage. The other
// append calls go through tarnix_buf_add, which keeps one spare byte for a NUL, so n stays below
// cap once storage exists. Every check and the reallocation come before the first change to the
// content.
int tarnix_buf_add(tarnix_buf* b, const void* d, size_t n) {
    if (!b || (n && !d)) return -1;
    if (n > SIZE_MAX - b->n - 1) return -1;
    size_t need = b->n + n + 1;
    if (need > b->cap) {
        // With 60 bytes held in a capacity of 64, adding 10 needs 71, so the capacity becomes 128.
        size_t cap = b->cap ? b->cap : 64;
        while (cap < need) {
            if (cap > SIZE_MAX / 2) return -1;
            cap *= 2;
        }
        // The result is held apart from b->p, so a failure leaves the old block still owned by the
        // buffer.
        void* p = tarnix_realloc(b->p, cap);
        if (!p) return -1;
        b->p = static_cast<unsigned char*>(p);
        b->cap = cap;
    }
    if (n) std::memcpy(b->p + b->n, d, n);
    b->n += n;
    b->p[b->n] = 0;
    return 0;
}

int tarnix_buf_addc(tarnix_buf* b, unsigned char c) { return tarnix_buf_add(b, &c, 1); }

int tarnix_buf_adds(tarnix_buf* b, const char* s) {
    if (!s) return -1;
    return tarnix_buf_add(b, s, std::strlen(s));
}

void tarnix_buf_free(tarnix_buf* b) {
    if (!b) return;
    free(b->p);
    b->p = nullptr;
    b->n = 0;
    b->cap = 0;
}

char* tarnix_strndup(const char* s, size_t n) {
    // At SIZE_MAX the n + 1 below would wrap to 0.
    if (!s || n == SIZE_MAX) return nullptr;
    char* r = static_cast<char*>(tarnix_malloc(n + 1));
    if (!r) return nullptr;
    std::memcpy(r, s, n);
    r[n] = 0;
    return r;
}

char* tarnix_strdup(const char* s) {
    if (!s) return nullptr;
    return tarnix_strndup(s, std::strlen(s));
}

}  // extern "C"
