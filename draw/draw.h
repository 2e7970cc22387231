// The draw list: everything the app shows is recorded here once a frame as
// plain triangles (coloured, optionally textured vertices, 32-bit indices) in
// runs of one texture and one clip rectangle. The window host replays it on
// the GPU and the software rasterizer (draw/raster.h) turns it into pixels.
//
//     DrawList list = {};
//     draw_begin(&list, 1920, 1080);
//     draw_round_rect(&list, 10, 10, 200, 80, 8, 0xFF202020);
//     ... replay ...
//     draw_free(&list);  // once, at the end
//
// Coordinates are framebuffer pixels, origin top left, y down. Colours are
// packed R | G<<8 | B<<16 | A<<24 (bytes R, G, B, A in memory), written
// 0xAABBGGRR. Nothing here fails: growth goes through the allocation
// wrappers, degenerate shapes record nothing where stated.
#pragma once
#include <stdint.h>

struct DrawVertex {
    float x, y;      // framebuffer pixels
    float u, v;      // 0..1 across the texture; (0, 0) when untextured
    uint32_t color;  // packed colour
};

// Integer pixels; x1 and y1 exclusive.
struct ClipRect {
    int32_t x0, y0, x1, y1;
};

struct DrawCmd {
    int32_t texture;      // texture id (draw/texture.h); 0 draws untextured
    int32_t first_index;  // into DrawList::indices
    int32_t index_count;  // a multiple of 3 for every shape below
    ClipRect clip;
};

#define DRAW_CLIP_MAX 32

struct DrawList {
    DrawVertex* vertices;
    uint32_t* indices;  // absolute vertex numbers
    DrawCmd* cmds;      // cover the indices in order, without gaps
    int32_t vertex_count, vertex_capacity;
    int32_t index_count, index_capacity;
    int32_t cmd_count, cmd_capacity;
    int32_t width, height;  // the base clip is (0, 0, width, height)
    ClipRect clip_stack[DRAW_CLIP_MAX];
    int32_t clip_depth;
};

struct DrawPoint {
    float x, y;
};

// A point (x, y) maps to (a*x + c*y + tx, b*x + d*y + ty).
struct Transform2D {
    float a, b, c, d, tx, ty;
};

// ---------------------------------------------------------------------------
// List life and clipping

// Empties the list for a frame of this size; the arrays keep their memory, so
// a list reused every frame stops allocating once warm.
void draw_begin(DrawList* list, int32_t width, int32_t height);
void draw_free(DrawList* list);

// Pushes the snapped rectangle intersected with the current clip (an empty
// intersection is a zero-size rectangle, never an inverted one). A push past
// DRAW_CLIP_MAX deep is ignored.
void draw_push_clip(DrawList* list, float x, float y, float w, float h);
void draw_pop_clip(DrawList* list);
// Whether the point lies inside the current clip (x0 <= x < x1, y0 <= y < y1).
bool draw_clip_contains(const DrawList* list, float x, float y);
// The current clip: the top of the stack, or the base rectangle.
ClipRect draw_current_clip(const DrawList* list);

// ---------------------------------------------------------------------------
// Recording

// Makes room for the vertices and indices of one shape, joining the last
// command when its texture and clip match. Returns the first new vertex's
// number; the caller writes the vertices and the (absolute) indices.
uint32_t draw_reserve(DrawList* list, int32_t texture, int32_t vertex_count, int32_t index_count);

// Nothing when w <= 0, h <= 0 or the colour's alpha is 0.
void draw_rect(DrawList* list, float x, float y, float w, float h, uint32_t color);
// The same quad textured with UVs (0,0)..(1,1), tinted by the colour; no checks.
void draw_image(DrawList* list, int32_t texture, float x, float y, float w, float h, uint32_t color);
// A quad from four corners (top left, top right, bottom right, bottom left);
// `uv` absent gives (0, 0) at every corner.
void draw_quad(DrawList* list, int32_t texture, const DrawPoint pos[4], const DrawPoint* uv, uint32_t color);
// A border of thickness t inside the rectangle; filled whole when too thin.
void draw_rect_outline(DrawList* list, float x, float y, float w, float h, float t, uint32_t color);
void draw_triangle(DrawList* list, float x0, float y0, float x1, float y1, float x2, float y2, uint32_t color);
// Square ends flush with the end points; nothing when shorter than 0.000001.
void draw_line(DrawList* list, float x0, float y0, float x1, float y1, float t, uint32_t color);
// Fills a polygon that is star-shaped around the centre; n + 1 vertices, 3n indices.
void draw_fan(DrawList* list, float cx, float cy, const DrawPoint* points, int32_t n, uint32_t color);
void draw_circle(DrawList* list, float cx, float cy, float r, uint32_t color);
void draw_round_rect(DrawList* list, float x, float y, float w, float h, float r, uint32_t color);
void draw_round_rect_outline(DrawList* list, float x, float y, float w, float h, float r, float t, uint32_t color);

// ---------------------------------------------------------------------------
// Colours and transforms

// Channels 0..1; not-a-number and <= 0 give 0, >= 1 gives 255.
uint32_t color_pack(float r, float g, float b, float a);
// Alpha times f (converted as by color_pack); R, G, B kept.
uint32_t color_fade(uint32_t color, float f);
// Per channel, alpha included: c0 + (c1 - c0) * t, rounded.
uint32_t color_mix(uint32_t c0, uint32_t c1, float t);

Transform2D xf_identity(void);
// Scale, then rotate by `degrees`, then move to (x, y).
Transform2D xf_make(float x, float y, float degrees, float sx, float sy);
// B first, then A.
Transform2D xf_mul(const Transform2D& a, const Transform2D& b);
DrawPoint xf_apply(const Transform2D& m, float x, float y);
// False, leaving `out` untouched, when the transform can't be inverted.
bool xf_invert(const Transform2D& m, Transform2D* out);
