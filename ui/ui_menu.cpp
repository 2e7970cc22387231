// Pop-up menus: one open at a time, named by popup_id. While it is open the
// controls outside it are shut out (ui_hover) and it takes the keys; Escape
// or a press outside closes it, and that press does nothing else.
#include <math.h>

#include "ui/ui_internal.h"

static constexpr uint32_t k_popup_shadow = 0x5A000000;
static constexpr float k_shadow_dx = 2, k_shadow_dy = 3;
static constexpr uint32_t k_item_icon = 0xEBFFFFFF;
static constexpr uint32_t k_item_icon_disabled = 0x60FFFFFF;

// The size is zeroed until ui_popup_begin sets it. While popup_opened is set, ui_popup_begin skips
// its close test.
void ui_popup_open(UiContext* ui, uint32_t id, float x, float y) {
    ui->popup_id = id;
    ui->popup_x = x;
    ui->popup_y = y;
    ui->popup_w = 0;
    ui->popup_h = 0;
    ui->popup_opened = true;
    ui->keys_captured = true;
}

// All three mouse buttons count. ui_rect_contains excludes the right and bottom edges, so a press
// there counts as outside.
static bool pressed_outside(const UiContext* ui, UiRect r) {
    const InputState& in = ui->input;
    bool pressed = in.mouse_pressed[0] || in.mouse_pressed[1] || in.mouse_pressed[2];
    return pressed && !ui_rect_contains(r, in.mouse_x, in.mouse_y);
}

static bool escape_pressed(const UiContext* ui) {
    // Both bounds are checked, so a key_count above INPUT_MAX_KEYS never reads past the array.
    for (int32_t i = 0; i < ui->input.key_count && i < INPUT_MAX_KEYS; i++)
        if (ui->input.keys[i].key == KEY_ESCAPE) return true;
    return false;
}

// The call returns false unless id is the open menu. For example, spacing 4 gives c 6, and 3 rows
// of 26 give a height of 90.
bool ui_popup_begin(UiContext* ui, uint32_t id, float width, int32_t rows, UiRect* first_row) {
    if (!id || ui->popup_id != id) return false;
    const UiTheme& t = ui->theme;
    float c = floorf(1.5f * t.spacing);
    float height = (float)rows * t.row_height + 2 * c;
    // Moved left and up to fit the list, but never past its top left.
    float list_w = ui->list ? (float)ui->list->width : width;
    float list_h = ui->list ? (float)ui->list->height : height;
    // For example, list width 800, width 200 and popup_x 700 give 600. With no draw list, list_w
    // equals width, so the menu goes to 0.
    ui->popup_x = fmaxf(0, fminf(ui->popup_x, list_w - width));
    ui->popup_y = fmaxf(0, fminf(ui->popup_y, list_h - height));
    ui->popup_w = width;
    ui->popup_h = height;
    UiRect r = {ui->popup_x, ui->popup_y, width, height};

    if (!ui->popup_opened && (escape_pressed(ui) || pressed_outside(ui, r))) {
        ui->popup_id = 0;
        // The press is marked as used here, so the control under it ignores it.
        ui->press_claimed = true;
        return false;
    }
    ui->in_popup = true;
    ui->keys_captured = true;
    draw_rect(ui->list, r.x + k_shadow_dx, r.y + k_shadow_dy, r.w, r.h, k_popup_shadow);
    ui_panel(ui, r, t.palette[0], t.palette[5]);
    // The row is inset by c on every side. ui_menu_item and ui_separator move it down one row each
    // call.
    if (first_row) *first_row = UiRect{r.x + c, r.y + c, width - 2 * c, t.row_height};
    return true;
}

bool ui_menu_item(UiContext* ui, UiRect* row, const char* label, const char* shortcut, int32_t icon, bool enabled) {
    const UiTheme& t = ui->theme;
    UiRect r = *row;
    row->y += r.h;
    bool hovered = false, clicked = false;
    // The item's id comes from its label and the open menu's id.
    if (enabled) clicked = ui_button(ui, ui_id(label, ui->popup_id), r, &hovered);
    if (hovered) draw_round_rect(ui->list, r.x, r.y, r.w, r.h, t.radius, t.palette[17]);

    float side = ui_icon_side(ui);
    float icon_x = r.x + 2 * t.spacing;
    if (icon)
        draw_image(ui->list, icon, icon_x, floorf(r.y + (r.h - side) / 2), side, side,
                   enabled ? k_item_icon : k_item_icon_disabled);
    // The icon column stays even without an icon, so labels line up.
    float label_x = icon_x + side + 2 * t.spacing;
    uint32_t color = !enabled ? t.text_dim : hovered ? t.text_bright : t.text;
    ui_label(ui, UiRect{label_x, r.y, r.x + r.w - label_x, r.h}, label, color, UI_ALIGN_LEFT);
    // The shortcut is right-aligned on the same row, ending two spacings from the row's right
    // edge.
    if (shortcut && *shortcut)
        ui_label(ui, UiRect{r.x, r.y, r.w - 2 * t.spacing, r.h}, shortcut, t.text_dim, UI_ALIGN_RIGHT);
    // Once the id is cleared, the next ui_popup_begin for this menu returns false.
    if (clicked) ui->popup_id = 0;
    return clicked;
}

void ui_separator(UiContext* ui, UiRect* row) {
    const UiTheme& t = ui->theme;
    UiRect r = *row;
    row->y += r.h;
    // The line is theme.border thick, at the row's vertical middle, and inset one spacing at each
    // end.
    draw_rect(ui->list, r.x + t.spacing, floorf(r.y + r.h / 2), r.w - 2 * t.spacing, t.border, t.line);
}

// Pairs with a ui_popup_begin that returned true, which is what set in_popup.
void ui_popup_end(UiContext* ui) { ui->in_popup = false; }
