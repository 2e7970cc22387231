// Pieces the modules of json/ share (the value model, the arena, the reader,
// its number conversion and the writer); not for use outside json/.
#pragma once
#include "json/json.h"

#include <math.h>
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

// What `held` says. The reader places a whole tree's values, their arrays,
// their keys and their string texts in blocks of one arena, counted by the
// values still alive; the last one freed releases the arena. A text or part
// moved out is copied or detached through json_take_text / json_take_item.
enum : uint8_t {
    JSON_HELD_VALUE = 1,  // the value itself is in an arena (JsonArena::live counts it)
    JSON_HELD_ITEMS = 2,  // items (and keys) are arena arrays of exactly `count` (capacity tells
                          // the usual growth's room, made when json_unhold moves them)
    JSON_HELD_KEYS = 4,   // the key texts are in the arena
    JSON_HELD_TEXT = 8,   // the string's text is in the arena
    JSON_HELD_ROOT = 16,  // the reader's result: every other value of its arena is inside it
};

// One read's blocks (json_arena.cpp). A held value is preceded by the address
// of its arena.
struct JsonArena {
    size_t live;               // held values not yet freed, plus one while the reader works
    struct JsonArenaBlock* blocks;  // the first (which holds the arena), then the rest newest first
    // Set by anything that frees, detaches, adds or moves a part of the
    // tree (json_free below the root, json_take_item, json_take_text,
    // json_set, json_push, json_unhold): until then the root's tree is
    // exactly the arena, and freeing the root releases the blocks without a
    // walk.
    bool changed;
};

// The reader's end of an arena: the free bytes of its newest block.
struct JsonArenaRoom {
    JsonArena* arena;
    char* next;
    char* end;
    size_t block_size;  // of the newest block; the next one doubles it
};

// A new arena in a first block sized for a text of `text_length` bytes,
// held once by the reader (live is 1).
void json_arena_start(JsonArenaRoom* room, size_t text_length);
// Adds a block with room for `size` more bytes (a multiple of 8) and gives
// the first `size` of them; json_arena_take's way when the block is full.
void* json_arena_grow(JsonArenaRoom* room, size_t size);
// Bytes from the arena, 8-aligned.
inline void* json_arena_take(JsonArenaRoom* room, size_t size) {
    size = (size + 7) & ~(size_t)7;
    if ((size_t)(room->end - room->next) < size) return json_arena_grow(room, size);
    void* at = room->next;
    room->next += size;
    return at;
}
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

// Notes that a held value's tree no longer is its arena as read.
inline void json_mark_changed(const JsonValue* value) {
    if (value->held & JSON_HELD_VALUE) json_arena_of(value)->changed = true;
}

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

// The reader looks at its text 64 bytes at a time (json_read.cpp): which
// bytes are blanks, and which end a plain run in a string. The widest way the
// processor has is chosen once, before main (json_scan.cpp).
struct JsonBlockBits {
    uint64_t blank, stop;  // bit i: p[i] is a blank; p[i] is '"', '\\' or below 0x20
};
typedef JsonBlockBits (*JsonBlockBitsFn)(const char* p);
extern JsonBlockBitsFn json_block_bits;

enum JsonScanLevel { JSON_SCAN_PORTABLE, JSON_SCAN_SSE2, JSON_SCAN_AVX2, JSON_SCAN_BEST };
// Makes the reader use that way (tests compare them); false, and nothing
// changed, when the processor lacks it.
bool json_scan_use(JsonScanLevel level);
// Each way by itself, for the tests: the SSE2 and AVX2 ones exist on x86-64
// alone, and the AVX2 one may only run where the processor has AVX2.
JsonBlockBits json_block_bits_portable(const char* p);
#if defined(__x86_64__) && defined(__GNUC__)
JsonBlockBits json_block_bits_sse2(const char* p);
JsonBlockBits json_block_bits_avx2(const char* p);
#endif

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

// First byte at or after p that is not a blank (' ', \n, \r, \t).
inline const char* json_skip_blanks(const char* p, const char* end) {
    if (p == end || (unsigned char)*p > ' ') return p;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                  tab = _mm_set1_epi8('\t');
    while (end - p >= 16) {
        __m128i v = _mm_loadu_si128((const __m128i*)p);
        __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, lf)),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, tab)));
        unsigned other = (unsigned)_mm_movemask_epi8(blank) ^ 0xFFFFu;
        if (other) return p + __builtin_ctz(other);
        p += 16;
    }
#endif
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) p++;
    return p;
}

// ---------------------------------------------------------------------------
// Numbers: the conversion to the nearest double is json_number.cpp's; the
// scan that splits a number's text for it is here, inline, because it runs
// once per number inside the reader's loop (a call for the whole of it
// costs the reader a tenth of its speed on a document of numbers).

// The double nearest to digits * 10^exponent, negated when asked, rounded to
// even as strtod rounds: Clinger's exact shortcut when both fit a double,
// else Eisel and Lemire's 128-bit product with the table of powers of five.
// `count` is how many significant digits the number has; past 19, `digits`
// has wrapped and the text (text up to text_end, the number as written) is
// read the slow way instead, as strtod reads it. One too big to hold gives
// infinity (the reader refuses it), one too small 0 or a subnormal.
double json_number_convert(uint64_t digits, int64_t exponent, bool negative, int32_t count, const char* text,
                           const char* text_end);
// What a number's text (a JSON number, or the writer's "[-]d[.ddd]e[+-]xx")
// that from_chars finds out of range is: infinity with its sign when its
// first digit that isn't 0 stands above the ones, else 0 with its sign, as
// strtod gives them, without the C library (whose strtod isn't correctly
// rounded everywhere).
double json_number_out_of_range(const char* text, const char* text_end);

