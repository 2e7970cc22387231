// The draw list: command runs, clipping, each shape's tessellation, growth
// without steady-state allocation, colours and transforms.
#include "core/memory.h"
#include "draw/draw.h"

#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <vector>

namespace {

// Each test starts from a freshly begun 200 by 100 list, so the base clip is (0, 0, 200, 100), and
// the list is freed afterwards even when an assertion fails.
struct ListFixture : ::testing::Test {
    DrawList list = {};
    void SetUp() override { draw_begin(&list, 200, 100); }
    void TearDown() override { draw_free(&list); }
};

// ClipRect holds edges, not a size: x1 and y1 are the right and bottom edges, so a push of (10,
// 10, 50, 50) reads back as (10, 10, 60, 60).
void expect_clip(const ClipRect& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    EXPECT_EQ(c.x0, x0);
    EXPECT_EQ(c.y0, y0);
    EXPECT_EQ(c.x1, x1);
    EXPECT_EQ(c.y1, y1);
}

// ---------------------------------------------------------------------------
// Commands and clips

TEST_F(ListFixture, ShapesSharingTextureAndClipJoinOneCommand) {
    // Both rects use texture 0 under the base clip, so the second quad extends the first command
    // to 6 + 6 = 12 indices instead of opening a new one.
    draw_rect(&list, 0, 0, 10, 10, 0xFF0000FF);
    draw_rect(&list, 20, 0, 10, 10, 0xFF00FF00);
    ASSERT_EQ(list.cmd_count, 1);
    EXPECT_EQ(list.cmds[0].index_count, 12);
    EXPECT_EQ(list.cmds[0].texture, 0);
    expect_clip(list.cmds[0].clip, 0, 0, 200, 100);

    // draw_begin resets the counts and commands in place, so the same list can record a second
    // frame.
    draw_begin(&list, 200, 100);
    draw_rect(&list, 0, 0, 10, 10, 0xFF0000FF);
    // The image's texture 3 breaks the run, and the third rect does not rejoin the first command
    // because only the last command can be extended, giving runs at indices 0, 6 and 12.
    draw_image(&list, 3, 0, 0, 10, 10, 0xFFFFFFFF);
    draw_rect(&list, 20, 0, 10, 10, 0xFF0000FF);
    ASSERT_EQ(list.cmd_count, 3);
    EXPECT_EQ(list.cmds[1].texture, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(list.cmds[i].first_index, 6 * i);
        EXPECT_EQ(list.cmds[i].index_count, 6);
    }
}

TEST_F(ListFixture, AClipChangeSplitsTheRunEvenWithTheSameTexture) {
    draw_rect(&list, 0, 0, 10, 10, 0xFF0000FF);
    // Takes x, y, width and height, which are converted to edges and intersected with the base
    // clip.
    draw_push_clip(&list, 10, 10, 50, 50);
    draw_rect(&list, 0, 0, 10, 10, 0xFF0000FF);
    // Popping restores the base clip, but the next rect still opens a third command because the
    // previous command carries the pushed clip.
    draw_pop_clip(&list);
    draw_rect(&list, 0, 0, 10, 10, 0xFF0000FF);
    ASSERT_EQ(list.cmd_count, 3);
    expect_clip(list.cmds[0].clip, 0, 0, 200, 100);
    expect_clip(list.cmds[1].clip, 10, 10, 60, 60);
    expect_clip(list.cmds[2].clip, 0, 0, 200, 100);
}

TEST_F(ListFixture, PushedClipsSnapAndIntersectWithTheirParent) {
    struct Case {
        float x, y, w, h;
        ClipRect expected;
    };
    // The parent is (10, 10, 110, 60).
    const Case cases[] = {
        {20.4f, 20.5f, 10, 10, {20, 21, 30, 31}},    // floor(v + 0.5) on each side
        {0, 0, 500, 500, {10, 10, 110, 60}},         // larger than the parent
        {-50, -50, 10, 10, {10, 10, 10, 10}},        // above and left: zero size at the clamped corner
        {300, 300, 10, 10, {300, 300, 300, 300}},    // below and right: zero size, never inverted
        {50, 20, -5, 10, {50, 20, 50, 30}},          // negative width
    };
    // Parent edges are (10, 10, 110, 60). In each case the near edges are clamped up to the parent
    // and the far edges down, then a far edge below its near edge is raised to meet it. For
    // example, (300, 300) gives x0 = max(300, 10) = 300 and x1 = min(310, 110) = 110, which is
    // raised to 300.
    draw_push_clip(&list, 10, 10, 100, 50);
    for (const Case& c : cases) {
        // Each case is pushed and popped on its own, so every case is intersected with the same
        // parent.
        draw_push_clip(&list, c.x, c.y, c.w, c.h);
        ClipRect got = draw_current_clip(&list);
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " " << c.w << "x" << c.h);
        expect_clip(got, c.expected.x0, c.expected.y0, c.expected.x1, c.expected.y1);
        draw_pop_clip(&list);
    }
    // A child of a zero-size clip stays zero size.
    draw_push_clip(&list, -50, -50, 10, 10);
    draw_push_clip(&list, 0, 0, 200, 200);
    ClipRect inner = draw_current_clip(&list);
    EXPECT_EQ(inner.x1, inner.x0);
    EXPECT_EQ(inner.y1, inner.y0);
}

