// Fonts, glyph atlases, UTF-8, measuring and text recorded into a draw list.
#include "draw/font.h"

#include "core/memory.h"
#include "draw/texture.h"
#include "draw/texture_internal.h"
#include "tests/draw_font_fixture.h"
#include "test_temp_dir.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A glyph's rectangle as read back from a draw list: position and texture coordinates of two
// opposite corners, with the first vertex's colour and the texture of the command that holds it.
struct Quad {
    float x0, y0, x1, y1;  // corners 0 and 2
    float u0, v0, u1, v1;
    uint32_t color;
    int32_t texture;
};

// The glyph quads recorded so far, in order.
std::vector<Quad> quads_of(const DrawList& list) {
    std::vector<Quad> out;
    for (int32_t c = 0; c < list.cmd_count; c++) {
        const DrawCmd& cmd = list.cmds[c];
        // Each run of six indices is taken as one glyph, its first and third index as opposite
        // corners, so this reads lists that hold only text quads.
        for (int32_t i = cmd.first_index; i < cmd.first_index + cmd.index_count; i += 6) {
            const DrawVertex& a = list.vertices[list.indices[i]];
            const DrawVertex& b = list.vertices[list.indices[i + 2]];
            out.push_back({a.x, a.y, b.x, b.y, a.u, a.v, b.u, b.v, a.color, cmd.texture});
        }
    }
    return out;
}

// The quads a text draws at (0, 0) at size 16 in a fresh list.
std::vector<Quad> glyphs_of(const char* text, int32_t size = 16) {
    // A list of its own, freed before returning, so each call sees only the quads of its one text
    // and the caller keeps plain copies.
    DrawList list = {};
    draw_begin(&list, 400, 100);
    font_draw(&list, font_body(), size, 0, 0, text, 0xFFFFFFFF);
    std::vector<Quad> q = quads_of(list);
    draw_free(&list);
    return q;
}

// Two quads show the same glyph when they sample the same atlas cell; position and colour are
// ignored, so one character drawn in two places matches itself.
bool same_glyph(const Quad& a, const Quad& b) { return a.u0 == b.u0 && a.v0 == b.v0 && a.u1 == b.u1; }

// The body font at size 16, the reference every measuring case is compared against.
float measure(const char* text) { return font_measure(font_body(), 16, text); }

// ---------------------------------------------------------------------------
// UTF-8

TEST(FontUtf8, DecodesWellFormedTextAndMarksBrokenBytes) {
    // Each case lists what successive calls yield. A broken sequence gives one '?' and decoding
    // resumes at the byte that broke it, so the 'A' and the second C3 are kept. Worked: C3 A9
    // gives (0x03 << 6) | 0x29 = 0xE9. Overlong and surrogate forms are decoded, not refused: C0
    // AF gives (0 << 6) | 0x2F = 0x2F, and F8 masked with 0x07 leaves 0, with three zero
    // continuations.
    const struct {
        const char* what;
        const char* text;
        std::vector<uint32_t> code_points;
    } cases[] = {
        {"ascii", "aZ~", {'a', 'Z', '~'}},
        {"two bytes", "\xC3\xA9", {0xE9}},
        {"three bytes", "\xE2\x82\xAC", {0x20AC}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600}},
        {"lone lead at the end", "a\xC3", {'a', '?'}},
        {"cut short by a letter", "\xE2\x82" "A", {'?', 'A'}},
        {"cut short by another lead", "\xC3\xC3\xA9", {'?', 0xE9}},
        {"stray continuation", "\x80\xBF" "b", {'?', '?', 'b'}},
        {"overlong slash", "\xC0\xAF", {0x2F}},
        {"surrogate", "\xED\xA0\x80", {0xD800}},
        {"lead 0xF8 uses the 4-byte mask", "\xF8\x80\x80\x80", {0}},
        {"controls pass through", "\t\r\n", {'\t', '\r', '\n'}},
    };
    // Decoding stops at the terminating NUL, so a case whose code points include 0 still ends
    // after its last byte.
    for (const auto& c : cases) {
        std::vector<uint32_t> got;
        const char* p = c.text;
        while (*p) got.push_back(font_utf8_next(&p));
        EXPECT_EQ(got, c.code_points) << c.what;
        EXPECT_EQ(font_utf8_next(&p), 0u) << c.what;  // stays at the end
    }
}

