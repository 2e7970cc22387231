// The software rasterizer: triangles of a DrawList into an RGBA8 buffer.
//
// Each triangle is walked row by row over its pixel box. For a row, the run of
// covered pixels comes straight from the three edge functions (a first guess
// in floating point, then settled with the exact 64-bit values), so no pixel
// outside the triangle is visited. Within the run:
//   - one untextured colour: opaque colours are stored, others blended with
//     an integer form of the blend that gives the same bytes as the float
//     formula whenever the pixel below is opaque (every picture starts opaque),
//     four pixels at a time with SSE2 where there is SSE2;
//   - anything else (textures, colours that vary) is shaded per pixel with
//     the float formula.
// Triangles that a later large opaque rectangle hides entirely are skipped,
// and whole commands with them: they would change no byte.
#include "draw/raster.h"

#include "draw/texture.h"

#include <math.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Positions are held within this many 1/16 pixels of the origin, so every
// edge value and every step across a row fits in 64 bits.
static const int64_t kSubpixelLimit = (int64_t)1 << 26;

static inline uint32_t load_pixel(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

static inline void store_pixel(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }

// A position in 1/16 pixels, rounded half away from zero.
static int64_t snap16(float v) {
    double s = (double)v * 16.0;
    if (!(s == s)) return 0;
    if (s > (double)kSubpixelLimit) return kSubpixelLimit;
    if (s < -(double)kSubpixelLimit) return -kSubpixelLimit;
    return (int64_t)(s < 0 ? -floor(-s + 0.5) : floor(s + 0.5));
}

// ---------------------------------------------------------------------------
// Blending

static inline uint32_t unit_to_byte(float v) {
    float x = v * 255.0f + 0.5f;
    if (!(x > 0)) return 0;
    if (x >= 255.0f) return 255;
    return (uint32_t)x;
}

// Source (r, g, b, a in 0..1, straight alpha) over the pixel at p.
static inline void blend_float(uint8_t* p, float r, float g, float b, float a) {
    if (a <= 0) return;
    if (a >= 1) {
        store_pixel(p, unit_to_byte(r) | unit_to_byte(g) << 8 | unit_to_byte(b) << 16 | 0xFF000000u);
        return;
    }
    const float inv = 1.0f / 255.0f;
    float dr = (float)p[0] * inv, dg = (float)p[1] * inv, db = (float)p[2] * inv, da = (float)p[3] * inv;
    float k = (1.0f - a) * da;
    float out_a = a + k;
    float out_r = r * a + dr * k, out_g = g * a + dg * k, out_b = b * a + db * k;
    if (out_a != 1.0f) {  // x / 1 is x exactly
        out_r /= out_a;
        out_g /= out_a;
        out_b /= out_a;
    }
    store_pixel(p, unit_to_byte(out_r) | unit_to_byte(out_g) << 8 | unit_to_byte(out_b) << 16 |
                       unit_to_byte(out_a) << 24);
}

// One untextured colour with 0 < alpha < 255. Over an opaque pixel the float
// formula is (s*a + d*(255 - a)) / 255 rounded half up: that quotient is never
// within 1/510 of a half, far beyond float error, so the integer form below
// gives the same bytes (tests compare every source, alpha and destination).
struct SolidBlend {
    uint32_t color;
    float r, g, b, a;  // the colour in 0..1, for pixels that aren't opaque
    uint16_t premul[4];  // s*a + 128 per channel, alpha's source taken as 255
    uint16_t inv_alpha;  // 255 - a
};

static void solid_blend_init(SolidBlend* s, uint32_t color) {
    const float inv = 1.0f / 255.0f;
    uint32_t a = color >> 24;
    s->color = color;
    s->r = (float)(color & 0xFF) * inv;
    s->g = (float)((color >> 8) & 0xFF) * inv;
    s->b = (float)((color >> 16) & 0xFF) * inv;
    s->a = (float)a * inv;
    for (int c = 0; c < 3; c++) s->premul[c] = (uint16_t)(((color >> (8 * c)) & 0xFF) * a + 128);
    s->premul[3] = (uint16_t)(255 * a + 128);
    s->inv_alpha = (uint16_t)(255 - a);
}

static inline uint32_t solid_blend_opaque(const SolidBlend* s, uint32_t d) {
    uint32_t out = 0;
    for (int c = 0; c < 4; c++) {
        uint32_t t = s->premul[c] + ((d >> (8 * c)) & 0xFF) * s->inv_alpha;
        out |= ((t + (t >> 8)) >> 8) << (8 * c);
    }
    return out;
}

static inline void solid_blend_pixel(const SolidBlend* s, uint8_t* p) {
    uint32_t d = load_pixel(p);
    if ((d >> 24) == 255) store_pixel(p, solid_blend_opaque(s, d));
    else blend_float(p, s->r, s->g, s->b, s->a);
}

static void solid_blend_span(const SolidBlend* s, uint8_t* p, int32_t n) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha_mask = _mm_set1_epi32((int)0xFF000000u);
    const __m128i premul = _mm_set_epi16((short)s->premul[3], (short)s->premul[2], (short)s->premul[1],
                                         (short)s->premul[0], (short)s->premul[3], (short)s->premul[2],
                                         (short)s->premul[1], (short)s->premul[0]);
    const __m128i inv_alpha = _mm_set1_epi16((short)s->inv_alpha);
    for (; i + 4 <= n; i += 4) {
        uint8_t* q = p + 4 * i;
        __m128i d = _mm_loadu_si128((const __m128i*)q);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(d, alpha_mask), alpha_mask)) != 0xFFFF) {
            for (int j = 0; j < 4; j++) solid_blend_pixel(s, q + 4 * j);
            continue;
        }
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), inv_alpha), premul);
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), inv_alpha), premul);
        lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
        hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
        _mm_storeu_si128((__m128i*)q, _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < n; i++) solid_blend_pixel(s, p + 4 * i);
}

