// Linux's side of memory.h: the hint for huge pages.
#include "core/memory.h"

#include <sys/mman.h>
#include <unistd.h>

// Two huge pages: below that a block holds at most one, which gains little.
static const size_t k_huge_hint_min_bytes = (size_t)4 << 20;

void mem_hint_huge_pages(void* block, size_t size) {
    if (!block || size < k_huge_hint_min_bytes) return;
    // madvise wants whole pages: the ones wholly inside the block.
    size_t page = (size_t)sysconf(_SC_PAGESIZE);
    uintptr_t start = ((uintptr_t)block + page - 1) & ~(uintptr_t)(page - 1);
    uintptr_t end = ((uintptr_t)block + size) & ~(uintptr_t)(page - 1);
    if (end > start) madvise((void*)start, end - start, MADV_HUGEPAGE);
}
