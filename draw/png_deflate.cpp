// The PNG writer's own deflate, for one band of rows.
//
// Pictures of the desktop are flat colours, text and icons. Each row takes
// the Sub or the Up filter, whichever leaves more zero bytes (a row equal to
// the one above is all zeros under Up), and the only repeats looked for are
// runs of zeros (a zero, then matches at distance 1). What is left is
// literals, coded with Huffman codes made for the band. That is one pass to
// filter and count and one to write bits: on the desktop's pictures about
// four times as fast as zlib's fastest level on unfiltered rows (what was
// here before), which looks for repeats everywhere, and the files smaller
// too. A band crowded with text or detail, which packs far worse that way,
// is handed to zlib after all (bench/shell_bench and bench/draw_bench print
// time and bytes).
#include "draw/png_internal.h"

#include "core/memory.h"

#include <string.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int k_lit_count = 286;  // literals, end of block, lengths 257..285
constexpr int k_end_of_block = 256;
constexpr int k_max_bits = 15;
constexpr int k_max_length_bits = 7;  // the code-length code's limit
// A band that packs worse than this by runs of zeros and literals alone
// (text and detail rather than flat colour) goes to zlib's fastest level
// instead, whose search for repeats finds glyphs and edges met again: on a
// desktop crowded with text that halves the file, and flat pictures, whose
// bands pack far better, keep the fast way.
constexpr uint64_t k_busy_ratio = 12;

// The length symbol, its extra bits and their value for every match length 3..258.
struct LengthCodes {
    uint16_t symbol[259];
    uint8_t extra[259];
    uint8_t extra_value[259];
};

constexpr LengthCodes make_length_codes() {
    LengthCodes c{};
    const int base[29] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31,
                          35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    const int bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    for (int k = 0; k < 29; k++) {
        int end = k == 28 ? 259 : base[k + 1];
        if (k == 27) end = 258;  // 258 has a symbol of its own
        for (int length = base[k]; length < end; length++) {
            c.symbol[length] = (uint16_t)(257 + k);
            c.extra[length] = (uint8_t)bits[k];
            c.extra_value[length] = (uint8_t)(length - base[k]);
        }
    }
    return c;
}

constexpr LengthCodes k_length = make_length_codes();

// The order the code-length code's lengths are sent in.
constexpr uint8_t k_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Bits out, lowest first.
struct BitOut {
    uint8_t* at;
    uint64_t bits;
    int count;
};

inline void bits_put(BitOut* out, uint32_t bits, int count) {
    out->bits |= (uint64_t)bits << out->count;
    out->count += count;
    if (out->count >= 32) {
        uint32_t word = (uint32_t)out->bits;
        out->at[0] = (uint8_t)word;
        out->at[1] = (uint8_t)(word >> 8);
        out->at[2] = (uint8_t)(word >> 16);
        out->at[3] = (uint8_t)(word >> 24);
        out->at += 4;
        out->bits >>= 32;
        out->count -= 32;
    }
}

// Writes what is left, up to the next byte boundary.
inline void bits_align(BitOut* out) {
    while (out->count > 0) {
        *out->at++ = (uint8_t)out->bits;
        out->bits >>= 8;
        out->count = out->count > 8 ? out->count - 8 : 0;
    }
}

}  // namespace

