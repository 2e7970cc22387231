// The drawing layer's speed on a frame shaped like a full desktop at 1920 by
// 1080: our rasterizer beside SDL2's software renderer on the same draw list,
// and beside a plain loop that blends one colour over as many pixels as the
// list covers (the memory-speed limit). Then PNG encoding of the rasterized
// picture with stb_image_write, libpng and libspng; then building glyph
// atlases and rasterising icons. Times are CPU time; the summary at the end
// prints the ratios.
#include "core/files.h"
#include "core/memory.h"
#include "draw/draw.h"
#include "draw/font.h"
#include "draw/raster.h"
#include "draw/texture.h"

#include <SDL.h>
#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"
#include <png.h>
#include <spng.h>
#include <stb_image_write.h>
#include <zlib.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

// The frame size shared by the draw list, the coverage bounds, every pixel buffer and each
// encoder's image header; each buffer holds kWidth * kHeight pixels of 4 bytes.
const int32_t kWidth = 1920, kHeight = 1080;
// Twelve names. BM_icons rasterises all of them and the summary prints their count, but the draw
// helpers pick with an index mod 11, so "wordmark" is drawn only by the rail's fitted_icon call.
const char* const kIcons[] = {"book", "close", "fish", "gamepad-2", "maximize", "minimize",
                              "moon", "restore", "settings", "sparkles", "user", "wordmark"};
// main exits with status 1 when this file can't be read, since BM_glyph_atlas builds its fonts
// from these bytes.
const char* const kFontPath = "/usr/share/fonts/truetype/open-sans/OpenSans-Regular.ttf";

// A reporter that prints and keeps each benchmark's best CPU time per iteration, so print_summary
// can read it by name.
BestTimeReporter g_reporter;  // prints, and keeps each benchmark's best time for the summary

// ---------------------------------------------------------------------------
// The desktop frame

const char* const kWords[] = {"the", "engine", "scene", "node", "window", "quietly", "draws", "every",
                              "frame", "into", "one", "list", "and", "agents", "ask", "for", "pictures",
                              "Quenby", "games", "people", "who", "make", "them", "—", "café", "€12"};

// A line of text about `chars` long, the same for the same seed.
std::string sentence(uint32_t seed, int chars) {
    // Each word comes from one linear congruential step, taking the seed's upper bits (seed >> 16)
    // mod the word count. The loop stops once the length reaches `chars`, so the last word can run
    // past it. The length is in bytes, so words such as "café" count more than their letters.
    std::string s;
    while ((int)s.size() < chars) {
        seed = seed * 1103515245u + 12345u;
        if (!s.empty()) s += ' ';
        s += kWords[(seed >> 16) % (sizeof kWords / sizeof kWords[0])];
    }
    return s;
}

// Tallies of what build_desktop asked the draw layer for, counted by the helpers as they call it
// rather than read back from the list, for the summary's first line.
struct DesktopStats {
    int32_t shapes = 0, glyph_quads = 0, icons = 0, clips = 0;
};

// The icon is drawn at its texture's own size. When texture_get finds nothing, the icon is neither
// drawn nor counted.
void icon(DrawList* list, DesktopStats* st, const char* name, float size, float x, float y, uint32_t color) {
    int32_t id = icon_texture(name, size);
    Texture* t = texture_get(id);
    if (!t) return;
    draw_image(list, id, x, y, (float)t->width, (float)t->height, color);
    st->icons++;
}

// An icon fitted into a box and whitened, as the shell draws its icons; made once per name and box.
void fitted_icon(DrawList* list, DesktopStats* st, const char* name, float w, float h, float x, float y,
                 uint32_t color) {
    // Cache of texture ids across calls, keyed by name and box as std::to_string prints floats,
    // e.g. "fish/64.000000x64.000000", so a repeated build reuses the texture rather than fitting
    // the SVG again.
    static std::map<std::string, int32_t> made;
    std::string key = std::string(name) + "/" + std::to_string(w) + "x" + std::to_string(h);
    if (!made.count(key)) made[key] = svg_texture_fit(icon_svg_find(name), w, h, true);
    Texture* t = texture_get(made[key]);
    if (!t) return;
    // Centres the fitted texture in the box on whole pixels: a 60-wide texture in a 64-wide box at
    // x 346 lands at floor(2 + 346) = 348.
    draw_image(list, made[key], floorf((w - (float)t->width) / 2 + x), floorf((h - (float)t->height) / 2 + y),
               (float)t->width, (float)t->height, color);
    st->icons++;
}

void text(DrawList* list, DesktopStats* st, Font* font, int32_t size, float x, float y, const std::string& s,
          uint32_t color) {
    // Glyph quads are counted from the growth of the index count, at 6 indices (two triangles) per
    // quad.
    int32_t before = list->index_count;
    font_draw(list, font, size, x, y, s.c_str(), color);
    st->glyph_quads += (list->index_count - before) / 6;
}