TEST_F(ListFixture, TheStackHoldsThirtyTwoAndIgnoresTheRest) {
    // Popping with nothing pushed leaves the depth at 0 rather than going negative.
    draw_pop_clip(&list);  // on an empty stack: nothing
    EXPECT_EQ(list.clip_depth, 0);
    // Push i has edges (i, 0, 200, 100), because i + 200 is cut back to the base clip's right edge
    // of 200.
    for (int i = 0; i < 32; i++) draw_push_clip(&list, (float)i, 0, 200, 100);
    EXPECT_EQ(list.clip_depth, 32);
    // The 33rd push is dropped entirely, so the current clip stays the one from i = 31 rather than
    // becoming (100, 0, 105, 5).
    draw_push_clip(&list, 100, 0, 5, 5);
    EXPECT_EQ(list.clip_depth, 32);
    expect_clip(draw_current_clip(&list), 31, 0, 200, 100);
    draw_pop_clip(&list);
    expect_clip(draw_current_clip(&list), 30, 0, 200, 100);
    // Starting a frame empties the clip stack, so a push left unpopped in one frame does not leak
    // into the next.
    draw_begin(&list, 200, 100);  // drops what was left pushed
    EXPECT_EQ(list.clip_depth, 0);
}

// A point is inside when x0 <= x < x1 and y0 <= y < y1, so the right edge of 200 is already
// outside.
TEST_F(ListFixture, ClipContainsIsHalfOpen) {
    EXPECT_TRUE(draw_clip_contains(&list, 0, 0));
    EXPECT_FALSE(draw_clip_contains(&list, 200, 50));
    draw_push_clip(&list, 10, 10, 20, 20);
    struct Case {
        float x, y;
        bool inside;
    };
    // With edges (10, 10, 30, 30), 29.9 is inside, 30 on either axis is outside, and 9.99 is just
    // short of the left edge.
    const Case cases[] = {{10, 10, true}, {29.9f, 29.9f, true}, {30, 15, false},
                          {15, 30, false}, {9.99f, 15, false}, {-1, -1, false}};
    for (const Case& c : cases) EXPECT_EQ(draw_clip_contains(&list, c.x, c.y), c.inside) << c.x << "," << c.y;
}

// ---------------------------------------------------------------------------
// Shapes

struct Counts {
    // A label reported on failure, a callback that draws one shape into the list, and the vertex
    // and index totals that shape is expected to add.
    const char* what;
    std::function<void(DrawList*)> draw;
    int32_t vertices, indices;
};

