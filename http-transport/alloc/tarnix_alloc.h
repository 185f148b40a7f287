/* SPDX-License-Identifier: MIT */
/*
 * tarnix_alloc.h: the allocator every buffer of the transport library and
 * of the catalogue client goes through (internal, never exported).
 *
 * Blocks come from malloc and are released with plain free(), so anything
 * handed across the ABI stays free()-able. The one extra is a fault
 * injector for the test suite: it can make the n-th allocation from now
 * fail, so every failure path can be driven on purpose. Memory the client
 * maps itself asks tarnix_alloc_admit first, so the injector reaches it too.
 */
#ifndef TARNIX_ALLOC_H
#define TARNIX_ALLOC_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* tarnix_malloc(size_t n);
void* tarnix_calloc(size_t count, size_t size);
void* tarnix_realloc(void* p, size_t n);
/* Counts one allocation made by other means (a mapping); 0 when the fault
 * injector fails it, else 1. */
int tarnix_alloc_admit(void);

/* Fault injection (tests only). tarnix_alloc_fail_at(k) with k >= 1 makes
 * the k-th allocation from now fail, and every one after it while
 * tarnix_alloc_fail_sticky is set; k <= 0 switches injection off.
 * tarnix_alloc_count() counts allocations attempted since the last
 * tarnix_alloc_fail_at call. */
void tarnix_alloc_fail_at(long k);
void tarnix_alloc_fail_sticky(int on);
long tarnix_alloc_count(void);

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_ALLOC_H */
