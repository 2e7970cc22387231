// What the reader sees in each block of 64 bytes of its text: which bytes are
// blanks, and which end a plain run inside a string (a quote, a backslash or
// a control byte). One look at a block serves every run of blanks and every
// string in it. Three ways give the same bits: 32 bytes at a time where the
// processor has AVX2 (asked once, before main), 16 with SSE2 (every x86-64),
// and byte by byte elsewhere.
#include "json/json_internal.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define JSON_SCAN_X86 1
#endif

static inline bool is_blank(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
static inline bool is_stop(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

JsonBlockBits json_block_bits_portable(const char* p) {
    JsonBlockBits bits = {0, 0};
    for (int i = 0; i < 64; i++) {
        unsigned char c = (unsigned char)p[i];
        bits.blank |= (uint64_t)is_blank(c) << i;
        bits.stop |= (uint64_t)is_stop(c) << i;
    }
    return bits;
}

#if defined(JSON_SCAN_X86)

static inline unsigned blank_mask16(const char* p) {
    __m128i v = _mm_loadu_si128((const __m128i*)p);
    __m128i blank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\t'))));
    return (unsigned)_mm_movemask_epi8(blank);
}

// Bytes below 0x20 are those that the unsigned minimum with 0x1F leaves as
// they are.
static inline unsigned stop_mask16(const char* p) {
    __m128i v = _mm_loadu_si128((const __m128i*)p);
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                               _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v));
    return (unsigned)_mm_movemask_epi8(hit);
}

JsonBlockBits json_block_bits_sse2(const char* p) {
    JsonBlockBits bits;
    bits.blank = (uint64_t)blank_mask16(p) | (uint64_t)blank_mask16(p + 16) << 16 |
                 (uint64_t)blank_mask16(p + 32) << 32 | (uint64_t)blank_mask16(p + 48) << 48;
    bits.stop = (uint64_t)stop_mask16(p) | (uint64_t)stop_mask16(p + 16) << 16 | (uint64_t)stop_mask16(p + 32) << 32 |
                (uint64_t)stop_mask16(p + 48) << 48;
    return bits;
}

// Compiled for AVX2 alone, and only called where the processor has it.
__attribute__((target("avx2"))) static inline uint32_t blank_mask32(const char* p) {
    __m256i v = _mm256_loadu_si256((const __m256i*)p);
    __m256i blank =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\t'))));
    return (uint32_t)_mm256_movemask_epi8(blank);
}

__attribute__((target("avx2"))) static inline uint32_t stop_mask32(const char* p) {
    __m256i v = _mm256_loadu_si256((const __m256i*)p);
    __m256i hit = _mm256_or_si256(
        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('"')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\'))),
        _mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x1F)), v));
    return (uint32_t)_mm256_movemask_epi8(hit);
}

__attribute__((target("avx2"))) JsonBlockBits json_block_bits_avx2(const char* p) {
    JsonBlockBits bits;
    bits.blank = (uint64_t)blank_mask32(p) | (uint64_t)blank_mask32(p + 32) << 32;
    bits.stop = (uint64_t)stop_mask32(p) | (uint64_t)stop_mask32(p + 32) << 32;
    return bits;
}

#endif

static JsonBlockBitsFn way_of(JsonScanLevel level) {
    switch (level) {
#if defined(JSON_SCAN_X86)
    case JSON_SCAN_AVX2: return json_block_bits_avx2;
    case JSON_SCAN_SSE2: return json_block_bits_sse2;
#endif
    default: return json_block_bits_portable;
    }
}

static JsonScanLevel best_level() {
#if defined(JSON_SCAN_X86)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? JSON_SCAN_AVX2 : JSON_SCAN_SSE2;
#else
    return JSON_SCAN_PORTABLE;
#endif
}

// Chosen before main runs, so the reader never asks again; the portable way
// (a constant) serves until then.
JsonBlockBitsFn json_block_bits = json_block_bits_portable;
static const bool k_chosen = (json_block_bits = way_of(best_level()), true);

bool json_scan_use(JsonScanLevel level) {
    (void)k_chosen;
    if (level == JSON_SCAN_BEST) level = best_level();
    if (level > best_level()) return false;
    json_block_bits = way_of(level);
    return true;
}
