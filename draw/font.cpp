// Fonts, glyph atlases, measuring and drawing text.
#include "draw/font.h"

#include "core/files.h"
#include "core/fonts.h"
#include "core/memory.h"
#include "draw/texture.h"
#include "draw/texture_internal.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// stb_truetype and the rectangle packer it uses for atlases, compiled here and
// private to this file; allocations go through our wrappers.
#define STBRP_STATIC
#define STB_RECT_PACK_IMPLEMENTATION
#include <stb_rect_pack.h>
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_malloc(size, context) ((void)(context), mem_zalloc(size))
#define STBTT_free(block, context) ((void)(context), mem_release(block))
#include <stb_truetype.h>

struct Font {
    char* name;
    const uint8_t* data;
    size_t length;
    bool data_static;  // the program's own bytes (or the caller's): never freed here
    stbtt_fontinfo info;
    GlyphAtlas** atlases;  // one block each, so a returned atlas never moves
    int32_t atlas_count, atlas_capacity;
};

// The characters past Latin-1 that get glyphs: en and em dash, the four curly
// quotes, bullet, ellipsis, euro sign.
static const int k_extra_code_points[9] = {0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x20AC};
static const int32_t k_ascii_count = 95;     // 32..126
static const int32_t k_latin1_count = 96;    // 160..255
static const int32_t k_atlas_size_min = 4;
static const int32_t k_atlas_size_max = 256;
// A side below ten times the size can't hold 200 glyphs, so it isn't tried;
// past 8192 a texture is more than any GPU we target takes.
static const int32_t k_atlas_side_first = 128;
static const int32_t k_atlas_side_max = 8192;

static_assert(k_ascii_count + k_latin1_count + 9 == FONT_GLYPH_COUNT, "the glyph set is 200 characters");
static_assert(sizeof(FontGlyph) == sizeof(stbtt_packedchar), "FontGlyph mirrors stbtt_packedchar");

// ---------------------------------------------------------------------------
// UTF-8

uint32_t font_utf8_next(const char** cursor) {
    const uint8_t* s = (const uint8_t*)*cursor;
    uint32_t c = s[0];
    if (c == 0) return 0;
    s++;
    if (c < 0x80) {
        *cursor = (const char*)s;
        return c;
    }
    if (c < 0xC0) {  // a continuation byte with no lead
        *cursor = (const char*)s;
        return '?';
    }
    int more = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    uint32_t cp = c & (more == 1 ? 0x1F : more == 2 ? 0x0F : 0x07);
    for (int i = 0; i < more; i++) {
        if ((s[0] & 0xC0) != 0x80) {  // cut short: resume at this byte (the NUL included)
            *cursor = (const char*)s;
            return '?';
        }
        cp = (cp << 6) | (s[0] & 0x3F);
        s++;
    }
    *cursor = (const char*)s;
    return cp;
}

// The glyph record's index for a printable code point; "?" for any outside the set.
static int32_t font_glyph_index(uint32_t cp) {
    if (cp >= 32 && cp <= 126) return (int32_t)cp - 32;
    if (cp >= 160 && cp <= 255) return k_ascii_count + (int32_t)cp - 160;
    if (cp >= 8192)
        for (int32_t i = 0; i < 9; i++)
            if ((uint32_t)k_extra_code_points[i] == cp) return k_ascii_count + k_latin1_count + i;
    return '?' - 32;
}

// The advance of a code point; control characters have none.
static float font_advance(const GlyphAtlas* atlas, uint32_t cp) {
    if (cp < 32) return 0;
    return atlas->glyphs[font_glyph_index(cp)].xadvance;
}

// ---------------------------------------------------------------------------
// Fonts

