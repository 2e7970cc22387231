// Pieces the value model, the reader and the writer share; not for use
// outside json/.
#pragma once
#include "json/json.h"

#include <string.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// A new, empty value of that kind.
inline JsonValue* json_alloc(JsonKind kind) {
    JsonValue* value = (JsonValue*)mem_zalloc(sizeof(JsonValue));
    value->kind = kind;
    return value;
}

// What `held` says. The reader places a whole tree's values, their arrays
// and their keys in blocks of one arena, counted by the values still alive;
// the last one freed releases the arena. String texts are always heap texts
// of their own (users may take them), so only these three parts are held.
enum : uint8_t {
    JSON_HELD_VALUE = 1,  // the value itself is in an arena (JsonArena::live counts it)
    JSON_HELD_ITEMS = 2,  // items (and keys) are arena arrays of exactly `count` (capacity tells
                          // the usual growth's room, made when json_unhold moves them)
    JSON_HELD_KEYS = 4,   // the key texts are in the arena
};

// One read's blocks. A held value is preceded by the address of its arena.
struct JsonArena {
    size_t live;               // held values not yet freed, plus one while the reader works
    struct JsonArenaBlock* blocks;  // newest first
};

// Releases the arena's blocks, once no held value is left.
void json_arena_release(JsonArena* arena);
// Counts one held value gone; the last releases the arena.
inline void json_arena_drop(JsonArena* arena) {
    if (--arena->live == 0) json_arena_release(arena);
}
inline JsonArena* json_arena_of(const JsonValue* value) {
    JsonArena* arena;
    memcpy(&arena, (const char*)value - sizeof(JsonArena*), sizeof arena);
    return arena;
}

// Moves a held container's arrays (and keys) to the heap, so it can grow.
void json_unhold(JsonValue* container);

// Room for one more element or member (mem_grow_capacity's rule); an
// object's keys grow with its items.
inline void json_grow(JsonValue* container) {
    if (container->held & (JSON_HELD_ITEMS | JSON_HELD_KEYS)) json_unhold(container);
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
#if defined(__SSE2__)
    // Sixteen at a time where the machine has SSE2 (every x86-64).
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), below = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)p);
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)),
                                   _mm_cmpeq_epi8(_mm_min_epu8(v, below), v));
        int mask = _mm_movemask_epi8(hit);
        if (mask) return p + __builtin_ctz((unsigned)mask);
        p += 16;
    }
#endif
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

// The leading 128 bits of 5^q for q from JSON_POW5_MIN to JSON_POW5_MAX
// (json_pow5_table.cpp), for the reader's number conversion.
enum { JSON_POW5_MIN = -342, JSON_POW5_MAX = 308, JSON_POW5_COUNT = JSON_POW5_MAX - JSON_POW5_MIN + 1 };
struct JsonPow5 {
    uint64_t high, low;
};
extern const JsonPow5 json_pow5_table[JSON_POW5_COUNT];
