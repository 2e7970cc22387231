// Fonts and text: TrueType fonts, one glyph atlas per whole pixel size, and
// text measured and recorded into a DrawList as one textured quad a glyph.
//
//     Font* font = font_ui();                       // built once, kept
//     float w = font_measure(font, 16, "Hello");
//     font_draw(&list, font, 16, x, y, "Hello", 0xFFFFFFFF);  // (x, y): top left
//     ...
//     fonts_free();                                 // at shutdown, before textures_free
//
// Text is UTF-8. A fixed set of 200 characters has glyphs: 32..126, 160..255
// and nine typographic ones (en and em dash, curly quotes, bullet, ellipsis,
// euro); any other character is drawn and measured as "?". Control
// characters have no glyph and no width; a line feed starts a new line.
// Sizes are em sizes in pixels, 4..256 (smaller asks give 4, larger 256).
//
// Loading fails with none (a null pointer) and prints nothing; measuring needs
// a font; drawing with no font or no text draws nothing and returns 0.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "draw/draw.h"

struct Font;  // the TrueType data, its parsed tables and its atlases

#define FONT_GLYPH_COUNT 200

// One packed glyph: its box in the atlas (x1, y1 exclusive; empty for the
// space) and where it goes relative to the pen on the baseline. Advances are
// whole pixels (the face's rounded; the spaces' rounded up), so text drawn
// from a whole pixel keeps every glyph on the grid and words apart.
struct FontGlyph {
    uint16_t x0, y0, x1, y1;
    float xoff, yoff, xadvance;
    float xoff2, yoff2;
};

struct GlyphAtlas {
    int32_t size;                        // em size in pixels, 4..256
    int32_t texture;                     // white RGBA8 glyphs, coverage in alpha; 0 when none fit
    int32_t atlas_width, atlas_height;   // equal: a square power of two
    float ascent;                        // top of a line box to its baseline, whole pixels
    float line_height;                   // from one line's top to the next one's
    FontGlyph glyphs[FONT_GLYPH_COUNT];  // 32..126, 160..255, then the nine extras
};

// ---------------------------------------------------------------------------
// Fonts

// Reads a TrueType file and takes its bytes; none when unreadable or not a font.
Font* font_load_file(const char* path);
// A font over bytes the caller keeps alive for the font's whole life.
Font* font_from_memory(const uint8_t* bytes, size_t length, const char* name);
// Frees a font from the two calls above, its atlas records included (the
// atlas textures stay in the texture table until textures_free).
void font_free(Font* font);
// The path it was loaded from, or "Open Sans" / "Open Sans SemiBold"; the
// system's face (below) goes by its full name ("DejaVu Sans", "Verdana"),
// or by its path when its name table has none.
const char* font_name(const Font* font);

// The body font: the file QOR_FONT names when set, not empty and loadable,
// else the built-in Open Sans Regular. Built once, kept until fonts_free.
Font* font_body(void);
// The interface's font: font_body() when QOR_FONT is set and not empty;
// otherwise the system's Verdana as system_font_file (core/fonts.h) finds it
// (on Linux the real one or the face the system puts in its place, such as
// DejaVu Sans; on Windows "%WINDIR%\Fonts\verdana.ttf"), tried once, and
// font_body() when there is none or its file isn't a TrueType or OpenType
// font we read.
Font* font_ui(void);
// The built-in Open Sans SemiBold, built once.
Font* font_semibold(void);
// Frees the three fonts above (the system's face included when it loaded)
// and forgets them, so the next call builds them again.
void fonts_free(void);

// ---------------------------------------------------------------------------
// Metrics

// The atlas of a size (clamped to 4..256), built on first use. The record is
// the font's and stays where it is until the font is freed.
const GlyphAtlas* font_atlas(Font* font, int32_t size);
float font_line_height(Font* font, int32_t size);
float font_ascent(Font* font, int32_t size);
// The widest line's advance (no kerning); 0 for an empty text.
float font_measure(Font* font, int32_t size, const char* text);
// The summed advances of the first n characters (controls count, with 0).
float font_measure_prefix(Font* font, int32_t size, const char* text, int32_t n);
// The caret position nearest to x: how many characters come before the first
// one whose middle lies right of x; all of them when x is past the last middle.
int32_t font_hit_index(Font* font, int32_t size, const char* text, float x);

// ---------------------------------------------------------------------------
// Drawing: each returns the drawn width (the widest line times the scale).

// The top left of the first line box at (x, y), snapped to whole pixels.
float font_draw(DrawList* list, Font* font, int32_t size, float x, float y, const char* text, uint32_t color);
// Through a transform, at an atlas size times `scale`; `snap` rounds each
// glyph's place to whole atlas pixels before the transform.
float font_draw_xf(DrawList* list, Font* font, int32_t size, float scale, const Transform2D& m, bool snap,
                   const char* text, uint32_t color);
// A fractional size in the transform's units: the atlas is the first of 12, 16,
// 24, 32, 48, 64, 96, 128, 192, 256 at least as large as the size on screen.
float font_draw_fitted(DrawList* list, Font* font, float size, const Transform2D& m, const char* text,
                       uint32_t color);

// The code point at *cursor, moving past it: bytes that aren't well-formed
// UTF-8 give '?' (a stray continuation byte is taken alone; a sequence cut
// short ends before the byte that cut it). 0 at the end of the text.
uint32_t font_utf8_next(const char** cursor);