TEST_F(ListFixture, EachShapeRecordsItsTessellation) {
    const DrawPoint pent[5] = {{0, -10}, {10, -3}, {6, 8}, {-6, 8}, {-10, -3}};
    // Rects, round rects and round borders with alpha 0 record nothing, while images, triangles
    // and circles are recorded whatever their alpha. A filled round rect is a fan of one centre
    // plus four corners of n + 1 points, so r 5 gives 1 + 4 × 5 = 21 vertices and 3 × 20 = 60
    // indices. A round border stores each rim point twice, as an outer and an inner point, and
    // closes with two triangles per rim point; for example, r 8 gives 36 rim points, so 72
    // vertices and 216 indices.
    const Counts cases[] = {
        {"rect", [](DrawList* l) { draw_rect(l, 0, 0, 10, 10, 0xFF000000); }, 4, 6},
        {"transparent rect", [](DrawList* l) { draw_rect(l, 0, 0, 10, 10, 0x00FFFFFF); }, 0, 0},
        {"zero-width rect", [](DrawList* l) { draw_rect(l, 0, 0, 0, 10, 0xFF000000); }, 0, 0},
        {"negative-height rect", [](DrawList* l) { draw_rect(l, 0, 0, 10, -1, 0xFF000000); }, 0, 0},
        {"transparent image", [](DrawList* l) { draw_image(l, 2, 0, 0, 10, 10, 0x00FFFFFF); }, 4, 6},
        {"zero-size image", [](DrawList* l) { draw_image(l, 2, 0, 0, 0, 0, 0xFFFFFFFF); }, 4, 6},
        {"outline", [](DrawList* l) { draw_rect_outline(l, 0, 0, 10, 10, 2, 0xFF000000); }, 16, 24},
        {"thin outline", [](DrawList* l) { draw_rect_outline(l, 0, 0, 10, 4, 2, 0xFF000000); }, 4, 6},
        {"triangle", [](DrawList* l) { draw_triangle(l, 0, 0, 1, 0, 0, 1, 0x00000000); }, 3, 3},
        {"line", [](DrawList* l) { draw_line(l, 0, 0, 10, 0, 2, 0xFF000000); }, 4, 6},
        {"point line", [](DrawList* l) { draw_line(l, 5, 5, 5, 5, 2, 0xFF000000); }, 0, 0},
        {"fan", [&](DrawList* l) { draw_fan(l, 0, 0, pent, 5, 0xFF000000); }, 6, 15},
        {"circle 5.99", [](DrawList* l) { draw_circle(l, 50, 50, 5.99f, 0xFF000000); }, 13, 36},
        {"circle 6", [](DrawList* l) { draw_circle(l, 50, 50, 6, 0xFF000000); }, 25, 72},
        {"circle 23.9", [](DrawList* l) { draw_circle(l, 50, 50, 23.9f, 0xFF000000); }, 25, 72},
        {"circle 24", [](DrawList* l) { draw_circle(l, 50, 50, 24, 0xFF000000); }, 49, 144},
        {"transparent circle", [](DrawList* l) { draw_circle(l, 50, 50, 3, 0x00000000); }, 13, 36},
        {"round rect r 0.5", [](DrawList* l) { draw_round_rect(l, 0, 0, 100, 12, 0.5f, 0xFF000000); }, 4, 6},
        {"round rect r 10 clamped to 6", [](DrawList* l) { draw_round_rect(l, 0, 0, 100, 12, 10, 0xFF000000); },
         37, 36 * 3},
        {"round rect r 5", [](DrawList* l) { draw_round_rect(l, 0, 0, 100, 100, 5, 0xFF000000); }, 21, 60},
        {"round rect r 16", [](DrawList* l) { draw_round_rect(l, 0, 0, 100, 100, 16, 0xFF000000); }, 53, 156},
        {"transparent round rect", [](DrawList* l) { draw_round_rect(l, 0, 0, 9, 9, 3, 0x00FFFFFF); }, 0, 0},
        {"round border r 8", [](DrawList* l) { draw_round_rect_outline(l, 0, 0, 100, 50, 8, 1, 0xFF000000); },
         72, 216},
        {"round border r 3", [](DrawList* l) { draw_round_rect_outline(l, 0, 0, 100, 50, 3, 1, 0xFF000000); },
         40, 120},
        {"round border r 0.5 is a rect outline",
         [](DrawList* l) { draw_round_rect_outline(l, 0, 0, 100, 50, 0.5f, 2, 0xFF000000); }, 16, 24},
        {"round border half the height is filled",
         [](DrawList* l) { draw_round_rect_outline(l, 0, 0, 100, 12, 4, 6, 0xFF000000); }, 21, 60},
        {"round border t 0", [](DrawList* l) { draw_round_rect_outline(l, 0, 0, 100, 12, 4, 0, 0xFF000000); }, 0, 0},
    };
    // Each case restarts the list, so the expected counts come from that one shape alone.
    for (const Counts& c : cases) {
        draw_begin(&list, 200, 100);
        c.draw(&list);
        EXPECT_EQ(list.vertex_count, c.vertices) << c.what;
        EXPECT_EQ(list.index_count, c.indices) << c.what;
        // The commands must tile the index buffer in order, with no gaps or overlaps, each one
        // starting where the previous one ended.
        int32_t covered = 0;
        for (int32_t i = 0; i < list.cmd_count; i++) {
            EXPECT_EQ(list.cmds[i].first_index, covered) << c.what;
            covered += list.cmds[i].index_count;
        }
        EXPECT_EQ(covered, list.index_count) << c.what;
        // Every index must refer to a vertex that was actually written.
        for (int32_t i = 0; i < list.index_count; i++) ASSERT_LT(list.indices[i], (uint32_t)list.vertex_count) << c.what;
    }
}

