// qor_ui_demo: one window with every interface control, to try them by hand.
// A form (text fields, tagged number fields, check boxes, buttons) on the left,
// a long scrolled list with a right-click menu on the right, shortcuts
// (Ctrl+S, F2, Delete, Ctrl+D, Up and Down) and a status line of what happened.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "app/app.h"
#include "core/memory.h"
#include "draw/font.h"
#include "draw/texture.h"
#include "ui/ui.h"

// Room for the list: it starts with 200 rows and grows by duplicates.
static constexpr int32_t k_max_rows = 400;
// With room for 400 rows, 200 duplicates can be made before the list is full.
static constexpr int32_t k_start_rows = 200;
// Names, emails and row texts each hold 63 bytes and a NUL.
static constexpr int32_t k_name_capacity = 64;

// All the state kept between frames, handed to the frame callback through the app's user pointer.
// As a zeroed static it also gives UiContext its valid all-zero start.
struct DemoState {
    DrawList list;
    UiContext ui;
    char name[k_name_capacity];
    char email[k_name_capacity];
    // The x, y and z fields, kept as text of up to 15 bytes each and edited as tagged fields.
    char position[3][16];
    bool snap, hints, large;
    int32_t saves;
    char rows[k_max_rows][k_name_capacity];
    int32_t row_count;
    int32_t selected;      // -1: none
    int32_t renaming;      // the row shown as a field while renamed; -1: none
    // Menu items act on this row, which is recorded when the menu opens.
    int32_t menu_row;      // the row the menu was opened on
    float list_scroll;
    float form_scroll;
    float form_height;     // measured as the form is laid out, for the next frame's scroll area
    char status[160];
};

// Lengths in the demo's units, scaled and snapped once.
static float px(const UiContext* ui, float v) { return floorf(v * ui->theme.scale + 0.5f); }

// Copies through "%s", so the text is cut to 159 bytes and always ends in a NUL.
static void set_status(DemoState* d, const char* text) { snprintf(d->status, sizeof d->status, "%s", text); }

// A row's id comes from its index. After a delete, the rows below take the ids of the rows above
// them.
static uint32_t row_id(int32_t i) { return ui_id("row", (uint32_t)i); }
static uint32_t rename_id(void) { return ui_id("rename", 0); }

// Out-of-range rows are ignored, including -1 when F2 is pressed with nothing selected.
static void start_rename(DemoState* d, int32_t row) {
    if (row < 0 || row >= d->row_count) return;
    d->renaming = row;
    // The row's text is copied into the context's edit buffer, all of it selected; the row itself
    // changes only on commit.
    ui_edit_start(&d->ui, rename_id(), d->rows[row]);
}

static void delete_row(DemoState* d, int32_t row) {
    if (row < 0 || row >= d->row_count) return;
    char text[160];
    snprintf(text, sizeof text, "Deleted \"%s\".", d->rows[row]);
    set_status(d, text);
    // Moves the rows after `row` up one slot; that is row_count - row - 1 rows, none when the last
    // row is deleted.
    memmove(d->rows[row], d->rows[row + 1], sizeof d->rows[0] * (size_t)(d->row_count - row - 1));
    d->row_count--;
    // Keeps the selection in range. Deleting the only row leaves it at -1, meaning none.
    if (d->selected >= d->row_count) d->selected = d->row_count - 1;
}

static void duplicate_row(DemoState* d, int32_t row) {
    if (row < 0 || row >= d->row_count) return;
    if (d->row_count >= k_max_rows) {
        set_status(d, "The list is full.");
        return;
    }
    // Opens a slot at row + 1 by moving the later rows down one. There is room because row_count
    // is below 400.
    memmove(d->rows[row + 2], d->rows[row + 1], sizeof d->rows[0] * (size_t)(d->row_count - row - 1));
    char copy[k_name_capacity];
    // Cutting the name to 50 bytes lets " copy" fit in 64, so "Sprite 001" becomes "Sprite 001
    // copy".
    snprintf(copy, sizeof copy, "%.50s copy", d->rows[row]);
    memcpy(d->rows[row + 1], copy, sizeof copy);
    d->row_count++;
    // The new copy becomes the selection.
    d->selected = row + 1;
    set_status(d, "Duplicated a row.");
}