void png_huffman_lengths(const uint32_t* counts, int n, int limit, uint8_t* lengths) {
    uint32_t weight[k_lit_count];  // n is at most 286
    for (int s = 0; s < n; s++) weight[s] = counts[s];
    for (;;) {
        // The two-queue way: leaves sorted by weight, inner nodes made in
        // order of weight, each node's parent recorded.
        int16_t order[k_lit_count];
        int leaves = 0;
        for (int s = 0; s < n; s++)
            if (weight[s]) order[leaves++] = (int16_t)s;
        // Insertion sort is enough for at most 286 symbols once per band.
        for (int i = 1; i < leaves; i++) {
            int16_t s = order[i];
            int j = i;
            for (; j > 0 && weight[order[j - 1]] > weight[s]; j--) order[j] = order[j - 1];
            order[j] = s;
        }
        uint64_t node_weight[2 * k_lit_count];
        int16_t parent[2 * k_lit_count];
        for (int i = 0; i < leaves; i++) node_weight[i] = weight[order[i]];
        int next_leaf = 0, next_inner = leaves, made = leaves;
        auto take = [&]() {
            if (next_leaf < leaves && (next_inner >= made || node_weight[next_leaf] <= node_weight[next_inner]))
                return next_leaf++;
            return next_inner++;
        };
        while (made < 2 * leaves - 1) {
            int a = take(), b = take();
            node_weight[made] = node_weight[a] + node_weight[b];
            parent[a] = parent[b] = (int16_t)made;
            made++;
        }
        // Depths from the root (the last node made) down.
        uint8_t depth[2 * k_lit_count];
        depth[made - 1] = 0;
        int longest = 0;
        for (int i = made - 2; i >= 0; i--) {
            depth[i] = (uint8_t)(depth[parent[i]] + 1);
            if (i < leaves && depth[i] > longest) longest = depth[i];
        }
        if (longest <= limit) {
            memset(lengths, 0, (size_t)n);
            for (int i = 0; i < leaves; i++) lengths[order[i]] = depth[i];
            return;
        }
        // Too deep: flatten the weights and build again (rare; it only
        // happens on very skewed counts, where the loss is tiny).
        for (int s = 0; s < n; s++)
            if (weight[s]) weight[s] = (weight[s] >> 1) | 1;
    }
}

namespace {

// Canonical codes for these lengths, bit-reversed to be sent lowest first.
void huffman_codes(const uint8_t* lengths, int n, uint16_t* codes) {
    int count[k_max_bits + 1] = {};
    for (int s = 0; s < n; s++) count[lengths[s]]++;
    count[0] = 0;
    int next[k_max_bits + 2] = {};
    int code = 0;
    for (int bits = 1; bits <= k_max_bits; bits++) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    for (int s = 0; s < n; s++) {
        int length = lengths[s];
        if (!length) continue;
        uint32_t c = (uint32_t)next[length]++, reversed = 0;
        for (int b = 0; b < length; b++) reversed |= ((c >> b) & 1) << (length - 1 - b);
        codes[s] = (uint16_t)reversed;
    }
}

// A band's filtered bytes as runs: `literals` bytes sent as they are, then
// `zeros` zero bytes sent as a zero and matches at distance 1.
struct Run {
    uint32_t literals, zeros;
};

// Zero runs shorter than this are sent as literals.
constexpr uint32_t k_min_zero_run = 5;

inline uint32_t zeros_from(const uint8_t* at, const uint8_t* end) {
    const uint8_t* p = at;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (end - p >= 16) {
        uint32_t mask = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i*)p), zero));
        if (mask != 0xFFFF) return (uint32_t)(p - at) + (uint32_t)__builtin_ctz(~mask);
        p += 16;
    }
#endif
    while (p < end && *p == 0) p++;
    return (uint32_t)(p - at);
}

// The matches that send `run - 1` zeros after a literal zero: lengths of at
// most 258, none shorter than 3 (a tail of one or two is sent as literals).
template <typename Each>
inline void zero_run_matches(uint32_t run, Each each) {
    uint32_t left = run - 1;
    while (left >= 3) {
        uint32_t length = left < 258 ? left : 258;
        if (left - length > 0 && left - length < 3) length = left - 3;
        each(length);
        left -= length;
    }
    for (; left > 0; left--) each(0);  // 0: one more literal zero
}

