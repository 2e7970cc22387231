// The software rasterizer, pixel by pixel, and PNG pictures read back.
#include "core/memory.h"
#include "draw/draw.h"
#include "draw/png_internal.h"
#include "draw/raster.h"
#include "draw/texture.h"
#include "test_temp_dir.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <math.h>
#include <zlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// A picture as the shell starts one: opaque black unless told otherwise.
struct Picture {
    int32_t width, height;
    std::vector<uint8_t> bytes;
    // Each pixel is one uint32 copied in host byte order. The tests read the top byte as alpha and
    // the low byte as red, so the default 0xFF000000 is opaque black.
    Picture(int32_t w, int32_t h, uint32_t fill = 0xFF000000) : width(w), height(h), bytes((size_t)w * h * 4) {
        for (int32_t i = 0; i < w * h; i++) memcpy(&bytes[4 * (size_t)i], &fill, 4);
    }
    // Pixels are stored row-major, 4 bytes each, at offset 4 * (y * width + x). Nothing here
    // checks x and y, so callers keep them inside the picture.
    uint32_t at(int32_t x, int32_t y) const {
        uint32_t v;
        memcpy(&v, &bytes[4 * ((size_t)y * width + x)], 4);
        return v;
    }
    void set(int32_t x, int32_t y, uint32_t v) { memcpy(&bytes[4 * ((size_t)y * width + x)], &v, 4); }
    // Hands the whole picture and its size to the rasterizer, which draws into the bytes in place.
    void draw(const DrawList* list) { raster_draw_list(list, bytes.data(), width, height); }
    // The pixels equal to `v`, as "x0..x1 x y0..y1" of their bounding box and a count.
    std::string cover(uint32_t v) const {
        // The box starts inverted (x0 = width, x1 = -1) so the first match sets all four bounds. A
        // 10x10 rectangle at the origin reads "0..9 x 0..9 (100)", and no match at all reads
        // "none".
        int32_t x0 = width, y0 = height, x1 = -1, y1 = -1, n = 0;
        for (int32_t y = 0; y < height; y++)
            for (int32_t x = 0; x < width; x++)
                if (at(x, y) == v) {
                    n++;
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        if (!n) return "none";
        return std::to_string(x0) + ".." + std::to_string(x1) + " x " + std::to_string(y0) + ".." +
               std::to_string(y1) + " (" + std::to_string(n) + ")";
    }
};

// Every test gets a list begun for 64x64 and freed afterwards. restart calls draw_begin again on
// the same list so that each case of a table starts over.
struct RasterFixture : ::testing::Test {
    DrawList list = {};
    void SetUp() override { draw_begin(&list, 64, 64); }
    void TearDown() override { draw_free(&list); }
    void restart() { draw_begin(&list, 64, 64); }
};

// ---------------------------------------------------------------------------
// Coverage

TEST_F(RasterFixture, RectanglesCoverThePixelsWhoseCentresTheyHoldTopLeftInclusive) {
    struct Case {
        float x0, y0, x1, y1;
        const char* covered;
    };
    // A pixel is covered when its centre (x + 0.5, y + 0.5), snapped to sixteenths, lies inside. A
    // centre on a top or left edge counts; one on a right or bottom edge does not. So 0.6..10.6
    // drops pixel 0 (centre 0.5) and takes pixel 10 (centre 10.5). The last case is cut to 60..63
    // x 62..63, 4 x 2 = 8 pixels.
    const Case cases[] = {
        {0, 0, 10, 10, "0..9 x 0..9 (100)"},
        {0.5f, 0.5f, 10.5f, 10.5f, "0..9 x 0..9 (100)"},   // centres on the top and left edges count
        {0.6f, 0.6f, 10.6f, 10.6f, "1..10 x 1..10 (100)"},
        // 10.46875 * 16 = 167.5 rounds away from zero to 168 = 10.5: pixel 10's centre is on the right edge.
        {2, 2, 10.46875f, 4, "2..9 x 2..3 (16)"},
        {2, 2, 10.53125f, 4, "2..10 x 2..3 (18)"},         // 168.5 rounds to 169
        {2.4f, 2, 2.6f, 4, "2..2 x 2..3 (2)"},             // a sliver over one centre
        {2.55f, 2, 2.95f, 4, "none"},                      // a sliver between centres
        {-3.2f, -7, 2, 1, "0..1 x 0..0 (2)"},              // cut at the buffer's edge
        {60, 62, 80, 90, "60..63 x 62..63 (8)"},
    };
    // Each case gets a fresh all-black picture and a restarted list. draw_rect takes a position
    // and a size, so the width and height are the corner differences.
    for (const Case& c : cases) {
        Picture pic(64, 64);
        restart();
        draw_rect(&list, c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0, 0xFFFFFFFF);
        pic.draw(&list);
        EXPECT_EQ(pic.cover(0xFFFFFFFF), c.covered) << c.x0 << "," << c.y0 << " .. " << c.x1 << "," << c.y1;
    }
}

TEST_F(RasterFixture, SharedEdgesOfAMeshAreDrawnExactlyOnce) {
    // Half-transparent white over black gives 128 where drawn once; twice would give 192.
    Picture pic(64, 64);
    draw_rect(&list, 3, 3, 40, 20, 0x80FFFFFF);                      // two triangles over a diagonal
    draw_circle(&list, 45.3f, 45.1f, 12.2f, 0x80FFFFFF);             // a fan: 24 shared spokes
    draw_round_rect_outline(&list, 2, 30, 24, 24, 6, 3, 0x80FFFFFF);  // a ring of quads
    pic.draw(&list);
    // Every pixel must be either untouched black or exactly 0x80 drawn once. A second layer would
    // give 128 + 127 * 128 / 255 = 191.75, which rounds to 0xC0 and fails the assert.
    int32_t once = 0;
    for (int32_t y = 0; y < 64; y++)
        for (int32_t x = 0; x < 64; x++) {
            uint32_t v = pic.at(x, y);
            ASSERT_TRUE(v == 0xFF000000 || v == 0xFF808080) << x << "," << y << " " << std::hex << v;
            once += v == 0xFF808080;
        }
    // The three shapes don't overlap, so their once-drawn pixels simply add up. The rectangle
    // alone is 40 x 20 = 800; the circle and ring get loose lower bounds.
    EXPECT_GT(once, 800 + 400 + 200);
    // The rectangle spans 3..43 x 3..23. Its top-left pixel is in, 42 (centre 42.5) is its last
    // column, and 43 (centre 43.5) is outside.
    EXPECT_EQ(pic.at(3, 3), 0xFF808080u);
    EXPECT_EQ(pic.at(42, 22), 0xFF808080u);
    EXPECT_EQ(pic.at(43, 22), 0xFF000000u);
}

TEST_F(RasterFixture, WindingDoesNotMatter) {
    const float tri[3][2] = {{3.3f, 1.7f}, {50.2f, 20.9f}, {11.1f, 60.5f}};
    Picture a(64, 64), b(64, 64);
    draw_triangle(&list, tri[0][0], tri[0][1], tri[1][0], tri[1][1], tri[2][0], tri[2][1], 0x80FF8040);
    a.draw(&list);
    restart();
    draw_triangle(&list, tri[0][0], tri[0][1], tri[2][0], tri[2][1], tri[1][0], tri[1][1], 0x80FF8040);
    b.draw(&list);
    // Listing the same corners clockwise or anticlockwise must give identical bytes.
    EXPECT_EQ(a.bytes, b.bytes);
    // Guards against both pictures matching only because nothing was drawn.
    EXPECT_NE(a.cover(0xFF000000), "0..63 x 0..63 (4096)");
}

TEST_F(RasterFixture, ClipsCutPixelExactlyAndZeroSizeClipsDrawNothing) {
    Picture pic(64, 64);
    // The clip 10,12 sized 5x6 keeps pixels 10..14 x 12..17, which is 5 x 6 = 30.
    draw_push_clip(&list, 10, 12, 5, 6);
    draw_rect(&list, 0, 0, 64, 64, 0xFF0000FF);
    draw_push_clip(&list, 40, 40, 10, 10);  // outside its parent: zero size
    draw_rect(&list, 0, 0, 64, 64, 0xFF00FF00);
    draw_circle(&list, 45, 45, 10, 0xFF00FF00);
    pic.draw(&list);
    EXPECT_EQ(pic.cover(0xFF0000FF), "10..14 x 12..17 (30)");
    // The nested clip meets its parent nowhere, so neither the green rectangle nor the green
    // circle may leave a pixel.
    EXPECT_EQ(pic.cover(0xFF00FF00), "none");
}

TEST_F(RasterFixture, DegenerateAndPartialInputChangesNothing) {
    Picture pic(64, 64);
    Picture before = pic;
    draw_triangle(&list, 1, 1, 30, 30, 60, 60, 0xFFFFFFFF);  // a line: area 0
    // Snapped to sixteenths, 1.01 * 16 = 16.16 becomes 16, the same as 1 * 16, so the three
    // corners fall on a line.
    draw_triangle(&list, 1, 1, 1.01f, 1, 30, 30, 0xFFFFFFFF);  // snaps to a line
    draw_triangle(&list, -90, -90, -10, -90, -50, -10, 0xFFFFFFFF);  // off the buffer
    draw_rect(&list, 5, 5, 10, 10, 0x00FFFFFF);  // recorded by nothing...
    draw_image(&list, 0, 5, 5, 10, 10, 0x00FFFFFF);  // ...and recorded, but alpha 0
    // Reserves 3 vertices but only 2 indices. The command's index count is then not a multiple of
    // three, and the rasterizer must skip the leftover indices, as ref_draw_list does with its i +
    // 3 <= count test.
    uint32_t first = draw_reserve(&list, 0, 3, 2);  // a trailing partial triangle is ignored
    for (int i = 0; i < 3; i++) list.vertices[first + i] = DrawVertex{(float)(i * 20), (float)(i % 2) * 50, 0, 0, 0xFFFFFFFF};
    // The reserved indices are the last two of the list's index array. They are filled here, after
    // the vertices they name.
    list.indices[list.index_count - 2] = first;
    list.indices[list.index_count - 1] = first + 1;
    pic.draw(&list);
    // Not one byte may change from any of these inputs.
    EXPECT_EQ(pic.bytes, before.bytes);
}

// ---------------------------------------------------------------------------
// Colour

struct Blend {
    // A destination pixel, the source colour drawn over it, and the exact bytes expected after
    // blending.
    uint32_t dst, src, expected;
};

TEST_F(RasterFixture, BlendingFollowsTheSourceOverFormula) {
    // Worked case: 0x40FF8000 over 0xFF204060 has a = 64/255 and k = 191/255, with an opaque
    // result. Red is 96 * k = 71.9, giving 0x48. Green is 128 * a + 64 * k = 80.06, giving 0x50.
    // Blue is 255 * a + 32 * k = 87.97, giving 0x58.
    const Blend cases[] = {
        {0xFF000000, 0x80FFFFFF, 0xFF808080},  // 128/255 * 255 + 0.5 = 128.5
        {0xFF000000, 0x00FFFFFF, 0xFF000000},  // alpha 0 leaves the pixel
        {0x00123456, 0xFF0A0B0C, 0xFF0A0B0C},  // alpha 255 replaces and makes opaque
        {0xFF204060, 0x40FF8000, 0xFF585048},
        {0x00000000, 0x80FF4020, 0x80FF4020},  // over nothing: the source as it is
        {0x80FFFFFF, 0x80000000, 0xC0555555},  // k = 127/255 * 128/255; out_a = 0.7498...
        {0x01FFFFFF, 0xFE000000, 0xFE000000},
    };
    // Only pixel (0, 0) lies under the 1x1 rectangle. Pixel (1, 1) checks that the neighbours keep
    // their destination bytes.
    for (const Blend& c : cases) {
        Picture pic(2, 2, c.dst);
        restart();
        draw_rect(&list, 0, 0, 1, 1, c.src);
        pic.draw(&list);
        EXPECT_EQ(pic.at(0, 0), c.expected) << std::hex << c.dst << " under " << c.src;
        EXPECT_EQ(pic.at(1, 1), c.dst);
    }
}

// The blend as written, in 32-bit floats, bytes scaled by 1/255.
uint32_t blend_formula(uint32_t dst, float r, float g, float b, float a) {
    // Scales to 0..255, adds 0.5 and truncates, which rounds halves up. Results below 0 or above
    // 255 are clamped.
    auto byte = [](float v) -> uint32_t {
        float x = v * 255.0f + 0.5f;
        return x <= 0 ? 0 : x >= 255 ? 255 : (uint32_t)x;
    };
    // Alpha at or below 0 leaves the pixel alone. Alpha at or above 1 replaces it and forces it
    // opaque, whatever alpha the destination had.
    if (a <= 0) return dst;
    if (a >= 1) return byte(r) | byte(g) << 8 | byte(b) << 16 | 0xFF000000u;
    float d[4];
    for (int i = 0; i < 4; i++) d[i] = (float)((dst >> (8 * i)) & 0xFF) * (1.0f / 255.0f);
    // k is the destination's share: its own alpha times what the source lets through. out_a is the
    // source-over alpha.
    float k = (1 - a) * d[3];
    float out_a = a + k;
    float s[3] = {r, g, b};
    uint32_t out = byte(out_a) << 24;
    // Each channel is the weighted sum divided by out_a, giving a straight (not premultiplied)
    // colour. out_a is at least a, so it is never zero here.
    for (int i = 0; i < 3; i++) out |= byte((s[i] * a + d[i] * k) / out_a) << (8 * i);
    return out;
}

TEST_F(RasterFixture, SolidColoursGiveTheFormulasBytesForEverySourceAlphaAndDestination) {
    // Every (source, alpha, destination) byte triple, through the real
    // rasterizer: each row of the picture holds every destination byte.
    const int32_t side = 256;
    // Rows 0 and 1 hold the 256 destinations. Rows 2 and 3 are never drawn on.
    Picture pic(side, 4);
    for (uint32_t alpha = 0; alpha < 256; alpha++) {
        for (uint32_t s = 0; s < 256; s++) {
            // Red is s, green is 255 - s and blue is s ^ 0x5A, so the three channels differ in
            // every source.
            uint32_t src = s | (255 - s) << 8 | (s ^ 0x5A) << 16 | alpha << 24;
            for (int32_t x = 0; x < side; x++) {
                // Both rows are refilled before every draw because the previous draw changed them.
                // Row 1's alpha x ^ 0x33 covers every destination alpha once.
                pic.set(x, 0, (uint32_t)x * 0x010101u | 0xFF000000u);  // opaque, the fast path
                pic.set(x, 1, (uint32_t)x * 0x010101u | (uint32_t)(x ^ 0x33) << 24);  // any alpha
            }
            draw_begin(&list, side, 4);
            // The rectangle covers exactly rows 0 and 1 across all 256 columns.
            draw_rect(&list, 0, 0, side, 2, src);
            pic.draw(&list);
            const float unit = 1.0f / 255.0f;
            float sr = (float)(src & 0xFF) * unit, sg = (float)((src >> 8) & 0xFF) * unit;
            float sb = (float)((src >> 16) & 0xFF) * unit, sa = (float)alpha * unit;
            for (int32_t y = 0; y < 2; y++)
                for (int32_t x = 0; x < side; x++) {
                    // The destination is rebuilt here exactly as it was set before drawing, so it
                    // can be handed to blend_formula.
                    uint32_t dst = y == 0 ? ((uint32_t)x * 0x010101u | 0xFF000000u)
                                          : ((uint32_t)x * 0x010101u | (uint32_t)(x ^ 0x33) << 24);
                    uint32_t want = blend_formula(dst, sr, sg, sb, sa);
                    // FAIL returns from the test at the first wrong pixel instead of reporting up
                    // to 256^3 of them.
                    if (pic.at(x, y) != want)
                        FAIL() << std::hex << "src " << src << " over " << dst << ": " << pic.at(x, y) << ", want "
                               << want;
                }
        }
    }
}

TEST_F(RasterFixture, VertexColoursAreInterpolatedBarycentrically) {
    Picture pic(64, 64);
    // Red, green, blue corners (opaque): the pixel at the centroid is a third each.
    uint32_t first = draw_reserve(&list, 0, 3, 3);
    list.vertices[first + 0] = DrawVertex{0, 0, 0, 0, 0xFF0000FF};
    list.vertices[first + 1] = DrawVertex{48, 0, 0, 0, 0xFF00FF00};
    list.vertices[first + 2] = DrawVertex{0, 48, 0, 0, 0xFFFF0000};
    // The reserved indices are the last three of the index array. They are pointed at the three
    // new vertices.
    uint32_t* idx = list.indices + list.index_count - 3;
    idx[0] = first, idx[1] = first + 1, idx[2] = first + 2;
    pic.draw(&list);
    // Pixel (15, 15) samples (15.5, 15.5): weights 17/48, 15.5/48, 15.5/48.
    EXPECT_EQ(pic.at(15, 15), 0xFF52525Au);  // 90.3 -> 90, 82.3 -> 82
    EXPECT_EQ(pic.at(0, 0), 0xFF0303FAu);    // 47/48 red, 0.5/48 green and blue: 249.7, 2.7
}

// ---------------------------------------------------------------------------
// Textures

int32_t make_texture(int32_t w, int32_t h, const std::vector<uint32_t>& texels) {
    // texture_create receives the texel words as raw bytes, in host byte order, row by row.
    return texture_create(w, h, (const uint8_t*)texels.data());
}

TEST_F(RasterFixture, AQuadOnWholePixelsAtTheTexturesSizeCopiesItsTexels) {
    // A glyph-like texture of white with varying alpha.
    const int32_t w = 13, h = 9;
    std::vector<uint32_t> texels(w * h);
    // The alpha steps by 37 modulo 256, so neighbouring texels have very different alphas. The
    // colour stays white.
    for (int32_t i = 0; i < w * h; i++) texels[i] = 0x00FFFFFFu | (uint32_t)((i * 37) % 256) << 24;
    int32_t tex = make_texture(w, h, texels);
    ASSERT_GT(tex, 0);
    // Over a fully transparent destination k is 0, so a texel with alpha above zero comes out as
    // itself.
    Picture pic(64, 64, 0x00000000);  // transparent: the result is the texel itself
    draw_image(&list, tex, 20, 30, w, h, 0xFFFFFFFF);
    pic.draw(&list);
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            uint32_t t = texels[y * w + x];
            // A texel with alpha 0 leaves the destination's 0, because blending returns the
            // destination unchanged.
            uint32_t want = (t >> 24) ? t : 0;
            ASSERT_EQ(pic.at(20 + x, 30 + y), want) << x << "," << y;
        }
    // The columns just left and right of the quad must stay untouched.
    EXPECT_EQ(pic.at(19, 30), 0u);
    EXPECT_EQ(pic.at(20 + w, 30), 0u);