static void fill_span(uint8_t* p, int32_t n, uint32_t color) {
    for (int32_t i = 0; i < n; i++) store_pixel(p + 4 * i, color);
}

// ---------------------------------------------------------------------------
// Triangles

struct RasterTarget {
    uint8_t* pixels;
    int32_t width, height;
    int32_t part, parts;  // rows y with (y / RASTER_PART_ROWS) % parts == part are drawn
};

static inline bool target_row(const RasterTarget* target, int64_t y) {
    return target->parts == 1 || (y / RASTER_PART_ROWS) % target->parts == target->part;
}

// One edge function over the pixel box: its value at the box's first sample,
// its steps per pixel in x and y, and the bias that makes "covered" a plain
// `value + bias >= 0` (-1 unless the edge is a top or left edge).
struct Edge {
    int64_t row_value;
    int64_t step_x, step_y;
    int64_t bias;
    double inv_step_x;
};

// Edge P->Q; the sample (sx, sy) is the box's first pixel centre.
static void edge_setup(Edge* e, int64_t px, int64_t py, int64_t qx, int64_t qy, int64_t sx, int64_t sy) {
    e->row_value = (qx - px) * (sy - py) - (qy - py) * (sx - px);
    e->step_x = -(qy - py) * 16;
    e->step_y = (qx - px) * 16;
    bool top_left = py > qy || (py == qy && qx > px);
    e->bias = top_left ? 0 : -1;
    e->inv_step_x = e->step_x ? 1.0 / (double)e->step_x : 0;
}

// Narrows [*lo, *hi) within a row of `n` samples to those where the edge
// holds. The first guess comes from floating point; the exact values settle it.
static void edge_span(const Edge* e, int32_t n, int32_t* lo, int32_t* hi) {
    int64_t c = e->row_value + e->bias;
    int64_t a = e->step_x;
    if (a == 0) {
        if (c < 0) *hi = *lo;
        return;
    }
    double guess = -(double)c * e->inv_step_x;
    int64_t k;
    if (guess <= 0) k = 0;
    else if (guess >= (double)n) k = n;
    else k = (int64_t)guess;
    if (a > 0) {  // holds from the first k with c + k*a >= 0
        while (k < n && c + k * a < 0) k++;
        while (k > 0 && c + (k - 1) * a >= 0) k--;
        if (k > *lo) *lo = (int32_t)k;
    } else {  // holds up to the last k with c + k*a >= 0
        while (k > 0 && c + k * a < 0) k--;
        while (k < n && c + k * a >= 0) k++;
        if (k < *hi) *hi = (int32_t)k;
    }
}

struct TriangleShade {
    const DrawVertex* v[3];
    const Texture* texture;
    double inv_area;
    bool one_color;
    float color[4];       // when one_color
    float channels[3][4];  // per vertex otherwise
};