TEST_F(ListFixture, QuadsUseTheFixedCornerOrderAndTwoTriangles) {
    // The rect is given as (x, y, w, h), so its far corner is (5 + 20, 10 + 30) = (25, 40).
    draw_rect(&list, 5, 10, 20, 30, 0xFF112233);
    draw_image(&list, 7, 1, 2, 3, 4, 0x80FFFFFF);
    const DrawPoint pos[4] = {{0, 0}, {8, 1}, {9, 9}, {1, 8}};
    const DrawPoint uv[4] = {{0.25f, 0.5f}, {0.75f, 0.5f}, {0.75f, 1}, {0.25f, 1}};
    draw_quad(&list, 7, pos, uv, 0xFF00FF00);
    // Passing a null uv array gives every corner uv (0, 0), and images get uvs 0 to 1 in the same
    // top-left, top-right, bottom-right, bottom-left order.
    draw_quad(&list, 0, pos, nullptr, 0xFF00FF00);
    const DrawVertex expected[] = {
        {5, 10, 0, 0, 0xFF112233}, {25, 10, 0, 0, 0xFF112233}, {25, 40, 0, 0, 0xFF112233}, {5, 40, 0, 0, 0xFF112233},
        {1, 2, 0, 0, 0x80FFFFFF},  {4, 2, 1, 0, 0x80FFFFFF},   {4, 6, 1, 1, 0x80FFFFFF},   {1, 6, 0, 1, 0x80FFFFFF},
        {0, 0, 0.25f, 0.5f, 0xFF00FF00}, {8, 1, 0.75f, 0.5f, 0xFF00FF00}, {9, 9, 0.75f, 1, 0xFF00FF00},
        {1, 8, 0.25f, 1, 0xFF00FF00},    {0, 0, 0, 0, 0xFF00FF00}, {8, 1, 0, 0, 0xFF00FF00},
        {9, 9, 0, 0, 0xFF00FF00},        {1, 8, 0, 0, 0xFF00FF00},
    };
    ASSERT_EQ(list.vertex_count, 16);
    for (int i = 0; i < 16; i++) {
        const DrawVertex& v = list.vertices[i];
        EXPECT_EQ(v.x, expected[i].x) << i;
        EXPECT_EQ(v.y, expected[i].y) << i;
        EXPECT_EQ(v.u, expected[i].u) << i;
        EXPECT_EQ(v.v, expected[i].v) << i;
        EXPECT_EQ(v.color, expected[i].color) << i;
    }
    for (uint32_t q = 0; q < 4; q++) {
        // Each quad is split along the diagonal from corner 0 to corner 2, offset by the four
        // vertices each earlier quad used.
        const uint32_t want[6] = {4 * q, 4 * q + 1, 4 * q + 2, 4 * q, 4 * q + 2, 4 * q + 3};
        for (int i = 0; i < 6; i++) EXPECT_EQ(list.indices[6 * q + i], want[i]);
    }
}