    // Tinted and blended over opaque grey.
    Picture grey(64, 64, 0xFF404040);
    restart();
    // The vertex colour multiplies the texel, so white texels become red with their own alpha.
    draw_image(&list, tex, 20, 30, w, h, 0xFF0000FF);
    grey.draw(&list);
    // Texel (3, 2) has alpha 49: red 255 * 49/255 + 64 * 206/255 = 100.7, the others 51.7.
    EXPECT_EQ(texels[2 * w + 3] >> 24, 49u);
    EXPECT_EQ(grey.at(23, 32), 0xFF343465u);
}

TEST_F(RasterFixture, SamplingIsBilinearAndClampsAtTheEdges) {
    // Two texels, black and white: stretched over 8 pixels.
    int32_t tex = make_texture(2, 1, {0xFF000000, 0xFFFFFFFF});
    Picture pic(64, 64, 0xFF0000FF);
    draw_image(&list, tex, 0, 0, 8, 1, 0xFFFFFFFF);
    pic.draw(&list);
    // Pixel x samples u = (x + 0.5) / 8, tx = 2u - 0.5: x 0 and 1 clamp to black,
    // x 2: fx 0.125 -> 31.875 + 0.5 -> 32; x 3: 95.6 -> 96; x 6 and 7 clamp to white.
    const uint32_t want[8] = {0xFF000000, 0xFF000000, 0xFF202020, 0xFF606060,
                              0xFF9F9F9F, 0xFFDFDFDF, 0xFFFFFFFF, 0xFFFFFFFF};
    // x 4: u = 0.5625, tx = 0.625, and 0.625 * 255 + 0.5 = 159.9 gives 0x9F. x 5: tx = 0.875 gives
    // 223.6, so 0xDF. The pattern is symmetric about the middle.
    for (int x = 0; x < 8; x++) EXPECT_EQ(pic.at(x, 0), want[x]) << x;

    // u = 0 and u = 1 repeat the edge texel instead of wrapping.
    int32_t stripes = make_texture(4, 1, {0xFF0000FF, 0xFF000000, 0xFF000000, 0xFF00FF00});
    restart();
    // Both quads cover pixels 0..3 of one row. Their texture coordinates are fixed at u = 0 for
    // the upper quad and u = 1 for the lower.
    const DrawPoint pos[4] = {{0, 2}, {4, 2}, {4, 3}, {0, 3}};
    const DrawPoint left[4] = {{0, 0}, {0, 0}, {0, 1}, {0, 1}};
    const DrawPoint right[4] = {{1, 0}, {1, 0}, {1, 1}, {1, 1}};
    draw_quad(&list, stripes, pos, left, 0xFFFFFFFF);
    const DrawPoint pos2[4] = {{0, 3}, {4, 3}, {4, 4}, {0, 4}};
    draw_quad(&list, stripes, pos2, right, 0xFFFFFFFF);
    pic.draw(&list);
    // At u = 0, tx = -0.5, so both neighbours clamp to texel 0 and give red. At u = 1, tx = 3.5,
    // and texel 4 clamps to texel 3, giving green.
    for (int x = 0; x < 4; x++) {
        EXPECT_EQ(pic.at(x, 2), 0xFF0000FFu) << x;
        EXPECT_EQ(pic.at(x, 3), 0xFF00FF00u) << x;
    }
}

