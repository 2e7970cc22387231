// Pictures without a window: the software rasterizer replays a DrawList into
// an RGBA8 buffer, and png_write_file stores the buffer as a PNG file.
//
//     uint8_t* pixels = ...;               // width * height * 4, opaque black
//     raster_draw_list(&list, pixels, width, height);
//     char* error = nullptr;
//     if (!png_write_file("shot.png", pixels, width, height, &error)) { ...; mem_release(error); }
//
// The rasterizer is exact, so a picture is the same bytes on every machine:
// positions snap to 1/16 pixel (halves away from zero), a pixel is covered
// when its centre is inside the triangle or on a top or left edge, edge values
// are 64-bit integers, textures are sampled bilinearly with clamped edges, and
// every pixel is blended source-over with one fixed formula (32-bit floats,
// barycentric weights and texture coordinates in 64-bit floats).
#pragma once
#include <stdint.h>

#include "draw/draw.h"

// Draws every command of the list, in order, over the existing contents of
// `pixels` (width * height pixels, bytes R, G, B, A, rows top down, no
// padding; 4-byte aligned). Neither clears nor allocates; cannot fail.
// Positions further than 4,194,304 pixels from the origin are held there.
void raster_draw_list(const DrawList* list, uint8_t* pixels, int32_t width, int32_t height);

// The picture cut into `parts` for as many threads: part k is every row y
// with (y / RASTER_PART_ROWS) % parts == k, so each part gets a share of
// every region. Draws part `part` (0 <= part < parts) alone, leaving the other
// rows untouched; every pixel comes out as raster_draw_list makes it, so the
// parts drawn apart, in any order, make the same picture.
#define RASTER_PART_ROWS 8
void raster_draw_list_part(const DrawList* list, uint8_t* pixels, int32_t width, int32_t height, int32_t part,
                           int32_t parts);

// Sets every pixel of part `part` of `parts` (the rows raster_draw_list_part
// draws) to `fill`, stored as one uint32_t per pixel.
void raster_fill_part(uint8_t* pixels, int32_t width, int32_t height, int32_t part, int32_t parts, uint32_t fill);

// Fills the picture with `fill` and draws the list over it, in parts on every
// core (core/tasks.h): the same bytes as raster_draw_list after a fill.
void raster_draw_list_filled(const DrawList* list, uint8_t* pixels, int32_t width, int32_t height, uint32_t fill);

// Encodes the buffer as an 8-bit RGBA PNG (on every core, in bands of rows)
// and replaces the file at `path` through a temporary sibling, so a failure
// leaves no partial file; it doesn't wait for the disk (see
// file_write_atomic_unsynced). On failure
// returns false and sets `*error` (when given) to a new heap text: "couldn't
// make a PNG of the picture", or the file layer's message for the write.
bool png_write_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height, char** error);
