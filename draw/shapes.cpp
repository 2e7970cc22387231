// Shapes as plain triangles, the packed-colour helpers and 2D transforms.
#include "draw/draw.h"

#include <math.h>

// Angles in radians: kHalfPi sets one rounded corner's sweep, and kRadiansPerDegree turns
// xf_make's degrees into radians.
static const float kTwoPi = 6.2831855f;
static const float kHalfPi = 1.5707964f;
static const float kRadiansPerDegree = 0.017453292f;

// Alpha is the top byte (color_pack puts it there), so any colour below 0x01000000 has alpha 0,
// and the callers that check this record nothing for it.
static bool color_invisible(uint32_t color) { return color < 0x01000000u; }

// u and w fill the vertex's two texture coordinates, u and v.
static void put_vertex(DrawVertex* v, float x, float y, float u, float w, uint32_t color) {
    v->x = x;
    v->y = y;
    v->u = u;
    v->v = w;
    v->color = color;
}

// Two triangles 0,1,2 and 0,2,3 over four vertices from `first`.
static void put_quad_indices(uint32_t* out, uint32_t first) {
    out[0] = first;
    out[1] = first + 1;
    out[2] = first + 2;
    out[3] = first;
    out[4] = first + 2;
    out[5] = first + 3;
}

// Four corners in the order top left, top right, bottom right, bottom left.
static void record_quad(DrawList* list, int32_t texture, const float xy[8], const float uv[8], uint32_t color) {
    // Reserves four vertices and six indices under `texture`. The indices are then written at the
    // end of the index array, which the reservation has already counted, and `first` is the first
    // new vertex.
    uint32_t first = draw_reserve(list, texture, 4, 6);
    DrawVertex* v = list->vertices + first;
    for (int i = 0; i < 4; i++) put_vertex(&v[i], xy[2 * i], xy[2 * i + 1], uv[2 * i], uv[2 * i + 1], color);
    put_quad_indices(list->indices + list->index_count - 6, first);
}