TEST_F(RasterFixture, AnUnknownTextureDrawsTheVertexColourAlone) {
    Picture pic(8, 8);
    // No texture was made with this id. The test expects the plain vertex colour over the full 4x4
    // area.
    draw_image(&list, 1 << 30, 0, 0, 4, 4, 0xFF336699);
    pic.draw(&list);
    EXPECT_EQ(pic.cover(0xFF336699), "0..3 x 0..3 (16)");
}

// ---------------------------------------------------------------------------
// Against a plain reference: every pixel of the box tested on its own, the
// shading and blend as written. Random meshes of every kind must agree byte
// for byte with the rasterizer's row spans and integer fast paths.

struct RefVertex {
    // A corner snapped to sixteenths of a pixel, together with the vertex it came from.
    int64_t x, y;
    const DrawVertex* v;
};

int64_t ref_snap(float f) {
    double s = (double)f * 16.0;
    return (int64_t)(s < 0 ? -floor(-s + 0.5) : floor(s + 0.5));
}

// Decides which edges keep samples lying exactly on them: edges heading toward smaller y, or level
// edges heading toward larger x. A shared edge is walked in opposite directions by two equally
// oriented triangles, so exactly one of them keeps such a sample.
bool ref_top_left(const RefVertex& p, const RefVertex& q) { return p.y > q.y || (p.y == q.y && q.x > p.x); }

