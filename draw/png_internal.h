// The PNG writer's inner steps, for its tests.
#pragma once
#include <stddef.h>
#include <stdint.h>

// zlib's Adler-32 of `n` more bytes after `adler` (1 to start): the same
// value as zlib's adler32, sixteen bytes a step where the processor can.
uint32_t png_adler32(uint32_t adler, const uint8_t* bytes, size_t n);