inline bool json_is_digit(char c) { return (unsigned char)(c - '0') < 10; }

// Eight ASCII digits read as one little-endian word: whether they all are
// digits, and their value (after Lemire's SWAR parsing).
// The high bit of each byte that is no digit.
inline uint64_t json_no_digit_bytes(uint64_t word) {
    return ((word + 0x4646464646464646ull) | (word - 0x3030303030303030ull)) & 0x8080808080808080ull;
}

inline uint64_t json_eight_digits_value(uint64_t word) {
    const uint64_t mask = 0x000000FF000000FFull;
    const uint64_t mul1 = 0x000F424000000064ull;  // 100 + (1000000 << 32)
    const uint64_t mul2 = 0x0000271000000001ull;  // 1 + (10000 << 32)
    word -= 0x3030303030303030ull;
    word = (word * 10) + (word >> 8);
    return (((word & mask) * mul1) + (((word >> 16) & mask) * mul2)) >> 32;
}

// Reads the run of digits at p into w (w * 10^n + the n digits; past 19
// digits w wraps, and the caller looks at n); gives the byte after the run.
inline const char* json_read_digits(const char* p, const char* end, uint64_t* w) {
    static const uint64_t k_tens[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    uint64_t x = *w;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    while (end - p >= 8) {
        uint64_t word;
        memcpy(&word, p, 8);
        uint64_t others = json_no_digit_bytes(word);
        // The k digits before the first other byte, read as eight with
        // zeros in front.
        int k = others ? __builtin_ctzll(others) >> 3 : 8;
        if (k < 8) word = k ? (word << (8 * (8 - k))) | (0x3030303030303030ull >> (8 * k)) : 0x3030303030303030ull;
        x = x * k_tens[k] + json_eight_digits_value(word);
        p += k;
        if (k < 8) {
            *w = x;
            return p;
        }
    }
#endif
    while (p < end && json_is_digit(*p)) {
        x = x * 10 + (uint64_t)(*p - '0');
        p++;
    }
    *w = x;
    return p;
}

enum JsonNumberRead : uint8_t {
    JSON_NUMBER_OK,
    JSON_NUMBER_NO_DIGIT,           // no digit where the number (or its whole part) starts
    JSON_NUMBER_NO_FRACTION_DIGIT,  // none after the point
    JSON_NUMBER_NO_EXPONENT_DIGIT,  // none in the exponent
    JSON_NUMBER_TOO_BIG,            // well formed, but beyond a double
};

// Reads the JSON number that starts at p, before `end`: an optional minus,
// a whole part without leading zeros, then an optional fraction and
// exponent. On JSON_NUMBER_OK, *out is its value and *stop the first byte
// after it (whatever that byte is); otherwise *out is untouched and *stop is
// where the fault lies (the number's start when it is too big).
inline JsonNumberRead json_number_read(const char* p, const char* end, double* out, const char** stop) {
    const char* s = p;
    bool negative = false;
    if (p < end && *p == '-') {
        negative = true;
        p++;
    }
    if (p == end || !json_is_digit(*p)) {
        *stop = p;
        return JSON_NUMBER_NO_DIGIT;
    }
    // The digits as one whole number w (19 of them always fit in 64 bits)
    // and the power of ten that scales it.
    uint64_t w = 0;
    int digits = 0;  // counted from the first one that isn't 0
    if (*p == '0') {
        p++;
    } else {
        // Whole parts are mostly short: one digit at a time, after eight at
        // once where they come (ids, times in milliseconds).
        const char* first = p;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        uint64_t word;
        if (end - p >= 8 && (memcpy(&word, p, 8), json_no_digit_bytes(word) == 0)) {
            w = json_eight_digits_value(word);
            p += 8;
        }
#endif
        while (p < end && json_is_digit(*p)) {
            w = w * 10 + (uint64_t)(*p - '0');
            p++;
        }
        digits = (int)(p - first);
    }
    int64_t q = 0;
    if (p < end && *p == '.') {
        p++;
        if (p == end || !json_is_digit(*p)) {
            *stop = p;
            return JSON_NUMBER_NO_FRACTION_DIGIT;
        }
        const char* first = p;
        // Zeros before the first other digit don't count as digits of w.
        if (w == 0)
            while (p < end && *p == '0') p++;
        const char* significant = p;
        p = json_read_digits(p, end, &w);
        digits += (int)(p - significant);
        q = -(int64_t)(p - first);
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        bool down = false;
        if (p < end && (*p == '+' || *p == '-')) down = *p++ == '-';
        if (p == end || !json_is_digit(*p)) {
            *stop = p;
            return JSON_NUMBER_NO_EXPONENT_DIGIT;
        }
        int64_t e = 0;
        while (p < end && json_is_digit(*p)) {
            // Past this any number is 0 or too big anyway; stop counting.
            if (e < 100000) e = e * 10 + (*p - '0');
            p++;
        }
        q += down ? -e : e;
    }
    double x = json_number_convert(w, q, negative, digits, s, p);
    if (!isfinite(x)) {
        *stop = s;
        return JSON_NUMBER_TOO_BIG;
    }
    *out = x;
    *stop = p;
    return JSON_NUMBER_OK;
}

// The leading 128 bits of 5^q for q from JSON_POW5_MIN to JSON_POW5_MAX
// (json_pow5_table.cpp), for the number conversion.
enum { JSON_POW5_MIN = -342, JSON_POW5_MAX = 308, JSON_POW5_COUNT = JSON_POW5_MAX - JSON_POW5_MIN + 1 };
struct JsonPow5 {
    uint64_t high, low;
};
extern const JsonPow5 json_pow5_table[JSON_POW5_COUNT];