// The cross product of edge p→q with p→sample, in sixteenths. Its sign tells which side of the
// edge the sample is on, and 64 bits hold the products without overflow.
int64_t ref_edge(const RefVertex& p, const RefVertex& q, int64_t sx, int64_t sy) {
    return (q.x - p.x) * (sy - p.y) - (q.y - p.y) * (sx - p.x);
}

void ref_triangle(Picture* pic, const ClipRect& clip, const Texture* tex, const DrawVertex* a, const DrawVertex* b,
                  const DrawVertex* c) {
    RefVertex v[3] = {{ref_snap(a->x), ref_snap(a->y), a}, {ref_snap(b->x), ref_snap(b->y), b},
                      {ref_snap(c->x), ref_snap(c->y), c}};
    // Twice the signed area, in 1/256 of a square pixel. It is zero for a line or a point.
    int64_t area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[2].x - v[0].x) * (v[1].y - v[0].y);
    if (area == 0) return;
    // Swapping two corners makes the area positive. Then all three edge functions are positive
    // inside the triangle.
    if (area < 0) std::swap(v[1], v[2]), area = -area;
    // The box is in whole pixels, padded by one before and two after. Division truncates toward
    // zero, so for -50 sixteenths (-3.125 px) the result is -50 / 16 - 1 = -4, which still reaches
    // pixel -4.
    int64_t bx0 = std::min({v[0].x, v[1].x, v[2].x}) / 16 - 1, bx1 = std::max({v[0].x, v[1].x, v[2].x}) / 16 + 2;
    int64_t by0 = std::min({v[0].y, v[1].y, v[2].y}) / 16 - 1, by1 = std::max({v[0].y, v[1].y, v[2].y}) / 16 + 2;
    // The loops cover only the overlap of the picture, the command's clip and the box. The clip's
    // x0, y0 are inclusive and x1, y1 exclusive.
    for (int64_t py = std::max<int64_t>({0, clip.y0, by0}); py < std::min<int64_t>({pic->height, clip.y1, by1}); py++)
        for (int64_t px = std::max<int64_t>({0, clip.x0, bx0}); px < std::min<int64_t>({pic->width, clip.x1, bx1}); px++) {
            // The sample point is the pixel centre: 16 * px + 8 sixteenths is px + 0.5.
            int64_t sx = 16 * px + 8, sy = 16 * py + 8;
            // w[e] belongs to the edge opposite vertex e. w[e] / area is therefore vertex e's
            // barycentric weight, and the three weights sum to one.
            int64_t w[3] = {ref_edge(v[1], v[2], sx, sy), ref_edge(v[2], v[0], sx, sy), ref_edge(v[0], v[1], sx, sy)};
            bool in = true;
            // A sample is in when it is strictly inside every edge, or exactly on an edge that
            // ref_top_left keeps. That edge runs from v[e+1] to v[e+2].
            for (int e = 0; e < 3; e++) {
                const RefVertex& p = v[(e + 1) % 3];
                const RefVertex& q = v[(e + 2) % 3];
                in = in && (w[e] > 0 || (w[e] == 0 && ref_top_left(p, q)));
            }
            if (!in) continue;
            double bw[3];
            for (int e = 0; e < 3; e++) bw[e] = (double)w[e] * (1.0 / (double)area);
            float col[4];
            // When all three colours are equal, the channel is taken as is. Interpolation rounding
            // then cannot shift a flat colour.
            bool one = v[0].v->color == v[1].v->color && v[0].v->color == v[2].v->color;
            for (int i = 0; i < 4; i++) {
                float ch[3];
                // Byte i of a colour is red, green, blue, then alpha, scaled to 0..1.
                for (int e = 0; e < 3; e++) ch[e] = (float)((v[e].v->color >> (8 * i)) & 0xFF) * (1.0f / 255.0f);
                col[i] = one ? ch[0] : (float)(bw[0] * ch[0] + bw[1] * ch[1] + bw[2] * ch[2]);
            }
            if (tex) {
                double u = bw[0] * v[0].v->u + bw[1] * v[1].v->u + bw[2] * v[2].v->u;
                double vv = bw[0] * v[0].v->v + bw[1] * v[1].v->v + bw[2] * v[2].v->v;
                // Texel centres sit at half units, so tx is a whole number exactly on a texel
                // centre. For width 2 and u = 0.3125, tx = 0.125, which mixes texels 0 and 1 with
                // fx 0.125.
                double tx = tex->width * u - 0.5, ty = tex->height * vv - 0.5;
                double x0 = floor(tx), y0 = floor(ty);
                float fx = (float)(tx - x0), fy = (float)(ty - y0);
                auto texel = [&](double x, double y, int i) {
                    // Coordinates are clamped into the texture, so samples past an edge repeat the
                    // edge texel instead of wrapping.
                    int64_t cx = (int64_t)std::min(std::max(x, 0.0), (double)tex->width - 1);
                    int64_t cy = (int64_t)std::min(std::max(y, 0.0), (double)tex->height - 1);
                    return (float)tex->pixels[4 * (cy * tex->width + cx) + i];
                };
                for (int i = 0; i < 4; i++) {
                    float t00 = texel(x0, y0, i), t10 = texel(x0 + 1, y0, i);
                    float t01 = texel(x0, y0 + 1, i), t11 = texel(x0 + 1, y0 + 1, i);
                    float top = t00 + (t10 - t00) * fx, bottom = t01 + (t11 - t01) * fx;
                    // The tint multiplies the filtered texel, scaled to 0..1. Alpha is multiplied
                    // the same way as the colour channels.
                    col[i] *= (top + (bottom - top) * fy) * (1.0f / 255.0f);
                }
            }
            // Each covered pixel is blended through the same formula the blend tests check byte
            // for byte.
            pic->set((int32_t)px, (int32_t)py, blend_formula(pic->at((int32_t)px, (int32_t)py), col[0], col[1], col[2], col[3]));
        }
}