void window(DrawList* list, DesktopStats* st, Font* font, int n, float x, float y, float w, float h) {
    draw_round_rect(list, x - 10, y - 6, w + 20, h + 22, 16, 0x30000000);  // shadow
    draw_round_rect(list, x, y, w, h, 10, 0xFF25211F);
    draw_round_rect_outline(list, x, y, w, h, 10, 1, 0xFF45403C);
    draw_rect(list, x + 1, y + 40, w - 2, 1, 0xFF3A3532);
    // Counts the four shape calls above.
    st->shapes += 4;
    // The title alternates with the window's parity, so neighbouring windows carry different text.
    text(list, st, font, 18, x + 16, y + 9, n % 2 ? "Engine — scene.qor" : "Learn: first steps", 0xFFE7E9EA);
    icon(list, st, "minimize", 16, x + w - 96, y + 8, 0xFFB0B0B0);
    icon(list, st, "maximize", 16, x + w - 64, y + 8, 0xFFB0B0B0);
    icon(list, st, "close", 16, x + w - 32, y + 8, 0xFFB0B0B0);

    // Cuts the window's content to the area below the title bar's divider. This push and the page
    // push below are undone by the two pops at the end, in reverse order.
    draw_push_clip(list, x + 1, y + 41, w - 2, h - 42);
    st->clips++;
    // A side list of rows with a hover band and icons.
    for (int r = 0; r < 14; r++) {
        float ry = y + 50 + r * 28;
        if (r % 2) draw_rect(list, x + 8, ry, 180, 26, 0xFF2C2825);
        if (r == 3) draw_round_rect(list, x + 8, ry, 180, 26, 6, 0x60DB00CD);
        draw_round_rect_outline(list, x + 8, ry, 180, 26, 6, 1, 0x20FFFFFF);
        st->shapes += 2 + (r == 3);
        // Icon, colour and text vary with both the row and the window number, so windows differ.
        icon(list, st, kIcons[(r + n) % 11], 16, x + 14, ry + 5, 0xFFD0D0D0);
        text(list, st, font, 13, x + 38, ry + 5, sentence(n * 31 + r, 18), 0xFFCFCFCF);
    }
    // The page: a heading, paragraphs and cards, in a scrolled area of its own.
    draw_push_clip(list, x + 200, y + 48, w - 210, h - 58);
    st->clips++;
    text(list, st, font, 23, x + 212, y + 52, "Welcome to the workshop", 0xFFFFFFFF);
    for (int l = 0; l < 7; l++)
        text(list, st, font, 13, x + 212, y + 88 + l * 18, sentence(n * 97 + l, 70), 0xFFB8B8B8);
    for (int c = 0; c < 6; c++) {
        // Cards on a grid of 3 columns 150 apart and 2 rows 110 apart: c = 4 sits in column 1, row
        // 1, at (x + 362, y + 330).
        float cx = x + 212 + (c % 3) * 150, cy = y + 220 + (c / 3) * 110;
        draw_round_rect(list, cx, cy, 140, 100, 8, 0xFF302B28);
        draw_round_rect_outline(list, cx, cy, 140, 100, 8, 1, 0xFF4A4440);
        // A progress bar whose width grows with the card: c = 0 gives 20 px, c = 5 the full 120.
        draw_rect(list, cx + 10, cy + 70, 120 * ((c + 1) / 6.0f), 6, 0xFF10B981);
        draw_rect_outline(list, cx + 10, cy + 70, 120, 6, 1, 0x80FFFFFF);
        st->shapes += 4;
        draw_push_clip(list, cx + 4, cy + 4, 132, 60);  // text cut by a nested clip
        st->clips++;
        text(list, st, font, 18, cx + 10, cy + 8, sentence(c * 7 + n, 20), 0xFFE0E0E0);
        text(list, st, font, 13, cx + 10, cy + 32, sentence(c * 5 + n, 30), 0xFFA0A0A0);
        // Popped once per card, so each nested clip leaves the page clip in force for the next
        // card.
        draw_pop_clip(list);
    }
    for (int r = 0; r < 16; r++) {  // a property table: bordered cells
        float ty = y + 440 + r * 24;
        draw_rect(list, x + 660, ty, 4 * 64, 24, r % 2 ? 0xFF2A2623 : 0xFF26221F);
        st->shapes++;
        for (int c = 0; c < 4; c++) {
            draw_rect_outline(list, x + 660 + c * 64, ty, 64, 24, 1, 0xFF3F3A36);
            st->shapes++;
            // The first column holds a label; the others hold a pill wherever (r + c) % 3 == 0,
            // e.g. r = 1, c = 2.
            if (c == 0) text(list, st, font, 13, x + 666, ty + 4, sentence(r * 3 + n, 6), 0xFFB0B0B0);
            else if ((r + c) % 3 == 0) {
                draw_round_rect(list, x + 668 + c * 64, ty + 6, 40, 12, 6, 0xFF4F46E5);
                st->shapes++;
            }
        }
    }
    for (int b = 0; b < 30; b++) {  // a chart of bars and lines
        // Bar heights run from 10 to 69 px: b = 2, n = 0 gives 10 + 74 % 60 = 24.
        float bx = x + 212 + b * 14, bh = 10.0f + (float)((b * 37 + n * 11) % 60);
        draw_rect(list, bx, y + h - 30 - bh, 10, bh, b % 5 ? 0xFF6366F1 : 0xC0F59E0B);
        // Each line runs from this bar's point to the next one's, the height offset cycling
        // through 7 steps of 3 px; the circle marks the line's start.
        draw_line(list, bx, y + h - 100 + (b % 7) * 3, bx + 14, y + h - 100 + ((b + 1) % 7) * 3, 2, 0xFFF43F5E);
        draw_circle(list, bx + 5, y + h - 100 + (b % 7) * 3, 3, 0xFFFFFFFF);
        st->shapes += 3;
    }
    draw_pop_clip(list);
    draw_pop_clip(list);
}

