// Snapshot texts kept as their difference from a neighbouring snapshot: the
// bytes both share at the start and at the end are only counted, and the
// changed middle is compressed with zstd against the neighbour's middle, so a
// step that touched one node keeps a few dozen bytes instead of the scene.
#include "command/command_internal.h"

#include <string.h>
#include <zstd.h>

// What leads a packed block; the middle's bytes follow it.
struct UndoPackHead {
    uint64_t length;        // the whole text's bytes
    uint64_t head;          // bytes taken from the base's start
    uint64_t tail;          // bytes taken from the base's end
    uint64_t middle;        // bytes of the text between the two
    uint64_t stored;        // bytes that follow: compressed, or `middle` when kept as they are
    uint64_t base_length;   // the base it was packed against, checked when unpacked
};

// Middles shorter than this are kept as they are: zstd's frame costs more.
static constexpr size_t k_pack_plain_below = 64;
// zstd's fastest level: the middle of a step is small, and where it isn't
// (a whole other scene after open) speed matters more than the last bytes.
static constexpr int k_pack_level = 1;
// The largest window a decoder accepts without being told (zstd's default
// limit); a longer neighbour still packs, with matches only this far back.
static constexpr int k_pack_window_max = 27;
// From this much history on, long-distance matching finds the parts a batch
// left alone far apart in the middle.
static constexpr size_t k_pack_long_from = (size_t)1 << 20;

// Bytes equal at the start of both, eight at a time.
static size_t common_head(const char* a, const char* b, size_t n) {
    size_t i = 0;
    while (n - i >= 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) return i + (size_t)(__builtin_ctzll(x ^ y) >> 3);
        i += 8;
    }
    while (i < n && a[i] == b[i]) i++;
    return i;
}

// Bytes equal at the end of both, looking at no more than n of each.
static size_t common_tail(const char* a_end, const char* b_end, size_t n) {
    size_t i = 0;
    while (n - i >= 8) {
        uint64_t x, y;
        memcpy(&x, a_end - i - 8, 8);
        memcpy(&y, b_end - i - 8, 8);
        if (x != y) return i + (size_t)(__builtin_clzll(x ^ y) >> 3);
        i += 8;
    }
    while (i < n && a_end[-(ptrdiff_t)i - 1] == b_end[-(ptrdiff_t)i - 1]) i++;
    return i;
}

static int window_log_for(size_t bytes) {
    int log = 10;  // zstd's smallest window
    while (log < k_pack_window_max && ((size_t)1 << log) < bytes) log++;
    return log;
}

// Compresses `middle` against `history` into out (room for ZSTD_compressBound
// bytes); 0 when zstd fails, so the caller keeps the bytes as they are.
static size_t compress_middle(const char* middle, size_t n, const char* history, size_t history_n, void* out,
                              size_t room) {
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    if (!cctx) return 0;
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, k_pack_level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, window_log_for(history_n + n));
    if (history_n + n >= k_pack_long_from) ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
    if (history_n) ZSTD_CCtx_refPrefix(cctx, history, history_n);
    size_t written = ZSTD_compress2(cctx, out, room, middle, n);
    ZSTD_freeCCtx(cctx);
    return ZSTD_isError(written) ? 0 : written;
}

unsigned char* undo_pack_middle(size_t length, size_t head, size_t tail, const char* middle, size_t middle_n,
                                const char* history, size_t history_n, size_t base_length) {
    UndoPackHead h = {length, head, tail, middle_n, middle_n, base_length};
    unsigned char* block;
    if (middle_n < k_pack_plain_below) {
        block = (unsigned char*)mem_resize(nullptr, sizeof h + middle_n);
        if (middle_n) memcpy(block + sizeof h, middle, middle_n);
    } else {
        size_t room = ZSTD_compressBound(middle_n);
        block = (unsigned char*)mem_resize(nullptr, sizeof h + room);
        size_t packed = compress_middle(middle, middle_n, history, history_n, block + sizeof h, room);
        if (packed == 0 || packed >= middle_n) {
            memcpy(block + sizeof h, middle, middle_n);
        } else {
            h.stored = packed;
        }
        // Give back what the compressed middle didn't need.
        block = (unsigned char*)mem_resize(block, sizeof h + h.stored);
    }
    memcpy(block, &h, sizeof h);
    return block;
}

unsigned char* undo_pack(const char* text, size_t length, const char* base, size_t base_length) {
    if (!base) base_length = 0;
    size_t shorter = length < base_length ? length : base_length;
    size_t head = common_head(text, base, shorter);
    size_t tail = common_tail(text + length, base + base_length, shorter - head);
    return undo_pack_middle(length, head, tail, text + head, length - head - tail, base + head,
                            base_length - head - tail, base_length);
}

void undo_pack_trim(const char* a, size_t a_n, const char* b, size_t b_n, size_t* out_head, size_t* out_tail) {
    size_t shorter = a_n < b_n ? a_n : b_n;
    *out_head = common_head(a, b, shorter);
    *out_tail = common_tail(a + a_n, b + b_n, shorter - *out_head);
}

char* undo_unpack_middle(const unsigned char* packed, const char* base, size_t base_length, size_t* out_head,
                         size_t* out_tail, size_t* out_middle) {
    if (!packed) return nullptr;
    if (!base) base_length = 0;
    UndoPackHead h;
    memcpy(&h, packed, sizeof h);
    if (h.base_length != base_length || h.head + h.tail > base_length || h.head + h.tail + h.middle != h.length)
        return nullptr;
    char* middle = (char*)mem_resize(nullptr, (size_t)h.middle + 1);
    const unsigned char* stored = packed + sizeof h;
    if (h.stored == h.middle) {
        memcpy(middle, stored, (size_t)h.middle);
    } else {
        size_t history_n = (size_t)(base_length - h.head - h.tail);
        size_t got = 0;
        ZSTD_DCtx* dctx = ZSTD_createDCtx();
        if (dctx) {
            ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, k_pack_window_max);
            if (history_n) ZSTD_DCtx_refPrefix(dctx, base + h.head, history_n);
            got = ZSTD_decompressDCtx(dctx, middle, (size_t)h.middle, stored, (size_t)h.stored);
            ZSTD_freeDCtx(dctx);
        }
        if (!dctx || ZSTD_isError(got) || got != h.middle) {
            mem_release(middle);
            return nullptr;
        }
    }
    middle[h.middle] = 0;
    *out_head = (size_t)h.head;
    *out_tail = (size_t)h.tail;
    *out_middle = (size_t)h.middle;
    return middle;
}

char* undo_unpack(const unsigned char* packed, const char* base, size_t base_length, size_t* out_length) {
    size_t head, tail, middle_n;
    char* middle = undo_unpack_middle(packed, base, base_length, &head, &tail, &middle_n);
    if (!middle) return nullptr;
    size_t length = head + middle_n + tail;
    char* text = (char*)mem_resize(nullptr, length + 1);
    memcpy(text, base, head);
    memcpy(text + head, middle, middle_n);
    memcpy(text + head + middle_n, base + base_length - tail, tail);
    text[length] = 0;
    mem_release(middle);
    if (out_length) *out_length = length;
    return text;
}

size_t undo_packed_size(const unsigned char* packed) {
    if (!packed) return 0;
    UndoPackHead h;
    memcpy(&h, packed, sizeof h);
    return sizeof h + (size_t)h.stored;
}