// ---------------------------------------------------------------------------
// Atlases

TEST_F(FontTest, AtlasSizesAreClampedAndBuiltOnce) {
    Font* font = font_body();
    // Asked sizes are clamped to 4..256 (0, 3 and -7 give 4; 300 gives 256), and the square
    // texture's side grows with the size: 128 at 4 and 5, 256 at 13 and 16, 512 at 26, 4096 at
    // 256.
    const struct {
        int32_t asked, size, side;
    } cases[] = {
        {16, 16, 256}, {0, 4, 128}, {3, 4, 128}, {4, 4, 128}, {5, 5, 128},
        {13, 13, 256}, {26, 26, 512}, {300, 256, 4096}, {-7, 4, 128},
    };
    for (const auto& c : cases) {
        const GlyphAtlas* a = font_atlas(font, c.asked);
        EXPECT_EQ(a->size, c.size) << c.asked;
        EXPECT_EQ(a->atlas_width, c.side) << c.asked;
        EXPECT_EQ(a->atlas_height, c.side) << c.asked;
        const Texture* t = texture_get(a->texture);
        ASSERT_NE(t, nullptr) << c.asked;
        EXPECT_EQ(t->width, c.side) << c.asked;
        EXPECT_EQ(font_atlas(font, c.size), a) << c.asked;  // the same record, not a rebuild
    }
    // Out-of-range requests reach the very record of their clamped size, so clamping happens
    // before the cache is looked up.
    EXPECT_EQ(font_atlas(font, 0), font_atlas(font, 3));
    EXPECT_EQ(font_atlas(font, 300), font_atlas(font, 256));
}

TEST_F(FontTest, AtlasPixelsAreWhiteWithCoverageInAlpha) {
    const GlyphAtlas* a = font_atlas(font_body(), 18);
    const Texture* t = texture_get(a->texture);
    ASSERT_NE(t, nullptr);
    // Colour lives in the vertices and coverage only in alpha; more than 500 fully covered pixels
    // shows glyphs were actually rasterised.
    int covered = 0;
    for (int i = 0; i < t->width * t->height; i++) {
        const uint8_t* p = t->pixels + i * 4;
        ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << "pixel " << i;
        if (p[3] == 255) covered++;
    }
    EXPECT_GT(covered, 500);
    // The space has no box; "H" has one, taller than wide at this size.
    const FontGlyph& space = a->glyphs[0];
    const FontGlyph& h = a->glyphs['H' - 32];
    EXPECT_GE(space.x0, space.x1);
    EXPECT_GT(space.xadvance, 0);
    EXPECT_GT(h.y1 - h.y0, h.x1 - h.x0);
    EXPECT_LT(h.yoff, 0);  // above the baseline
    // A whole-number ascent keeps the baseline on a pixel row once it is added to a whole-pixel
    // origin.
    EXPECT_EQ(a->ascent, floorf(a->ascent));
    EXPECT_GT(a->line_height, a->ascent);
    EXPECT_EQ(font_ascent(font_body(), 18), a->ascent);
    EXPECT_EQ(font_line_height(font_body(), 18), a->line_height);
}

// ---------------------------------------------------------------------------
// Measuring

TEST_F(FontTest, MeasuringTakesTheWidestLineAndGivesStrangersTheQuestionMark) {
    // Each text must measure exactly as its plain counterpart: the widest line wins, tab and
    // carriage return add nothing, and code points outside the font's set take the width of '?'.
    const struct {
        const char* what;
        const char* text;
        const char* same_as;
    } cases[] = {
        {"second line longer", "ab\ncde", "cde"},
        {"first line longer", "abcdef\nab", "abcdef"},
        {"tab and carriage return have no width", "a\tb\r", "ab"},
        {"U+0101 is outside the set", "\xC4\x81", "?"},
        {"U+0080 is outside the set", "\xC2\x80", "?"},
        {"U+3042 is outside the set", "\xE3\x81\x82", "?"},
        {"a lone lead byte", "\xC3", "?"},
        {"a cut sequence", "\xE2\x82" "A", "?A"},
        {"a stray continuation", "\x80" "A", "?A"},
        {"e acute has the width of e", "\xC3\xA9", "e"},
        {"a trailing line feed", "abc\n", "abc"},
    };
    for (const auto& c : cases) EXPECT_EQ(measure(c.text), measure(c.same_as)) << c.what;
    EXPECT_EQ(measure(""), 0);
    EXPECT_EQ(measure("\n\n"), 0);
    EXPECT_GT(measure("W"), measure("i"));
    EXPECT_GT(font_measure(font_semibold(), 16, "Quenby"), measure("Quenby"));  // SemiBold is wider
    // Advances are summed unrounded.
    float a = measure("a");
    EXPECT_FLOAT_EQ(measure("aaa"), 3 * a);
}