static void color_to_unit(uint32_t c, float out[4]) {
    const float inv = 1.0f / 255.0f;
    for (int i = 0; i < 4; i++) out[i] = (float)((c >> (8 * i)) & 0xFF) * inv;
}

// Shades one pixel from its edge values (w0 + w1 + w2 is the area).
static inline void shade_pixel(const TriangleShade* t, uint8_t* p, int64_t w0, int64_t w1, int64_t w2) {
    double b0 = (double)w0 * t->inv_area, b1 = (double)w1 * t->inv_area, b2 = (double)w2 * t->inv_area;
    float c[4];
    if (t->one_color) {
        memcpy(c, t->color, sizeof c);
    } else {
        for (int i = 0; i < 4; i++)
            c[i] = (float)(b0 * t->channels[0][i] + b1 * t->channels[1][i] + b2 * t->channels[2][i]);
    }
    if (const Texture* tex = t->texture) {
        double u = b0 * t->v[0]->u + b1 * t->v[1]->u + b2 * t->v[2]->u;
        double v = b0 * t->v[0]->v + b1 * t->v[1]->v + b2 * t->v[2]->v;
        double tx = (double)tex->width * u - 0.5, ty = (double)tex->height * v - 0.5;
        double fx0 = floor(tx), fy0 = floor(ty);
        float fx = (float)(tx - fx0), fy = (float)(ty - fy0);
        // Held well inside int64 before converting; clamped to the edge texels below.
        int64_t x0 = !(fx0 >= -1.0) ? -1 : fx0 > (double)tex->width ? tex->width : (int64_t)fx0;
        int64_t y0 = !(fy0 >= -1.0) ? -1 : fy0 > (double)tex->height ? tex->height : (int64_t)fy0;
        int64_t wm = tex->width - 1, hm = tex->height - 1;
        int64_t xa = x0 < 0 ? 0 : x0 > wm ? wm : x0, xb = x0 + 1 < 0 ? 0 : x0 + 1 > wm ? wm : x0 + 1;
        int64_t ya = y0 < 0 ? 0 : y0 > hm ? hm : y0, yb = y0 + 1 < 0 ? 0 : y0 + 1 > hm ? hm : y0 + 1;
        uint32_t t00 = load_pixel(tex->pixels + 4 * (ya * tex->width + xa));
        uint32_t t10 = load_pixel(tex->pixels + 4 * (ya * tex->width + xb));
        uint32_t t01 = load_pixel(tex->pixels + 4 * (yb * tex->width + xa));
        uint32_t t11 = load_pixel(tex->pixels + 4 * (yb * tex->width + xb));
        // Two exact shortcuts for glyphs and icons: four clear texels give
        // alpha 0 (nothing to draw), and four white ones give 255 in R, G and
        // B, and 255 * (1/255) is exactly 1 in float, so the colour stays.
        if (((t00 | t10 | t01 | t11) >> 24) == 0) return;
        const float inv = 1.0f / 255.0f;
        int first = ((t00 & t10 & t01 & t11) & 0xFFFFFFu) == 0xFFFFFFu ? 3 : 0;
        for (int i = first; i < 4; i++) {
            float a00 = (float)((t00 >> (8 * i)) & 0xFF), a10 = (float)((t10 >> (8 * i)) & 0xFF);
            float a01 = (float)((t01 >> (8 * i)) & 0xFF), a11 = (float)((t11 >> (8 * i)) & 0xFF);
            float top = a00 + (a10 - a00) * fx;
            float bottom = a01 + (a11 - a01) * fx;
            c[i] *= (top + (bottom - top) * fy) * inv;
        }
    }
    blend_float(p, c[0], c[1], c[2], c[3]);
}

// ---------------------------------------------------------------------------
// Hidden triangles
//
// An opaque untextured rectangle stores its colour over every pixel it
// covers, whatever was there before, so a triangle drawn earlier whose pixel
// box lies inside it changes no byte of the picture and is skipped. Only
// large rectangles are looked for (panels, window bodies), each taken a
// little smaller than it covers (whole pixels from the second one inside its
// left and top edges), so the covering rule's edge cases never matter.

// The largest ones are kept: a test per triangle against each.
static const int32_t k_occluders_max = 16;
// Smaller rectangles hide too little to be worth the test.
static const int64_t k_occluder_min_pixels = 96 * 96;

