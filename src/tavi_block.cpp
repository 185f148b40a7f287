// SPDX-License-Identifier: MIT
// The large blocks of a homepage fetch, mapped by the library itself.
//
// glibc keeps freed heap memory resident, and freeing a large mapped chunk
// raises its mapping threshold, so every later text and document would land
// in the heap and a player that keeps fetching would hold the peak of a
// fetch for good. The library may not change the process's malloc settings
// nor trim its heap; handing pages back with madvise as they are freed
// instead makes every fetch fault its 13-24 MB in afresh. So the blocks are
// mapped here: released, they go back whole; mapped anew, they are faulted
// in as huge pages where transparent huge pages are "madvise" or "always"
// (512 faults fewer per 2 MiB, and the zeroing done in bulk). Smaller blocks
// come from the allocator.
#include "tavi_block.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tarnix_alloc.h"

namespace {

// In front of every block: how it was made. 64 bytes keep the data of a
// mapped block aligned for the parser's tape.
struct Head {
    size_t size;     // usable bytes
    size_t map_len;  // bytes mapped from the head on; 0 for an allocator block
    unsigned char pad[48];
};
static_assert(sizeof(Head) == 64);

size_t page_size() {
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return page;
}

Head* head_of(const void* p) {
    return reinterpret_cast<Head*>(static_cast<unsigned char*>(const_cast<void*>(p)) -
                                   sizeof(Head));
}

void* data_of(Head* h) { return reinterpret_cast<unsigned char*>(h) + sizeof(Head); }

// A mapping of len bytes (a multiple of the page) starting on a 2 MiB
// boundary, so that all of it can be huge pages.
void* map_pages(size_t len) {
    size_t span = len + TAVI_BLOCK_HUGE;
    if (span < len) return nullptr;
    void* p = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto a = reinterpret_cast<uintptr_t>(p);
    uintptr_t start = (a + TAVI_BLOCK_HUGE - 1) & ~(uintptr_t{TAVI_BLOCK_HUGE} - 1);
    if (start > a) munmap(p, start - a);
    uintptr_t end = start + len;
    if (a + span > end) munmap(reinterpret_cast<void*>(end), a + span - end);
    // Advice only: without it (or with huge pages off) the block is plain pages.
    (void)madvise(reinterpret_cast<void*>(start), len, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

}  // namespace

void* tavi_block_alloc(size_t n) {
    if (n > SIZE_MAX - sizeof(Head) - 2 * TAVI_BLOCK_HUGE) return nullptr;
    Head* h;
    if (n < TAVI_BLOCK_MAP_MIN) {
        h = static_cast<Head*>(tarnix_malloc(sizeof(Head) + n));
        if (!h) return nullptr;
        h->map_len = 0;
    } else {
        if (!tarnix_alloc_admit()) return nullptr;
        const size_t page = page_size();
        size_t len = (sizeof(Head) + n + page - 1) & ~(page - 1);
        h = static_cast<Head*>(map_pages(len));
        if (!h) return nullptr;
        h->map_len = len;
    }
    h->size = n;
    return data_of(h);
}

void* tavi_block_resize(void* p, size_t n) {
    if (!p) return tavi_block_alloc(n);
    // From the allocator and staying there: realloc may grow it in place or
    // move its pages instead of copying the bytes.
    if (!head_of(p)->map_len && n < TAVI_BLOCK_MAP_MIN) {
        auto* h = static_cast<Head*>(tarnix_realloc(head_of(p), sizeof(Head) + n));
        if (!h) return nullptr;
        h->size = n;
        return data_of(h);
    }
    void* q = tavi_block_alloc(n);
    if (!q) return nullptr;
    size_t old = tavi_block_size(p);
    std::memcpy(q, p, old < n ? old : n);
    tavi_block_free(p);
    return q;
}

void tavi_block_free(void* p) {
    if (!p) return;
    Head* h = head_of(p);
    if (h->map_len)
        munmap(h, h->map_len);
    else
        std::free(h);
}

size_t tavi_block_size(const void* p) { return p ? head_of(p)->size : 0; }

bool tavi_block_mapped(const void* p) { return p && head_of(p)->map_len != 0; }

void tavi_block_trim(void* p, size_t used) {
    if (!p) return;
    Head* h = head_of(p);
    if (!h->map_len || used >= h->size) return;
    unsigned char* base = reinterpret_cast<unsigned char*>(h);
    unsigned char* from = static_cast<unsigned char*>(p) + used;
    tavi_release_pages(from, static_cast<size_t>(base + h->map_len - from));
}

void tavi_release_pages(void* p, size_t n) {
    const uintptr_t page = page_size();
    auto a = reinterpret_cast<uintptr_t>(p);
    if (n > UINTPTR_MAX - a) return;
    uintptr_t first = (a + page - 1) & ~(page - 1);  // the partial page in front keeps its bytes
    uintptr_t last = (a + n) & ~(page - 1);          // and so does the one behind
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}
