// Allocation that never fails, heap texts and the growable byte buffer.
// Every block handed out here is released with mem_release; the live-block
// count tracks them for leak reports only.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdarg.h>

#if defined(__GNUC__)
#define QOR_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))
#else
#define QOR_PRINTF(fmt_index, first_arg)
#endif

void* mem_zalloc(size_t size);
void* mem_resize(void* block, size_t size);
void mem_release(void* block);
int64_t mem_live_blocks(void);

char* text_dup(const char* text);
char* text_dup_n(const char* bytes, size_t n);
bool text_same(const char* a, const char* b);
char* text_printf(const char* fmt, ...) QOR_PRINTF(1, 2);
char* text_vprintf(const char* fmt, va_list args);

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
