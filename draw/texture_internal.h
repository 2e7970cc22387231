// Shared inside draw/ only: the texture table's limits, taking over a pixel
// buffer without a copy, and the files built into the program.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Images and SVGs come from outside; a header may declare any size. These
// bound what one texture may ask for: a side well past any screen, and 64
// million pixels (256 MB of RGBA8), so a few bytes can't claim gigabytes.
#define TEXTURE_SIDE_MAX 16384
#define TEXTURE_PIXELS_MAX (64 * 1024 * 1024)

// Whether a width by height texture is within the limits (both at least 1).
bool texture_size_allowed(double width, double height);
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
