// Lengths, text and icons at the frame's scale. Wrapped text is measured one
// candidate line at a time in a fixed buffer, so drawing text allocates nothing.
#include <math.h>
#include <string.h>

#include "core/memory.h"
#include "draw/font.h"
#include "draw/texture.h"
#include "shell/shell_internal.h"

// Longest line an icon label or a paragraph measures at once: a fixed buffer
// keeps text drawing free of allocation, and a longer line wraps earlier.
static const size_t k_label_line_max = 127;
static const size_t k_paragraph_line_max = 255;
// The shadow behind icon labels: black at three quarters.
static const uint32_t k_label_shadow = 0xBF000000;
// Lines of a paragraph are this many line heights apart.
static const float k_paragraph_step = 1.2f;

// ---------------------------------------------------------------------------
// Lengths

// The scale is always a whole number of twentieths; working with that number
// keeps a length that lands on a half (470 units at 0.65 is 305.5) rounding
// up as written, where 0.65 held in a float would round it down.
static double shell_scale_steps(const ShellState* state) { return floor((double)state->scale * 20.0 + 0.5); }

float shell_px(const ShellState* state, float v) {
    return (float)floor((double)v * shell_scale_steps(state) / 20.0 + 0.5);
}

// ---------------------------------------------------------------------------
// Text

int32_t shell_font_px(const ShellState* state, float pt) {
    int32_t n = (int32_t)floor((double)pt * 9.0 * shell_scale_steps(state) / 140.0 + 0.5);
    return n >= 8 ? n : 7;
}

float shell_line_height(const ShellState* state, float pt) {
    int32_t px = shell_font_px(state, pt);
    return state->font ? font_line_height(state->font, px) : (float)px;
}

float shell_text_width(const ShellState* state, float pt, const char* text) {
    if (!state->font || !text) return 0;
    return font_measure(state->font, shell_font_px(state, pt), text);
}

void shell_text_in_rect(ShellState* state, UiRect rect, float pt, const char* text, uint32_t colour, int32_t align) {
    if (!state->font || !text || !text[0]) return;
    int32_t px = shell_font_px(state, pt);
    float tw = font_measure(state->font, px, text);
    float lh = font_line_height(state->font, px);
    float x = rect.x;
    if (align == SHELL_ALIGN_CENTRE) x = rect.x + (rect.w - tw) / 2;
    if (align == SHELL_ALIGN_RIGHT) x = rect.x + rect.w - tw;
    bool clipped = tw > rect.w;
    if (clipped) {
        draw_push_clip(&state->draw_list, rect.x, rect.y, rect.w, rect.h);
        x = rect.x;
    }
    font_draw(&state->draw_list, state->font, px, floorf(x), floorf((rect.h - lh) / 2 + rect.y), text, colour);
    if (clipped) draw_pop_clip(&state->draw_list);
}

// The next line of `text` wrapped to `width`, copied into `line` (room for
// `limit` bytes and a NUL); returns its length in bytes. Candidate ends are
// each space and the end of the text: the first is always taken (cut to
// `limit` bytes without splitting a character), a later one while it fits or
// always when `take_all`; one that doesn't fit, or is longer than `limit`,
// ends the search.
static size_t shell_wrap_line(const ShellState* state, int32_t px, const char* text, float width, size_t limit,
                              bool take_all, char* line) {
    size_t taken = 0;
    bool first = true;
    for (size_t end = 0;; end++) {
        if (text[end] != ' ' && text[end] != '\0') continue;
        if (first) {
            taken = text_utf8_cut(text, end, limit);
            first = false;
        } else {
            if (end > limit) break;
            memcpy(line, text, end);
            line[end] = '\0';
            if (!take_all && font_measure(state->font, px, line) > width) break;
            taken = end;
        }
        if (text[end] == '\0') break;
    }
    memcpy(line, text, taken);
    line[taken] = '\0';
    return taken;
}

// Past the line and the spaces after it.
static const char* shell_after_line(const char* text, size_t length) {
    text += length;
    while (*text == ' ') text++;
    return text;
}

void shell_icon_label(ShellState* state, UiRect rect, float pt, const char* text, uint32_t colour, int32_t lines) {
    if (!state->font || !text) return;
    int32_t px = shell_font_px(state, pt);
    float lh = font_line_height(state->font, px);
    char line[k_label_line_max + 1];
    float top = rect.y;
    for (int32_t number = 1; number <= lines && *text; number++) {
        size_t length;
        if (number == lines) {
            // The last line takes the rest, wider or not; the clip cuts it.
            length = text_utf8_cut(text, strlen(text), k_label_line_max);
            memcpy(line, text, length);
            line[length] = '\0';
        } else {
            length = shell_wrap_line(state, px, text, rect.w, k_label_line_max, false, line);
        }
        float x = floorf((rect.w - font_measure(state->font, px, line)) / 2 + rect.x);
        draw_push_clip(&state->draw_list, rect.x, top, rect.w, lh);
        font_draw(&state->draw_list, state->font, px, x + 1, floorf(top) + 1, line, k_label_shadow);
        font_draw(&state->draw_list, state->font, px, x, floorf(top), line, colour);
        draw_pop_clip(&state->draw_list);
        text = shell_after_line(text, length);
        top += lh;
    }
}

float shell_paragraph(ShellState* state, float x, float y, float width, float pt, const char* text, uint32_t colour) {
    if (!state->font || !text || !text[0]) return 0;
    int32_t px = shell_font_px(state, pt);
    float step = floorf(font_line_height(state->font, px) * k_paragraph_step);
    char line[k_paragraph_line_max + 1];
    int32_t count = 0;
    while (*text) {
        size_t length = shell_wrap_line(state, px, text, width, k_paragraph_line_max, false, line);
        font_draw(&state->draw_list, state->font, px, floorf(x), floorf(y + (float)count * step), line, colour);
        count++;
        text = shell_after_line(text, length);
    }
    return (float)count * step;
}

// ---------------------------------------------------------------------------
// Icons

void shell_icon(ShellState* state, const char* name, UiRect rect, uint32_t colour) {
    const char* svg = icon_svg_find(name);
    int32_t width = (int32_t)rect.w, height = (int32_t)rect.h;
    if (!svg || width < 1 || height < 1) return;

    int32_t id = 0;
    bool cached = false;
    for (int32_t i = 0; i < state->icon_count && !cached; i++) {
        const ShellIconEntry* entry = &state->icons[i];
        if (entry->svg == svg && entry->width == width && entry->height == height) {
            id = entry->texture;
            cached = true;
        }
    }
    if (!cached) {
        // A failed rasterisation is kept as 0 too, so it isn't retried every frame.
        id = svg_texture_fit(svg, (float)width, (float)height, true);
        mem_reserve(&state->icons, &state->icon_capacity, state->icon_count + 1);
        state->icons[state->icon_count++] = ShellIconEntry{svg, width, height, id};
    }

    const Texture* texture = texture_get(id);
    if (!texture) return;
    float w = (float)texture->width, h = (float)texture->height;
    draw_image(&state->draw_list, id, floorf((rect.w - w) / 2 + rect.x), floorf((rect.h - h) / 2 + rect.y), w, h,
               colour);
}
