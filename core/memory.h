// Allocation that never fails, heap texts and the growable byte buffer.
// Every block handed out here is released with mem_release; the live-block
// count tracks them for leak reports only.
//
// Words the headers use throughout:
//   absent    a null pointer. An absent text is not the same as "" unless the
//             comment says it reads as "".
//   borrowed  a pointer the callee or the caller only looks at: whoever handed
//             it out still owns it, and it lives only as long as its owner
//             leaves it alone. Never freed by the borrower.
//   taking    "takes `x`", "taking over `x`": ownership moves with the call;
//             the receiver frees `x` later and the giver must not touch it.
//   returned  a returned heap text or value belongs to the caller, who frees
//             it (mem_release, json_free, node_free), unless marked borrowed.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#if defined(__MINGW32__)
// MinGW's "printf" is the Microsoft runtime's dialect (no %zu); our texts are
// formatted by MinGW's C99 printf (memory.cpp), so check them as such.
#define QOR_PRINTF(fmt_index, first_arg) __attribute__((format(gnu_printf, fmt_index, first_arg)))
#elif defined(__GNUC__)
#define QOR_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define QOR_PRINTF(fmt_index, first_arg)
#endif

void* mem_zalloc(size_t size);
void* mem_resize(void* block, size_t size);
void mem_release(void* block);
int64_t mem_live_blocks(void);
// Asks the system to back the pages of a large block with huge pages where
// it can (Linux's transparent huge pages, madvise mode): a picture's buffer
// of hundreds of megabytes is then touched in 2 MiB pages, not 4 KiB ones,
// and the page faults that were most of the cost of filling it nearly go.
// A hint only: small blocks and other systems are left as they are.
void mem_hint_huge_pages(void* block, size_t size);

// The one growth rule of every growable array: room for 8 at first, then
// twice as much, so `needed` pushes cost O(needed) copies in all. Returns
// `capacity` itself when it already holds `needed`.
template <typename N>
inline N mem_grow_capacity(N capacity, N needed) {
    if (needed <= capacity) return capacity;
    N room = capacity ? capacity * 2 : 8;
    while (room < needed) room *= 2;
    return room;
}

// Makes `*items` (an array of `*capacity` entries, absent when 0) hold at
// least `needed` entries by that rule. New room is not cleared.
template <typename T, typename N>
inline void mem_reserve(T** items, N* capacity, N needed) {
    if (needed <= *capacity) return;
    N room = mem_grow_capacity(*capacity, needed);
    *items = (T*)mem_resize(*items, sizeof(T) * (size_t)room);
    *capacity = room;
}

char* text_dup(const char* text);
char* text_dup_n(const char* bytes, size_t n);
bool text_same(const char* a, const char* b);
char* text_printf(const char* fmt, ...) QOR_PRINTF(1, 2);
char* text_vprintf(const char* fmt, va_list args);
// How many of the first `length` bytes of `text` to keep so that at most
// `limit` are kept and no UTF-8 character is split: `length` when it fits,
// otherwise `limit` stepped back over continuation bytes (10xxxxxx). A
// character has at most three of those, so it steps back at most 3; bytes
// that aren't UTF-8 there are cut where the limit falls.
size_t text_utf8_cut(const char* text, size_t length, size_t limit);

// Always followed by a NUL once it holds anything; all-zero is empty and valid.
struct StrBuf {
    char* data;
    uint64_t length;
    uint64_t capacity;
};

void strbuf_append_bytes(StrBuf* buf, const void* bytes, size_t count);
void strbuf_append_text(StrBuf* buf, const char* text);
void strbuf_append_char(StrBuf* buf, char c);
void strbuf_printf(StrBuf* buf, const char* fmt, ...) QOR_PRINTF(2, 3);
void strbuf_vprintf(StrBuf* buf, const char* fmt, va_list args);
char* strbuf_take(StrBuf* buf);
void strbuf_release(StrBuf* buf);