// Starts the list at the frame size and adds shapes in painter's order: workspace, rail, tab bar,
// tiles, then the first `windows` rows of `wins` (main passes 8 and 2). With fewer than 8 it
// returns before the dim layer and the dialog.
DesktopStats build_desktop(DrawList* list, Font* font, int windows) {
    DesktopStats st;
    draw_begin(list, kWidth, kHeight);
    draw_rect(list, 0, 0, kWidth, kHeight, 0xFF181412);  // the workspace
    // Rail: wordmark, account, status, news and the list of apps.
    draw_rect(list, 0, 0, 300, kHeight, 0xFF221E1C);
    draw_rect(list, 299, 0, 1, kHeight, 0xFF3A3532);
    fitted_icon(list, &st, "wordmark", 250, 48, 24, 24, 0xFFFFFFFF);
    draw_circle(list, 44, 130, 20, 0xFF3A3532);
    icon(list, &st, "user", 24, 32, 118, 0xFFE0E0E0);
    text(list, &st, font, 18, 76, 118, "Guest", 0xFFE7E9EA);
    draw_round_rect(list, 16, 170, 268, 120, 10, 0xFF2A2623);
    draw_round_rect_outline(list, 16, 170, 268, 120, 10, 1, 0xFF3F3A36);
    st.shapes += 7;
    for (int l = 0; l < 4; l++) text(list, &st, font, 13, 30, 182 + l * 24, sentence(l + 900, 34), 0xFFA8A8A8);
    for (int a = 0; a < 24; a++) {
        float ay = 310 + a * 30;
        draw_round_rect(list, 12, ay, 276, 28, 6, a == 2 ? 0xFF3A3330 : 0xFF25211F);
        st.shapes++;
        icon(list, &st, kIcons[a % 11], 16, 22, ay + 6, 0xFFD8D8D8);
        text(list, &st, font, 13, 48, ay + 6, sentence(a + 700, 24), 0xFFD0D0D0);
    }
    // Tab bar.
    draw_rect(list, 300, 0, kWidth - 300, 44, 0xFF1F1B19);
    draw_rect(list, 300, 43, kWidth - 300, 1, 0xFF3A3532);
    st.shapes += 2;
    for (int t = 0; t < 9; t++) {
        // Tabs 178 px apart: the ninth starts at 1734 and ends at 1904, inside the 1920-wide
        // frame.
        float tx = 310 + t * 178;
        draw_round_rect(list, tx, 6, 170, 32, 8, t == 0 ? 0xFF3A3330 : 0xFF2A2623);
        draw_round_rect_outline(list, tx, 6, 170, 32, 8, 1, 0xFF45403C);
        st.shapes += 2;
        text(list, &st, font, 13, tx + 12, 14, sentence(t + 400, 16), 0xFFE0E0E0);
        icon(list, &st, "close", 16, tx + 146, 14, 0xFF909090);
    }
    // Workspace icons, a grid of tiles.
    for (int i = 0; i < 12; i++) {
        // Tiles on a 6-column grid, 130 px across and 140 px down.
        float ix = 330 + (i % 6) * 130, iy = 70 + (i / 6) * 140;
        draw_round_rect(list, ix, iy, 96, 96, 18, 0xFF2E2926);
        draw_round_rect_outline(list, ix, iy, 96, 96, 18, 2, 0x40FFFFFF);
        st.shapes += 2;
        fitted_icon(list, &st, kIcons[(i + 5) % 11], 64, 64, ix + 16, iy + 16, 0xFFFFFFFF);
        text(list, &st, font, 13, ix + 10, iy + 102, sentence(i + 300, 10), 0xFFE0E0E0);
    }
    // Windows, overlapping, the last one in front.
    const float wins[][4] = {{360, 340, 760, 560}, {620, 120, 820, 600}, {1000, 300, 880, 700},
                             {420, 500, 700, 520}, {1180, 80, 700, 480}, {760, 420, 760, 560},
                             {320, 90, 640, 420}, {1100, 560, 780, 480}};
    // Drawn in array order, so each later window covers the earlier ones it overlaps.
    for (int n = 0; n < windows; n++) window(list, &st, font, n, wins[n][0], wins[n][1], wins[n][2], wins[n][3]);
    if (windows < 8) return st;
    // A half-transparent layer over everything and a dialog on it.
    draw_rect(list, 300, 44, kWidth - 300, kHeight - 44, 0x66000000);
    draw_round_rect(list, 760, 340, 520, 300, 14, 0xF0302B28);
    draw_round_rect_outline(list, 760, 340, 520, 300, 14, 2, 0xFF5A534E);
    st.shapes += 3;
    text(list, &st, font, 23, 790, 360, "Save changes to scene.qor?", 0xFFFFFFFF);
    for (int l = 0; l < 5; l++) text(list, &st, font, 13, 790, 410 + l * 20, sentence(l + 50, 64), 0xFFC0C0C0);
    for (int b = 0; b < 3; b++) {
        draw_round_rect(list, 1000 + b * 90, 580, 80, 36, 8, b == 2 ? 0xFFCD00DB : 0xFF3A3532);
        st.shapes++;
        // The labels by index: 0 "Don't", 1 "Cancel", 2 "Save".
        text(list, &st, font, 18, 1012 + b * 90, 586, b == 2 ? "Save" : b ? "Cancel" : "Don't", 0xFFFFFFFF);
    }
    return st;
}

