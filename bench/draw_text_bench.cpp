// Word gaps: how far apart the words of a paragraph stand once drawn, for
// the built-in Open Sans and for the system's Verdana (or the face standing
// in for it), at the paragraph sizes of the default window (9 px) and of
// scale 1 (14 px). The text goes through font_draw into a DrawList and our
// rasterizer, as the app draws it; a word's ink is every column where its
// glyphs left any coverage, and a gap is the count of empty columns from one
// word's last inked column to the next one's first. Every word of the
// paragraph is taken as a line's first word in turn, so the gaps of any
// wrapping are among those measured. The summary prints the narrowest gap
// of each font and size; the benchmarks time one such layout.
#include "core/memory.h"
#include "draw/draw.h"
#include "draw/font.h"
#include "draw/raster.h"
#include "draw/texture.h"
#include "tests/support/test_support.h"

#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The Welcome window's paragraphs, as the app shows them.
const char* const kParagraphs[] = {
    "Quenby is Tolland's home for games and the people who make them. This is an early preview of the "
    "desktop app. It shows where things are going, and most of it isn't built yet.",
    "Double-click an icon on the desktop to open it. Windows can be moved, sized, minimized and closed.",
};
const int32_t kSizes[] = {9, 14};
const int32_t kGoalPx = 2;  // at 9 px, no two words closer than this
const int32_t kCanvasWidth = 2048, kCanvasHeight = 48;
const float kLeft = 4, kTop = 4;

BestTimeReporter g_reporter;

std::vector<std::string> words_of(const char* text) {
    std::vector<std::string> out;
    std::string word;
    for (const char* p = text;; p++) {
        if (*p == ' ' || *p == '\0') {
            if (!word.empty()) out.push_back(word);
            word.clear();
            if (*p == '\0') break;
        } else {
            word += *p;
        }
    }
    return out;
}

// The code points of a text that leave a glyph quad: all but spaces and controls.
int32_t inked_code_points(const std::string& text) {
    int32_t n = 0;
    for (const char* p = text.c_str(); *p;) {
        uint32_t cp = font_utf8_next(&p);
        if (cp > 32) n++;
    }
    return n;
}

struct Gap {
    int32_t px = 1 << 30;  // empty columns between the two words' ink
    std::string left, right;
};

struct Ink {
    int32_t first, last;  // columns; first > last when nothing was inked
};

// The columns that the quads [from, to) of `line` ink, drawn alone by the rasterizer.
Ink ink_of(const DrawList& line, int32_t from, int32_t to, DrawList* scratch, std::vector<uint8_t>* pixels) {
    draw_begin(scratch, kCanvasWidth, kCanvasHeight);
    for (int32_t q = from; q < to; q++) {
        const DrawVertex* v = line.vertices + 4 * q;
        DrawPoint pos[4], uv[4];
        for (int i = 0; i < 4; i++) {
            pos[i] = {v[i].x, v[i].y};
            uv[i] = {v[i].u, v[i].v};
        }
        draw_quad(scratch, line.cmds[0].texture, pos, uv, v[0].color);
    }
    memset(pixels->data(), 0, pixels->size());
    raster_draw_list(scratch, pixels->data(), kCanvasWidth, kCanvasHeight);
    Ink ink = {kCanvasWidth, -1};
    for (int32_t y = 0; y < kCanvasHeight; y++)
        for (int32_t x = 0; x < kCanvasWidth; x++)
            if ((*pixels)[((size_t)y * kCanvasWidth + x) * 4 + 3] != 0) {
                if (x < ink.first) ink.first = x;
                if (x > ink.last) ink.last = x;
            }
    return ink;
}