// Filters one row: Sub or Up, whichever leaves more zeros (Sub for the
// picture's first row). Writes the filter byte and the row at `out`.
void filter_row(const uint8_t* row, const uint8_t* above, size_t stride, uint8_t* out, uint8_t* spare) {
    if (above && memcmp(row, above, stride) == 0) {
        out[0] = 2;
        memset(out + 1, 0, stride);
        return;
    }
    uint8_t* sub = out + 1;
    memcpy(sub, row, stride < 4 ? stride : 4);
    for (size_t i = 4; i < stride; i++) sub[i] = (uint8_t)(row[i] - row[i - 4]);
    out[0] = 1;
    if (!above) return;
    // One loop a job, so each is vectorized.
    size_t sub_zeros = 0, up_zeros = 0;
    for (size_t i = 0; i < stride; i++) spare[i] = (uint8_t)(row[i] - above[i]);
    for (size_t i = 0; i < stride; i++) sub_zeros += sub[i] == 0;
    for (size_t i = 0; i < stride; i++) up_zeros += spare[i] == 0;
    if (up_zeros > sub_zeros) {
        out[0] = 2;
        memcpy(out + 1, spare, stride);
    }
}

// The band's rows through zlib (raw deflate, fastest level), ended as
// png_deflate_band ends its streams.
bool deflate_with_zlib(const uint8_t* bytes, size_t raw, bool last, size_t head, PngDeflated* out) {
    z_stream z;
    memset(&z, 0, sizeof z);
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
    size_t bound = (size_t)deflateBound(&z, (uLong)raw) + 16;  // and a sync flush's marker
    uint8_t* chunk = (uint8_t*)mem_resize(nullptr, head + bound + 4);
    bool ok = chunk != nullptr;
    if (ok) {
        z.next_in = (Bytef*)bytes;
        z.avail_in = (uInt)raw;
        z.next_out = chunk + head;
        z.avail_out = (uInt)bound;
        int result = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
        ok = (last ? result == Z_STREAM_END : result == Z_OK) && z.avail_in == 0 && z.avail_out > 0;
    }
    size_t length = ok ? (size_t)(z.next_out - (chunk + head)) : 0;
    deflateEnd(&z);
    if (!ok) {
        mem_release(chunk);
        return false;
    }
    out->chunk = chunk;
    out->length = length;
    return true;
}

}  // namespace