// ---------------------------------------------------------------------------
// Coverage: how many pixels the list's triangles cover, counted with the
// same rules as the rasterizer (a pixel drawn twice counts twice).

int64_t snap16(float v) {
    // Snaps a coordinate to 1/16 pixel, rounding halves away from zero: 2.03 gives 32.48, so 32;
    // -1.03125 gives -16.5, so -17.
    double s = (double)v * 16.0;
    return (int64_t)(s < 0 ? -floor(-s + 0.5) : floor(s + 0.5));
}

int64_t covered_pixels(const DrawList* list) {
    int64_t total = 0;
    for (int32_t c = 0; c < list->cmd_count; c++) {
        const DrawCmd& cmd = list->cmds[c];
        // Walks each command's indices three at a time; a trailing group of fewer than 3 indices
        // is skipped.
        for (int32_t i = 0; i + 3 <= cmd.index_count; i += 3) {
            const uint32_t* idx = list->indices + cmd.first_index + i;
            int64_t x[3], y[3];
            for (int k = 0; k < 3; k++) x[k] = snap16(list->vertices[idx[k]].x), y[k] = snap16(list->vertices[idx[k]].y);
            // Twice the triangle's signed area in 1/16-pixel units. Zero means a degenerate
            // triangle that covers nothing. A negative area swaps two vertices, so the edge test
            // below always wants a positive value for inside.
            int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
            if (area == 0) continue;
            if (area < 0) std::swap(x[1], x[2]), std::swap(y[1], y[2]);
            // The triangle's bounding box in whole pixels, cut to the frame and the command's clip
            // rectangle; a pixel outside either is never counted.
            int64_t bx0 = std::max<int64_t>({0, cmd.clip.x0, std::min({x[0], x[1], x[2]}) >> 4});
            int64_t bx1 = std::min<int64_t>({kWidth, cmd.clip.x1, (std::max({x[0], x[1], x[2]}) >> 4) + 1});
            int64_t by0 = std::max<int64_t>({0, cmd.clip.y0, std::min({y[0], y[1], y[2]}) >> 4});
            int64_t by1 = std::min<int64_t>({kHeight, cmd.clip.y1, (std::max({y[0], y[1], y[2]}) >> 4) + 1});
            for (int64_t py = by0; py < by1; py++)
                for (int64_t px = bx0; px < bx1; px++) {
                    // Each pixel is sampled at its centre, 8/16 of a pixel in from its corner.
                    int64_t sx = 16 * px + 8, sy = 16 * py + 8;
                    bool in = true;
                    for (int e = 0; e < 3 && in; e++) {
                        int p = (e + 1) % 3, q = (e + 2) % 3;
                        // The edge function of the edge from vertex p to vertex q, taken at the
                        // sample point.
                        int64_t w = (x[q] - x[p]) * (sy - y[p]) - (y[q] - y[p]) * (sx - x[p]);
                        // A sample exactly on an edge counts only for edges this rule accepts, so
                        // a pixel centre on an edge shared by two triangles counts once.
                        bool top_left = y[p] > y[q] || (y[p] == y[q] && x[q] > x[p]);
                        in = w > 0 || (w == 0 && top_left);
                    }
                    total += in;
                }
        }
    }
    return total;
}