TEST_F(ListFixture, OutlineBandsComeTopBottomLeftRight) {
    draw_rect_outline(&list, 10, 20, 50, 40, 3, 0xFF000000);
    ASSERT_EQ(list.vertex_count, 16);
    // Expected x, y, w and h of each band. Top and bottom span the full width, with the bottom
    // band at 20 + 40 − 3 = 57. Left and right fill the gap between them: height 40 − 2 × 3 = 34,
    // and the right band sits at 10 + 50 − 3 = 57.
    const float bands[4][4] = {{10, 20, 50, 3}, {10, 57, 50, 3}, {10, 23, 3, 34}, {57, 23, 3, 34}};
    for (int b = 0; b < 4; b++) {
        const DrawVertex* v = list.vertices + 4 * b;
        EXPECT_EQ(v[0].x, bands[b][0]) << b;
        EXPECT_EQ(v[0].y, bands[b][1]) << b;
        EXPECT_EQ(v[2].x, bands[b][0] + bands[b][2]) << b;
        EXPECT_EQ(v[2].y, bands[b][1] + bands[b][3]) << b;
    }
}

TEST_F(ListFixture, LineCornersSitHalfTheThicknessEitherSide) {
    draw_line(&list, 10, 10, 10, 30, 4, 0xFF000000);  // straight down: n = (-20, 0) / 20 * 2
    ASSERT_EQ(list.vertex_count, 4);
    // Corners run start + n, end + n, end − n, start − n, with n = (−2, 0).
    const float want[4][2] = {{8, 10}, {8, 30}, {12, 30}, {12, 10}};
    for (int i = 0; i < 4; i++) {
        EXPECT_FLOAT_EQ(list.vertices[i].x, want[i][0]) << i;
        EXPECT_FLOAT_EQ(list.vertices[i].y, want[i][1]) << i;
    }
}