bool png_deflate_band(const uint8_t* pixels, int32_t width, int32_t y0, int32_t y1, bool last, size_t head,
                      PngDeflated* out) {
    memset(out, 0, sizeof *out);
    size_t stride = (size_t)width * 4;
    size_t raw = (size_t)(y1 - y0) * (stride + 1);
    uint8_t* filtered = (uint8_t*)mem_resize(nullptr, raw + stride);
    if (!filtered) return false;
    uint8_t* spare = filtered + raw;
    for (int32_t y = y0; y < y1; y++) {
        const uint8_t* row = pixels + (size_t)y * stride;
        filter_row(row, y > 0 ? row - stride : nullptr, stride, filtered + (size_t)(y - y0) * (stride + 1), spare);
    }
    out->raw = raw;

    // Runs and counts.
    uint32_t counts[k_lit_count] = {};
    uint32_t dist_counts[2] = {};
    size_t run_room = 0, run_count = 0;
    Run* runs = nullptr;
    auto push_run = [&](Run run) {
        if (run_count == run_room) {
            run_room = run_room ? run_room * 2 : 64;
            runs = (Run*)mem_resize(runs, run_room * sizeof(Run));
        }
        runs[run_count++] = run;
    };
    const uint8_t* end = filtered + raw;
    const uint8_t* p = filtered;
    uint32_t literals = 0;
    while (p < end) {
        uint32_t zeros = *p == 0 ? zeros_from(p, end) : 0;
        if (zeros < k_min_zero_run) {
            uint32_t n = zeros ? zeros : 1;
            for (uint32_t i = 0; i < n; i++) counts[p[i]]++;
            literals += n;
            p += n;
            continue;
        }
        push_run(Run{literals, zeros});
        literals = 0;
        counts[0]++;
        zero_run_matches(zeros, [&](uint32_t length) {
            if (length) {
                counts[k_length.symbol[length]]++;
                dist_counts[0]++;
            } else {
                counts[0]++;
            }
        });
        p += zeros;
    }
    if (literals || run_count == 0) push_run(Run{literals, 0});
    counts[k_end_of_block] = 1;

    // The codes.
    uint8_t lit_lengths[k_lit_count];
    uint16_t lit_codes[k_lit_count] = {};
    png_huffman_lengths(counts, k_lit_count, k_max_bits, lit_lengths);
    huffman_codes(lit_lengths, k_lit_count, lit_codes);
    // Distance 1 only: two one-bit codes, so the distance code is complete.
    uint8_t dist_lengths[2] = {1, 1};
    uint16_t dist_codes[2] = {0, 1};
    int lit_used = k_lit_count;
    while (lit_used > 257 && !lit_lengths[lit_used - 1]) lit_used--;

    // The code lengths, run-length coded (16: repeat the last 3-6 times,
    // 17: 3-10 zeros, 18: 11-138 zeros).
    uint8_t all[k_lit_count + 2];
    memcpy(all, lit_lengths, (size_t)lit_used);
    memcpy(all + lit_used, dist_lengths, 2);
    int all_count = lit_used + 2;
    uint8_t symbols[k_lit_count + 2], extras[k_lit_count + 2];
    int symbol_count = 0;
    uint32_t length_counts[19] = {};
    for (int i = 0; i < all_count;) {
        int value = all[i], same = 1;
        while (i + same < all_count && all[i + same] == value) same++;
        i += same;
        if (value == 0) {
            while (same >= 11) {
                int n = same < 138 ? same : 138;
                symbols[symbol_count] = 18, extras[symbol_count++] = (uint8_t)(n - 11);
                same -= n;
            }
            if (same >= 3) {
                symbols[symbol_count] = 17, extras[symbol_count++] = (uint8_t)(same - 3);
                same = 0;
            }
        } else {
            symbols[symbol_count] = (uint8_t)value, extras[symbol_count++] = 0;
            same--;
            while (same >= 3) {
                int n = same < 6 ? same : 6;
                symbols[symbol_count] = 16, extras[symbol_count++] = (uint8_t)(n - 3);
                same -= n;
            }
        }
        for (; same > 0; same--) symbols[symbol_count] = (uint8_t)value, extras[symbol_count++] = 0;
    }
    for (int i = 0; i < symbol_count; i++) length_counts[symbols[i]]++;
    // The code-length code needs two symbols to be complete too.
    int length_kinds = 0;
    for (int s = 0; s < 19; s++) length_kinds += length_counts[s] != 0;
    for (int s = 0; length_kinds < 2; s++)
        if (!length_counts[s]) length_counts[s] = 1, length_kinds++;
    uint8_t cl_lengths[19];
    uint16_t cl_codes[19] = {};
    png_huffman_lengths(length_counts, 19, k_max_length_bits, cl_lengths);
    huffman_codes(cl_lengths, 19, cl_codes);
    int cl_used = 19;
    while (cl_used > 4 && !cl_lengths[k_length_order[cl_used - 1]]) cl_used--;

    // The block's exact size in bits, to size the output and to tell a busy
    // band.
    uint64_t bits = 3 + 5 + 5 + 4 + 3 * (uint64_t)cl_used;
    for (int i = 0; i < symbol_count; i++) {
        int s = symbols[i];
        bits += cl_lengths[s] + (s == 16 ? 2 : s == 17 ? 3 : s == 18 ? 7 : 0);
    }
    for (int s = 0; s < k_lit_count; s++) {
        uint64_t extra = s > 264 && s < 285 ? (uint64_t)(s - 261) / 4 : 0;
        bits += (uint64_t)counts[s] * (lit_lengths[s] + extra);
    }
    bits += (uint64_t)dist_counts[0] * dist_lengths[0];
    uint64_t block_bytes = (bits + 7) / 8;
    if (block_bytes * k_busy_ratio > raw) {
        // zlib finds more in rows as they are than in filtered ones.
        mem_release(runs);
        for (int32_t y = y0; y < y1; y++) {
            uint8_t* to = filtered + (size_t)(y - y0) * (stride + 1);
            to[0] = 0;
            memcpy(to + 1, pixels + (size_t)y * stride, stride);
        }
        out->adler = png_adler32(1, filtered, raw);
        bool ok = deflate_with_zlib(filtered, raw, last, head, out);
        mem_release(filtered);
        return ok;
    }
    // Room: the chunk's head, the block, a sync flush, the CRC, and slack for
    // whole words of bits.
    size_t room = head + (size_t)block_bytes + 5 + 4 + 8;
    uint8_t* chunk = (uint8_t*)mem_resize(nullptr, room);
    if (!chunk) {
        mem_release(runs);
        mem_release(filtered);
        return false;
    }
    out->adler = png_adler32(1, filtered, raw);
    BitOut bo = {chunk + head, 0, 0};
    bits_put(&bo, last ? 1 : 0, 1);
    bits_put(&bo, 2, 2);  // dynamic codes
    bits_put(&bo, (uint32_t)(lit_used - 257), 5);
    bits_put(&bo, 2 - 1, 5);
    bits_put(&bo, (uint32_t)(cl_used - 4), 4);
    for (int i = 0; i < cl_used; i++) bits_put(&bo, cl_lengths[k_length_order[i]], 3);
    for (int i = 0; i < symbol_count; i++) {
        int s = symbols[i];
        bits_put(&bo, cl_codes[s], cl_lengths[s]);
        if (s == 16) bits_put(&bo, extras[i], 2);
        else if (s == 17) bits_put(&bo, extras[i], 3);
        else if (s == 18) bits_put(&bo, extras[i], 7);
    }
    const uint8_t* q = filtered;
    uint32_t zero_code = lit_codes[0], zero_length = lit_lengths[0];
    for (size_t r = 0; r < run_count; r++) {
        const uint8_t* stop = q + runs[r].literals;
        // Two literals a word where they fit (each code is at most 15 bits).
        for (; stop - q >= 2; q += 2) {
            bits_put(&bo, lit_codes[q[0]] | ((uint32_t)lit_codes[q[1]] << lit_lengths[q[0]]),
                     lit_lengths[q[0]] + lit_lengths[q[1]]);
        }
        if (q < stop) bits_put(&bo, lit_codes[*q], lit_lengths[*q]), q++;
        uint32_t zeros = runs[r].zeros;
        if (!zeros) continue;
        bits_put(&bo, zero_code, (int)zero_length);
        zero_run_matches(zeros, [&](uint32_t length) {
            if (!length) {
                bits_put(&bo, zero_code, (int)zero_length);
                return;
            }
            int symbol = k_length.symbol[length];
            uint32_t word = lit_codes[symbol];
            int used = lit_lengths[symbol];
            word |= (uint32_t)k_length.extra_value[length] << used;
            used += k_length.extra[length];
            word |= (uint32_t)dist_codes[0] << used;
            used += dist_lengths[0];
            bits_put(&bo, word, used);
        });
        q += zeros;
    }
    bits_put(&bo, lit_codes[k_end_of_block], lit_lengths[k_end_of_block]);
    if (!last) {
        // A sync flush: an empty stored block, leaving the stream on a byte
        // boundary with no block marked last.
        bits_put(&bo, 0, 3);
        bits_align(&bo);
        bo.at[0] = 0, bo.at[1] = 0, bo.at[2] = 0xFF, bo.at[3] = 0xFF;
        bo.at += 4;
    } else {
        bits_align(&bo);
    }
    mem_release(runs);
    mem_release(filtered);
    out->chunk = chunk;
    out->length = (size_t)(bo.at - chunk) - head;
    return true;
}