struct Occluder {
    int64_t order;           // its first triangle's number in drawing order
    int32_t x0, y0, x1, y1;  // pixels it surely covers: x0 <= x < x1, y0 <= y < y1
};

struct Occluders {
    Occluder items[k_occluders_max];  // by order
    int32_t count;
};

// The later occluders that may hide some triangle of one command.
struct Hiders {
    const Occluder* items[k_occluders_max];
    int32_t count;
    int64_t order;  // the number of the triangle being drawn
};

static inline bool occluder_holds(const Occluder* o, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
    return x0 >= o->x0 && y0 >= o->y0 && x1 <= o->x1 && y1 <= o->y1;
}

// Whether triangles a (indices a[0..2]) and b make one axis-aligned
// rectangle of one opaque colour: four corners, shared along a diagonal.
// Its pixels (as above) in *out.
static bool occluder_from_pair(const DrawList* list, const uint32_t* a, const uint32_t* b, const ClipRect* clip,
                               int32_t width, int32_t height, Occluder* out) {
    const DrawVertex* v[6];
    for (int i = 0; i < 6; i++) {
        uint32_t k = i < 3 ? a[i] : b[i - 3];
        if (k >= (uint32_t)list->vertex_count) return false;
        v[i] = &list->vertices[k];
        if (v[i]->color < 0xFF000000u || v[i]->color != v[0]->color) return false;
        if (!(v[i]->x == v[i]->x && v[i]->y == v[i]->y)) return false;  // NaN
    }
    float xs[2] = {v[0]->x, v[0]->x}, ys[2] = {v[0]->y, v[0]->y};
    for (int i = 0; i < 6; i++) {
        if (v[i]->x != xs[0] && v[i]->x != xs[1]) {
            if (xs[0] != xs[1]) return false;
            xs[1] = v[i]->x;
        }
        if (v[i]->y != ys[0] && v[i]->y != ys[1]) {
            if (ys[0] != ys[1]) return false;
            ys[1] = v[i]->y;
        }
    }
    if (xs[0] == xs[1] || ys[0] == ys[1]) return false;
    // Corner number (bit 0: second x, bit 1: second y) of each vertex; each
    // triangle has three corners, and the two it shares are opposite.
    int corner[6];
    for (int i = 0; i < 6; i++) corner[i] = (v[i]->x == xs[1]) | (v[i]->y == ys[1]) << 1;
    int mask_a = 1 << corner[0] | 1 << corner[1] | 1 << corner[2];
    int mask_b = 1 << corner[3] | 1 << corner[4] | 1 << corner[5];
    int shared = mask_a & mask_b;
    if (__builtin_popcount(mask_a) != 3 || __builtin_popcount(mask_b) != 3 || (shared != 0x9 && shared != 0x6))
        return false;
    int64_t sx0 = snap16(xs[0] < xs[1] ? xs[0] : xs[1]), sx1 = snap16(xs[0] < xs[1] ? xs[1] : xs[0]);
    int64_t sy0 = snap16(ys[0] < ys[1] ? ys[0] : ys[1]), sy1 = snap16(ys[0] < ys[1] ? ys[1] : ys[0]);
    int64_t x0 = (sx0 >> 4) + 1, x1 = sx1 >> 4, y0 = (sy0 >> 4) + 1, y1 = sy1 >> 4;
    if (x0 < clip->x0) x0 = clip->x0;
    if (y0 < clip->y0) y0 = clip->y0;
    if (x1 > clip->x1) x1 = clip->x1;
    if (y1 > clip->y1) y1 = clip->y1;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > width) x1 = width;
    if (y1 > height) y1 = height;
    if (x1 <= x0 || y1 <= y0 || (x1 - x0) * (y1 - y0) < k_occluder_min_pixels) return false;
    out->x0 = (int32_t)x0, out->y0 = (int32_t)y0, out->x1 = (int32_t)x1, out->y1 = (int32_t)y1;
    return true;
}

static int64_t occluder_area(const Occluder* o) { return (int64_t)(o->x1 - o->x0) * (o->y1 - o->y0); }