// Lays the left column out top to bottom, moving y past each control. The height it reaches is
// saved for the next frame, because ui_scroll_begin needs the content height before layout.
static void form(DemoState* d, UiRect area) {
    UiContext* ui = &d->ui;
    const UiTheme& t = ui->theme;
    ui_panel(ui, area, t.palette[4], t.palette[6]);
    // The form scrolls when the window is too short for it (or the scale too large).
    float b = t.border;
    UiRect view = {area.x + b, area.y + b, area.w - 2 * b, area.h - 2 * b};
    // The returned y is where the content starts, already moved by the scroll offset.
    float top = ui_scroll_begin(ui, ui_id("form", 0), view, &d->form_scroll, d->form_height);
    float pad = px(ui, 16), row = px(ui, 28), gap = px(ui, 10);
    float label_w = px(ui, 80);
    float x = area.x + pad, y = top + pad, w = area.w - 2 * pad;
    ui_label(ui, UiRect{x, y, w, row}, "Profile", t.text_bright, UI_ALIGN_LEFT);
    y += row + gap;

    // Name and Email share this buffer; it is read only when a field reports a commit.
    char out[k_name_capacity];
    ui_label(ui, UiRect{x, y, label_w, row}, "Name", t.text, UI_ALIGN_LEFT);
    // The field returns true only when a commit changed the text, and the new text is then copied
    // back into the state.
    if (ui_text_field(ui, ui_id("name", 0), UiRect{x + label_w, y, w - label_w, row}, d->name, out, sizeof out, 0)) {
        snprintf(d->name, sizeof d->name, "%s", out);
        set_status(d, "Name changed.");
    }
    y += row + gap;
    ui_label(ui, UiRect{x, y, label_w, row}, "Email", t.text, UI_ALIGN_LEFT);
    if (ui_text_field(ui, ui_id("email", 0), UiRect{x + label_w, y, w - label_w, row}, d->email, out, sizeof out,
                      0)) {
        snprintf(d->email, sizeof d->email, "%s", out);
        set_status(d, "Email changed.");
    }
    y += row + gap;
    ui_label(ui, UiRect{x, y, label_w, row}, "Position", t.text, UI_ALIGN_LEFT);
    // Three equal cells with two gaps, in the width left after the label, floored to whole pixels.
    float cell = floorf((w - label_w - 2 * gap) / 3);
    for (int32_t i = 0; i < 3; i++) {
        UiRect r = {x + label_w + (float)i * (cell + gap), y, cell, row};
        char number[sizeof d->position[i]];
        if (ui_text_field(ui, ui_id("position", (uint32_t)i), r, d->position[i], number, sizeof number, t.tag[i])) {
            // `number` has the same size as the position buffer, so copying it whole fits.
            memcpy(d->position[i], number, sizeof number);
            set_status(d, "Position changed.");
        }
    }
    y += row + 2 * gap;

    struct Check {
        const char* text;
        bool* value;
    } const checks[] = {
        {"Snap to grid", &d->snap},
        {"Show hints", &d->hints},
        {"Larger interface (1.5\xC3\x97)", &d->large},
    };
    for (const Check& c : checks) {
        // The check box only reports the click and this line flips the flag. Each id comes from
        // the label text.
        if (ui_checkbox(ui, ui_id(c.text, 0), UiRect{x, y, w, row}, *c.value, c.text)) *c.value = !*c.value;
        y += row;
    }
    y += 2 * gap;

    float button_w = px(ui, 96), button_h = px(ui, 30);
    // The same floor(16s) size the theme uses for icons.
    int32_t icon_size = (int32_t)floorf(16 * t.scale);
    if (ui_push_button(ui, ui_id("save", 0), UiRect{x, y, button_w, button_h}, "Save",
                       icon_texture("sparkles", (float)icon_size), false, true)) {
        d->saves++;
        set_status(d, "Saved (the Save button).");
    }
    if (ui_push_button(ui, ui_id("reset", 0), UiRect{x + button_w + gap, y, button_w, button_h}, "Reset", 0, false,
                       true)) {
        snprintf(d->name, sizeof d->name, "Ada Lovelace");
        d->email[0] = 0;
        set_status(d, "Form reset.");
    }
    if (ui_push_button(ui, ui_id("help", 0), UiRect{x + 2 * (button_w + gap), y, button_w, button_h}, "Help",
                       icon_texture("book", (float)icon_size), true, true))
        set_status(d, "Click a field to edit it; Enter or Tab commits, Escape cancels.");
    y += button_h + gap;
    // A disabled button never reacts, so its result is ignored.
    ui_push_button(ui, ui_id("delete-all", 0), UiRect{x, y, 3 * button_w + 2 * gap, button_h},
                   "Delete everything (disabled)", icon_texture("close", (float)icon_size), false, false);
    y += button_h + 2 * gap;

    if (d->hints) {
        ui_label(ui, UiRect{x, y, w, row}, "Ctrl+S saves. Right-click a row for its menu.", t.text_dim,
                 UI_ALIGN_LEFT);
        y += row;
        ui_label(ui, UiRect{x, y, w, row}, "F2 renames, Delete deletes, Up and Down select.", t.text_dim,
                 UI_ALIGN_LEFT);
        y += row;
    }
    // The measured height is used next frame, so a change such as toggling hints reaches the
    // scroll area one frame late.
    d->form_height = y + pad - top;
    ui_scroll_end(ui);
}