// Commands are drawn in order, each with its clip and the texture looked up by its id. Indices are
// taken three at a time from first_index, and one or two leftover indices are skipped.
void ref_draw_list(Picture* pic, const DrawList* list) {
    for (int32_t c = 0; c < list->cmd_count; c++) {
        const DrawCmd& cmd = list->cmds[c];
        const Texture* tex = texture_get(cmd.texture);
        for (int32_t i = 0; i + 3 <= cmd.index_count; i += 3) {
            const uint32_t* idx = list->indices + cmd.first_index + i;
            ref_triangle(pic, cmd.clip, tex, &list->vertices[idx[0]], &list->vertices[idx[1]],
                         &list->vertices[idx[2]]);
        }
    }
}

TEST_F(RasterFixture, AgreesWithAPlainReferenceOnRandomScenes) {
    // A fixed seed makes every scene the same on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    auto pick = [&](uint32_t n) { return (uint32_t)(rng() % n); };
    // Random words give texels of every colour and alpha.
    std::vector<uint32_t> texels(7 * 5);
    for (uint32_t& t : texels) t = rng();
    int32_t any = make_texture(7, 5, texels);
    // Glyph-like: white, clear at the border, coverage inside.
    std::vector<uint32_t> glyph(9 * 6, 0x00FFFFFF);
    for (int y = 1; y < 5; y++)
        for (int x = 1; x < 8; x++) glyph[y * 9 + x] = 0x00FFFFFFu | (rng() & 0xFF) << 24;
    int32_t white = make_texture(9, 6, glyph);
    int32_t tex = 0;
    // The alphas include both ends, their neighbours 1 and 254, and the two values around one
    // half.
    const uint32_t alphas[] = {0x00, 0x01, 0x7F, 0x80, 0xC3, 0xFE, 0xFF};
    for (int scene = 0; scene < 60; scene++) {
        // The width runs from 48 to 52, so row lengths differ from scene to scene.
        const int32_t w = 48 + scene % 5, h = 40;
        draw_begin(&list, w, h);
        for (int s = 0; s < 25; s++) {
            tex = pick(2) ? any : white;
            uint32_t color = (rng() & 0x00FFFFFF) | alphas[pick(7)] << 24;
            // One shape in four pushes a clip of random place and size. Clips may start off the
            // picture or have zero size.
            if (pick(4) == 0) draw_push_clip(&list, uni(-5, 40), uni(-5, 30), uni(0, 50), uni(0, 50));
            float x = uni(-10, 50), y = uni(-10, 40);
            switch (pick(7)) {
            case 0: draw_rect(&list, x, y, uni(0, 30), uni(0, 30), color); break;
            case 1: draw_triangle(&list, x, y, uni(-10, 60), uni(-10, 50), uni(-10, 60), uni(-10, 50), color); break;
            case 2: draw_circle(&list, x, y, uni(0, 30), color); break;
            case 3: draw_round_rect_outline(&list, x, y, uni(0, 40), uni(0, 40), uni(0, 12), uni(0, 6), color); break;
            case 4: draw_line(&list, x, y, uni(-10, 60), uni(-10, 50), uni(0.5f, 5), color); break;
            case 5: {
                DrawPoint pos[4], uv[4];
                for (int i = 0; i < 4; i++) pos[i] = {x + uni(-15, 15), y + uni(-15, 15)}, uv[i] = {uni(-0.5f, 1.5f), uni(-0.5f, 1.5f)};
                draw_quad(&list, pick(3) ? tex : 0, pos, uv, color);
                break;
            }
            // pick(7) gives 0..6, so this branch is taken for 6: a triangle with random texture
            // coordinates and a random colour, alpha included, at each corner.
            default: {  // colours that vary across the triangle
                uint32_t first = draw_reserve(&list, pick(2) ? tex : 0, 3, 3);
                for (int i = 0; i < 3; i++)
                    list.vertices[first + i] =
                        DrawVertex{uni(-10, 60), uni(-10, 50), uni(0, 1), uni(0, 1), (uint32_t)rng()};
                uint32_t* idx = list.indices + list.index_count - 3;
                idx[0] = first, idx[1] = first + 1, idx[2] = first + 2;
            }
            }
            // When a clip is open, it is closed one time in three, so clips can stay open across
            // several shapes.
            if (list.clip_depth && pick(3) == 0) draw_pop_clip(&list);
        }
        // Half the scenes over a picture with every kind of alpha.
        Picture fast(w, h), ref(w, h);
        // Odd scenes start from random pixels of every alpha. Even scenes start from opaque black.
        if (scene % 2) {
            for (int32_t i = 0; i < w * h; i++) {
                uint32_t v = rng();
                memcpy(&fast.bytes[4 * i], &v, 4);
            }
            ref.bytes = fast.bytes;
        }
        // A copy of the starting picture, taken before the full draw, is kept for the partial
        // draws.
        Picture parted = fast;
        fast.draw(&list);
        ref_draw_list(&ref, &list);
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                ASSERT_EQ(fast.at(x, y), ref.at(x, y)) << "scene " << scene << " pixel " << x << "," << y;
        // Drawn in parts of rows, as threads share a picture, last part first.
        const int32_t parts = 2 + scene % 3;
        // Drawing every part, here in reverse order, must produce exactly the bytes of one full
        // draw.
        for (int32_t part = parts - 1; part >= 0; part--)
            raster_draw_list_part(&list, parted.bytes.data(), w, h, part, parts);
        EXPECT_EQ(parted.bytes, fast.bytes) << "scene " << scene << " in " << parts << " parts";
        Picture again(w, h);
        // Even scenes started from the same black picture, so drawing the list a second time must
        // give the same bytes again.
        if (scene % 2 == 0) {
            again.draw(&list);
            EXPECT_EQ(again.bytes, fast.bytes) << "scene " << scene;
        }
    }
}

