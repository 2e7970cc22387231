// Labels, panels, push buttons and check boxes: each is drawn and asked for
// its click in one call, with the hover and press rule of ui_button.
#include <math.h>

#include "ui/ui_internal.h"

// Icon tints: dimmed when disabled, full when the mouse is on it.
static constexpr uint32_t k_icon_disabled = 0x60FFFFFF;
static constexpr uint32_t k_icon_hot = 0xFFFFFFFF;
static constexpr uint32_t k_icon_rest = 0xE0FFFFFF;
static constexpr uint32_t k_button_disabled_fill = 0xFF3A3A3A;

// Without a font or text the width is 0, so layout sums such as the button's content width still
// work with no font loaded.
float ui_text_width(const UiContext* ui, const char* text) {
    if (!ui->font || !text) return 0;
    return font_measure(ui->font, ui->theme.font_size, text);
}

// The text is centred vertically in rect, and `align` is used only when the text fits. Without a
// font, or with null or empty text, nothing is drawn.
void ui_label(UiContext* ui, UiRect rect, const char* text, uint32_t color, int32_t align) {
    if (!ui->font || !text || !*text) return;
    int32_t size = ui->theme.font_size;
    float width = font_measure(ui->font, size, text);
    // For example, rect.y 100, rect.h 26 and a line height of 16 give y = 105.
    float y = (rect.h - font_line_height(ui->font, size)) / 2 + rect.y;
    if (width > rect.w) {
        // Too wide: its start matters most, and it must not spill over neighbours.
        draw_push_clip(ui->list, rect.x, rect.y, rect.w, rect.h);
        font_draw(ui->list, ui->font, size, rect.x, y, text, color);
        draw_pop_clip(ui->list);
        return;
    }
    float x = rect.x;
    // For example, rect.x 10, rect.w 100 and width 40 give x 40 when centred and 70 when
    // right-aligned.
    if (align == UI_ALIGN_CENTER) x = (rect.w - width) / 2 + rect.x;
    if (align == UI_ALIGN_RIGHT) x = rect.x + rect.w - width;
    font_draw(ui->list, ui->font, size, x, y, text, color);
}

// A border is made by filling the whole rect with border_color and then painting the fill inset by
// theme.border. The inner radius shrinks by the same amount so the ring keeps an even thickness.
void ui_panel(UiContext* ui, UiRect rect, uint32_t fill, uint32_t border_color) {
    float r = ui->theme.radius;
    if ((border_color >> 24) == 0) {
        draw_round_rect(ui->list, rect.x, rect.y, rect.w, rect.h, r, fill);
        return;
    }
    float b = ui->theme.border;
    draw_round_rect(ui->list, rect.x, rect.y, rect.w, rect.h, r, border_color);
    draw_round_rect(ui->list, rect.x + b, rect.y + b, rect.w - 2 * b, rect.h - 2 * b, r - b, fill);
}

// A disabled button never calls ui_button, so it can't be hovered, held or clicked.
bool ui_push_button(UiContext* ui, uint32_t id, UiRect rect, const char* text, int32_t icon, bool flat,
                    bool enabled) {
    const UiTheme& t = ui->theme;
    bool hovered = false, clicked = false;
    if (enabled) clicked = ui_button(ui, id, rect, &hovered);
    // This depends only on the button being active with the left button down, not on the mouse
    // position, so a press dragged off the button keeps the held look.
    bool held = enabled && ui->active_id == id && ui->input.mouse_down[0];
    bool hot = held || hovered;

    if (!enabled) {
        // A disabled flat button has no background. An enabled flat one at rest has none either.
        if (!flat) ui_panel(ui, rect, k_button_disabled_fill, 0);
    } else if (flat) {
        if (held) ui_panel(ui, rect, t.palette[15], 0);
        else if (hovered) ui_panel(ui, rect, t.palette[14], 0);
    } else {
        // Fills sit at palette 8, 10 and 12, and each border is the entry after its fill.
        int32_t look = held ? 12 : hovered ? 10 : 8;  // fill; the border is the next entry
        ui_panel(ui, rect, t.palette[look], t.palette[look + 1]);
    }

    bool has_text = text && *text;
    float side = ui_icon_side(ui);
    // For example, icon side 16, spacing 4 and text width 40 give content 60.
    float content = (icon ? side : 0) + (icon && has_text ? t.spacing : 0) + (has_text ? ui_text_width(ui, text) : 0);
    // The content is centred but starts no nearer than one spacing from the left edge. With rect.x
    // 0, w 50 and content 60, the centred start of -5 becomes 4, and the label clips the overflow
    // on the right.
    float x = fmaxf(rect.x + t.spacing, floorf((rect.w - content) / 2 + rect.x));
    if (icon) {
        uint32_t tint = !enabled ? k_icon_disabled : hot ? k_icon_hot : k_icon_rest;
        draw_image(ui->list, icon, x, floorf(rect.y + (rect.h - side) / 2), side, side, tint);
        x += t.spacing + side;
    }
    if (has_text) {
        uint32_t color = !enabled ? t.text_dim : hot ? t.text_hot : t.text;
        // The label's rect runs from x to the button's right edge, so ui_label clips text that is
        // too wide there.
        ui_label(ui, UiRect{x, rect.y, rect.x + rect.w - x, rect.h}, text, color, UI_ALIGN_LEFT);
    }
    return clicked;
}

// The box and the label form one hit rect. `ticked` is only read, and the click is returned for
// the caller to flip it.
bool ui_checkbox(UiContext* ui, uint32_t id, UiRect rect, bool ticked, const char* text) {
    const UiTheme& t = ui->theme;
    bool hovered = false;
    bool clicked = ui_button(ui, id, rect, &hovered);

    float f = ui_icon_side(ui);
    UiRect box = {rect.x, floorf(rect.y + (rect.h - f) / 2), f, f};
    // The border is the accent when ticked, the soft text colour when hovered, and palette 7 at
    // rest.
    uint32_t border = ticked ? t.accent : hovered ? t.text_soft : t.palette[7];
    ui_panel(ui, box, ticked ? t.accent : t.palette[2], border);
    if (ticked) {
        // A tick drawn on a 16-unit grid so it keeps its shape at every size.
        float v = f / 16;
        draw_line(ui->list, box.x + 3.5f * v, box.y + 8.5f * v, box.x + 6.5f * v, box.y + 11.5f * v, 2 * v,
                  t.text_bright);
        draw_line(ui->list, box.x + 6.5f * v, box.y + 11.5f * v, box.x + 12.5f * v, box.y + 4.5f * v, 2 * v,
                  t.text_bright);
    }
    float tx = box.x + f + 2 * t.spacing;
    // A null or empty text draws nothing here, which leaves only the box.
    ui_label(ui, UiRect{tx, rect.y, rect.x + rect.w - tx, rect.h}, text, t.text, UI_ALIGN_LEFT);
    return clicked;
}
