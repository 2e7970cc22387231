// Windows' side of memory.h: large pages there need a privilege an ordinary
// user hasn't, so the hint does nothing.
#include "core/memory.h"

void mem_hint_huge_pages(void*, size_t) {}
