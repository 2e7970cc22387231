// The widget context: ids, hovering and the press a button takes. Each frame
// copies its input here, so a widget asks one record about the mouse.
#include "ui/ui.h"

#include <string.h>

InputState input_blank(void) {
    InputState input;
    memset(&input, 0, sizeof input);
    input.mouse_x = INPUT_MOUSE_OUTSIDE;
    input.mouse_y = INPUT_MOUSE_OUTSIDE;
    return input;
}

uint32_t ui_id(const char* label, uint32_t seed) {
    uint32_t hash = 0x811C9DC5u ^ seed;
    for (const unsigned char* at = (const unsigned char*)(label ? label : ""); *at; at++) {
        hash ^= *at;
        hash *= 16777619u;
    }
    return hash ? hash : 1;  // 0 means "no widget" in active_id
}

void ui_begin(UiContext* ui, DrawList* list, const InputState* input) {
    ui->list = list;
    ui->input = input ? *input : input_blank();
    ui->press_claimed = false;
}

void ui_end(UiContext* ui) {
    if (!ui->input.mouse_down[0]) ui->active_id = 0;
}

bool ui_hover(const UiContext* ui, UiRect rect) {
    float mx = ui->input.mouse_x, my = ui->input.mouse_y;
    if (!(mx >= rect.x && mx < rect.x + rect.w && my >= rect.y && my < rect.y + rect.h)) return false;
    return !ui->list || draw_clip_contains(ui->list, mx, my);
}

bool ui_button(UiContext* ui, uint32_t id, UiRect rect, bool* out_hovered) {
    bool hovered = ui_hover(ui, rect);
    if (out_hovered) *out_hovered = hovered;
    if (hovered && ui->input.mouse_pressed[0] && !ui->press_claimed) {
        ui->active_id = id;
        ui->press_claimed = true;
    }
    if (ui->active_id == id && ui->input.mouse_released[0]) {
        ui->active_id = 0;
        return hovered;  // a press that ends elsewhere is no click
    }
    return false;
}