// Lays out only the rows that meet the view. The row being renamed is drawn as a text field
// instead of a clickable row.
static void item_list(DemoState* d, UiRect area) {
    UiContext* ui = &d->ui;
    const UiTheme& t = ui->theme;
    ui_panel(ui, area, t.palette[4], t.palette[6]);
    float b = t.border;
    UiRect view = {area.x + b, area.y + b, area.w - 2 * b, area.h - 2 * b};
    float row_h = t.row_height;
    // The full height of all rows sets how far the list can scroll.
    float content = row_h * (float)d->row_count;
    float top = ui_scroll_begin(ui, ui_id("list", 0), view, &d->list_scroll, content);
    // Rows leave room for the bar at the right so it can be grabbed.
    float row_w = view.w - floorf(6 * t.scale) - 3;
    bool edited = false;
    float pad = px(ui, 10), number_w = px(ui, 36), name_dx = px(ui, 48);
    for (int32_t i = 0; i < d->row_count; i++) {
        UiRect r = {view.x, top + row_h * (float)i, row_w, row_h};
        // Skipped rows are neither drawn nor asked about input.
        if (r.y + r.h < view.y || r.y >= view.y + view.h) continue;  // out of view
        char number[16];
        // Row numbers shown start at 1.
        snprintf(number, sizeof number, "%d", i + 1);
        if (i == d->renaming) {
            ui_label(ui, UiRect{r.x + pad, r.y, number_w, r.h}, number, t.text_dim, UI_ALIGN_RIGHT);
            char out[k_name_capacity];
            // The field's text lines up with the names of the other rows.
            float name_x = r.x + pad + name_dx - 2 * t.spacing;
            UiRect field = {name_x, r.y + 1, r.x + r.w - 2 - name_x, r.h - 2};
            if (ui_text_field(ui, rename_id(), field, d->rows[i], out, sizeof out, 0)) {
                snprintf(d->rows[i], sizeof d->rows[i], "%s", out);
                set_status(d, "Renamed a row.");
            }
            // Records whether the rename field is still the edited one after being drawn this
            // frame.
            edited = ui->edit_id == rename_id();
            continue;
        }
        bool hovered = false;
        if (ui_button(ui, row_id(i), r, &hovered)) d->selected = i;
        // mouse_pressed[1] is the right button: it selects the row and opens the menu at the
        // pointer.
        if (hovered && ui->input.mouse_pressed[1]) {
            d->selected = i;
            d->menu_row = i;
            ui_popup_open(ui, ui_id("row-menu", 0), ui->input.mouse_x, ui->input.mouse_y);
        }
        // A double click starts the rename, and the row is drawn as a field from the next frame.
        if (hovered && ui->input.double_click) start_rename(d, i);
        // The selection highlight wins over the hover highlight.
        if (i == d->selected) ui_panel(ui, r, t.accent_soft, 0);
        else if (hovered) ui_panel(ui, r, t.palette[14], 0);
        ui_label(ui, UiRect{r.x + pad, r.y, number_w, r.h}, number, t.text_dim, UI_ALIGN_RIGHT);
        ui_label(ui, UiRect{r.x + pad + name_dx, r.y, r.w - pad * 2 - name_dx, r.h}, d->rows[i],
                 i == d->selected ? t.text_bright : t.text, UI_ALIGN_LEFT);
    }
    ui_scroll_end(ui);
    // Renaming ends once no field with the rename id is edited. A row scrolled out of view keeps
    // its rename as long as that edit lasts.
    if (d->renaming >= 0 && !edited && ui->edit_id != rename_id()) d->renaming = -1;
}