void draw_rect(DrawList* list, float x, float y, float w, float h, uint32_t color) {
    // An empty or negative size, or a fully transparent colour, records nothing. Texture 0 with
    // all-zero texture coordinates draws untextured.
    if (h <= 0 || w <= 0 || color_invisible(color)) return;
    const float xy[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
    const float uv[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    record_quad(list, 0, xy, uv, color);
}

void draw_image(DrawList* list, int32_t texture, float x, float y, float w, float h, uint32_t color) {
    // The whole texture, 0..1 on both axes, is stretched over the rectangle, with texture 0,0 at
    // its top left.
    const float xy[8] = {x, y, x + w, y, x + w, y + h, x, y + h};
    const float uv[8] = {0, 0, 1, 0, 1, 1, 0, 1};
    record_quad(list, texture, xy, uv, color);
}

void draw_quad(DrawList* list, int32_t texture, const DrawPoint pos[4], const DrawPoint* uv, uint32_t color) {
    // Without `uv`, every corner keeps texture coordinate 0,0. `pos` must give the corners in
    // record_quad's order.
    float xy[8], st[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; i++) {
        xy[2 * i] = pos[i].x;
        xy[2 * i + 1] = pos[i].y;
        if (uv) {
            st[2 * i] = uv[i].x;
            st[2 * i + 1] = uv[i].y;
        }
    }
    record_quad(list, texture, xy, st, color);
}

void draw_rect_outline(DrawList* list, float x, float y, float w, float h, float t, uint32_t color) {
    // The top and bottom strips span the full width and the side strips fit between them, so no
    // pixel is covered twice. When the border would meet itself, the whole box is filled instead:
    // w=10 with t=5 fails 10 > 10.
    if (w > 2 * t && h > 2 * t) {
        draw_rect(list, x, y, w, t, color);
        draw_rect(list, x, y + h - t, w, t, color);
        draw_rect(list, x, y + t, t, h - 2 * t, color);
        draw_rect(list, x + w - t, y + t, t, h - 2 * t, color);
    } else {
        draw_rect(list, x, y, w, h, color);
    }
}

void draw_triangle(DrawList* list, float x0, float y0, float x1, float y1, float x2, float y2, uint32_t color) {
    uint32_t first = draw_reserve(list, 0, 3, 3);
    DrawVertex* v = list->vertices + first;
    put_vertex(&v[0], x0, y0, 0, 0, color);
    put_vertex(&v[1], x1, y1, 0, 0, color);
    put_vertex(&v[2], x2, y2, 0, 0, color);
    uint32_t* idx = list->indices + list->index_count - 3;
    idx[0] = first;
    idx[1] = first + 1;
    idx[2] = first + 2;
}

void draw_line(DrawList* list, float x0, float y0, float x1, float y1, float t, uint32_t color) {
    float dx = x1 - x0, dy = y1 - y0;
    float length = sqrtf(dx * dx + dy * dy);
    // The negated >= also refuses a NaN length, and a zero-length line has no direction to offset
    // along.
    if (!(length >= 0.000001f)) return;
    // (nx, ny) is the perpendicular scaled to half the thickness. From (0,0) to (10,0) with t=2,
    // nx=0 and ny=1, so the corners are (0,1), (10,1), (10,-1), (0,-1).
    float nx = -dy / length * t * 0.5f, ny = dx / length * t * 0.5f;
    const float xy[8] = {x0 + nx, y0 + ny, x1 + nx, y1 + ny, x1 - nx, y1 - ny, x0 - nx, y0 - ny};
    const float uv[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    record_quad(list, 0, xy, uv, color);
}

void draw_fan(DrawList* list, float cx, float cy, const DrawPoint* points, int32_t n, uint32_t color) {
    if (n <= 0) return;
    // The centre plus n rim points make n triangles that all share the centre, which fills convex
    // outlines.
    uint32_t first = draw_reserve(list, 0, n + 1, 3 * n);
    DrawVertex* v = list->vertices + first;
    put_vertex(&v[0], cx, cy, 0, 0, color);
    for (int32_t i = 0; i < n; i++) put_vertex(&v[i + 1], points[i].x, points[i].y, 0, 0, color);
    uint32_t* idx = list->indices + list->index_count - 3 * n;
    for (int32_t i = 1; i < n; i++, idx += 3) {
        idx[0] = first;
        idx[1] = first + (uint32_t)i;
        idx[2] = first + (uint32_t)i + 1;
    }
    // The closing triangle joins the last rim point back to the first, so the fan wraps round
    // without repeating a point.
    idx[0] = first;
    idx[1] = first + (uint32_t)n;
    idx[2] = first + 1;
}

void draw_circle(DrawList* list, float cx, float cy, float r, uint32_t color) {
    DrawPoint rim[48];
    // 12, 24 or 48 segments by radius; 48 is the most, which matches rim's size.
    int32_t n = r < 6 ? 12 : r < 24 ? 24 : 48;
    for (int32_t i = 0; i < n; i++) {
        float theta = (float)i / (float)n * kTwoPi;
        rim[i] = DrawPoint{cx + cosf(theta) * r, cy + sinf(theta) * r};
    }
    draw_fan(list, cx, cy, rim, n, color);
}

static float min_f(float a, float b) { return a < b ? a : b; }
static float max_f(float a, float b) { return a > b ? a : b; }

// Segments per rounded corner: more as the corner grows, so its rim stays
// smooth at the sizes the interface uses.
static int32_t corner_segments(float r) { return r < 6 ? 4 : r < 16 ? 8 : 12; }

// The four corner centres inset by `inset`, in outline order: top right,
// bottom right, bottom left, top left.
static void corner_centres(float x, float y, float w, float h, float inset, DrawPoint out[4]) {
    out[0] = DrawPoint{x + w - inset, y + inset};
    out[1] = DrawPoint{x + w - inset, y + h - inset};
    out[2] = DrawPoint{x + inset, y + h - inset};
    out[3] = DrawPoint{x + inset, y + inset};
}

// Step k of n on corner j runs from (j-1) to j quarter turns. With y pointing down, corner 0 (top
// right) sweeps from -pi/2, straight up, to 0, straight right, and each next corner carries on
// clockwise.
static float corner_angle(int32_t k, int32_t n, int32_t j) { return ((float)k / (float)n + (float)j - 1) * kHalfPi; }

void draw_round_rect(DrawList* list, float x, float y, float w, float h, float r, uint32_t color) {
    if (h <= 0 || w <= 0 || color_invisible(color)) return;
    // The radius is capped at half the shorter side so opposite corners can't overlap. Below 0.75,
    // or for NaN, a plain rectangle is drawn.
    float rr = min_f(r, min_f(w / 2, h / 2));
    if (!(rr >= 0.75f)) {
        draw_rect(list, x, y, w, h, color);
        return;
    }
    int32_t n = corner_segments(rr);
    // At most 12 segments per corner give 13 points each, so 52 holds all four corners. The shape
    // is convex, so a fan from its centre fills it.
    DrawPoint centres[4], rim[4 * 13];
    corner_centres(x, y, w, h, rr, centres);
    int32_t count = 0;
    for (int32_t j = 0; j < 4; j++) {
        for (int32_t k = 0; k <= n; k++) {
            float a = corner_angle(k, n, j);
            rim[count++] = DrawPoint{centres[j].x + cosf(a) * rr, centres[j].y + sinf(a) * rr};
        }
    }
    draw_fan(list, x + w / 2, y + h / 2, rim, count, color);
}

void draw_round_rect_outline(DrawList* list, float x, float y, float w, float h, float r, float t, uint32_t color) {
    if (h <= 0 || w <= 0 || color_invisible(color) || t <= 0) return;
    // A border this thick leaves no hole, so the filled shape is drawn instead.
    if (w <= 2 * t || h <= 2 * t) {
        draw_round_rect(list, x, y, w, h, r, color);
        return;
    }
    float rr = min_f(h / 2, min_f(w / 2, r));
    if (!(rr >= 0.75f)) {
        draw_rect_outline(list, x, y, w, h, t, color);
        return;
    }
    int32_t n = corner_segments(rr);
    // The inner corners are inset by max(rr, t) with radius rr - t, clamped at 0. When the border
    // is at least as thick as the radius, the inner corners are square and sit t in from each
    // side.
    float inner_r = max_f(rr - t, 0);
    DrawPoint outer[4], inner[4];
    corner_centres(x, y, w, h, rr, outer);
    corner_centres(x, y, w, h, max_f(rr, t), inner);
    // One outer and one inner vertex per rim step, interleaved so pair i starts at first + 2i.
    // With n=4 that is 20 pairs, 40 vertices and 120 indices.
    int32_t pairs = 4 * (n + 1);
    uint32_t first = draw_reserve(list, 0, 2 * pairs, 6 * pairs);
    DrawVertex* v = list->vertices + first;
    for (int32_t j = 0; j < 4; j++) {
        for (int32_t k = 0; k <= n; k++) {
            float a = corner_angle(k, n, j);
            float c = cosf(a), s = sinf(a);
            put_vertex(v++, outer[j].x + c * rr, outer[j].y + s * rr, 0, 0, color);
            put_vertex(v++, inner[j].x + c * inner_r, inner[j].y + s * inner_r, 0, 0, color);
        }
    }
    uint32_t* idx = list->indices + list->index_count - 6 * pairs;
    for (int32_t i = 0; i < pairs; i++, idx += 6) {
        uint32_t outer_i = first + 2 * (uint32_t)i, inner_i = outer_i + 1;
        // The modulo joins the last pair to the first, closing the ring. Two triangles bridge each
        // pair and the next.
        uint32_t outer_next = first + 2 * (uint32_t)((i + 1) % pairs), inner_next = outer_next + 1;
        idx[0] = outer_i;
        idx[1] = outer_next;
        idx[2] = inner_next;
        idx[3] = outer_i;
        idx[4] = inner_next;
        idx[5] = inner_i;
    }
}

// ---------------------------------------------------------------------------
// Colours

// 0..1 to a byte: 0 for <= 0 and not-a-number, 255 for >= 1, else x*255 + 0.5 cut.
static uint32_t channel_byte(float x) {
    if (!(x > 0)) return 0;
    if (x >= 1) return 255;
    // For example, 0.5 gives 127.5 + 0.5 = 128.0, so 128.
    return (uint32_t)(x * 255.0f + 0.5f);
}

uint32_t color_pack(float r, float g, float b, float a) {
    // Red goes in the low byte and alpha in the top byte, the layout color_invisible and
    // color_fade read.
    return channel_byte(r) | channel_byte(g) << 8 | channel_byte(b) << 16 | channel_byte(a) << 24;
}

uint32_t color_fade(uint32_t color, float f) {
    // Only alpha is scaled; red, green and blue are kept. Alpha 128 faded by 0.5 gives about
    // 0.251, which channel_byte turns into 64.
    float alpha = (float)(color >> 24) / 255.0f * f;
    return (color & 0x00FFFFFFu) | channel_byte(alpha) << 24;
}

uint32_t color_mix(uint32_t c0, uint32_t c1, float t) {
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        float a = (float)((c0 >> shift) & 0xFF), b = (float)((c1 >> shift) & 0xFF);
        // Each byte is interpolated on its own and rounded. A t outside 0..1 extrapolates, and the
        // clamp keeps the result in a byte. Mixing 0 and 255 at t=0.5 gives 128.
        float v = a + (b - a) * t + 0.5f;
        uint32_t byte = v <= 0 ? 0 : v >= 255 ? 255 : (uint32_t)v;
        out |= byte << shift;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Transforms

Transform2D xf_identity(void) { return Transform2D{1, 0, 0, 1, 0, 0}; }

Transform2D xf_make(float x, float y, float degrees, float sx, float sy) {
    float theta = degrees * kRadiansPerDegree;
    float c = cosf(theta), s = sinf(theta);
    // (a, b) and (c, d) are where the x and y axes go: scaled by sx and sy, then rotated, then
    // moved to (x, y).
    return Transform2D{c * sx, s * sx, -s * sy, c * sy, x, y};
}

Transform2D xf_mul(const Transform2D& a, const Transform2D& b) {
    // The product applies b first, then a: xf_apply(xf_mul(a, b), p) equals xf_apply(a,
    // xf_apply(b, p)).
    return Transform2D{
        a.a * b.a + a.c * b.b, a.b * b.a + a.d * b.b, a.a * b.c + a.c * b.d,
        a.b * b.c + a.d * b.d, a.a * b.tx + a.c * b.ty + a.tx, a.b * b.tx + a.d * b.ty + a.ty,
    };
}

DrawPoint xf_apply(const Transform2D& m, float x, float y) {
    return DrawPoint{m.a * x + m.c * y + m.tx, m.b * x + m.d * y + m.ty};
}

bool xf_invert(const Transform2D& m, Transform2D* out) {
    float det = m.a * m.d - m.b * m.c;
    // A determinant near zero, or NaN, has no usable inverse, and out is left untouched.
    if (!(fabsf(det) >= 1e-12f)) return false;
    out->a = m.d / det;
    out->b = -m.b / det;
    out->c = -m.c / det;
    out->d = m.a / det;
    // The translation is the inverse linear part applied to -(tx, ty), so applying the inverse
    // after m gives back the original point.
    out->tx = (m.c * m.ty - m.d * m.tx) / det;
    out->ty = (m.b * m.tx - m.a * m.ty) / det;
    return true;
}