static uint32_t font_read_u32(const uint8_t* p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// stb_truetype trusts every offset in the file. It can't be made safe for
// any bytes, but a truncated or mistaken file is refused here: the table
// directory and every table it lists must lie inside the data.
static bool font_tables_inside(const uint8_t* data, size_t length, int offset) {
    if (offset < 0 || (size_t)offset + 12 > length) return false;
    const uint8_t* dir = data + offset;
    uint32_t tables = ((uint32_t)dir[4] << 8) | dir[5];
    if ((size_t)offset + 12 + (size_t)tables * 16 > length) return false;
    for (uint32_t i = 0; i < tables; i++) {
        const uint8_t* rec = dir + 12 + i * 16;
        uint64_t start = font_read_u32(rec + 8), size = font_read_u32(rec + 12);
        if (start + size > length) return false;
    }
    return true;
}

static Font* font_make(const uint8_t* bytes, size_t length, const char* name, bool data_static) {
    if (!bytes || length < 12 || length > (size_t)INT32_MAX) return nullptr;
    int offset = stbtt_GetFontOffsetForIndex(bytes, 0);
    if (!font_tables_inside(bytes, length, offset)) return nullptr;
    Font* font = (Font*)mem_zalloc(sizeof(Font));
    if (!stbtt_InitFont(&font->info, bytes, offset)) {
        mem_release(font);
        return nullptr;
    }
    font->name = text_dup(name ? name : "");
    font->data = bytes;
    font->length = length;
    font->data_static = data_static;
    return font;
}

Font* font_from_memory(const uint8_t* bytes, size_t length, const char* name) {
    return font_make(bytes, length, name, true);
}

Font* font_load_file(const char* path) {
    if (!path) return nullptr;
    size_t length = 0;
    char* bytes = file_read_all(path, &length, nullptr);
    if (!bytes) return nullptr;
    Font* font = font_make((const uint8_t*)bytes, length, path, false);
    if (!font) mem_release(bytes);
    return font;
}

void font_free(Font* font) {
    if (!font) return;
    for (int32_t i = 0; i < font->atlas_count; i++) mem_release(font->atlases[i]);
    mem_release(font->atlases);
    if (!font->data_static) mem_release((void*)font->data);
    mem_release(font->name);
    mem_release(font);
}

const char* font_name(const Font* font) { return font ? font->name : nullptr; }

static Font* g_body = nullptr;
static Font* g_semibold = nullptr;
static Font* g_system = nullptr;
static bool g_system_tried = false;

// The face the interface asks the system for: a face drawn for small sizes
// on screens, which the system either has or stands in for.
static const char* k_system_family = "Verdana";
// The name table's entry holding a face's full name ("DejaVu Sans").
static const int k_name_full = 4;

// The value of an environment variable when it is set and not empty.
static const char* font_env(const char* name) {
    const char* value = getenv(name);
    return value && value[0] ? value : nullptr;
}

// One full-name entry of the name table, or none; stb_truetype doesn't check
// that the entry lies inside the file, so that is checked here.
static const char* font_name_entry(const Font* font, int platform, int encoding, int language, int* out_length) {
    const char* entry = stbtt_GetFontNameString(&font->info, out_length, platform, encoding, language, k_name_full);
    if (!entry || *out_length < 0) return nullptr;
    const uint8_t* start = (const uint8_t*)entry;
    if (start < font->data || (size_t)(start - font->data) + (size_t)*out_length > font->length) return nullptr;
    return entry;
}

// The face's full name from its name table (the Windows entry, UTF-16
// big-endian, then the Macintosh one, plain bytes), or none. Characters
// outside ASCII are kept for UTF-16 (those past the first plane become
// "?") and become "?" for the Macintosh bytes.
static char* font_face_name(const Font* font) {
    int length = 0;
    StrBuf out = {};
    if (const char* w = font_name_entry(font, STBTT_PLATFORM_ID_MICROSOFT, STBTT_MS_EID_UNICODE_BMP,
                                        STBTT_MS_LANG_ENGLISH, &length)) {
        for (int i = 0; i + 1 < length; i += 2) {
            uint32_t u = ((uint32_t)(uint8_t)w[i] << 8) | (uint8_t)w[i + 1];
            if (u == 0) continue;
            if (u < 0x80) {
                strbuf_append_char(&out, (char)u);
            } else if (u < 0x800) {
                strbuf_append_char(&out, (char)(0xC0 | (u >> 6)));
                strbuf_append_char(&out, (char)(0x80 | (u & 0x3F)));
            } else if (u >= 0xD800 && u < 0xE000) {
                if (u < 0xDC00) strbuf_append_char(&out, '?');  // one "?" for the pair
            } else {
                strbuf_append_char(&out, (char)(0xE0 | (u >> 12)));
                strbuf_append_char(&out, (char)(0x80 | ((u >> 6) & 0x3F)));
                strbuf_append_char(&out, (char)(0x80 | (u & 0x3F)));
            }
        }
    } else if (const char* m = font_name_entry(font, STBTT_PLATFORM_ID_MAC, STBTT_MAC_EID_ROMAN,
                                               STBTT_MAC_LANG_ENGLISH, &length)) {
        for (int i = 0; i < length; i++)
            if (m[i]) strbuf_append_char(&out, (uint8_t)m[i] < 0x80 ? m[i] : '?');
    }
    if (out.length == 0) {
        strbuf_release(&out);
        return nullptr;
    }
    return strbuf_take(&out);
}

// The system's face for a family, named after itself rather than its file;
// none when the system has none or its file isn't a font we read.
static Font* font_load_system(const char* family) {
    char* path = nullptr;
    if (!system_font_file(family, &path)) return nullptr;
    Font* font = font_load_file(path);
    mem_release(path);
    if (!font) return nullptr;
    if (char* name = font_face_name(font)) {
        mem_release(font->name);
        font->name = name;
    }
    return font;
}

Font* font_body(void) {
    if (g_body) return g_body;
    if (const char* path = font_env("QOR_FONT")) g_body = font_load_file(path);
    if (!g_body) {
        EmbeddedFile f = embedded_font_regular();
        g_body = font_from_memory(f.bytes, f.length, "Open Sans");
    }
    return g_body;
}

Font* font_semibold(void) {
    if (!g_semibold) {
        EmbeddedFile f = embedded_font_semibold();
        g_semibold = font_from_memory(f.bytes, f.length, "Open Sans SemiBold");
    }
    return g_semibold;
}

Font* font_ui(void) {
    if (font_env("QOR_FONT")) return font_body();
    if (!g_system_tried) {
        g_system_tried = true;
        g_system = font_load_system(k_system_family);
    }
    return g_system ? g_system : font_body();
}

void fonts_free(void) {
    font_free(g_semibold);
    font_free(g_body);
    font_free(g_system);
    g_semibold = g_body = g_system = nullptr;
    g_system_tried = false;
}

// ---------------------------------------------------------------------------
// Atlases

// Advances in whole pixels, as hinted text has them: the pen then stays on
// the pixel grid and every glyph lands at its own bitmap's origin, so two
// neighbours keep the room the face gives them. Placed one by one from a
// fractional pen, each glyph rounds on its own and a word's last glyph and
// the next word's first could close in by a pixel; at 9 px that ran words
// together. The spaces round up, so a gap between words never shrinks
// below the face's own.
static void font_whole_advances(GlyphAtlas* atlas) {
    const int32_t space = font_glyph_index(' '), no_break_space = font_glyph_index(0xA0);
    for (int32_t i = 0; i < FONT_GLYPH_COUNT; i++) {
        float* advance = &atlas->glyphs[i].xadvance;
        *advance = i == space || i == no_break_space ? ceilf(*advance) : floorf(*advance + 0.5f);
    }
}

// Packs the glyph set at one size into the smallest square that holds it and
// makes the texture. On failure the glyph records stay zero and texture 0.
static void font_pack(Font* font, GlyphAtlas* atlas) {
    int32_t size = atlas->size;
    stbtt_packedchar packed[FONT_GLYPH_COUNT];
    stbtt_pack_range ranges[3];
    memset(ranges, 0, sizeof ranges);
    ranges[0].font_size = -(float)size;  // negative: an em size, not ascent to descent
    ranges[0].first_unicode_codepoint_in_range = 32;
    ranges[0].num_chars = k_ascii_count;
    ranges[0].chardata_for_range = packed;
    ranges[1].font_size = -(float)size;
    ranges[1].first_unicode_codepoint_in_range = 160;
    ranges[1].num_chars = k_latin1_count;
    ranges[1].chardata_for_range = packed + k_ascii_count;
    ranges[2].font_size = -(float)size;
    ranges[2].array_of_unicode_codepoints = (int*)k_extra_code_points;
    ranges[2].num_chars = 9;
    ranges[2].chardata_for_range = packed + k_ascii_count + k_latin1_count;

    for (int32_t side = k_atlas_side_first; side <= k_atlas_side_max; side *= 2) {
        if ((int64_t)side * side < 100 * (int64_t)size * size) continue;
        uint8_t* alpha = (uint8_t*)mem_zalloc((size_t)side * (size_t)side);
        stbtt_pack_context pack;
        if (!stbtt_PackBegin(&pack, alpha, side, side, 0, 1, nullptr)) {
            mem_release(alpha);
            continue;
        }
        memset(packed, 0, sizeof packed);
        int fitted = stbtt_PackFontRanges(&pack, font->data, 0, ranges, 3);
        stbtt_PackEnd(&pack);
        if (!fitted) {
            mem_release(alpha);
            continue;
        }
        size_t count = (size_t)side * (size_t)side;
        uint8_t* rgba = (uint8_t*)mem_zalloc(count * 4);
        for (size_t i = 0; i < count; i++) {
            rgba[i * 4 + 0] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
            rgba[i * 4 + 3] = alpha[i];
        }
        mem_release(alpha);
        atlas->texture = texture_take(side, side, rgba);
        atlas->atlas_width = atlas->atlas_height = side;
        memcpy(atlas->glyphs, packed, sizeof packed);
        font_whole_advances(atlas);
        return;
    }
}

const GlyphAtlas* font_atlas(Font* font, int32_t size) {
    if (size < k_atlas_size_min + 1) size = k_atlas_size_min;
    if (size > k_atlas_size_max) size = k_atlas_size_max;
    for (int32_t i = 0; i < font->atlas_count; i++)
        if (font->atlases[i]->size == size) return font->atlases[i];

    GlyphAtlas* atlas = (GlyphAtlas*)mem_zalloc(sizeof(GlyphAtlas));
    atlas->size = size;
    float scale = stbtt_ScaleForMappingEmToPixels(&font->info, (float)size);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&font->info, &ascent, &descent, &gap);
    atlas->ascent = ceilf((float)ascent * scale);
    atlas->line_height = floorf((float)gap * scale + 0.5f) + ceilf((float)-descent * scale) + atlas->ascent;
    font_pack(font, atlas);

    mem_reserve(&font->atlases, &font->atlas_capacity, font->atlas_count + 1);
    font->atlases[font->atlas_count++] = atlas;
    return atlas;
}

