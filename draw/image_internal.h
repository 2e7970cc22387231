// Shared inside draw/ only: pictures decoded into plain pixels. The decoders
// (image_decode.cpp for PNG and JPEG, svg.cpp for SVG texts) know nothing of
// the texture table; texture.cpp hands what they make to it.
//
//     RgbaImage image;
//     if (svg_rasterize(svg, 2.0f, &image)) id = texture_take(image.width, image.height, image.pixels);
//
// Every decoder returns false and leaves *out untouched on failure, and
// gives nothing past the texture limits.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Images and SVGs come from outside; a header may declare any size. These
// bound what one texture may ask for: a side well past any screen, and 64
// million pixels (256 MB of RGBA8), so a few bytes can't claim gigabytes.
#define TEXTURE_SIDE_MAX 16384
#define TEXTURE_PIXELS_MAX (64 * 1024 * 1024)

// Whether a width by height texture is within the limits (both at least 1).
inline bool texture_size_allowed(double width, double height) {
    if (!(width >= 1 && height >= 1)) return false;  // also refuses NaN
    if (width > TEXTURE_SIDE_MAX || height > TEXTURE_SIDE_MAX) return false;
    return width * height <= (double)TEXTURE_PIXELS_MAX;
}

// A decoded picture: straight-alpha RGBA8, rows top down.
struct RgbaImage {
    int32_t width, height;
    uint8_t* pixels;  // owned: a mem_zalloc block of width * height * 4
};

// A PNG or JPEG file's bytes.
bool image_decode(const uint8_t* bytes, size_t length, RgbaImage* out);
// An SVG text rasterised at a scale (ceil(width * scale) by ceil(height * scale)).
bool svg_rasterize(const char* svg, float scale, RgbaImage* out);
// An SVG text rasterised at the largest scale that fits the box; `whiten`
// makes every pixel white with its coverage as alpha.
bool svg_rasterize_fit(const char* svg, float box_w, float box_h, bool whiten, RgbaImage* out);
