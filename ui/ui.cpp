// The widget context: ids, hovering and the press a button takes, the held-back
// press of an edit, and shortcut keys. Each frame copies its input here, so a
// widget asks one record about the mouse.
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

// While a field is edited, a left press outside it is held back for a frame:
// this frame commits the edit (the field sees commit_request when drawn), the
// next replays the press so it reaches whatever lies there, which may only be
// drawn once the edit is gone.
static void ui_hold_back_or_replay_press(UiContext* ui) {
    InputState* in = &ui->input;
    if (ui->deferred_click) {
        ui->deferred_click = false;
        in->mouse_pressed[0] = true;
        if (!in->mouse_down[0]) in->mouse_released[0] = true;
        return;
    }
    if (ui->edit_id && in->mouse_pressed[0]) {
        const UiRect& r = ui->edit_rect;
        bool inside = in->mouse_x >= r.x && in->mouse_x < r.x + r.w && in->mouse_y >= r.y && in->mouse_y < r.y + r.h;
        if (!inside) {
            ui->commit_request = true;
            ui->deferred_click = true;
            in->mouse_pressed[0] = false;
            in->mouse_released[0] = false;
        }
    }
}

void ui_begin(UiContext* ui, DrawList* list, const InputState* input) {
    ui->list = list;
    ui->input = input ? *input : input_blank();
    ui->press_claimed = false;
    ui->hot_id = 0;
    ui->in_popup = false;
    ui->scroll_count = 0;
    // An open pop-up takes the keys too, also for shortcut queries made before
    // it is drawn this frame.
    ui->keys_captured = ui->edit_id != 0 || ui->popup_id != 0;
    ui_hold_back_or_replay_press(ui);
}

void ui_begin_controls(UiContext* ui, DrawList* list, const InputState* input, const UiTheme* theme, Font* font,
                       double time) {
    if (theme) ui->theme = *theme;
    ui->font = font;
    ui->time = time;
    ui_begin(ui, list, input);
}

void ui_end(UiContext* ui) {
    if (ui->commit_request) {  // the edited field wasn't drawn: nothing to commit into
        ui->commit_request = false;
        ui->edit_id = 0;
    }
    if (!ui->input.mouse_down[0] && !ui->deferred_click) ui->active_id = 0;
    if (ui->input.mouse_pressed[0] && !ui->press_claimed) ui->focus_id = 0;
    ui->popup_opened = false;
}

bool ui_hover(const UiContext* ui, UiRect rect) {
    if (ui->popup_id && !ui->in_popup) return false;
    float mx = ui->input.mouse_x, my = ui->input.mouse_y;
    if (!(mx >= rect.x && mx < rect.x + rect.w && my >= rect.y && my < rect.y + rect.h)) return false;
    return !ui->list || draw_clip_contains(ui->list, mx, my);
}

bool ui_button(UiContext* ui, uint32_t id, UiRect rect, bool* out_hovered) {
    bool hovered = ui_hover(ui, rect);
    if (out_hovered) *out_hovered = hovered;
    if (hovered) ui->hot_id = id;
    if (hovered && ui->input.mouse_pressed[0] && !ui->press_claimed) {
        ui->active_id = id;
        ui->focus_id = id;
        ui->press_claimed = true;
    }
    if (ui->active_id == id && ui->input.mouse_released[0]) {
        ui->active_id = 0;
        return hovered;  // a press that ends elsewhere is no click
    }
    return false;
}

bool ui_key(const UiContext* ui, KeyCode key, bool ctrl) {
    if (ui->keys_captured) return false;
    for (int32_t i = 0; i < ui->input.key_count && i < INPUT_MAX_KEYS; i++)
        if (ui->input.keys[i].key == key && ui->input.keys[i].ctrl == ctrl) return true;
    return false;
}