float font_line_height(Font* font, int32_t size) { return font_atlas(font, size)->line_height; }

float font_ascent(Font* font, int32_t size) { return font_atlas(font, size)->ascent; }

// ---------------------------------------------------------------------------
// Measuring

float font_measure(Font* font, int32_t size, const char* text) {
    const GlyphAtlas* atlas = font_atlas(font, size);
    if (!text) return 0;
    float pen = 0, widest = 0;
    for (const char* p = text; *p;) {
        uint32_t cp = font_utf8_next(&p);
        if (cp == '\n') {
            pen = 0;
            continue;
        }
        pen += font_advance(atlas, cp);
        if (pen > widest) widest = pen;
    }
    return widest;
}

float font_measure_prefix(Font* font, int32_t size, const char* text, int32_t n) {
    const GlyphAtlas* atlas = font_atlas(font, size);
    if (!text || n < 1) return 0;
    float pen = 0;
    const char* p = text;
    for (int32_t i = 0; i < n && *p; i++) pen += font_advance(atlas, font_utf8_next(&p));
    return pen;
}

int32_t font_hit_index(Font* font, int32_t size, const char* text, float x) {
    const GlyphAtlas* atlas = font_atlas(font, size);
    if (!text) return 0;
    float pen = 0;
    int32_t count = 0;
    for (const char* p = text; *p; count++) {
        float advance = font_advance(atlas, font_utf8_next(&p));
        if (x < pen + advance * 0.5f) return count;
        pen += advance;
    }
    return count;
}