// A large opaque rectangle makes the rasterizer skip what it hides: shapes
// drawn before it along its edges, inside it and across it, then shapes over
// it, must come out as the reference draws every one of them. Lookalikes that
// hide nothing are drawn before it: translucent, textured, a corner off, and
// two triangles over its corners that share a side, not the diagonal.
TEST_F(RasterFixture, WhatAnOpaqueRectangleHidesIsSkippedWithoutChangingAByte) {
    struct Case {
        float x, y, w, h;
        // The rectangle is drawn inside a clip of its own that cuts it.
        bool clipped;  // its own clip cuts it
        const char* what;
    };
    const Case cases[] = {
        {20, 10, 110, 100, false, "on whole pixels"},
        {20.5f, 10.5f, 110, 100, false, "edges through pixel centres"},
        {20.47f, 10.53f, 110.06f, 99.94f, false, "edges just off the centres"},
        {19.97f, 9.03f, 110.5f, 100.5f, false, "edges just past whole pixels"},
        {20.6f, 10.7f, 109.3f, 99.2f, false, "edges past the centres"},
        {-30, -20, 250, 200, false, "past the picture"},
        {20, 10, 110, 100, true, "cut by its clip"},
    };
    // The picture is 160 x 120. Only the "past the picture" case reaches beyond its borders.
    const int32_t w = 160, h = 120;
    std::mt19937 rng(777);
    auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
    std::vector<uint32_t> glyph(5 * 4);
    for (uint32_t& t : glyph) t = 0x00FFFFFFu | (rng() & 0xFF) << 24;
    int32_t white = make_texture(5, 4, glyph);
    for (const Case& c : cases) {
        for (int scene = 0; scene < 10; scene++) {
            draw_begin(&list, w, h);
            // Small shapes around each edge of the rectangle, some inside it.
            auto near_edges = [&](int n) {
                for (int i = 0; i < n; i++) {
                    float ex = (i % 2) ? c.x + (i % 4 < 2 ? 0 : c.w) : uni(c.x, c.x + c.w);
                    float ey = (i % 2) ? uni(c.y, c.y + c.h) : c.y + (i % 4 < 2 ? 0 : c.h);
                    float x = ex + uni(-3, 3), y = ey + uni(-3, 3);
                    // Forcing the top bit makes every alpha at least 0x80, so the shapes are
                    // translucent or opaque.
                    uint32_t color = (uint32_t)rng() | 0x80000000u;
                    switch (i % 3) {
                    case 0: draw_rect(&list, x, y, uni(0.3f, 5), uni(0.3f, 5), color); break;
                    case 1:
                        draw_triangle(&list, x, y, x + uni(-4, 4), y + uni(-4, 4), x + uni(-4, 4), y + uni(-4, 4),
                                      color);
                        break;
                    default: draw_image(&list, white, x, y, uni(1, 6), uni(1, 6), color); break;
                    }
                }
            };
            // 120 shapes drawn before the rectangle, which it may hide.
            near_edges(120);
            // An opaque rectangle of random place and size among the hidden shapes.
            draw_rect(&list, uni(0, w), uni(0, h), uni(0, 60), uni(0, 60), (uint32_t)rng() | 0xFF000000u);
            // On scene % 5 == 0, none of these lookalikes is drawn.
            if (scene % 5 == 1) draw_rect(&list, c.x, c.y, c.w, c.h, 0xFE00FF00u);       // translucent
            if (scene % 5 == 2) draw_image(&list, white, c.x, c.y, c.w, c.h, 0xFF00FF00u);  // textured
            if (scene % 5 == 3) {  // one corner a little off
                const DrawPoint pos[4] = {
                    {c.x, c.y}, {c.x + c.w, c.y}, {c.x + c.w + 0.4f, c.y + c.h}, {c.x, c.y + c.h}};
                draw_quad(&list, 0, pos, nullptr, 0xFF00FF00u);
            }
            if (scene % 5 == 4) {  // corners 0, 1, 2 and 0, 1, 3: the top side shared
                uint32_t first = draw_reserve(&list, 0, 4, 6);
                const float corners[4][2] = {{c.x, c.y}, {c.x + c.w, c.y}, {c.x + c.w, c.y + c.h}, {c.x, c.y + c.h}};
                for (int i = 0; i < 4; i++)
                    list.vertices[first + i] = DrawVertex{corners[i][0], corners[i][1], 0, 0, 0xFF00FF00u};
                const uint32_t order[6] = {0, 1, 2, 0, 1, 3};
                for (int i = 0; i < 6; i++) list.indices[list.index_count - 6 + i] = first + order[i];
            }
            // Twenty more shapes, drawn after the lookalikes but still before the rectangle.
            near_edges(20);
            if (c.clipped) draw_push_clip(&list, c.x + 7.5f, c.y + 3, c.w - 20, c.h - 9);
            draw_rect(&list, c.x, c.y, c.w, c.h, 0xFF000000u | (uint32_t)rng());
            if (c.clipped) draw_pop_clip(&list);
            near_edges(40);  // over it: drawn
            Picture fast(w, h), ref(w, h);
            // Random starting pixels of every alpha. The reference gets an identical copy.
            for (int32_t i = 0; i < w * h; i++) {
                uint32_t v = rng();
                memcpy(&fast.bytes[4 * i], &v, 4);
            }
            ref.bytes = fast.bytes;
            fast.draw(&list);
            ref_draw_list(&ref, &list);
            // Counts every wrong pixel, so one report tells how far the picture went wrong.
            int32_t wrong = 0;
            for (int32_t y = 0; y < h; y++)
                for (int32_t x = 0; x < w; x++) wrong += fast.at(x, y) != ref.at(x, y);
            ASSERT_EQ(wrong, 0) << c.what << ", scene " << scene;
        }
    }
}

// ---------------------------------------------------------------------------
// PNG pictures

