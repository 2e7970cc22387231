// Allocation wrappers, heap texts and StrBuf.
#if defined(__MINGW32__) && !defined(__USE_MINGW_ANSI_STDIO)
// The C99 printf family (%zu, %lld, %hhd), not the Microsoft runtime's.
#define __USE_MINGW_ANSI_STDIO 1
#endif
#include "core/memory.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

// Blocks come and go on every thread (the link's, the task pool's), so the
// count is atomic; it orders nothing else, so relaxed is enough.
static std::atomic<int64_t> g_live_blocks{0};

[[noreturn]] static void mem_out_of_memory(size_t size) {
    fprintf(stderr, "qor: out of memory asking for %zu bytes\n", size);
    fflush(stderr);
    abort();
}

void* mem_zalloc(size_t size) {
    if (size == 0) size = 1;
    void* block = calloc(1, size);
    if (!block) mem_out_of_memory(size);
    g_live_blocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void* mem_resize(void* block, size_t size) {
    if (size == 0) size = 1;
    void* grown = realloc(block, size);
    if (!grown) mem_out_of_memory(size);
    if (!block) g_live_blocks.fetch_add(1, std::memory_order_relaxed);
    return grown;
}

void mem_release(void* block) {
    if (!block) return;
    g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
    free(block);
}

int64_t mem_live_blocks(void) { return g_live_blocks.load(std::memory_order_relaxed); }

char* text_dup(const char* text) {
    if (!text) return nullptr;
    return text_dup_n(text, strlen(text));
}

char* text_dup_n(const char* bytes, size_t n) {
    char* copy = (char*)malloc(n + 1);
    if (!copy) mem_out_of_memory(n + 1);
    g_live_blocks.fetch_add(1, std::memory_order_relaxed);
    mem_hint_huge_pages(copy, n + 1);  // a copy of a large scene's text
    if (n) memcpy(copy, bytes, n);
    copy[n] = 0;
    return copy;
}

bool text_same(const char* a, const char* b) {
    if (!a || !b) return a == b;
    return strcmp(a, b) == 0;
}

static bool text_utf8_continues(char c) { return ((unsigned char)c & 0xC0) == 0x80; }

size_t text_utf8_cut(const char* text, size_t length, size_t limit) {
    if (length <= limit) return length;
    size_t cut = limit;
    while (cut > 0 && limit - cut < 3 && text_utf8_continues(text[cut])) cut--;
    return text_utf8_continues(text[cut]) ? limit : cut;
}

char* text_vprintf(const char* fmt, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length <= 0) return (char*)mem_zalloc(1);
    char* text = (char*)mem_zalloc((size_t)length + 1);
    vsnprintf(text, (size_t)length + 1, fmt, args);
    return text;
}

char* text_printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    char* text = text_vprintf(fmt, args);
    va_end(args);
    return text;
}

// Makes room for `added` more bytes and the NUL after them. A growth moves
// the bytes to a new block and hands back the old one, still whole, for the
// caller to release once it has copied what it appends: the bytes appended
// may be the buffer's own (a part of it appended to itself, or a printf
// argument pointing into it), and must not be read from freed memory.
static char* strbuf_reserve(StrBuf* buf, size_t added) {
    uint64_t need = buf->length + added + 1;
    if (buf->capacity >= need) return nullptr;
    uint64_t capacity = buf->capacity ? buf->capacity : 64;
    while (capacity < need) capacity *= 2;
    char* old = buf->data;
    char* grown = (char*)mem_resize(nullptr, (size_t)capacity);
    // Before the copy touches it: a text of tens of megabytes (a large
    // scene written out) then faults in 2 MiB pages, not 4 KiB ones.
    mem_hint_huge_pages(grown, (size_t)capacity);
    if (old) memcpy(grown, old, (size_t)buf->length + 1);
    buf->data = grown;
    buf->capacity = capacity;
    return old;
}

void strbuf_append_bytes(StrBuf* buf, const void* bytes, size_t count) {
    char* old = strbuf_reserve(buf, count);
    if (count) memcpy(buf->data + buf->length, bytes, count);
    mem_release(old);
    buf->length += count;
    buf->data[buf->length] = 0;
}

void strbuf_append_text(StrBuf* buf, const char* text) {
    strbuf_append_bytes(buf, text, text ? strlen(text) : 0);
}

void strbuf_append_char(StrBuf* buf, char c) {
    if (buf->length + 2 <= buf->capacity) {
        buf->data[buf->length++] = c;
        buf->data[buf->length] = 0;
        return;
    }
    strbuf_append_bytes(buf, &c, 1);
}

void strbuf_vprintf(StrBuf* buf, const char* fmt, va_list args) {
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length <= 0) return;
    char* old = strbuf_reserve(buf, (size_t)length);
    vsnprintf(buf->data + buf->length, (size_t)length + 1, fmt, args);
    mem_release(old);
    buf->length += (uint64_t)length;
}

void strbuf_printf(StrBuf* buf, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    strbuf_vprintf(buf, fmt, args);
    va_end(args);
}

char* strbuf_take(StrBuf* buf) {
    char* text = buf->data;
    if (!text) text = (char*)mem_zalloc(1);
    *buf = StrBuf{};
    return text;
}

void strbuf_release(StrBuf* buf) {
    mem_release(buf->data);
    *buf = StrBuf{};
}