TEST_F(FontTest, PrefixesAndHitIndexWalkTheAdvances) {
    Font* f = font_body();
    float a = measure("a"), b = measure("b");
    // The count is in characters: zero or negative gives nothing, and one past the end (9 here)
    // clamps to the whole text.
    EXPECT_EQ(font_measure_prefix(f, 16, "ab", 0), 0);
    EXPECT_EQ(font_measure_prefix(f, 16, "ab", -3), 0);
    EXPECT_EQ(font_measure_prefix(f, 16, "", 2), 0);
    EXPECT_FLOAT_EQ(font_measure_prefix(f, 16, "ab", 1), a);
    EXPECT_FLOAT_EQ(font_measure_prefix(f, 16, "ab", 9), a + b);
    EXPECT_FLOAT_EQ(font_measure_prefix(f, 16, "\nab", 2), a);  // the line feed counts, with no width
    EXPECT_FLOAT_EQ(font_measure_prefix(f, 16, "\xC3\xA9" "b", 1), measure("e"));  // characters, not bytes

    // The caret index flips at the middle of each character's advance: just under a/2 gives 0,
    // just over gives 1, just past a + b/2 gives 2, and x beyond either end clamps to 0 or the
    // character count.
    const struct {
        float x;
        int32_t index;
    } cases[] = {
        {-50, 0}, {0, 0}, {a / 2 - 0.01f, 0}, {a / 2 + 0.01f, 1},
        {a + b / 2 - 0.01f, 1}, {a + b / 2 + 0.01f, 2}, {500, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(font_hit_index(f, 16, "ab", c.x), c.index) << "x " << c.x;
    EXPECT_EQ(font_hit_index(f, 16, "", 10), 0);
    // Two é take four bytes but give index 2, so hits count characters.
    EXPECT_EQ(font_hit_index(f, 16, "\xC3\xA9\xC3\xA9", 500), 2);
}

TEST_F(FontTest, MeasuringAndDrawingAWarmSizeAllocateNothing) {
    Font* f = font_body();
    // The first draw builds the size-16 atlas and grows the list's buffers; after the second
    // draw_begin empties the list, measuring, hit-testing and redrawing the same text must leave
    // mem_live_blocks where it was.
    draw_begin(&list, 800, 600);
    font_draw(&list, f, 16, 0, 0, "warm up the list and the atlas", 0xFFFFFFFF);
    draw_begin(&list, 800, 600);
    int64_t live = mem_live_blocks();
    font_measure(f, 16, "Quenby \xE2\x80\x94 a home for games");
    font_hit_index(f, 16, "Quenby", 20);
    font_draw(&list, f, 16, 0, 0, "warm up the list and the atlas", 0xFFFFFFFF);
    EXPECT_EQ(mem_live_blocks(), live);
}

// ---------------------------------------------------------------------------
// Drawing

TEST_F(FontTest, GlyphsOfTheSetAreTheirOwnAndOthersAreTheQuestionMark) {
    // Seven characters: '?', é, €, U+0080, U+0101, e and the em dash. é, € and the dash have cells
    // of their own; U+0080 and U+0101 borrow the '?' cell.
    std::vector<Quad> q = glyphs_of("?\xC3\xA9\xE2\x82\xAC\xC2\x80\xC4\x81" "e\xE2\x80\x94");
    ASSERT_EQ(q.size(), 7u);
    const Quad &question = q[0], &e_acute = q[1], &euro = q[2], &u80 = q[3], &u101 = q[4], &e = q[5], &dash = q[6];
    EXPECT_FALSE(same_glyph(e_acute, question));
    EXPECT_FALSE(same_glyph(e_acute, e));
    EXPECT_FALSE(same_glyph(euro, question));
    EXPECT_FALSE(same_glyph(dash, question));
    EXPECT_TRUE(same_glyph(u80, question));
    EXPECT_TRUE(same_glyph(u101, question));

    // Broken bytes draw one "?" each; tab, carriage return and space draw nothing.
    EXPECT_EQ(glyphs_of("a\xC3").size(), 2u);
    std::vector<Quad> cut = glyphs_of("\xE2\x82" "A");
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_TRUE(same_glyph(cut[0], question));
    // The letter after a cut sequence is drawn as itself, not swallowed into the broken one.
    EXPECT_TRUE(same_glyph(cut[1], glyphs_of("A")[0]));
    EXPECT_EQ(glyphs_of("a\t\rb").size(), 2u);
    EXPECT_EQ(glyphs_of("   ").size(), 0u);
}

TEST_F(FontTest, TextIsPlacedOnWholePixelsFromTheTopOfItsLineBox) {
    Font* f = font_body();
    const GlyphAtlas* atlas = font_atlas(f, 16);
    draw_begin(&list, 400, 200);
    // Three calls, the last with two lines, give four quads in drawing order.
    font_draw(&list, f, 16, 0, 0, "H", 0xFF00FF00);
    font_draw(&list, f, 16, 10.4f, 20.6f, "H", 0xFF00FF00);
    font_draw(&list, f, 16, 0, 0, "H\nH", 0xFF00FF00);
    std::vector<Quad> q = quads_of(list);
    ASSERT_EQ(q.size(), 4u);
    const FontGlyph& g = atlas->glyphs['H' - 32];

    // At the origin: the baseline is `ascent` down, the box snapped to pixels.
    EXPECT_EQ(q[0].x0, floorf(g.xoff + 0.5f));
    // yoff is negative for 'H', so its top sits that far above the baseline, rounded half up by
    // floorf(v + 0.5).
    EXPECT_EQ(q[0].y0, floorf(atlas->ascent + g.yoff + 0.5f));
    // Snapping moves the box without resizing it: its size is the atlas cell's.
    EXPECT_EQ(q[0].x1 - q[0].x0, g.x1 - g.x0);
    EXPECT_EQ(q[0].y1 - q[0].y0, g.y1 - g.y0);
    // (10.4, 20.6) puts the line box at (10, 21).
    EXPECT_EQ(q[1].x0 - q[0].x0, 10);
    // The origin is rounded to nearest, not floored: 20.6 gives 21.
    EXPECT_EQ(q[1].y0 - q[0].y0, 21);
    // The second line starts a line height lower, back at the left.
    EXPECT_EQ(q[3].x0, q[2].x0);
    EXPECT_EQ(q[3].y0 - q[2].y0, atlas->line_height);

    // UVs are the atlas box over the atlas size; the colour tints it.
    EXPECT_FLOAT_EQ(q[0].u0, g.x0 / 256.0f);
    EXPECT_FLOAT_EQ(q[0].v1, g.y1 / 256.0f);
    EXPECT_EQ(q[0].texture, atlas->texture);
    EXPECT_EQ(q[0].color, 0xFF00FF00u);
}

// The first and last column a run of glyph quads leaves any coverage in,
// read from the atlas under each quad (text lands on whole pixels, one atlas
// pixel to a picture pixel).
struct InkSpan {
    // The bounds start past each other so the first inked column sets both.
    int32_t first = INT32_MAX, last = INT32_MIN;
};
InkSpan ink_of(const std::vector<Quad>& quads, size_t from, size_t to) {
    InkSpan ink;
    for (size_t i = from; i < to; i++) {
        const Quad& q = quads[i];
        const Texture* t = texture_get(q.texture);
        // The quad's atlas corner comes back from its UVs times the texture size; alpha is the
        // fourth byte of each RGBA pixel.
        int32_t ax = (int32_t)lroundf(q.u0 * (float)t->width), ay = (int32_t)lroundf(q.v0 * (float)t->height);
        for (int32_t x = 0; x < (int32_t)(q.x1 - q.x0); x++)
            for (int32_t y = 0; y < (int32_t)(q.y1 - q.y0); y++)
                if (t->pixels[((size_t)(ay + y) * (size_t)t->width + (size_t)(ax + x)) * 4 + 3]) {
                    ink.first = std::min(ink.first, (int32_t)q.x0 + x);
                    ink.last = std::max(ink.last, (int32_t)q.x0 + x);
                }
    }
    return ink;
}

TEST_F(FontTest, SmallTextKeepsTwoEmptyColumnsBetweenWords) {
    // The Welcome window's first paragraph, each word taking its turn as the
    // first of a line, as wrapping may make it.
    const std::vector<std::string> words = {"Quenby", "is", "Tolland's", "home", "for", "games", "and", "the",
                                            "people", "who", "make", "them.", "This", "is", "an", "early",
                                            "preview", "of", "the", "desktop", "app."};
    Font* f = font_body();
    for (int32_t size : {8, 9, 10, 11}) {
        for (size_t start = 0; start + 1 < words.size(); start++) {
            std::string line;
            // Worked: for the words "and the people" this holds 0, 3, 6, then 12 at the end.
            std::vector<size_t> first_quad;  // each word's, then the end
            size_t quads = 0;
            for (size_t w = start; w < words.size(); w++) {
                line += (line.empty() ? "" : " ") + words[w];
                first_quad.push_back(quads);
                quads += words[w].size();  // ASCII, every character inked
            }
            first_quad.push_back(quads);
            draw_begin(&list, 1000, 40);
            font_draw(&list, f, size, 3, 3, line.c_str(), 0xFFFFFFFF);
            std::vector<Quad> q = quads_of(list);
            // Spaces draw no quad, so the count equals the letters.
            ASSERT_EQ(q.size(), quads);
            for (size_t w = 0; w + 2 < first_quad.size(); w++) {
                InkSpan left = ink_of(q, first_quad[w], first_quad[w + 1]);
                InkSpan right = ink_of(q, first_quad[w + 1], first_quad[w + 2]);
                // Empty columns strictly between two words' ink: left ending at 40 and right
                // starting at 43 leaves 43 - 40 - 1 = 2, columns 41 and 42.
                EXPECT_GE(right.first - left.last - 1, 2)
                    << size << " px: \"" << words[start + w] << "\" \"" << words[start + w + 1] << "\" in \"" << line
                    << "\"";
            }
        }
    }
}

TEST_F(FontTest, TextsOfOneSizeShareOneCommandAndReturnTheirWidth) {
    Font* f = font_body();
    draw_begin(&list, 400, 200);
    float w = font_draw(&list, f, 16, 5, 5, "Hello", 0xFFFFFFFF);
    EXPECT_FLOAT_EQ(w, measure("Hello"));
    font_draw(&list, f, 16, 5, 40, "World", 0xFFFFFFFF);
    ASSERT_EQ(list.cmd_count, 1);
    // Ten glyphs at six indices each, in one command because both texts use the same atlas
    // texture.
    EXPECT_EQ(list.cmds[0].index_count, 60);
    font_draw(&list, f, 20, 5, 80, "x", 0xFFFFFFFF);  // another atlas, another command
    EXPECT_EQ(list.cmd_count, 2);

    // The width returned is the widest line's, as measuring gives.
    EXPECT_FLOAT_EQ(font_draw(&list, f, 16, 0, 0, "ab\ncdef", 0xFFFFFFFF), measure("cdef"));
    EXPECT_GT(font_draw(&list, f, 16, 0, 0, "  ", 0xFFFFFFFF), 0);  // spaces advance

    int32_t vertices = list.vertex_count;
    // A null font or text, a zero size or a null font in fitted drawing each return 0 and add no
    // vertices.
    EXPECT_EQ(font_draw(&list, nullptr, 16, 0, 0, "x", 0xFFFFFFFF), 0);
    EXPECT_EQ(font_draw(&list, f, 16, 0, 0, nullptr, 0xFFFFFFFF), 0);
    EXPECT_EQ(font_draw_fitted(&list, f, 0, xf_identity(), "x", 0xFFFFFFFF), 0);
    EXPECT_EQ(font_draw_fitted(&list, nullptr, 12, xf_identity(), "x", 0xFFFFFFFF), 0);
    EXPECT_EQ(list.vertex_count, vertices);
}

TEST_F(FontTest, FittedTextPicksTheAtlasForItsSizeOnScreen) {
    Font* f = font_body();
    // The atlas is the one listed for size times zoom: 10 and 12 give 12, 12.5 gives 16, 20 gives
    // 24, 40 gives 48, and anything past 256 stays at 256. Glyphs are then scaled by size over
    // atlas size, 20 / 24 for the first case, and the zoom applies on top.
    const struct {
        float size, zoom;
        int32_t atlas;
    } cases[] = {
        {20, 1, 24}, {10, 1, 12}, {12, 1, 12}, {12.5f, 1, 16}, {20, 2, 48}, {300, 1, 256}, {100, 3, 256},
    };
    for (const auto& c : cases) {
        draw_begin(&list, 400, 200);
        Transform2D m = xf_make(3, 4, 0, c.zoom, c.zoom);
        float w = font_draw_fitted(&list, f, c.size, m, "H", 0xFFFFFFFF);
        const GlyphAtlas* atlas = font_atlas(f, c.atlas);
        std::vector<Quad> q = quads_of(list);
        ASSERT_EQ(q.size(), 1u) << c.size;
        EXPECT_EQ(q[0].texture, atlas->texture) << c.size << " x" << c.zoom;
        const FontGlyph& g = atlas->glyphs['H' - 32];
        float scale = c.size / c.atlas;
        EXPECT_NEAR(q[0].x1 - q[0].x0, (g.x1 - g.x0) * scale * c.zoom, 1e-3) << c.size;
        EXPECT_NEAR(q[0].x0, 3 + (g.xoff * scale) * c.zoom, 1e-3) << c.size;  // unsnapped
        EXPECT_NEAR(w, g.xadvance * scale, 1e-3) << c.size;  // in the transform's units
    }
    // A rotation turns the quad: a quarter turn sends +x to +y.
    draw_begin(&list, 400, 200);
    font_draw_xf(&list, f, 16, 1, xf_make(100, 100, 90, 1, 1), false, "-", 0xFFFFFFFF);
    std::vector<Quad> q = quads_of(list);
    ASSERT_EQ(q.size(), 1u);
    // After the quarter turn the first two vertices share x and the second lies lower, so the edge
    // between them now runs along +y.
    const DrawVertex& v0 = list.vertices[0];
    const DrawVertex& v1 = list.vertices[1];
    EXPECT_NEAR(v1.x, v0.x, 1e-3);
    EXPECT_GT(v1.y, v0.y);
}

// ---------------------------------------------------------------------------
// Which font

const char* const k_system_face = "Open Sans Semibold";

TEST_F(FontTest, TheSystemFaceIsTakenWhenItLoadsAndOpenSansWhenItDoesnt) {
    std::string semibold = embedded_bytes(embedded_font_semibold());
    const struct {
        const char* what;
        std::string bytes;
        const char* name;
    } cases[] = {
        {"a face", semibold, k_system_face},
        {"no face at all", "", "Open Sans"},
        {"a face cut short", semibold.substr(0, semibold.size() / 2), "Open Sans"},
    };
    // A loading system face is taken under its own name; none or a truncated file falls back to
    // the built-in regular face, and the body and semibold fonts never change.
    for (const auto& c : cases) {
        TempDir dir("qor-font");
        use_system_verdana(dir, c.bytes);
        // Freed after the file is placed, so the next font_ui does a fresh lookup rather than
        // reuse an earlier choice.
        fonts_free();
        Font* ui = font_ui();
        EXPECT_STREQ(font_name(ui), c.name) << c.what;
        // On fallback the interface font is the body font's own record, not a second copy.
        EXPECT_EQ(ui == font_body(), strcmp(c.name, "Open Sans") == 0) << c.what;
        EXPECT_STREQ(font_name(font_body()), "Open Sans") << c.what;
        EXPECT_STREQ(font_name(font_semibold()), "Open Sans SemiBold") << c.what;
    }
    EXPECT_EQ(font_body(), font_body());  // built once
}

TEST_F(FontTest, QorFontNamingAMissingFileGivesOpenSansWithoutTryingVerdana) {
    TempDir dir("qor-font");
    use_system_verdana(dir, embedded_bytes(embedded_font_semibold()));
    test_env_set("QOR_FONT", dir.file("missing.ttf").c_str());
    EXPECT_STREQ(font_name(font_ui()), "Open Sans");
    EXPECT_EQ(font_ui(), font_body());

    // Verdana wasn't tried above: once QOR_FONT is gone, it is found.
    test_env_set("QOR_FONT", nullptr);
    // No fonts_free comes between, yet the answer changes: the fallback taken for a failing
    // QOR_FONT is not kept for later calls.
    EXPECT_STREQ(font_name(font_ui()), k_system_face);
}

TEST_F(FontTest, QorFontIsUsedWhenItLoadsAndOpenSansWhenItDoesnt) {
    TempDir dir("qor-font");
    std::string bytes = embedded_bytes(embedded_font_regular());
    dir.write("mine.ttf", bytes);
    dir.write("cut.ttf", bytes.substr(0, 2000));
    dir.write("text.ttf", "this is not a font");
    dir.write("empty.ttf", "");
    // The system has a Verdana, which QOR_FONT goes before even when its file fails.
    use_system_verdana(dir, embedded_bytes(embedded_font_semibold()));
    // A loading QOR_FONT is named by its path and serves both body and interface; a cut, non-font,
    // empty or folder value falls back to the built-in face, and the system face placed above is
    // never taken instead.
    const struct {
        std::string value;
        std::string name;
    } cases[] = {
        {dir.file("mine.ttf"), dir.file("mine.ttf")},
        {dir.file("cut.ttf"), "Open Sans"},
        {dir.file("text.ttf"), "Open Sans"},
        {dir.file("empty.ttf"), "Open Sans"},
        {dir.path, "Open Sans"},  // a folder
    };
    for (const auto& c : cases) {
        fonts_free();
        test_env_set("QOR_FONT", c.value.c_str());
        EXPECT_EQ(font_name(font_body()), c.name) << c.value;
        EXPECT_EQ(font_ui(), font_body()) << c.value;
    }
    // The file's font measures like the built-in one it is a copy of.
    fonts_free();
    test_env_set("QOR_FONT", dir.file("mine.ttf").c_str());
    float from_file = font_measure(font_body(), 16, "Quenby");
    test_env_set("QOR_FONT", nullptr);
    fonts_free();
    // The copy on disk and the embedded bytes give equal widths, so loading by path changes
    // nothing but the source.
    EXPECT_FLOAT_EQ(from_file, font_measure(font_body(), 16, "Quenby"));
}

TEST_F(FontTest, VerdanaIsTriedOnceAndAnEmptyQorFontCountsAsUnset) {
    TempDir dir("qor-font");
    std::string semibold = embedded_bytes(embedded_font_semibold());
    use_system_verdana(dir, semibold);
    // An empty value is treated as unset, so the system face is taken.
    test_env_set("QOR_FONT", "");
    Font* ui = font_ui();
    EXPECT_STREQ(font_name(ui), k_system_face);
    EXPECT_NE(ui, font_body());
    EXPECT_STREQ(font_name(font_body()), "Open Sans");

    // Its absence is remembered as well as its presence.
    fonts_free();
    // Placed again only to learn the file's path, which is then deleted.
    TestFontPlace place = test_font_place(dir.path, "Verdana", semibold);
    remove(place.file.c_str());
    // With the file gone the lookup falls back to the body font; putting it back with no
    // fonts_free between leaves that answer as it was.
    EXPECT_EQ(font_ui(), font_body());
    test_font_place(dir.path, "Verdana", semibold);
    EXPECT_EQ(font_ui(), font_body());
}

TEST_F(FontTest, LoadingRefusesWhatIsNoFont) {
    TempDir dir("qor-font");
    EXPECT_EQ(font_load_file(dir.file("missing.ttf").c_str()), nullptr);
    EXPECT_EQ(font_load_file(nullptr), nullptr);
    const uint8_t junk[64] = {0, 1, 0, 0, 0, 200};  // a TrueType tag claiming 200 tables
    EXPECT_EQ(font_from_memory(junk, sizeof junk, "junk"), nullptr);
    EXPECT_EQ(font_from_memory(nullptr, 0, "none"), nullptr);
    // A null font is accepted and does nothing.
    font_free(nullptr);

    EmbeddedFile regular = embedded_font_regular();
    Font* f = font_from_memory(regular.bytes, regular.length, "mine");
    ASSERT_NE(f, nullptr);
    // The name passed when loading from memory is what font_name reports.
    EXPECT_STREQ(font_name(f), "mine");
    EXPECT_GT(font_measure(f, 16, "x"), 0);
    font_free(f);
}

}  // namespace
