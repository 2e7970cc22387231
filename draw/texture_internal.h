// Shared inside draw/ only: taking over a pixel buffer without a copy, the
// files built into the program, and (from image_internal.h) the texture
// limits and the decoders that make the pixels.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "draw/image_internal.h"

// Adds an entry owning `pixels` (a mem_zalloc block of width * height * 4).
int32_t texture_take(int32_t width, int32_t height, uint8_t* pixels);

// A file built into the program by draw_embedded.S: its bytes, followed by
// one NUL that `length` leaves out (so an SVG reads as a C text).
struct EmbeddedFile {
    const uint8_t* bytes;
    size_t length;
};

EmbeddedFile embedded_font_regular(void);
EmbeddedFile embedded_font_semibold(void);
