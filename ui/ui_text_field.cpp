// The one-line text field: the edited text lives in the context (255 bytes
// at most) while its id is edit_id; the caller's text is only replaced, through
// `out`, when an edit is committed with a different text.
#include <math.h>
#include <string.h>

#include "core/memory.h"
#include "ui/ui_internal.h"

#define UI_EDIT_MAX (UI_EDIT_CAPACITY - 1)

// Character boundaries are the font's: wherever font_utf8_next stops, so the
// caret and the glyphs drawn never disagree, even on bytes that aren't UTF-8.
static int32_t edit_next(const char* text, int32_t length, int32_t at) {
    if (at >= length) return length;
    const char* cursor = text + at;
    font_utf8_next(&cursor);
    int32_t next = (int32_t)(cursor - text);
    if (next <= at) next = at + 1;  // a NUL byte typed in: step over it alone
    return next < length ? next : length;
}

static int32_t edit_prev(const char* text, int32_t length, int32_t at) {
    int32_t prev = 0;
    for (int32_t i = 0; i < at && i < length;) {
        prev = i;
        i = edit_next(text, length, i);
    }
    return prev;
}

// Characters among the first `bytes` bytes: what font_measure_prefix counts.
static int32_t edit_chars(const char* text, int32_t length, int32_t bytes) {
    int32_t count = 0;
    for (int32_t i = 0; i < bytes && i < length; i = edit_next(text, length, i)) count++;
    return count;
}

static float edit_width(const UiContext* ui, int32_t bytes) {
    if (!ui->font) return 0;
    int32_t chars = edit_chars(ui->edit_text, ui->edit_length, bytes);
    return font_measure_prefix(ui->font, ui->theme.font_size, ui->edit_text, chars);
}

static void edit_remove(UiContext* ui, int32_t from, int32_t to) {
    memmove(ui->edit_text + from, ui->edit_text + to, (size_t)(ui->edit_length - to + 1));
    ui->edit_length -= to - from;
    ui->caret = from;
}

static void edit_clear(UiContext* ui) {
    ui->edit_length = 0;
    ui->caret = 0;
    ui->edit_text[0] = 0;
}

// How far the text moves left so that the caret stays in view.
static float edit_view_shift(const UiContext* ui, float rect_w, float margin) {
    float c = edit_width(ui, ui->caret);
    return fmaxf(0.0f, c - (rect_w - 2 * margin - 2));
}

void ui_edit_start(UiContext* ui, uint32_t id, const char* text) {
    if (!text) text = "";
    int32_t length = (int32_t)text_utf8_cut(text, strlen(text), UI_EDIT_MAX);
    memcpy(ui->edit_text, text, (size_t)length);
    ui->edit_text[length] = 0;
    ui->edit_id = id;
    ui->focus_id = id;
    ui->edit_length = length;
    ui->caret = length;
    ui->select_all = true;
    ui->commit_request = false;
    ui->keys_captured = true;
}

// The caret goes to the boundary nearest x (relative to where the text starts):
// the first one whose gap to the next character's middle lies right of x.
static int32_t edit_hit(const UiContext* ui, float x) {
    int32_t n = 0;
    float o = 0;
    while (n < ui->edit_length) {
        int32_t next = edit_next(ui->edit_text, ui->edit_length, n);
        float t = edit_width(ui, next);
        if ((o + t) / 2 > x) break;
        n = next;
        o = t;
    }
    return n;
}

static void edit_type(UiContext* ui) {
    const InputState& in = ui->input;
    int32_t count = in.text_len < INPUT_MAX_TEXT ? in.text_len : INPUT_MAX_TEXT;
    if (count <= 0) return;
    if (ui->select_all) {
        edit_clear(ui);
        ui->select_all = false;
    }
    if (ui->edit_length + count > UI_EDIT_MAX) return;  // the whole frame's typing, or none of it
    memmove(ui->edit_text + ui->caret + count, ui->edit_text + ui->caret, (size_t)(ui->edit_length - ui->caret + 1));
    memcpy(ui->edit_text + ui->caret, in.text, (size_t)count);
    ui->edit_length += count;
    ui->caret += count;
}

typedef int32_t EditEnd;
enum : EditEnd { EDIT_GOES_ON = 0, EDIT_COMMIT = 1, EDIT_CANCEL = 2 };