static void row_menu(DemoState* d) {
    UiContext* ui = &d->ui;
    UiRect row;
    // Returns at once while the menu is closed. The six rows are five items and the separator.
    if (!ui_popup_begin(ui, ui_id("row-menu", 0), px(ui, 200), 6, &row)) return;
    int32_t icon_size = (int32_t)floorf(16 * ui->theme.scale);
    if (ui_menu_item(ui, &row, "Open", "Enter", icon_texture("book", (float)icon_size), true)) {
        char text[160];
        snprintf(text, sizeof text, "Opened \"%s\".", d->rows[d->menu_row]);
        set_status(d, text);
    }
    if (ui_menu_item(ui, &row, "Rename", "F2", 0, true)) start_rename(d, d->menu_row);
    if (ui_menu_item(ui, &row, "Duplicate", "Ctrl+D", 0, true)) duplicate_row(d, d->menu_row);
    ui_separator(ui, &row);
    if (ui_menu_item(ui, &row, "Delete", "Del", icon_texture("close", (float)icon_size), true))
        delete_row(d, d->menu_row);
    // A disabled item, shown but never clickable.
    ui_menu_item(ui, &row, "Properties", nullptr, icon_texture("settings", (float)icon_size), false);
    ui_popup_end(ui);
}

// Runs before any control is drawn. ui_key sees nothing while a field is edited or the menu is
// open, so Delete typed in a field never deletes a row.
static void shortcuts(DemoState* d) {
    UiContext* ui = &d->ui;
    // Ctrl must match exactly: a plain S doesn't save.
    if (ui_key(ui, KEY_S, true)) {
        d->saves++;
        set_status(d, "Saved (Ctrl+S).");
    }
    if (ui_key(ui, KEY_F2, false)) start_rename(d, d->selected);
    if (ui_key(ui, KEY_DELETE, false)) delete_row(d, d->selected);
    if (ui_key(ui, KEY_D, true)) duplicate_row(d, d->selected);
    if (ui_key(ui, KEY_ENTER, false) && d->selected >= 0) {
        char text[160];
        snprintf(text, sizeof text, "Opened \"%s\".", d->rows[d->selected]);
        set_status(d, text);
    }
    // Up stops at the first row and does nothing with no selection. Down from -1 selects row 0.
    if (ui_key(ui, KEY_UP, false) && d->selected > 0) d->selected--;
    if (ui_key(ui, KEY_DOWN, false) && d->selected < d->row_count - 1) d->selected++;
}

