// SPDX-License-Identifier: MIT
/*
 * tavi_block.h: the large blocks of a homepage fetch (the inflated text, the
 * document's tape and strings), which the client maps itself so that they
 * go back to the system whole when released and are faulted in as huge
 * pages where the system allows (internal, never exported).
 *
 * A block is released with tavi_block_free, never with free(). Every block
 * goes through the allocator's fault injector.
 */
#ifndef TAVI_BLOCK_H
#define TAVI_BLOCK_H

#include <cstddef>

/* Blocks of at least this many bytes are mapped, on a huge-page boundary and
 * with MADV_HUGEPAGE; smaller ones come from the allocator, where the next
 * fetch finds them again without a page fault (mapped, a 1 MB homepage paid
 * 600 faults a fetch: 1.78x zlib's time against 1.34x). */
inline constexpr size_t TAVI_BLOCK_HUGE = 2u << 20;
inline constexpr size_t TAVI_BLOCK_MAP_MIN = TAVI_BLOCK_HUGE;

/* n usable bytes (not zeroed); null when out of memory. */
void* tavi_block_alloc(size_t n);
/* The block at p (from tavi_block_alloc, or null) resized to n bytes, its
 * first min(old, n) bytes kept; null when out of memory, p then unchanged. */
void* tavi_block_resize(void* p, size_t n);
/* Releases a block; null is ignored. */
void tavi_block_free(void* p);
/* Usable bytes of a block. */
size_t tavi_block_size(const void* p);
/* Whether a block is mapped (the only kind tavi_block_trim can shrink);
 * false for null. */
bool tavi_block_mapped(const void* p);
/* Hands back to the system the whole pages of a mapped block after its
 * first `used` bytes; they read as zeros if touched again. Nothing for a
 * block from the allocator. */
void tavi_block_trim(void* p, size_t used);
/* Hands back the pages that lie wholly inside [p, p + n): a partial page at
 * either end keeps its bytes. p must lie in memory the caller maps. */
void tavi_release_pages(void* p, size_t n);

#endif /* TAVI_BLOCK_H */