TEST_F(ListFixture, FansCloseBackToTheFirstRimPoint) {
    const DrawPoint rim[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
    draw_fan(&list, 0, 0, rim, 4, 0xFF000000);
    // Vertex 0 is the centre and triangle i is (0, i, i + 1); the last one wraps to rim vertex 1
    // instead of adding a fifth rim point.
    const uint32_t want[12] = {0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1};
    ASSERT_EQ(list.index_count, 12);
    for (int i = 0; i < 12; i++) EXPECT_EQ(list.indices[i], want[i]) << i;
    EXPECT_EQ(list.vertices[0].x, 0);
    EXPECT_EQ(list.vertices[4].y, -1);
}

TEST_F(ListFixture, CircleRimStartsAtTheRightAndTurnsTowardsPositiveY) {
    draw_circle(&list, 50, 40, 10, 0xFF000000);
    ASSERT_EQ(list.vertex_count, 25);
    EXPECT_FLOAT_EQ(list.vertices[1].x, 60);
    EXPECT_FLOAT_EQ(list.vertices[1].y, 40);
    // Radius 10 falls in the 24-segment band, so each step is 15 degrees, and vertex 7 is 6 steps,
    // or 90 degrees, from vertex 1.
    EXPECT_NEAR(list.vertices[7].x, 50, 1e-4);  // a quarter turn: straight down
    EXPECT_NEAR(list.vertices[7].y, 50, 1e-4);
}

TEST_F(ListFixture, RoundRectCornersRunClockwiseFromTheTopRight) {
    // The corner centres are inset by the radius, here (90, 10), (90, 40), (10, 40) and (10, 10).
    // Each corner sweeps a quarter turn from one straight edge to the next.
    draw_round_rect(&list, 0, 0, 100, 50, 10, 0xFF000000);  // r 10: 8 segments, 9 points a corner
    ASSERT_EQ(list.vertex_count, 37);
    struct Point {
        int vertex;
        float x, y;
    };
    const Point points[] = {
        {0, 50, 25},    // the centre
        {1, 90, 0},     // top right corner starts straight up
        {9, 100, 10},   // ... and ends straight right
        {10, 100, 40},  // bottom right
        {18, 90, 50},
        {19, 10, 50},   // bottom left
        {27, 0, 40},
        {28, 0, 10},    // top left
        {36, 10, 0},
    };
    for (const Point& p : points) {
        EXPECT_NEAR(list.vertices[p.vertex].x, p.x, 1e-4) << p.vertex;
        EXPECT_NEAR(list.vertices[p.vertex].y, p.y, 1e-4) << p.vertex;
    }
}

TEST_F(ListFixture, RoundBorderPairsOuterAndInnerPoints) {
    // r 10, t 4: outer radius 10, inner radius 6 around the same centres.
    draw_round_rect_outline(&list, 0, 0, 100, 50, 10, 4, 0xFF000000);
    // 36 rim positions, each stored as an outer vertex at an even index followed by its inner
    // vertex.
    ASSERT_EQ(list.vertex_count, 72);
    EXPECT_NEAR(list.vertices[0].x, 90, 1e-4);  // outer, straight up from (90, 10)
    EXPECT_NEAR(list.vertices[0].y, 0, 1e-4);
    EXPECT_NEAR(list.vertices[1].x, 90, 1e-4);  // inner at the same angle
    EXPECT_NEAR(list.vertices[1].y, 4, 1e-4);
    // The last pair joins the first: (outer 35, outer 0, inner 0), (outer 35, inner 0, inner 35).
    const uint32_t* last = list.indices + list.index_count - 6;
    // The closing quad joins the last pair (70, 71) to the first pair (0, 1) as two triangles.
    const uint32_t want[6] = {70, 0, 1, 70, 1, 71};
    for (int i = 0; i < 6; i++) EXPECT_EQ(last[i], want[i]) << i;

    // A thickness beyond the radius: inner centres inset by t, inner radius 0.
    draw_begin(&list, 200, 100);
    // With t 8 and r 4, the outer top-right centre is (96, 4), the inner centre is (100 − 8, 0 +
    // 8) = (92, 8), and every inner point collapses onto that centre.
    draw_round_rect_outline(&list, 0, 0, 100, 50, 4, 8, 0xFF000000);
    EXPECT_NEAR(list.vertices[1].x, 92, 1e-4);
    EXPECT_NEAR(list.vertices[1].y, 8, 1e-4);
    EXPECT_NEAR(list.vertices[3].x, 92, 1e-4);  // the next inner point is the same corner point
    EXPECT_NEAR(list.vertices[3].y, 8, 1e-4);
}

// ---------------------------------------------------------------------------
// Growth

void record_frame(DrawList* list, int shapes) {
    // A 1920 by 1080 frame, so the base clip does not cut any of the shapes.
    draw_begin(list, 1920, 1080);
    for (int i = 0; i < shapes; i++) {
        // A clip is pushed every 50 shapes and popped at shape 49 of each group, so the stack
        // never grows past one level.
        if (i % 50 == 0) draw_push_clip(list, (float)(i % 300), 0, 1000, 1000);
        draw_round_rect(list, (float)(i % 1900), (float)(i % 1000), 40, 20, 6, 0xFF202020);
        // Textures cycle from 1 to 3 between texture-0 round rects, so almost every shape opens a
        // new command and exercises command growth.
        draw_image(list, 1 + i % 3, (float)i, 5, 10, 10, 0xFFFFFFFF);
        if (i % 50 == 49) draw_pop_clip(list);
    }
}

TEST(DrawListGrowth, CapacitiesStartAtTheirFirstSizesAndDouble) {
    DrawList list = {};
    draw_begin(&list, 100, 100);
    draw_rect(&list, 0, 0, 1, 1, 0xFF000000);
    // One small rect is enough to allocate all three buffers at their first sizes.
    EXPECT_EQ(list.vertex_capacity, 1024);
    EXPECT_EQ(list.index_capacity, 2048);
    EXPECT_EQ(list.cmd_capacity, 8);
    // The rect plus nine images with distinct textures make ten commands, which exceeds 8 and
    // doubles the command capacity to 16.
    for (int i = 0; i < 9; i++) draw_image(&list, i + 1, 0, 0, 1, 1, 0xFFFFFFFF);
    EXPECT_EQ(list.cmd_capacity, 16);
    // 40 vertices are already used, and 40 + 5000 = 5040 requires 1024 → 2048 → 4096 → 8192.
    draw_reserve(&list, 0, 5000, 2);
    EXPECT_EQ(list.vertex_capacity, 8192);  // 1024 doubled until 5040 fits
    EXPECT_EQ(list.index_capacity, 2048);
    // Freeing releases the buffers and zeroes the pointers, capacities and counts, leaving the
    // list reusable.
    draw_free(&list);
    EXPECT_EQ(list.vertices, nullptr);
    EXPECT_EQ(list.vertex_capacity, 0);
    EXPECT_EQ(list.cmd_count, 0);
}

TEST(DrawListGrowth, ASecondIdenticalFrameAllocatesNothing) {
    DrawList list = {};
    record_frame(&list, 3000);
    // The first frame grows the buffers to their peak sizes; this pointer and the live block count
    // record that state.
    DrawVertex* vertices = list.vertices;
    int64_t blocks = mem_live_blocks();
    int32_t capacities[3] = {list.vertex_capacity, list.index_capacity, list.cmd_capacity};
    record_frame(&list, 3000);
    // Because draw_begin keeps the buffers, an identical second frame fits in them, so no block is
    // allocated or moved and no capacity changes.
    EXPECT_EQ(mem_live_blocks(), blocks);
    EXPECT_EQ(list.vertices, vertices);
    EXPECT_EQ(list.vertex_capacity, capacities[0]);
    EXPECT_EQ(list.index_capacity, capacities[1]);
    EXPECT_EQ(list.cmd_capacity, capacities[2]);
    // The final index must equal the last vertex, which lies past 65535, so index values are not
    // truncated to 16 bits.
    EXPECT_GT(list.vertex_count, 65536);  // 32-bit indices reach past 16-bit range
    EXPECT_EQ(list.indices[list.index_count - 1], (uint32_t)list.vertex_count - 1);
    draw_free(&list);
}

// ---------------------------------------------------------------------------
// Colours and transforms

TEST(DrawColor, PackFadeAndMixRoundAsWritten) {
    struct Pack {
        float r, g, b, a;
        uint32_t expected;
    };
    // Each channel is clamped to [0, 1], with NaN treated as 0, then scaled by 255, raised by 0.5
    // and truncated. Red goes in the low byte and alpha in the high byte.
    const Pack packs[] = {
        {1, 0, 0, 1, 0xFF0000FF},
        {0.5f, 0.25f, 2, -1, 0x00FF4080},  // 127.5 + 0.5 = 128; 63.75 + 0.5 = 64
        {NAN, 1.5f, 0.001f, 0.999f, 0xFF00FF00},  // 0.255 + 0.5 cuts to 0; 254.745 + 0.5 to 255
    };
    for (const Pack& p : packs) EXPECT_EQ(color_pack(p.r, p.g, p.b, p.a), p.expected) << p.r;

    // Only the alpha byte is scaled, and the factor is clamped so 4 saturates at 0xFF; 255 × 0.5 =
    // 127.5 rounds to 0x80.
    EXPECT_EQ(color_fade(0xFF102030, 0.5f), 0x80102030u);  // 127.5 + 0.5
    EXPECT_EQ(color_fade(0x80102030, 0), 0x00102030u);
    EXPECT_EQ(color_fade(0x80102030, 4), 0xFF102030u);

    EXPECT_EQ(color_mix(0x00000000, 0xFFFFFFFF, 0.5f), 0x80808080u);
    EXPECT_EQ(color_mix(0xFF0000FF, 0x00FF0000, 0), 0xFF0000FFu);
    EXPECT_EQ(color_mix(0xFF0000FF, 0x00FF0000, 1), 0x00FF0000u);
    // Each byte moves a quarter of the way: 0x10 + 0x10 / 4 = 0x14, 0x20 → 0x28, 0x30 → 0x3C and
    // 0x40 → 0x50.
    EXPECT_EQ(color_mix(0x10203040, 0x20406080, 0.25f), 0x14283C50u);
}

TEST(DrawTransform, MakeMulApplyAndInvert) {
    Transform2D id = xf_identity();
    DrawPoint p = xf_apply(id, 3, 4);
    EXPECT_EQ(p.x, 3);
    EXPECT_EQ(p.y, 4);

    // Scale 2 x 3, a quarter turn, then move by (10, 20): (1, 1) -> (2, 3) -> (-3, 2) -> (7, 22).
    Transform2D m = xf_make(10, 20, 90, 2, 3);
    // The arguments are x, y, angle in degrees, then x and y scale, applied as scale, then rotate,
    // then translate.
    p = xf_apply(m, 1, 1);
    EXPECT_NEAR(p.x, 7, 1e-5);
    EXPECT_NEAR(p.y, 22, 1e-5);

    // B first, then A.
    Transform2D move = xf_make(5, 0, 0, 1, 1), twice = xf_make(0, 0, 0, 2, 2);
    // xf_mul(A, B) applies B first: (1, 1) is scaled to (2, 2), then moved to (7, 2).
    p = xf_apply(xf_mul(move, twice), 1, 1);
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 2);
    // Reversing the order moves (1, 1) to (6, 1) first, then scales it to (12, 2).
    p = xf_apply(xf_mul(twice, move), 1, 1);
    EXPECT_EQ(p.x, 12);
    EXPECT_EQ(p.y, 2);

    Transform2D inv;
    // Inverting m must map (7, 22) back to (1, 1), and inv times m must come back to the identity.
    ASSERT_TRUE(xf_invert(m, &inv));
    DrawPoint back = xf_apply(inv, 7, 22);
    EXPECT_NEAR(back.x, 1, 1e-5);
    EXPECT_NEAR(back.y, 1, 1e-5);
    Transform2D round_trip = xf_mul(inv, m);
    EXPECT_NEAR(round_trip.a, 1, 1e-6);
    EXPECT_NEAR(round_trip.c, 0, 1e-6);
    EXPECT_NEAR(round_trip.tx, 0, 1e-5);

    Transform2D untouched = {9, 9, 9, 9, 9, 9};
    // Both transforms are singular, the second because its y scale of 0 collapses the plane. A
    // failed inversion returns false and leaves the output unwritten, which the 9s confirm.
    EXPECT_FALSE(xf_invert(Transform2D{1, 2, 2, 4, 5, 6}, &untouched));  // det 0
    EXPECT_FALSE(xf_invert(xf_make(0, 0, 0, 0, 5), &untouched));
    EXPECT_EQ(untouched.a, 9);
    EXPECT_EQ(untouched.ty, 9);
}

}  // namespace