// Called by app_run for each frame with the demo state as `user`. It builds the whole frame into
// d->list and returns it for drawing.
static DrawList* demo_frame(void* user, const InputState* input, int32_t width, int32_t height, float dpi_scale,
                            double now) {
    DemoState* d = (DemoState*)user;
    // The larger-interface box multiplies the display scale by 1.5. A toggle takes effect from the
    // next frame, since the theme is built before the form is drawn.
    UiTheme theme = ui_theme(dpi_scale * (d->large ? 1.5f : 1.0f));
    draw_begin(&d->list, width, height);
    // The theme is copied into the context, so `t` below refers to that copy.
    ui_begin_controls(&d->ui, &d->list, input, &theme, font_ui(), now);
    UiContext* ui = &d->ui;
    const UiTheme& t = ui->theme;
    draw_rect(&d->list, 0, 0, (float)width, (float)height, t.palette[1]);

    shortcuts(d);
    float margin = px(ui, 24), gap = px(ui, 24);
    float title_h = px(ui, 40), status_h = px(ui, 32);
    ui_label(ui, UiRect{margin, 0, (float)width - 2 * margin, title_h + margin / 2}, "Qor interface controls",
             t.text_bright, UI_ALIGN_LEFT);
    float body_y = title_h + margin / 2, body_h = (float)height - body_y - status_h - margin / 2;
    // The form is at most 440 units wide, or 55% of the width left after margins and gap, and the
    // list gets the rest. At scale 1 and width 1100, 0.55 × 1028 = 565.4, so the form takes 440
    // and the list 588.
    float form_w = fminf(px(ui, 440), ((float)width - 2 * margin - gap) * 0.55f);
    form(d, UiRect{margin, body_y, form_w, body_h});
    item_list(d, UiRect{margin + form_w + gap, body_y, (float)width - 2 * margin - gap - form_w, body_h});

    char line[256];
    snprintf(line, sizeof line, "%s   Saves: %d", d->status, d->saves);
    ui_label(ui, UiRect{margin, (float)height - status_h, (float)width - 2 * margin, status_h}, line, t.text,
             UI_ALIGN_LEFT);
    row_menu(d);  // last, so it lies over everything
    ui_end(ui);
    return &d->list;
}

int main(void) {
    static DemoState demo;  // large: kept off the stack
    DemoState* d = &demo;
    snprintf(d->name, sizeof d->name, "Ada Lovelace");
    snprintf(d->position[0], sizeof d->position[0], "0");
    snprintf(d->position[1], sizeof d->position[1], "12.5");
    snprintf(d->position[2], sizeof d->position[2], "-3");
    d->hints = true;
    static const char* const kinds[] = {"Sprite", "Sound", "Scene", "Script", "Texture", "Font"};
    // The kinds repeat every six rows, so row 0 is "Sprite 001" and row 6 is "Sprite 007".
    for (int32_t i = 0; i < k_start_rows; i++)
        snprintf(d->rows[i], sizeof d->rows[i], "%s %03d", kinds[i % 6], i + 1);
    d->row_count = k_start_rows;
    d->selected = -1;
    d->renaming = -1;
    set_status(d, "Ready.");

    AppDesc desc = {};
    desc.title = "Qor interface controls";
    desc.width = 1100;
    desc.height = 720;
    desc.clear_color = 0xFF141414;
    desc.user = d;
    desc.frame = demo_frame;
    char* error = nullptr;
    // A non-zero code is a failure; its error text, when given, is printed and then released.
    int32_t code = app_run(&desc, &error);
    if (code != 0) {
        fprintf(stderr, "qor_ui_demo: %s\n", error ? error : "couldn't open a window");
        mem_release(error);
    }
    // The draw list, fonts and textures are freed whether or not the window opened.
    draw_free(&d->list);
    fonts_free();
    textures_free();
    // Any non-zero code from app_run is reported as exit status 1.
    return code == 0 ? 0 : 1;
}