// ---------------------------------------------------------------------------
// Shared input

struct Scene {
    // Built once in main before any benchmark runs; every benchmark here reads it and none changes
    // it.
    DrawList list = {};
    DesktopStats stats;
    // Pixels covered by the list, counting overlaps again; BM_blend_loop blends this many.
    int64_t coverage = 0;
    std::vector<uint8_t> picture;  // our rasterization, for the encoders
};
Scene g_scene;

// Writes the bytes 0, 0, 0, 0xff into every pixel: black with full alpha.
void opaque_black(uint8_t* pixels) {
    for (size_t i = 0; i < (size_t)kWidth * kHeight; i++) memcpy(pixels + 4 * i, "\0\0\0\xff", 4);
}

// ---------------------------------------------------------------------------
// Rasterizing: ours, SDL2's software renderer, the plain blend loop

void BM_raster_ours(benchmark::State& state) {
    // Cleared once, before the loop, so each iteration draws over the previous one's result.
    std::vector<uint8_t> pixels((size_t)kWidth * kHeight * 4);
    opaque_black(pixels.data());
    for (auto _ : state) {
        raster_draw_list(&g_scene.list, pixels.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void BM_raster_sdl(benchmark::State& state) {
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, kWidth, kHeight, 32, SDL_PIXELFORMAT_ABGR8888);
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!renderer) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    // One SDL texture per distinct texture id, uploaded before the timed loop, so uploads aren't
    // timed.
    std::map<int32_t, SDL_Texture*> textures;
    const DrawList* list = &g_scene.list;
    for (int32_t c = 0; c < list->cmd_count; c++) {
        int32_t id = list->cmds[c].texture;
        Texture* t = texture_get(id);
        if (!t || textures.count(id)) continue;
        SDL_Texture* tex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ABGR8888, SDL_TEXTUREACCESS_STATIC, t->width,
                                             t->height);
        SDL_UpdateTexture(tex, nullptr, t->pixels, t->width * 4);
        SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(tex, SDL_ScaleModeLinear);
        textures[id] = tex;
    }
    const DrawVertex* v = list->vertices;
    for (auto _ : state) {
        for (int32_t c = 0; c < list->cmd_count; c++) {
            const DrawCmd& cmd = list->cmds[c];
            // Converts the command's clip corners (x0, y0, x1, y1) to SDL's x, y, width and
            // height.
            SDL_Rect clip = {cmd.clip.x0, cmd.clip.y0, cmd.clip.x1 - cmd.clip.x0, cmd.clip.y1 - cmd.clip.y0};
            SDL_RenderSetClipRect(renderer, &clip);
            auto found = textures.find(cmd.texture);
            // Each call gets the whole vertex array with strides of sizeof(DrawVertex) and only
            // the command's slice of indices, 4 bytes each; a command whose texture has no entry
            // here is drawn without a texture.
            SDL_RenderGeometryRaw(renderer, found == textures.end() ? nullptr : found->second, &v->x,
                                  sizeof(DrawVertex), (const SDL_Color*)&v->color, sizeof(DrawVertex), &v->u,
                                  sizeof(DrawVertex), list->vertex_count, list->indices + cmd.first_index,
                                  cmd.index_count, 4);
        }
        // Makes SDL draw any batched geometry now, so the timed iteration includes the
        // rasterizing.
        SDL_RenderFlush(renderer);
        benchmark::DoNotOptimize(surface->pixels);
    }
    for (auto& [id, tex] : textures) SDL_DestroyTexture(tex);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}

// One colour blended over `coverage` pixels, frame after frame: the work of
// the list without its geometry, at memory speed.
void BM_blend_loop(benchmark::State& state) {
    std::vector<uint8_t> pixels((size_t)kWidth * kHeight * 4);
    opaque_black(pixels.data());
    const size_t frame = (size_t)kWidth * kHeight;
    // (s*a + d*(255 - a)) / 255 rounded, in the usual shift form, byte by
    // byte so the compiler vectorizes it.
    const uint32_t src[4] = {0x40, 0x80, 0xC0, 0xFF}, alpha = 0x80;
    uint32_t premul[4];
    // The source channel times alpha, plus 128 so the division below rounds.
    for (int c = 0; c < 4; c++) premul[c] = src[c] * alpha + 128;
    for (auto _ : state) {
        size_t left = (size_t)g_scene.coverage;
        // Blends the coverage in passes of at most one frame: 2.5 frames' worth is two full
        // passes, then half of one.
        while (left) {
            size_t n = left < frame ? left : frame;
            uint8_t* p = pixels.data();
            for (size_t i = 0; i < n * 4; i++) {
                uint32_t t = premul[i & 3] + p[i] * (255 - alpha);
                // (t + (t >> 8)) >> 8 stands in for t / 255: source 255 over destination 0 at
                // alpha 128 gives t = 32768 and (32768 + 128) >> 8 = 128.
                p[i] = (uint8_t)((t + (t >> 8)) >> 8);
            }
            left -= n;
        }
        benchmark::DoNotOptimize(pixels.data());
    }
}

