// The PNG writer's inner steps, for its tests.
#pragma once
#include <stddef.h>
#include <stdint.h>

// zlib's Adler-32 of `n` more bytes after `adler` (1 to start): the same
// value as zlib's adler32, sixteen bytes a step where the processor can.
uint32_t png_adler32(uint32_t adler, const uint8_t* bytes, size_t n);

// Huffman code lengths for `n` (at most 286) symbols of these counts, none
// longer than `limit`. Symbols counted 0 get no code. At least two symbols
// must be counted, so the code is complete (readers insist on it).
void png_huffman_lengths(const uint32_t* counts, int n, int limit, uint8_t* lengths);

// One band of rows as raw deflate, in a heap block of its own (`chunk`, the
// caller's to release) after `head` bytes left free for the caller, with
// room for 4 more bytes after `length`: rows y0 to y1 of an RGBA picture of
// this width, each with its filter byte. The stream ends on a byte boundary:
// with the last block when `last`, else with a sync flush.
struct PngDeflated {
    uint8_t* chunk;
    size_t length;  // deflate bytes, from chunk + head
    uint32_t adler;  // Adler-32 of the band's filtered bytes
    size_t raw;      // how many they are
};
bool png_deflate_band(const uint8_t* pixels, int32_t width, int32_t y0, int32_t y1, bool last, size_t head,
                      PngDeflated* out);
