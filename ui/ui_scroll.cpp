// Scroll areas: a clipped view over taller content, moved by the wheel or by
// dragging the bar's thumb. The offset is the caller's; the context only
// borrows it between ui_scroll_begin and ui_scroll_end.
#include <math.h>

#include "ui/ui_internal.h"

// Mixed into the area's id to name its bar, so the two never share a press.
static constexpr uint32_t k_bar_id_mix = 0x5C011;
// Wheel notches scroll three steps, as most desktops do.
static constexpr float k_steps_per_notch = 3;

static float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

float ui_scroll_begin(UiContext* ui, uint32_t id, UiRect rect, float* scroll, float content_height) {
    float dummy = 0;
    if (!scroll) scroll = &dummy;
    if (ui->input.wheel != 0 && ui_hover(ui, rect))
        *scroll -= ui->input.wheel * k_steps_per_notch * ui->theme.scroll_step;
    *scroll = clampf(*scroll, 0, fmaxf(content_height - rect.h, 0));
    if (ui->scroll_count < UI_SCROLL_DEPTH) {
        UiScrollEntry& e = ui->scroll_stack[ui->scroll_count];
        e.id = id;
        e.rect = rect;
        e.scroll = scroll == &dummy ? nullptr : scroll;
        e.content_height = content_height;
    }
    ui->scroll_count++;
    draw_push_clip(ui->list, rect.x, rect.y, rect.w, rect.h);
    return floorf(rect.y - *scroll);
}

void ui_scroll_end(UiContext* ui) {
    if (ui->scroll_count <= 0) return;
    draw_pop_clip(ui->list);
    ui->scroll_count--;
    if (ui->scroll_count >= UI_SCROLL_DEPTH) return;  // too deep for a bar
    const UiScrollEntry& e = ui->scroll_stack[ui->scroll_count];
    float view = e.rect.h, content = e.content_height;
    if (view >= content || !e.scroll) return;

    float s = ui->theme.scale;
    float width = floorf(6 * s);
    float thumb = fmaxf(20 * s, floorf(view * view / content));
    float x = e.rect.x + e.rect.w - width - 1;
    float top = e.rect.y + *e.scroll / (content - view) * (view - thumb);
    uint32_t bar_id = e.id ^ k_bar_id_mix;
    bool hovered = false;
    ui_button(ui, bar_id, UiRect{x, top, width, thumb}, &hovered);
    bool held = ui->active_id == bar_id && ui->input.mouse_down[0];
    if (held) {
        float at = clampf((ui->input.mouse_y - e.rect.y - thumb / 2) / (view - thumb), 0, 1);
        *e.scroll = at * (content - view);
        top = e.rect.y + *e.scroll / (content - view) * (view - thumb);
    }
    float alpha = held ? 1.0f : hovered ? 0.8f : 0.45f;
    draw_round_rect(ui->list, x, top, width, thumb, width / 2, color_fade(ui->theme.text_soft, alpha));
}