// ---------------------------------------------------------------------------
// PNG encoders

void append_to(void* context, void* data, int size) {
    // The write callback for stbi_write_png_to_func, appending each chunk it hands over to the
    // vector passed as its context.
    std::vector<uint8_t>* out = (std::vector<uint8_t>*)context;
    out->insert(out->end(), (uint8_t*)data, (uint8_t*)data + size);
}

size_t encode_stb(const uint8_t* pixels, std::vector<uint8_t>* out) {
    out->clear();
    stbi_write_png_to_func(append_to, out, kWidth, kHeight, 4, pixels, kWidth * 4);
    return out->size();
}

struct LibpngCase {
    int level;
    int filter;    // PNG_FILTER_NONE, _SUB, _UP ...
    int strategy;  // zlib's Z_DEFAULT_STRATEGY, Z_RLE ...
    const char* name;
};
// Each case's name becomes its benchmark name after "png/" and its key in g_png_sizes.
const LibpngCase kLibpngCases[] = {
    {1, PNG_FILTER_SUB, Z_DEFAULT_STRATEGY, "libpng/1/sub"}, {1, PNG_FILTER_UP, Z_DEFAULT_STRATEGY, "libpng/1/up"},
    {2, PNG_FILTER_SUB, Z_DEFAULT_STRATEGY, "libpng/2/sub"}, {2, PNG_FILTER_UP, Z_DEFAULT_STRATEGY, "libpng/2/up"},
    {1, PNG_FILTER_NONE, Z_DEFAULT_STRATEGY, "libpng/1/none"}, {2, PNG_FILTER_NONE, Z_DEFAULT_STRATEGY, "libpng/2/none"},
    {1, PNG_FILTER_UP, Z_RLE, "libpng/rle/up"}, {1, PNG_FILTER_SUB, Z_RLE, "libpng/rle/sub"},
};

void libpng_write(png_structp png, png_bytep data, png_size_t length) {
    std::vector<uint8_t>* out = (std::vector<uint8_t>*)png_get_io_ptr(png);
    out->insert(out->end(), data, data + length);
}
// Nothing to flush: the bytes go to memory.
void libpng_flush(png_structp) {}

size_t encode_libpng(const uint8_t* pixels, const LibpngCase& c, std::vector<uint8_t>* out) {
    out->clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on an error; the struct is freed and 0 is returned as the size.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, out, libpng_write, libpng_flush);
    png_set_compression_level(png, c.level);
    png_set_compression_strategy(png, c.strategy);
    png_set_filter(png, 0, c.filter);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows go in one at a time from the tightly packed picture, kWidth * 4 bytes apart.
    for (int32_t y = 0; y < kHeight; y++) png_write_row(png, pixels + (size_t)y * kWidth * 4);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out->size();
}

struct SpngCase {
    int level;
    int filter;  // SPNG_FILTER_CHOICE_...
    const char* name;
};
const SpngCase kSpngCases[] = {
    {1, SPNG_FILTER_CHOICE_SUB, "spng/1/sub"}, {1, SPNG_FILTER_CHOICE_UP, "spng/1/up"},
    {2, SPNG_FILTER_CHOICE_SUB, "spng/2/sub"}, {2, SPNG_FILTER_CHOICE_UP, "spng/2/up"},
    {6, SPNG_FILTER_CHOICE_ALL, "spng/6/all"},
};

size_t encode_spng(const uint8_t* pixels, const SpngCase& c, std::vector<uint8_t>* out) {
    out->clear();
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Makes spng build the file in its own buffer, which spng_get_png_buffer then hands over.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, c.level);
    spng_set_option(ctx, SPNG_FILTER_CHOICE, c.filter);
    struct spng_ihdr ihdr = {};
    ihdr.width = kWidth;
    ihdr.height = kHeight;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    spng_set_ihdr(ctx, &ihdr);
    int err = spng_encode_image(ctx, pixels, (size_t)kWidth * kHeight * 4, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    size_t length = 0;
    // On an encode error no buffer is taken, `out` stays empty and the size returned is 0; a
    // buffer it does get is copied and then released with free.
    void* png = err ? nullptr : spng_get_png_buffer(ctx, &length, &err);
    if (png) out->assign((uint8_t*)png, (uint8_t*)png + length);
    free(png);
    spng_ctx_free(ctx);
    return out->size();
}

// The output size of each encoder's last iteration, keyed by case name. The map iterates in name
// order, which sets the order of the summary's table.
std::map<std::string, size_t> g_png_sizes;
// The two-window desktop's picture; it is only encoded in print_summary, untimed.
std::vector<uint8_t> g_quiet;  // a second picture: sizes only