// ---------------------------------------------------------------------------
// Drawing

float font_draw_xf(DrawList* list, Font* font, int32_t size, float scale, const Transform2D& m, bool snap,
                   const char* text, uint32_t color) {
    if (!list || !font || !text) return 0;
    const GlyphAtlas* atlas = font_atlas(font, size);
    if (atlas->texture == 0) return 0;
    float inv_w = 1.0f / (float)atlas->atlas_width, inv_h = 1.0f / (float)atlas->atlas_height;
    float pen = 0, baseline = atlas->ascent, widest = 0;
    for (const char* p = text; *p;) {
        uint32_t cp = font_utf8_next(&p);
        if (cp == '\n') {
            baseline += atlas->line_height;
            pen = 0;
            continue;
        }
        if (cp < 32) continue;
        const FontGlyph* g = &atlas->glyphs[font_glyph_index(cp)];
        if (g->x0 < g->x1) {
            float gx = pen + g->xoff, gy = baseline + g->yoff;
            if (snap) {
                gx = floorf(gx + 0.5f);
                gy = floorf(gy + 0.5f);
            }
            float w = (float)(g->x1 - g->x0), h = (float)(g->y1 - g->y0);
            DrawPoint pos[4] = {
                xf_apply(m, gx * scale, gy * scale),
                xf_apply(m, (gx + w) * scale, gy * scale),
                xf_apply(m, (gx + w) * scale, (gy + h) * scale),
                xf_apply(m, gx * scale, (gy + h) * scale),
            };
            DrawPoint uv[4] = {
                {g->x0 * inv_w, g->y0 * inv_h},
                {g->x1 * inv_w, g->y0 * inv_h},
                {g->x1 * inv_w, g->y1 * inv_h},
                {g->x0 * inv_w, g->y1 * inv_h},
            };
            draw_quad(list, atlas->texture, pos, uv, color);
        }
        pen += g->xadvance;
        if (pen > widest) widest = pen;
    }
    return widest * scale;
}

float font_draw(DrawList* list, Font* font, int32_t size, float x, float y, const char* text, uint32_t color) {
    if (!font || !text) return 0;
    Transform2D m = {1, 0, 0, 1, floorf(x + 0.5f), floorf(y + 0.5f)};
    return font_draw_xf(list, font, size, 1.0f, m, true, text, color);
}

// Atlas sizes for text drawn at any size: few enough to stay cached, and
// close enough that taking the first one at least as large as the text on
// screen shrinks its glyphs by at most 1.5 times.
static const int32_t k_fitted_sizes[] = {12, 16, 24, 32, 48, 64, 96, 128, 192, 256};

float font_draw_fitted(DrawList* list, Font* font, float size, const Transform2D& m, const char* text,
                       uint32_t color) {
    if (!(size > 0) || !font || !text) return 0;
    float on_screen = size * sqrtf(fabsf(m.a * m.d - m.b * m.c));
    int32_t atlas_size = k_atlas_size_max;
    for (int32_t s : k_fitted_sizes)
        if ((float)s >= on_screen) {
            atlas_size = s;
            break;
        }
    return font_draw_xf(list, font, atlas_size, size / (float)atlas_size, m, false, text, color);
}