// The largest occluders of the list, at most k_occluders_max, by order.
static void occluders_find(const DrawList* list, int32_t width, int32_t height, Occluders* out) {
    out->count = 0;
    int64_t order = 0;
    for (int32_t c = 0; c < list->cmd_count; c++) {
        const DrawCmd* cmd = &list->cmds[c];
        const uint32_t* idx = list->indices + cmd->first_index;
        int32_t triangles = cmd->index_count / 3;
        for (int32_t t = 0; cmd->texture == 0 && t + 1 < triangles; t++) {
            Occluder o;
            if (!occluder_from_pair(list, idx + 3 * t, idx + 3 * t + 3, &cmd->clip, width, height, &o)) continue;
            o.order = order + t;
            if (out->count < k_occluders_max) {
                out->items[out->count++] = o;
            } else {
                int32_t least = 0;
                for (int32_t k = 1; k < out->count; k++)
                    if (occluder_area(&out->items[k]) < occluder_area(&out->items[least])) least = k;
                if (occluder_area(&o) <= occluder_area(&out->items[least])) continue;
                size_t after = (size_t)(out->count - least - 1);
                memmove(&out->items[least], &out->items[least + 1], sizeof(Occluder) * after);
                out->items[out->count - 1] = o;
            }
            t++;  // its second triangle starts no other rectangle
        }
        order += triangles;
    }
}

static void raster_triangle(const RasterTarget* target, const ClipRect* clip, const Texture* texture,
                            const Hiders* hiders, const DrawVertex* v0, const DrawVertex* v1, const DrawVertex* v2) {
    int64_t x0 = snap16(v0->x), y0 = snap16(v0->y);
    int64_t x1 = snap16(v1->x), y1 = snap16(v1->y);
    int64_t x2 = snap16(v2->x), y2 = snap16(v2->y);
    int64_t area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
    if (area == 0) return;
    if (area < 0) {  // every winding draws: V1 and V2 swap roles
        const DrawVertex* vt = v1;
        v1 = v2;
        v2 = vt;
        int64_t t = x1;
        x1 = x2;
        x2 = t;
        t = y1;
        y1 = y2;
        y2 = t;
        area = -area;
    }

    // The pixel box (>> 4 is floor division by 16), clipped.
    int64_t bx0 = (x0 < x1 ? (x0 < x2 ? x0 : x2) : (x1 < x2 ? x1 : x2)) >> 4;
    int64_t by0 = (y0 < y1 ? (y0 < y2 ? y0 : y2) : (y1 < y2 ? y1 : y2)) >> 4;
    int64_t bx1 = ((x0 > x1 ? (x0 > x2 ? x0 : x2) : (x1 > x2 ? x1 : x2)) >> 4) + 1;
    int64_t by1 = ((y0 > y1 ? (y0 > y2 ? y0 : y2) : (y1 > y2 ? y1 : y2)) >> 4) + 1;
    int64_t cx0 = clip->x0 > 0 ? clip->x0 : 0, cy0 = clip->y0 > 0 ? clip->y0 : 0;
    int64_t cx1 = clip->x1 < target->width ? clip->x1 : target->width;
    int64_t cy1 = clip->y1 < target->height ? clip->y1 : target->height;
    if (bx0 < cx0) bx0 = cx0;
    if (by0 < cy0) by0 = cy0;
    if (bx1 > cx1) bx1 = cx1;
    if (by1 > cy1) by1 = cy1;
    if (bx0 >= bx1 || by0 >= by1) return;
    for (int32_t k = 0; k < hiders->count; k++) {
        const Occluder* o = hiders->items[k];
        if (o->order > hiders->order && occluder_holds(o, bx0, by0, bx1, by1)) return;
    }
    int32_t box_w = (int32_t)(bx1 - bx0);

    int64_t sx = 16 * bx0 + 8, sy = 16 * by0 + 8;
    Edge e[3];
    edge_setup(&e[0], x1, y1, x2, y2, sx, sy);
    edge_setup(&e[1], x2, y2, x0, y0, sx, sy);
    edge_setup(&e[2], x0, y0, x1, y1, sx, sy);

    bool one_color = v0->color == v1->color && v0->color == v2->color;
    bool solid = one_color && !texture;
    uint32_t color = v0->color;
    if (solid && color < 0x01000000u) return;  // alpha 0 changes nothing
    SolidBlend blend = {};
    TriangleShade shade = {};
    if (solid) {
        if (color < 0xFF000000u) solid_blend_init(&blend, color);
    } else {
        shade.v[0] = v0;
        shade.v[1] = v1;
        shade.v[2] = v2;
        shade.texture = texture;
        shade.inv_area = 1.0 / (double)area;
        shade.one_color = one_color;
        color_to_unit(v0->color, shade.color);
        color_to_unit(v0->color, shade.channels[0]);
        color_to_unit(v1->color, shade.channels[1]);
        color_to_unit(v2->color, shade.channels[2]);
    }

    size_t stride = (size_t)target->width * 4;
    uint8_t* row = target->pixels + (size_t)by0 * stride + (size_t)bx0 * 4;
    for (int64_t py = by0; py < by1; py++, row += stride) {
        if (!target_row(target, py)) {
            for (int i = 0; i < 3; i++) e[i].row_value += e[i].step_y;
            continue;
        }
        int32_t lo = 0, hi = box_w;
        edge_span(&e[0], box_w, &lo, &hi);
        if (lo < hi) edge_span(&e[1], box_w, &lo, &hi);
        if (lo < hi) edge_span(&e[2], box_w, &lo, &hi);
        if (lo < hi) {
            uint8_t* p = row + 4 * (size_t)lo;
            int32_t n = hi - lo;
            if (solid) {
                if (color >= 0xFF000000u) fill_span(p, n, color);
                else solid_blend_span(&blend, p, n);
            } else {
                int64_t w0 = e[0].row_value + lo * e[0].step_x;
                int64_t w1 = e[1].row_value + lo * e[1].step_x;
                int64_t w2 = e[2].row_value + lo * e[2].step_x;
                for (int32_t i = 0; i < n; i++, p += 4) {
                    shade_pixel(&shade, p, w0, w1, w2);
                    w0 += e[0].step_x;
                    w1 += e[1].step_x;
                    w2 += e[2].step_x;
                }
            }
        }
        for (int i = 0; i < 3; i++) e[i].row_value += e[i].step_y;
    }
}