// The checksum the encoder computes sixteen bytes a step is zlib's, for
// every length around the step and the reductions, from any start, on bytes
// that push the sums hardest (all 255) and on random ones.
TEST(PngWrite, TheChecksumIsZlibsAdler32) {
    std::mt19937 random(7);
    std::vector<uint8_t> noise(70000), full(70000, 255);
    for (uint8_t& b : noise) b = (uint8_t)random();
    // Lengths are taken around the 16-byte step and around 5552, the longest run zlib's sums hold
    // in 32 bits before reducing. 70000 crosses many such runs.
    const size_t lengths[] = {0, 1, 15, 16, 17, 31, 33, 5551, 5552, 5553, 16383, 16384, 16385, 16401, 70000};
    // 1 is the usual starting value. In 0xFFF0FFF0 both halves are 65520, the largest value either
    // sum holds after reduction modulo 65521.
    const uint32_t starts[] = {1, 0xFFF0FFF0u, 0x12345678u % 65521u};
    for (const std::vector<uint8_t>* bytes : {&noise, &full}) {
        for (size_t n : lengths) {
            for (uint32_t start : starts) {
                uint32_t ours = png_adler32(start, bytes->data(), n);
                uint32_t theirs = (uint32_t)adler32(start, bytes->data(), (uInt)n);
                EXPECT_EQ(ours, theirs) << n << " bytes from " << start;
            }
        }
    }
}

TEST(PngWrite, APictureReadsBackPixelForPixel) {
    TempDir dir("qor-png");
    // Odd sizes with every channel varying. Alpha runs from 255 down to 219 across each row.
    Picture pic(37, 23);
    for (int32_t y = 0; y < 23; y++)
        for (int32_t x = 0; x < 37; x++) pic.set(x, y, (uint32_t)(x * 7) | (uint32_t)(y * 11) << 8 | (uint32_t)((x ^ y) * 5) << 16 | (uint32_t)(255 - x) << 24);
    std::string path = dir.file("shot.png");
    char* error = nullptr;
    // On success the writer returns true and leaves the error pointer null.
    ASSERT_TRUE(png_write_file(path.c_str(), pic.bytes.data(), 37, 23, &error)) << (error ? error : "");
    EXPECT_EQ(error, nullptr);
    int w = 0, h = 0;
    std::vector<uint8_t> back;
    ASSERT_TRUE(test_png_read(path, &w, &h, &back));
    EXPECT_EQ(w, 37);
    EXPECT_EQ(h, 23);
    ASSERT_EQ(back.size(), pic.bytes.size());
    EXPECT_EQ(memcmp(back.data(), pic.bytes.data(), pic.bytes.size()), 0);
    // The test expects no "shot.png.tmp" file to be left behind once the picture is written.
    EXPECT_FALSE(dir.exists("shot.png.tmp"));
}

// The file read strictly, as zlib reads it: every chunk's CRC, and the
// IDAT stream inflated whole, which checks its codes are complete and its
// Adler-32. Gives the filtered rows.
static bool png_stream_is_sound(const std::string& file, int32_t width, int32_t height, std::string* why) {
    std::string stream;
    // Reading starts after the 8-byte PNG signature. Each chunk is a big-endian length, a 4-byte
    // type, its data and a 4-byte CRC: 12 bytes plus the data.
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint8_t* p = (const uint8_t*)file.data() + at;
        size_t length = (size_t)p[0] << 24 | (size_t)p[1] << 16 | (size_t)p[2] << 8 | p[3];
        // A chunk claiming more bytes than the file holds stops the loop. The end check below then
        // rejects the file.
        if (at + 12 + length > file.size()) break;
        uint32_t crc = (uint32_t)p[8 + length] << 24 | (uint32_t)p[9 + length] << 16 | (uint32_t)p[10 + length] << 8 |
                       p[11 + length];
        // The CRC covers the type and the data, not the length.
        if (crc != (uint32_t)crc32(0, p + 4, (uInt)(4 + length))) return *why = "a chunk's CRC is wrong", false;
        // The data of every IDAT chunk is joined, in order, into one zlib stream.
        if (memcmp(p + 4, "IDAT", 4) == 0) stream.append((const char*)p + 8, length);
        at += 12 + length;
    }
    if (at != file.size()) return *why = "the chunks don't end where the file does", false;
    // Each row is one filter byte followed by 4 bytes per pixel. For 37 x 23 that is 23 * 149 =
    // 3427 bytes.
    size_t raw = (size_t)height * ((size_t)width * 4 + 1);
    // One spare byte means a stream that inflates to even one byte too many is reported, not
    // silently cut at the buffer's end.
    std::vector<uint8_t> rows(raw + 1);
    uLongf got = (uLongf)rows.size();
    // uncompress succeeds only when the stream ends properly and its Adler-32 matches.
    int result = uncompress(rows.data(), &got, (const Bytef*)stream.data(), (uLong)stream.size());
    if (result != Z_OK) return *why = "zlib refuses the stream: " + std::to_string(result), false;
    if (got != raw) return *why = "the stream holds " + std::to_string(got) + " bytes", false;
    return true;
}

// Big pictures are deflated in bands of rows on several threads, joined into
// one stream: flat stretches, noise and detail (zlib's bands), runs of zeros of every
// length within and across rows, and band edges must all come back, with the
// checksums and complete codes a strict reader insists on.
TEST(PngWrite, APictureInManyBandsReadsBackPixelForPixel) {
    TempDir dir("qor-png");
    std::mt19937 random(7);
    struct Case {
        int32_t width, height;
        const char* what;
        uint32_t (*pixel)(int32_t x, int32_t y, std::mt19937& random);
    };
    const Case cases[] = {
        {1023, 1100, "bands of whole rows, the last one short",
         [](int32_t x, int32_t y, std::mt19937& r) {
             // Every third band of 40 rows is noise, except that every fifth pixel stays flat. The
             // other bands are flat.
             bool noisy = (y / 40) % 3 == 1;
             return noisy && x % 5 != 0 ? (uint32_t)r() : 0xFF000000u | (uint32_t)(x / 64 + y / 32) * 0x010203u;
         }},
        {300000, 3, "rows longer than a band, one to a band",
         [](int32_t x, int32_t, std::mt19937& r) {
             // Each row is 1.2 MB, so the rows are longer than a band.
             return x % 5 != 0 ? (uint32_t)r() : 0xFF000000u | (uint32_t)(x / 64) * 0x010203u;
         }},
        {701, 97, "runs of one colour of every length, some across rows",
         [](int32_t x, int32_t y, std::mt19937&) {
             int32_t i = y * 701 + x, n = 1;
             while (i >= n) i -= n++;  // runs 1, 2, 3 ... pixels long
             // The multiply, wrapping in 32 bits, spreads consecutive run numbers to
             // distinct-looking colours.
             return 0xFF000000u | (uint32_t)(n * 2654435761u >> 8);
         }},
        {300, 250, "noise", [](int32_t, int32_t, std::mt19937& r) { return (uint32_t)r(); }},
        // Flat bands take our coder and busy ones zlib's, in one stream.
        {1000, 800, "flat, then busy, then flat bands",
         [](int32_t x, int32_t y, std::mt19937& r) {
             return y > 266 && y < 534 ? (uint32_t)r() : 0xFF000000u | (uint32_t)(x / 50 + y / 20) * 0x030201u;
         }},
        {1, 300, "one pixel wide", [](int32_t, int32_t y, std::mt19937&) { return (uint32_t)(y / 7) * 0x01010101u; }},
        {8192, 40, "the widest picture, one colour", [](int32_t, int32_t, std::mt19937&) { return 0xFF336699u; }},
        {64, 64, "all zeros", [](int32_t, int32_t, std::mt19937&) { return 0u; }},
        {200, 150, "two colours in a checkerboard",
         [](int32_t x, int32_t y, std::mt19937&) { return ((x ^ y) & 1) ? 0xFFFFFFFFu : 0xFF000000u; }},
        {640, 300, "a gradient under the row above",
         [](int32_t x, int32_t y, std::mt19937&) { return 0xFF000000u | (uint32_t)(x * 3 + y) * 0x00010101u; }},
    };
    // Every case writes to the same path, replacing the file of the previous case.
    for (const Case& c : cases) {
        Picture pic(c.width, c.height);
        for (int32_t y = 0; y < c.height; y++)
            for (int32_t x = 0; x < c.width; x++) pic.set(x, y, c.pixel(x, y, random));
        std::string path = dir.file("big.png");
        char* error = nullptr;
        ASSERT_TRUE(png_write_file(path.c_str(), pic.bytes.data(), c.width, c.height, &error)) << c.what;
        std::string why;
        EXPECT_TRUE(png_stream_is_sound(dir.read("big.png"), c.width, c.height, &why)) << c.what << ": " << why;
        int w = 0, h = 0;
        std::vector<uint8_t> back;
        ASSERT_TRUE(test_png_read(path, &w, &h, &back)) << c.what;
        EXPECT_EQ(w, c.width) << c.what;
        EXPECT_EQ(h, c.height) << c.what;
        ASSERT_EQ(back.size(), pic.bytes.size()) << c.what;
        EXPECT_EQ(memcmp(back.data(), pic.bytes.data(), back.size()), 0) << c.what;
    }
}