void BM_png_stb(benchmark::State& state) {
    std::vector<uint8_t> out;
    for (auto _ : state) benchmark::DoNotOptimize(encode_stb(g_scene.picture.data(), &out));
    // Recorded after the loop, from the last iteration's output.
    g_png_sizes["stb"] = out.size();
}

void BM_png_libpng(benchmark::State& state, const LibpngCase* c) {
    std::vector<uint8_t> out;
    for (auto _ : state) benchmark::DoNotOptimize(encode_libpng(g_scene.picture.data(), *c, &out));
    g_png_sizes[c->name] = out.size();
}

void BM_png_spng(benchmark::State& state, const SpngCase* c) {
    std::vector<uint8_t> out;
    for (auto _ : state) benchmark::DoNotOptimize(encode_spng(g_scene.picture.data(), *c, &out));
    g_png_sizes[c->name] = out.size();
}

size_t g_png_written_bytes = 0;

// png_write_file end to end, into /tmp (the encoder the engine links and the atomic write).
void BM_png_write_file(benchmark::State& state) {
    for (auto _ : state) {
        char* error = nullptr;
        // Each iteration writes the same path again.
        if (!png_write_file("/tmp/qor-draw-bench.png", g_scene.picture.data(), kWidth, kHeight, &error)) {
            state.SkipWithError(error);
            mem_release(error);
            return;
        }
    }
    size_t length = 0;
    // Read back after the loop only to record the file's size for the summary, then deleted.
    char* bytes = file_read_all("/tmp/qor-draw-bench.png", &length, nullptr);
    g_png_written_bytes = length;
    mem_release(bytes);
    file_delete("/tmp/qor-draw-bench.png");
}

// ---------------------------------------------------------------------------
// Glyph atlases and icons

std::vector<uint8_t> g_font_bytes;

void BM_glyph_atlas(benchmark::State& state) {
    int32_t size = (int32_t)state.range(0);
    for (auto _ : state) {
        // A new font each iteration, so font_atlas builds the atlas from nothing every time.
        Font* font = font_from_memory(g_font_bytes.data(), g_font_bytes.size(), "bench");
        benchmark::DoNotOptimize(font_atlas(font, size));
        font_free(font);  // its atlas texture stays in the table: few iterations
    }
}

void BM_icons(benchmark::State& state) {
    float size = (float)state.range(0);
    for (auto _ : state) {
        // Clearing the cache each iteration makes every icon_texture call rasterise again.
        icon_cache_clear();
        for (const char* name : kIcons) benchmark::DoNotOptimize(icon_texture(name, size));
    }
}

// ---------------------------------------------------------------------------
// Summary

double ms(const std::string& name) {
    // The best CPU time in milliseconds; 0 when the named benchmark didn't run or failed.
    return g_reporter.seconds(name) * 1e3;
}

void print_summary() {
    const DesktopStats& st = g_scene.stats;
    printf("\ndesktop frame %dx%d: %d shapes, %d glyph quads, %d icons, %d clips; %d commands, %d triangles,\n"
           "%lld pixels covered (%.2f frames)\n",
           kWidth, kHeight, st.shapes, st.glyph_quads, st.icons, st.clips, g_scene.list.cmd_count,
           g_scene.list.index_count / 3, (long long)g_scene.coverage,
           (double)g_scene.coverage / ((double)kWidth * kHeight));
    double ours = ms("raster/ours"), sdl = ms("raster/sdl2"), loop = ms("raster/blend_loop");
    printf("\nrasterizing (ms per frame)\n");
    // Each ratio is 0 when the benchmark it divides by has no time, rather than a division by
    // zero.
    printf("  ours %8.2f   SDL2 software %8.2f   SDL2 / ours %6.2fx (goal >= 3)\n", ours, sdl, ours > 0 ? sdl / ours : 0);
    printf("  plain blend loop %8.2f   loop / ours %6.2f (goal >= 0.5)\n", loop, ours > 0 ? loop / ours : 0);

    printf("\nPNG of the desktop picture (ms, bytes; ratio = stb time / this time)\n");
    double stb = ms("png/stb");
    size_t stb_size = g_png_sizes["stb"];
    // The loop includes stb itself, which shows as 1.00x and size 1.000.
    for (auto& [name, size] : g_png_sizes) {
        double t = ms("png/" + name);
        printf("  %-14s %8.2f ms %9zu bytes  %6.2fx faster  size %5.3f of stb%s\n", name.c_str(), t, size,
               t > 0 ? stb / t : 0, stb_size ? (double)size / stb_size : 0, size <= stb_size ? "" : "  (larger)");
    }
    double written = ms("png/write_file");
    printf("  png_write_file (encode + atomic write) %8.2f ms %9zu bytes  %6.2fx faster  size %5.3f of stb\n", written,
           g_png_written_bytes, written > 0 ? stb / written : 0, stb_size ? (double)g_png_written_bytes / stb_size : 0);

    std::vector<uint8_t> out;
    // These sizes come from encoding here, outside any benchmark.
    size_t quiet_stb = encode_stb(g_quiet.data(), &out);
    printf("\nPNG of a quieter desktop (two windows): stb %zu bytes\n", quiet_stb);
    for (const LibpngCase& c : kLibpngCases) {
        size_t n = encode_libpng(g_quiet.data(), c, &out);
        printf("  %-14s %9zu bytes  size %5.3f of stb\n", c.name, n, (double)n / quiet_stb);
    }
    for (const SpngCase& c : kSpngCases) {
        size_t n = encode_spng(g_quiet.data(), c, &out);
        printf("  %-14s %9zu bytes  size %5.3f of stb\n", c.name, n, (double)n / quiet_stb);
    }

    // The reporter joins a benchmark's argument to its name, so "glyph_atlas" run with 13 is found
    // as "glyph_atlas/13".
    printf("\nglyph atlas build (ms): 13 px %.3f, 18 px %.3f, 23 px %.3f\n", ms("glyph_atlas/13"),
           ms("glyph_atlas/18"), ms("glyph_atlas/23"));
    printf("all %zu icons rasterised (ms): 16 px %.3f, 64 px %.3f\n", sizeof kIcons / sizeof kIcons[0],
           ms("icons/16"), ms("icons/64"));
}

}  // namespace

