// SPDX-License-Identifier: MIT
#include "tarnix_alloc.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<long> s_count{0};
std::atomic<long> s_fail_at{0};
std::atomic<int> s_sticky{0};

// True when this allocation is the one the test asked to fail.
bool should_fail() {
    long k = s_fail_at.load(std::memory_order_relaxed);
    // Counts even with injection off, so tarnix_alloc_count still works; the atomic add gives each
    // concurrent caller its own number, starting at 1.
    long n = s_count.fetch_add(1, std::memory_order_relaxed) + 1;
    if (k <= 0) return false;
    // With k = 3, call 3 fails and call 4 succeeds, unless sticky is set.
    return n == k || (n > k && s_sticky.load(std::memory_order_relaxed));
}
}  // namespace

extern "C" {

void* tarnix_malloc(size_t n) {
    if (should_fail()) return nullptr;
    // Zero bytes become one, so null can only mean failure.
    return std::malloc(n ? n : 1);
}

void* tarnix_calloc(size_t count, size_t size) {
    if (should_fail()) return nullptr;
    if (count == 0 || size == 0) return std::calloc(1, 1);
    return std::calloc(count, size);
}

void* tarnix_realloc(void* p, size_t n) {
    // Refused before realloc runs, so p stays valid and the caller still owns it.
    if (should_fail()) return nullptr;
    return std::realloc(p, n ? n : 1);
}

int tarnix_alloc_admit(void) { return should_fail() ? 0 : 1; }

void tarnix_alloc_fail_at(long k) {
    // Restarting the count makes k relative to this call; the sticky flag keeps its value.
    s_count.store(0, std::memory_order_relaxed);
    s_fail_at.store(k, std::memory_order_relaxed);
}

void tarnix_alloc_fail_sticky(int on) { s_sticky.store(on, std::memory_order_relaxed); }

long tarnix_alloc_count(void) { return s_count.load(std::memory_order_relaxed); }
}