static EditEnd edit_keys(UiContext* ui) {
    const InputState& in = ui->input;
    for (int32_t i = 0; i < in.key_count && i < INPUT_MAX_KEYS; i++) {
        const KeyEvent& k = in.keys[i];
        const char* text = ui->edit_text;
        int32_t length = ui->edit_length;
        bool all = ui->select_all;
        switch (k.key) {
            case KEY_LEFT: ui->caret = all ? 0 : edit_prev(text, length, ui->caret); break;
            case KEY_RIGHT: ui->caret = all ? length : edit_next(text, length, ui->caret); break;
            case KEY_HOME: ui->caret = 0; break;
            case KEY_END: ui->caret = length; break;
            case KEY_BACKSPACE:
                if (all) edit_clear(ui);
                else if (ui->caret > 0) edit_remove(ui, edit_prev(text, length, ui->caret), ui->caret);
                break;
            case KEY_DELETE:
                if (all) edit_clear(ui);
                else if (ui->caret < length) edit_remove(ui, ui->caret, edit_next(text, length, ui->caret));
                break;
            case KEY_ENTER:
            case KEY_TAB: return EDIT_COMMIT;
            case KEY_ESCAPE: return EDIT_CANCEL;
            case KEY_A:
                if (k.ctrl) ui->select_all = true;
                continue;
            default: continue;  // keys a field doesn't use leave the selection alone
        }
        ui->select_all = false;
    }
    return EDIT_GOES_ON;
}

static void copy_out(const char* text, int32_t length, char* out, int32_t capacity) {
    if (!out || capacity <= 0) return;
    size_t kept = text_utf8_cut(text, (size_t)length, (size_t)(capacity - 1));
    memcpy(out, text, kept);
    out[kept] = 0;
}

static const char* tag_letter(const UiTheme& t, uint32_t tag_color) {
    if (tag_color == t.tag[0]) return "x";
    if (tag_color == t.tag[1]) return "y";
    return "z";
}

bool ui_text_field(UiContext* ui, uint32_t id, UiRect rect, const char* text, char* out, int32_t out_capacity,
                   uint32_t tag_color) {
    const UiTheme& t = ui->theme;
    if (!text) text = "";
    bool tagged = (tag_color >> 24) != 0;
    float m = 2 * t.spacing + (tagged ? 3 * t.spacing : 0);

    bool hovered = ui_hover(ui, rect);
    if (hovered) ui->hot_id = id;
    if (hovered && ui->input.mouse_pressed[0] && !ui->press_claimed) {
        ui->press_claimed = true;
        ui->active_id = id;
        ui->focus_id = id;
        if (ui->edit_id == id) {
            // Measured against the text as it was last drawn, scrolled view included.
            float x = ui->input.mouse_x - (rect.x + m) + edit_view_shift(ui, rect.w, m);
            ui->caret = edit_hit(ui, x);
            ui->select_all = false;
        } else {
            ui_edit_start(ui, id, text);
        }
    }

    bool changed = false;
    if (ui->edit_id == id) {
        ui->edit_rect = rect;
        ui->keys_captured = true;
        edit_type(ui);
        EditEnd end = edit_keys(ui);
        if (end == EDIT_GOES_ON && ui->commit_request) end = EDIT_COMMIT;
        if (end != EDIT_GOES_ON) {
            ui->commit_request = false;
            ui->edit_id = 0;
            ui->select_all = false;
        }
        if (end == EDIT_COMMIT && strcmp(ui->edit_text, text) != 0) {
            copy_out(ui->edit_text, ui->edit_length, out, out_capacity);
            changed = true;
        }
    }

    bool editing = ui->edit_id == id;
    if (editing) {
        float b = t.border;
        draw_round_rect(ui->list, rect.x, rect.y, rect.w, rect.h, t.radius, t.accent_edit);
        draw_round_rect(ui->list, rect.x + 2 * b, rect.y + 2 * b, rect.w - 4 * b, rect.h - 4 * b, t.radius - b,
                        t.palette[2]);
    } else {
        draw_round_rect(ui->list, rect.x, rect.y, rect.w, rect.h, t.radius, hovered ? t.palette[3] : t.palette[2]);
    }
    if (tagged)
        ui_label(ui, UiRect{rect.x + 2 * t.spacing, rect.y, 3 * t.spacing, rect.h}, tag_letter(t, tag_color),
                 color_fade(tag_color, 0.8f), UI_ALIGN_CENTER);

    float line = ui_line_height(ui);
    float top = floorf((rect.h - line) / 2 + rect.y);
    draw_push_clip(ui->list, rect.x + m, rect.y, rect.w - 2 * m, rect.h);
    int32_t size = t.font_size;
    if (editing) {
        float c = edit_width(ui, ui->caret);
        float x = rect.x + m - edit_view_shift(ui, rect.w, m);
        if (ui->select_all && ui->edit_length > 0)
            draw_rect(ui->list, x, top, edit_width(ui, ui->edit_length), line, t.accent_select);
        if (ui->font) font_draw(ui->list, ui->font, size, x, top, ui->edit_text, t.text_bright);
        double blink = ui->time - floor(ui->time);
        // An empty field shows its caret even while "all" of it is selected,
        // or a click into it would show nothing at all.
        bool caret_shown = !ui->select_all || ui->edit_length == 0;
        if (caret_shown && blink < 0.5) draw_rect(ui->list, floorf(x + c), top, t.border, line, t.text_bright);
    } else if (ui->font) {
        font_draw(ui->list, ui->font, size, rect.x + m, top, changed && out ? out : text, t.text);
    }
    draw_pop_clip(ui->list);
    return changed;
}
