// PNG pictures, encoded on every core and stored with the atomic file write
// (unsynced) so a failure leaves no partial file.
//
// The rows are cut into bands of about a mebibyte, each filtered and
// deflated on its own by whichever thread takes it (png_deflate.cpp), as
// parallel gzip does: a band's stream ends with a sync flush (an empty stored
// block, so it ends on a byte boundary and no block is marked last) except
// the last band's, which finishes. Put end to end after the zlib header they
// make one valid stream, whose Adler-32 is combined from the bands'. Each
// band becomes one IDAT chunk.
#include "draw/raster.h"
#include "draw/png_internal.h"

#include "core/files.h"
#include "core/memory.h"
#include "core/tasks.h"

#include <string.h>
#include <zlib.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Adler-32's modulus.
static const uint32_t k_adler_base = 65521;
// Uncompressed bytes per band (whole rows; at least one row).
static const size_t k_png_band_bytes = (size_t)1 << 20;
// The largest side written: libpng's default limit for reading, so every
// file made here can be read back by the usual readers.
static const int32_t k_png_max_side = 1000000;

static const uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
static const size_t k_png_head_bytes = 8 + 25;    // signature, IHDR chunk
static const size_t k_png_chunk_extra = 12;       // length, type, CRC
static const size_t k_png_tail_bytes = 16 + 12;   // IDAT with the Adler-32, IEND

static void put_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// Writes a chunk whose `length` data bytes are already at at + 8; returns
// the chunk's whole size.
static size_t png_seal_chunk(uint8_t* at, const char* type, size_t length) {
    put_be32(at, (uint32_t)length);
    memcpy(at + 4, type, 4);
    put_be32(at + 8 + length, (uint32_t)crc32(0, at + 4, (uInt)(4 + length)));
    return length + k_png_chunk_extra;
}

struct PngBand {
    PngDeflated deflated;
    size_t used;  // bytes of its IDAT chunk
    bool ok;
};

struct PngJob {
    const uint8_t* pixels;
    int32_t width, height, band_rows, band_count;
    PngBand* bands;
};

uint32_t png_adler32(uint32_t adler, const uint8_t* bytes, size_t n) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
#if defined(__SSE2__)
    // Sixteen bytes a step: s1 gains their sum, s2 gains 16 times s1 before
    // them plus each byte weighted 16 down to 1. Sums stay exact in 64 bits
    // over a run of steps, reduced once at its end.
    const __m128i zero = _mm_setzero_si128();
    const __m128i weight_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weight_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    while (n >= 16) {
        size_t steps = n / 16 < 1024 ? n / 16 : 1024;  // keeps each 32-bit lane far below 2^32
        n -= steps * 16;
        __m128i sum = zero, before = zero, weighted = zero;
        for (size_t i = 0; i < steps; i++, bytes += 16) {
            __m128i b = _mm_loadu_si128((const __m128i*)bytes);
            before = _mm_add_epi32(before, sum);
            sum = _mm_add_epi32(sum, _mm_sad_epu8(b, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), weight_lo));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), weight_hi));
        }
        uint32_t lanes[3][4];
        _mm_storeu_si128((__m128i*)lanes[0], sum);
        _mm_storeu_si128((__m128i*)lanes[1], before);
        _mm_storeu_si128((__m128i*)lanes[2], weighted);
        uint64_t total = (uint64_t)lanes[0][0] + lanes[0][2];
        uint64_t prior = (uint64_t)lanes[1][0] + lanes[1][2];
        uint64_t weights = (uint64_t)lanes[2][0] + lanes[2][1] + lanes[2][2] + lanes[2][3];
        uint64_t b2 = (uint64_t)s2 + 16 * ((uint64_t)s1 * steps + prior) + weights;
        s1 = (uint32_t)(((uint64_t)s1 + total) % k_adler_base);
        s2 = (uint32_t)(b2 % k_adler_base);
    }
#endif
    // The rest a byte at a time; 5552 bytes keep 32-bit sums exact.
    while (n > 0) {
        size_t run = n < 5552 ? n : 5552;
        n -= run;
        for (size_t i = 0; i < run; i++) {
            s1 += bytes[i];
            s2 += s1;
        }
        bytes += run;
        s1 %= k_adler_base;
        s2 %= k_adler_base;
    }
    return s1 | (s2 << 16);
}

