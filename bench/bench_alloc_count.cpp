// The allocation counter of bench_alloc_count.h: malloc, calloc and realloc
// count, then hand over to the C library's own entry points (glibc's
// __libc_* names), so the heap itself is unchanged. free is left alone.
#include "bench/bench_alloc_count.h"

#include <stddef.h>

extern "C" void* __libc_malloc(size_t size);
extern "C" void* __libc_calloc(size_t count, size_t size);
extern "C" void* __libc_realloc(void* block, size_t size);

static long long g_allocations = 0;

extern "C" void* malloc(size_t size) {
    g_allocations++;
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    g_allocations++;
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
    g_allocations++;
    return __libc_realloc(block, size);
}

long long bench_alloc_count(void) { return g_allocations; }
