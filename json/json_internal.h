// Pieces the value model, the reader and the writer share; not for use
// outside json/.
#pragma once
#include "json/json.h"

#include <string.h>

// A new, empty value of that kind.
inline JsonValue* json_alloc(JsonKind kind) {
    JsonValue* value = (JsonValue*)mem_zalloc(sizeof(JsonValue));
    value->kind = kind;
    return value;
}

// Room for one more element or member (mem_grow_capacity's rule); an
// object's keys grow with its items.
inline void json_grow(JsonValue* container) {
    if (container->count < container->capacity) return;
    int32_t capacity = mem_grow_capacity(container->capacity, container->count + 1);
    container->items = (JsonValue**)mem_resize(container->items, (size_t)capacity * sizeof(JsonValue*));
    if (container->kind == JSON_OBJECT)
        container->keys = (char**)mem_resize(container->keys, (size_t)capacity * sizeof(char*));
    container->capacity = capacity;
}

// First byte at or after p that ends a plain run inside a string: a double
// quote, a backslash or a control byte (below 0x20). Looks at eight bytes at
// a time.
inline const char* json_scan_plain(const char* p, const char* end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (end - p >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        uint64_t quote = w ^ (ones * '"');
        uint64_t slash = w ^ (ones * '\\');
        uint64_t found = ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | ((w - ones * 0x20) & ~w);
        found &= highs;
        // The lowest flagged byte is always a real hit; only bytes above one
        // can be flagged by a borrow.
        if (found) return p + (__builtin_ctzll(found) >> 3);
        p += 8;
    }
#endif
    while (p < end) {
        unsigned char c = (unsigned char)*p;
        if (c == '"' || c == '\\' || c < 0x20) break;
        p++;
    }
    return p;
}