int main(int argc, char** argv) {
    size_t length = 0;
    char* bytes = file_read_all(kFontPath, &length, nullptr);
    if (!bytes) {
        fprintf(stderr, "draw_bench: can't read %s\n", kFontPath);
        return 1;
    }
    g_font_bytes.assign((uint8_t*)bytes, (uint8_t*)bytes + length);
    mem_release(bytes);

    // The order matters: the list first, then its coverage, then the picture rasterized from it
    // over opaque black, all before the benchmarks that read them are registered.
    g_scene.stats = build_desktop(&g_scene.list, font_ui(), 8);
    g_scene.coverage = covered_pixels(&g_scene.list);
    g_scene.picture.resize((size_t)kWidth * kHeight * 4);
    opaque_black(g_scene.picture.data());
    raster_draw_list(&g_scene.list, g_scene.picture.data(), kWidth, kHeight);
    // A quieter frame (two windows, no dialog), to check sizes on a second real picture.
    {
        DrawList quiet = {};
        build_desktop(&quiet, font_ui(), 2);
        g_quiet.resize((size_t)kWidth * kHeight * 4);
        opaque_black(g_quiet.data());
        // Rasterized over opaque black like the main picture, then the list is freed; only its
        // pixels are kept.
        raster_draw_list(&quiet, g_quiet.data(), kWidth, kHeight);
        draw_free(&quiet);
    }
    if (const char* keep = getenv("QOR_BENCH_PICTURE")) {  // to look at the frame
        char* error = nullptr;
        if (!png_write_file(keep, g_scene.picture.data(), kWidth, kHeight, &error)) fprintf(stderr, "%s\n", error);
        mem_release(error);
    }

    // Repeated, alternating, so a busy moment of the machine falls on all of them alike.
    for (int round = 0; round < 3; round++) {
        // The same three names are registered again in each round; the reporter keeps each name's
        // least time.
        benchmark::RegisterBenchmark("raster/ours", BM_raster_ours)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("raster/sdl2", BM_raster_sdl)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("raster/blend_loop", BM_blend_loop)->Unit(benchmark::kMillisecond);
    }
    for (int round = 0; round < 3; round++) {
        benchmark::RegisterBenchmark("png/stb", BM_png_stb)->Unit(benchmark::kMillisecond);
        for (const LibpngCase& c : kLibpngCases)
            benchmark::RegisterBenchmark((std::string("png/") + c.name).c_str(), BM_png_libpng, &c)
                ->Unit(benchmark::kMillisecond);
        for (const SpngCase& c : kSpngCases)
            benchmark::RegisterBenchmark((std::string("png/") + c.name).c_str(), BM_png_spng, &c)
                ->Unit(benchmark::kMillisecond);
    }
    // Registered once, outside the rounds.
    benchmark::RegisterBenchmark("png/write_file", BM_png_write_file)->Unit(benchmark::kMillisecond);
    // A fixed 40 iterations keeps down the atlas textures each built font leaves in the table.
    benchmark::RegisterBenchmark("glyph_atlas", BM_glyph_atlas)
        ->Arg(13)->Arg(18)->Arg(23)->Iterations(40)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("icons", BM_icons)->Arg(16)->Arg(64)->Iterations(40)->Unit(benchmark::kMillisecond);

    // Parses the benchmark library's flags from the command line after every benchmark has been
    // registered; any other argument ends the program with status 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    print_summary();
    // Freed last, after the summary, which reads the list's command and index counts.
    draw_free(&g_scene.list);
    return 0;
}
