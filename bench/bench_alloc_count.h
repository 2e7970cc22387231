// Every heap allocation of the process, counted, so a benchmark can say
// "allocation-free" and mean no call at all (the engine's own live-block
// count only sees its blocks, and a block made and freed inside a frame
// would leave it unchanged).
//
//     long long before = bench_alloc_count();
//     shell_frame(...);
//     printf("%lld heap allocations\n", bench_alloc_count() - before);
//
// bench_alloc_count.cpp replaces malloc, calloc and realloc for the whole
// process by defining them: each counts, then calls the C library's own
// entry point (glibc's __libc_malloc and kin), so the heap is the same one.
// It must be linked in as one of the program's own objects (a source of the
// benchmark's target, as CMakeLists.txt adds it), not as a shared library:
// the dynamic linker looks a symbol up in the program first and then in the
// libraries in load order, so only a definition in the program is the one
// every library calls (the engine, cairo, fontconfig, SDL) ahead of the C
// library's and any other allocator's.
#pragma once

// Calls to malloc, calloc and realloc since the program started.
long long bench_alloc_count(void);
