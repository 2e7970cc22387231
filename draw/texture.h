// Textures: one process-wide table of RGBA8 images in memory, named by small
// integer ids (0 means none and draws untextured). Glyph atlases, icons and
// pictures from files all live here; the window host uploads an entry the
// first time a draw command names it, and the rasterizer samples the pixels.
//
//     int32_t id = icon_texture("close", 16);      // rasterised once, cached
//     draw_image(&list, id, x, y, 24, 24, 0xFFFFFFFF);
//     ...
//     textures_free();                             // at shutdown
//
// Every failure gives id 0 and prints nothing. Images and SVGs are outside
// input: a picture past 16384 pixels on a side or 64 million pixels in all
// is refused before its pixels are allocated, and so is an SVG text past
// 1 MB or one declaring XML entities. Textures never change once made; ids
// are never reused until textures_free.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Texture {
    int32_t width, height;
    uint8_t* pixels;       // owned: width * height RGBA8, rows top down, straight alpha
    uintptr_t gpu_image;   // the host's handle; 0 until uploaded
    uintptr_t gpu_view;    // a second handle made with the image, when the host needs one
};

// Copies width * height * 4 bytes into a new entry. The first real id is 1.
int32_t texture_create(int32_t width, int32_t height, const uint8_t* pixels);
// The entry for 0 < id < count, else absent.
Texture* texture_get(int32_t id);
// Decodes a PNG or JPEG file once; a path already asked for returns its cached
// id (a failure, 0, is cached too and not retried).
int32_t texture_load_file(const char* path);
// The same decoding from memory, without the cache.
int32_t texture_from_image_bytes(const uint8_t* bytes, size_t length);

// An SVG text rasterised at a scale (ceil(width * scale) by ceil(height * scale)).
int32_t svg_texture(const char* svg, float scale);
// An SVG text rasterised at the largest scale that fits the box; `whiten`
// makes every pixel white with its coverage as alpha, so a vertex colour tints it.
int32_t svg_texture_fit(const char* svg, float box_w, float box_h, bool whiten);

// The built-in SVG of an icon ("close", "wordmark", ...), or absent.
const char* icon_svg_find(const char* name);
// The named icon at scale size / 16, cached by (SVG, size); 0 for an unknown name.
int32_t icon_texture(const char* name, float size);
void icon_cache_clear(void);
// Frees every entry, the file cache and the icon cache; ids start at 1 again.
void textures_free(void);