// The codes made for a band are complete (Kraft's sum exactly one) and no
// longer than the format allows, however skewed the counts: Fibonacci
// counts make the deepest tree there is.
TEST(PngWrite, HuffmanCodesAreCompleteAndWithinTheirLimit) {
    std::mt19937 random(3);
    struct Case {
        int n, limit;
        std::vector<uint32_t> counts;
    };
    std::vector<Case> cases;
    std::vector<uint32_t> fibonacci(286, 0);
    uint32_t a = 1, b = 1;
    // Each step stores a and moves to the next Fibonacci number. Symbols 0, 9, 18 ... 261 get the
    // counts 1, 1, 2, 3, 5 ..., and the other symbols get 0.
    for (int s = 0; s < 30; s++, std::swap(a, b), b += a) fibonacci[s * 9] = a;
    cases.push_back({286, 15, fibonacci});
    // Only 19 symbols and a limit of 7. Within the first 19, just symbols 0, 9 and 18 have counts.
    cases.push_back({19, 7, std::vector<uint32_t>(fibonacci.begin(), fibonacci.begin() + 19)});
    std::vector<uint32_t> two(286, 0);
    // Two symbols, a million to one. Each still needs a length of 1 for the code to be complete.
    two[0] = 1000000, two[256] = 1;
    cases.push_back({286, 15, two});
    for (int round = 0; round < 20; round++) {
        std::vector<uint32_t> counts(286);
        // A third of the symbols get zero. The rest get random sizes, shifted down by random
        // amounts.
        for (uint32_t& c : counts) c = random() % 3 == 0 ? 0 : (uint32_t)(random() >> (random() % 31));
        // At least two symbols are guaranteed a count.
        counts[7] = counts[9] = 1;
        cases.push_back({286, 15, counts});
    }
    for (const Case& c : cases) {
        uint8_t lengths[286];
        png_huffman_lengths(c.counts.data(), c.n, c.limit, lengths);
        double kraft = 0;
        for (int s = 0; s < c.n; s++) {
            // A symbol gets a code exactly when it was counted.
            EXPECT_EQ(lengths[s] == 0, c.counts[s] == 0) << s;
            EXPECT_LE(lengths[s], c.limit) << s;
            if (lengths[s]) kraft += ldexp(1.0, -lengths[s]);
        }
        // Each term is a power of two no smaller than 2^-15, so the double sum is exact and can be
        // compared with 1.0 directly.
        EXPECT_EQ(kraft, 1.0);
    }
}

TEST(PngWrite, FailuresSayWhyAndLeaveNoFile) {
    TempDir dir("qor-png");
    Picture pic(4, 4);
    struct Case {
        std::string path;
        std::string error_starts;
    };
    dir.write("locked.png", "old");
    // The file is made read-only.
    test_set_mode(dir.file("locked.png"), 0444);
    // A plain file that the third path uses as if it were a folder.
    dir.write("plain", "a file, not a folder");
    const Case cases[] = {
        {dir.file("missing/shot.png"), "can't write " + dir.file("missing/shot.png") + ": "},
        {dir.file("locked.png"), "can't write " + dir.file("locked.png") + ": "},
        {dir.file("plain/shot.png"), "can't write " + dir.file("plain/shot.png") + ": "},
    };
    for (const Case& c : cases) {
        char* error = nullptr;
        EXPECT_FALSE(png_write_file(c.path.c_str(), pic.bytes.data(), 4, 4, &error)) << c.path;
        ASSERT_NE(error, nullptr) << c.path;
        // rfind from position 0 returning 0 means the message begins with the expected prefix.
        EXPECT_EQ(std::string(error).rfind(c.error_starts, 0), 0u) << error;
        // Each failure hands the caller an error string, which the caller releases.
        mem_release(error);
    }
    // The writer must not create the missing folder.
    EXPECT_FALSE(dir.exists("missing"));
    // The read-only file keeps its old contents, and no temporary file is left beside it.
    EXPECT_EQ(dir.read("locked.png"), "old");
    EXPECT_FALSE(dir.exists("locked.png.tmp"));

    // Nothing to encode, and a row longer than the encoder takes.
    std::vector<uint8_t> wide(4 * 1000001);
    // Widths 0 and -3 are used with 4 rows. Width 1000001 is used with 1 row, read from a buffer
    // large enough for that row.
    for (int32_t size : {0, -3, 1000001}) {
        char* error = nullptr;
        const uint8_t* pixels = size > 4 ? wide.data() : pic.bytes.data();
        EXPECT_FALSE(png_write_file(dir.file("empty.png").c_str(), pixels, size, size > 4 ? 1 : 4, &error));
        ASSERT_NE(error, nullptr);
        // Every size here fails with the same message, and no file appears.
        EXPECT_STREQ(error, "couldn't make a PNG of the picture");
        mem_release(error);
        EXPECT_FALSE(dir.exists("empty.png"));
    }
}

}  // namespace