static void png_encode_band(void* user, int32_t index) {
    const PngJob* job = (const PngJob*)user;
    PngBand* band = &job->bands[index];
    int32_t y0 = index * job->band_rows;
    int32_t y1 = job->height - y0 < job->band_rows ? job->height : y0 + job->band_rows;
    // The chunk's length and type go first, and the first band carries the zlib header.
    size_t head = 8 + (index == 0 ? 2 : 0);
    band->ok = png_deflate_band(job->pixels, job->width, y0, y1, index == job->band_count - 1, head, &band->deflated);
    if (!band->ok) return;
    uint8_t* chunk = band->deflated.chunk;
    if (index == 0) {
        chunk[8] = 0x78;  // deflate, 32 KiB window
        chunk[9] = 0x01;  // fastest level; the header's check bits
    }
    band->used = png_seal_chunk(chunk, "IDAT", head - 8 + band->deflated.length);
}

// The whole file in `*out` (`*out_length` bytes, a heap block); false when
// the picture is beyond what the encoder takes.
static bool png_encode(const uint8_t* pixels, int32_t width, int32_t height, uint8_t** out, size_t* out_length) {
    if (width > k_png_max_side || height > k_png_max_side) return false;
    size_t row_bytes = (size_t)width * 4 + 1;
    size_t band_rows = k_png_band_bytes / row_bytes;
    if (band_rows < 1) band_rows = 1;
    if (band_rows > (size_t)height) band_rows = (size_t)height;
    PngJob job;
    job.pixels = pixels;
    job.width = width;
    job.height = height;
    job.band_rows = (int32_t)band_rows;
    job.band_count = (int32_t)(((size_t)height + band_rows - 1) / band_rows);
    job.bands = (PngBand*)mem_zalloc((size_t)job.band_count * sizeof(PngBand));
    tasks_run(job.band_count, png_encode_band, &job);

    // The bands' chunks one after another behind the head, then the
    // Adler-32 and the end.
    bool ok = true;
    size_t capacity = k_png_head_bytes + k_png_tail_bytes;
    for (int32_t k = 0; k < job.band_count; k++) {
        ok = ok && job.bands[k].ok;
        capacity += job.bands[k].used;
    }
    uint8_t* file = ok ? (uint8_t*)mem_resize(nullptr, capacity) : nullptr;
    size_t at = k_png_head_bytes;
    uLong adler = adler32(0, nullptr, 0);
    for (int32_t k = 0; k < job.band_count; k++) {
        const PngBand* band = &job.bands[k];
        if (file) {
            memcpy(file + at, band->deflated.chunk, band->used);
            at += band->used;
            adler = k == 0 ? band->deflated.adler
                           : adler32_combine(adler, band->deflated.adler, (z_off_t)band->deflated.raw);
        }
        mem_release(band->deflated.chunk);
    }
    mem_release(job.bands);
    if (!file) return false;
    memcpy(file, k_png_signature, 8);
    uint8_t* ihdr = file + 8 + 8;
    put_be32(ihdr, (uint32_t)width);
    put_be32(ihdr + 4, (uint32_t)height);
    ihdr[8] = 8;   // bits per channel
    ihdr[9] = 6;   // RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // the five row filters
    ihdr[12] = 0;  // not interlaced
    png_seal_chunk(file + 8, "IHDR", 13);
    put_be32(file + at + 8, (uint32_t)adler);
    at += png_seal_chunk(file + at, "IDAT", 4);
    at += png_seal_chunk(file + at, "IEND", 0);
    *out = file;
    *out_length = at;
    return true;
}

bool png_write_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height, char** error) {
    uint8_t* png = nullptr;
    size_t length = 0;
    if (!pixels || width <= 0 || height <= 0 || !png_encode(pixels, width, height, &png, &length)) {
        if (error) *error = text_dup("couldn't make a PNG of the picture");
        return false;
    }
    char* write_error = nullptr;
    // A picture can be taken again: it isn't worth waiting for the disk.
    bool ok = file_write_atomic_unsynced(path, png, length, &write_error);
    mem_release(png);
    if (!ok) {
        if (error) *error = write_error;
        else mem_release(write_error);
    }
    return ok;
}