// The narrowest gap between neighbouring words of the paragraphs, over
// every word a line could start with. `checked` counts the pairs seen.
Gap narrowest_gap(Font* font, int32_t size, int32_t* checked, int32_t* under_goal) {
    Gap best;
    DrawList line = {}, scratch = {};
    std::vector<uint8_t> pixels((size_t)kCanvasWidth * kCanvasHeight * 4);
    *checked = *under_goal = 0;
    for (const char* paragraph : kParagraphs) {
        std::vector<std::string> words = words_of(paragraph);
        for (size_t start = 0; start + 1 < words.size(); start++) {
            std::string text;
            std::vector<int32_t> first_quad;  // of each word from `start`, then the end
            int32_t quads = 0;
            for (size_t w = start; w < words.size(); w++) {
                if (!text.empty()) text += ' ';
                text += words[w];
                first_quad.push_back(quads);
                quads += inked_code_points(words[w]);
            }
            first_quad.push_back(quads);
            draw_begin(&line, kCanvasWidth, kCanvasHeight);
            font_draw(&line, font, size, kLeft, kTop, text.c_str(), 0xFFFFFFFF);
            if (line.vertex_count != 4 * quads || line.cmd_count != 1) {
                fprintf(stderr, "draw_text_bench: %d quads drawn for %d inked characters\n", line.vertex_count / 4,
                        quads);
                exit(1);
            }
            Ink before = ink_of(line, first_quad[0], first_quad[1], &scratch, &pixels);
            for (size_t w = 1; w + 1 < first_quad.size(); w++) {
                Ink after = ink_of(line, first_quad[w], first_quad[w + 1], &scratch, &pixels);
                int32_t gap = after.first - before.last - 1;
                (*checked)++;
                if (gap < kGoalPx) (*under_goal)++;
                if (gap < best.px) {
                    best.px = gap;
                    best.left = words[start + w - 1];
                    best.right = words[start + w];
                }
                before = after;
            }
        }
    }
    draw_free(&line);
    draw_free(&scratch);
    return best;
}

struct FontCase {
    const char* label;
    Font* font;
};
std::vector<FontCase> g_fonts;

// One line of the first paragraph laid out and its first two words' ink found.
void BM_layout(benchmark::State& state, const FontCase* f, int32_t size) {
    DrawList line = {}, scratch = {};
    std::vector<uint8_t> pixels((size_t)kCanvasWidth * kCanvasHeight * 4);
    for (auto _ : state) {
        draw_begin(&line, kCanvasWidth, kCanvasHeight);
        font_draw(&line, f->font, size, kLeft, kTop, kParagraphs[0], 0xFFFFFFFF);
        Ink ink = ink_of(line, 0, line.vertex_count / 4, &scratch, &pixels);
        benchmark::DoNotOptimize(ink);
    }
    draw_free(&line);
    draw_free(&scratch);
}

}  // namespace

int main(int argc, char** argv) {
    // The app's order without QOR_FONT: the system's face, else Open Sans.
    test_env_set("QOR_FONT", nullptr);
    g_fonts.push_back({"Open Sans (built in)", font_body()});
    Font* system = font_ui();
    if (system != font_body()) g_fonts.push_back({font_name(system), system});
    else printf("The system has no Verdana nor a face in its place: Open Sans only.\n");

    for (const FontCase& f : g_fonts)
        for (int32_t size : kSizes)
            benchmark::RegisterBenchmark(("layout/" + std::string(f.label) + "/" + std::to_string(size)).c_str(),
                                         BM_layout, &f, size)
                ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(&g_reporter);

    printf("\nNarrowest gap between two words (empty columns between their ink), goal at %d px: %d px or more\n",
           kSizes[0], kGoalPx);
    for (const FontCase& f : g_fonts)
        for (int32_t size : kSizes) {
            int32_t checked = 0, under = 0;
            Gap g = narrowest_gap(f.font, size, &checked, &under);
            printf("  %-22s %3d px: %2d px (\"%s\" \"%s\"); %d of %d gaps under %d px\n", f.label, size, g.px,
                   g.left.c_str(), g.right.c_str(), under, checked, kGoalPx);
        }
    fonts_free();
    textures_free();
    benchmark::Shutdown();
    return 0;
}