void raster_draw_list(const DrawList* list, uint8_t* pixels, int32_t width, int32_t height) {
    raster_draw_list_part(list, pixels, width, height, 0, 1);
}

void raster_draw_list_part(const DrawList* list, uint8_t* pixels, int32_t width, int32_t height, int32_t part,
                           int32_t parts) {
    if (!list || !pixels || width <= 0 || height <= 0 || parts < 1 || part < 0 || part >= parts) return;
    RasterTarget target = {pixels, width, height, part, parts};
    Occluders occluders;
    occluders_find(list, width, height, &occluders);
    int64_t order = 0;  // the number of the command's first triangle
    for (int32_t c = 0; c < list->cmd_count; c++) {
        const DrawCmd* cmd = &list->cmds[c];
        int64_t first = order;
        order += cmd->index_count / 3;
        // A command clipped away entirely has nothing to set up.
        int32_t cx0 = cmd->clip.x0 > 0 ? cmd->clip.x0 : 0, cy0 = cmd->clip.y0 > 0 ? cmd->clip.y0 : 0;
        int32_t cx1 = cmd->clip.x1 < width ? cmd->clip.x1 : width, cy1 = cmd->clip.y1 < height ? cmd->clip.y1 : height;
        if (cx1 <= cx0 || cy1 <= cy0) continue;
        // Hidden whole by a rectangle after its last triangle, or the ones
        // that may hide some of its triangles.
        Hiders hiders;
        hiders.count = 0;
        bool hidden = false;
        for (int32_t k = 0; k < occluders.count && !hidden; k++) {
            const Occluder* o = &occluders.items[k];
            if (o->order <= first || o->x0 >= cx1 || o->x1 <= cx0 || o->y0 >= cy1 || o->y1 <= cy0) continue;
            hidden = o->order >= order && occluder_holds(o, cx0, cy0, cx1, cy1);
            hiders.items[hiders.count++] = o;
        }
        if (hidden) continue;
        const Texture* texture = cmd->texture ? texture_get(cmd->texture) : nullptr;
        if (texture && (texture->width <= 0 || texture->height <= 0 || !texture->pixels)) texture = nullptr;
        const uint32_t* idx = list->indices + cmd->first_index;
        for (int32_t i = 0; i + 3 <= cmd->index_count; i += 3) {
            uint32_t a = idx[i], b = idx[i + 1], d = idx[i + 2];
            if (a >= (uint32_t)list->vertex_count || b >= (uint32_t)list->vertex_count ||
                d >= (uint32_t)list->vertex_count)
                continue;
            hiders.order = first + i / 3;
            raster_triangle(&target, &cmd->clip, texture, &hiders, &list->vertices[a], &list->vertices[b],
                            &list->vertices[d]);
        }
    }
}
