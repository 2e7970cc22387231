// The reader's two byte scans past their first sixteen bytes (the inline
// part in json_internal.h looks at those): a run of blanks, and a plain run
// inside a string. Three ways of each give the same answer: 32 bytes at a
// time where the processor has AVX2 (asked once, at start), 16 with SSE2
// (every x86-64), and eight at a time in a word elsewhere.
#include "json/json_internal.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define JSON_SCAN_X86 1
#endif

// --- The portable way: a word of eight bytes at a time, then byte by byte.

static inline bool is_blank(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

const char* json_skip_blanks_portable(const char* p, const char* end) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Indentation is mostly spaces: skip whole words of them.
    const uint64_t spaces = 0x2020202020202020ull;
    while (end - p >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        if (w != spaces) break;
        p += 8;
    }
#endif
    while (p < end && is_blank((unsigned char)*p)) p++;
    return p;
}

JsonBlockBits json_block_bits_portable(const char* p) {
    JsonBlockBits bits = {0, 0};
    for (int i = 0; i < 64; i++) {
        unsigned char c = (unsigned char)p[i];
        bits.blank |= (uint64_t)is_blank(c) << i;
        bits.stop |= (uint64_t)(c == '"' || c == '\\' || c < 0x20) << i;
    }
    return bits;
}

const char* json_scan_plain_portable(const char* p, const char* end) {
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

#if defined(JSON_SCAN_X86)

// --- SSE2: sixteen bytes at a time.

static inline unsigned blank_mask16(const char* p) {
    __m128i v = _mm_loadu_si128((const __m128i*)p);
    __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    return (unsigned)_mm_movemask_epi8(blank);
}

static inline unsigned plain_stop_mask16(const char* p) {
    __m128i v = _mm_loadu_si128((const __m128i*)p);
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                               _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
    return (unsigned)_mm_movemask_epi8(hit);
}

JsonBlockBits json_block_bits_sse2(const char* p) {
    JsonBlockBits bits;
    bits.blank = (uint64_t)blank_mask16(p) | (uint64_t)blank_mask16(p + 16) << 16 |
                 (uint64_t)blank_mask16(p + 32) << 32 | (uint64_t)blank_mask16(p + 48) << 48;
    bits.stop = (uint64_t)plain_stop_mask16(p) | (uint64_t)plain_stop_mask16(p + 16) << 16 |
                (uint64_t)plain_stop_mask16(p + 32) << 32 | (uint64_t)plain_stop_mask16(p + 48) << 48;
    return bits;
}

const char* json_skip_blanks_sse2(const char* p, const char* end) {
    while (end - p >= 16) {
        unsigned other = blank_mask16(p) ^ 0xFFFFu;
        if (other) return p + __builtin_ctz(other);
        p += 16;
    }
    while (p < end && is_blank((unsigned char)*p)) p++;
    return p;
}

const char* json_scan_plain_sse2(const char* p, const char* end) {
    while (end - p >= 16) {
        unsigned mask = plain_stop_mask16(p);
        if (mask) return p + __builtin_ctz(mask);
        p += 16;
    }
    return json_scan_plain_portable(p, end);
}

// --- AVX2: thirty-two bytes at a time, compiled for AVX2 alone and only
// called where the processor has it.

__attribute__((target("avx2"))) static inline uint32_t blank_mask32(const char* p) {
    __m256i v = _mm256_loadu_si256((const __m256i*)p);
    __m256i blank =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t'))));
    return (uint32_t)_mm256_movemask_epi8(blank);
}

__attribute__((target("avx2"))) static inline uint32_t plain_stop_mask32(const char* p) {
    __m256i v = _mm256_loadu_si256((const __m256i*)p);
    __m256i hit = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
        _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v));
    return (uint32_t)_mm256_movemask_epi8(hit);
}

__attribute__((target("avx2"))) JsonBlockBits json_block_bits_avx2(const char* p) {
    JsonBlockBits bits;
    bits.blank = (uint64_t)blank_mask32(p) | (uint64_t)blank_mask32(p + 32) << 32;
    bits.stop = (uint64_t)plain_stop_mask32(p) | (uint64_t)plain_stop_mask32(p + 32) << 32;
    return bits;
}

__attribute__((target("avx2"))) const char* json_skip_blanks_avx2(const char* p, const char* end) {
    const __m256i space = _mm256_set1_epi8(' '), lf = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r'),
                  tab = _mm256_set1_epi8('\t');
    while (end - p >= 32) {
        __m256i v = _mm256_loadu_si256((const __m256i*)p);
        __m256i blank = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, lf)),
                                        _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, tab)));
        uint32_t other = ~(uint32_t)_mm256_movemask_epi8(blank);
        if (other) return p + __builtin_ctz(other);
        p += 32;
    }
    return json_skip_blanks_sse2(p, end);
}

__attribute__((target("avx2"))) const char* json_scan_plain_avx2(const char* p, const char* end) {
    const __m256i quote = _mm256_set1_epi8('"'), slash = _mm256_set1_epi8('\\'), below = _mm256_set1_epi8(0x1F);
    while (end - p >= 32) {
        __m256i v = _mm256_loadu_si256((const __m256i*)p);
        __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, slash)),
                                      _mm256_cmpeq_epi8(_mm256_min_epu8(v, below), v));
        uint32_t mask = (uint32_t)_mm256_movemask_epi8(hit);
        if (mask) return p + __builtin_ctz(mask);
        p += 32;
    }
    return json_scan_plain_sse2(p, end);
}

#endif

static bool has_avx2() {
#if defined(JSON_SCAN_X86)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

static JsonScanWays ways_of(JsonScanLevel level) {
    switch (level) {
#if defined(JSON_SCAN_X86)
    case JSON_SCAN_AVX2: return {json_skip_blanks_avx2, json_scan_plain_avx2, json_block_bits_avx2};
    case JSON_SCAN_SSE2: return {json_skip_blanks_sse2, json_scan_plain_sse2, json_block_bits_sse2};
#endif
    default: return {json_skip_blanks_portable, json_scan_plain_portable, json_block_bits_portable};
    }
}

static JsonScanLevel best_level() {
#if defined(JSON_SCAN_X86)
    return has_avx2() ? JSON_SCAN_AVX2 : JSON_SCAN_SSE2;
#else
    return JSON_SCAN_PORTABLE;
#endif
}

// Chosen before main runs, so the reader never asks again; a constant
// initializer keeps the portable way in place until then.
JsonScanWays json_scan_ways = {json_skip_blanks_portable, json_scan_plain_portable, json_block_bits_portable};
static const bool k_chosen = (json_scan_ways = ways_of(best_level()), true);

bool json_scan_use(JsonScanLevel level) {
    (void)k_chosen;
    if (level == JSON_SCAN_BEST) level = best_level();
    if (level > best_level()) return false;
    json_scan_ways = ways_of(level);
    return true;
}
