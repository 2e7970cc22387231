// The shell's frame: lays the desktop out afresh from the pixel size, draws
// it into the state's draw list and handles the input as it draws (each
// widget is drawn and asked about in one step). Clicks only queue commands;
// the queue runs at the end of the frame through the session, as the user,
// so a person's clicks and an agent's requests take one road.
#include <math.h>
#include <string.h>

#include "draw/font.h"
#include "json/json.h"
#include "shell/shell_internal.h"

// ---------------------------------------------------------------------------
// Palette

static const uint32_t k_black = 0xFF000000;          // every background
static const uint32_t k_bright = 0xFFEAE9E7;         // wordmark, GUEST, anything hovered
static const uint32_t k_section = 0xFFCDC4C1;        // section labels; titles and buttons at rest
static const uint32_t k_secondary = 0xFFA19791;      // quiet text; rail list at rest
static const uint32_t k_copyright = 0xFF81776E;      // also the account dot
static const uint32_t k_avatar_outline = 0xFF81766E;
static const uint32_t k_outline = 0xFF635F57;        // windows, workspace, picked icon, title-bar line
static const uint32_t k_divider = 0xFF2A2822;
static const uint32_t k_tab_edge = 0xFF373430;
static const uint32_t k_face = 0xFF171717;           // title bars, the picked cell, a tab's face
static const uint32_t k_avatar_box = 0xFF0C0C0C;
static const uint32_t k_accent = 0xFFAD00A2;         // v0.1.0, a hovered list entry, the focused tab
static const uint32_t k_preview = 0xFF0065D1;
static const uint32_t k_icon_label = 0xFFD4D2CE;

// ---------------------------------------------------------------------------
// Texts and fixed sizes

static const char* const k_copyright_text = "Copyright \xC2\xA9 2026 Tolland";
static const char* const k_account_name = "GUEST";
static const char* const k_account_note = "Accounts aren't open yet";
static const char* const k_news_text = "The first preview of the Quenby app, made with Qor, our own engine.";

struct ShellStatusRow {
    const char* label;
    const char* value;
    uint32_t colour;
};
// The "Games" count is fixed until there are games to count.
static const ShellStatusRow k_status_rows[] = {
    {"Build", "preview", k_preview},
    {"Games", "0", k_secondary},
    {"Version", "v0.1.0", k_accent},
};

// A window is never made smaller than this by a drag (units).
static const float k_min_window_width = 200;
static const float k_min_window_height = 150;
// A dragged window keeps this much inside the workspace sideways, and its
// title bar stays this far above the bottom, so it can always be grabbed.
static const float k_keep_inside = 80;
static const float k_keep_title = 28;
// Ids of title-bar buttons are seeded apart from the rail's and the tabs'.
static const uint32_t k_button_seed = 0xB0770000u;

// What one frame works out before drawing.
struct ShellFrame {
    int32_t width, height;
    UiRect rail, workspace;
    int32_t hovered;  // index in `windows` of the window under the mouse, or -1
};

// ---------------------------------------------------------------------------
// Layout

float shell_scale_for(int32_t width, int32_t height, float display_scale) {
    // In steps of 0.05. W * 20 / 1920 is exact when the quotient is whole, so
    // 1920 by 1080 gives exactly 1 and 1280 by 720 exactly 13 steps.
    double steps_w = (double)width * 20.0 / SHELL_DESIGN_WIDTH;
    double steps_h = (double)height * 20.0 / SHELL_DESIGN_HEIGHT;
    double steps = floor((steps_w < steps_h ? steps_w : steps_h) * (double)display_scale);
    float s = (float)(steps / 20.0);
    return s < 0.4f ? 0.4f : s;
}

UiRect shell_rail_rect(const ShellState* state, int32_t height) {
    return UiRect{0, 0, shell_px(state, 240), (float)height};
}

UiRect shell_workspace_rect(const ShellState* state, int32_t width, int32_t height) {
    float rail = shell_px(state, 240), gap = shell_px(state, 2), top = shell_px(state, 52),
          margin = shell_px(state, 12);
    return UiRect{rail + gap, top, (float)width - rail - gap - margin, (float)height - top - margin};
}

UiRect shell_window_rect(const ShellState* state, const ShellWindow* window, UiRect workspace) {
    if (window->maximized) return workspace;
    return UiRect{workspace.x + shell_px(state, window->x), workspace.y + shell_px(state, window->y),
                  shell_px(state, window->width), shell_px(state, window->height)};
}

static float shell_border(const ShellState* state) { return fmaxf(1, shell_px(state, 2)); }

static UiRect shell_inset(UiRect rect, float by) {
    return UiRect{rect.x + by, rect.y + by, rect.w - 2 * by, rect.h - 2 * by};
}

static bool shell_rect_contains(UiRect rect, float x, float y) {
    return x >= rect.x && y >= rect.y && x < rect.x + rect.w && y < rect.y + rect.h;
}

ShellWindowParts shell_window_parts(const ShellState* state, const ShellWindow* window, UiRect workspace) {
    ShellWindowParts parts;
    parts.outer = shell_window_rect(state, window, workspace);
    UiRect inner = shell_inset(parts.outer, shell_border(state));
    float bar = fminf(shell_px(state, 28), inner.h);
    parts.title_bar = UiRect{inner.x, inner.y, inner.w, bar};
    parts.body = UiRect{inner.x, inner.y + bar, inner.w, inner.h - bar};

    const UiRect& t = parts.title_bar;
    float side = shell_px(state, 16), cursor = t.x + t.w - shell_px(state, 6);
    for (int32_t i = 0; i < SHELL_BUTTON_COUNT; i++) {
        cursor -= side;
        parts.buttons[i] = UiRect{cursor, floorf((t.h - side) / 2 + t.y), side, side};
        cursor -= shell_px(state, 5);
    }
    parts.title = UiRect{t.x + shell_px(state, 6), t.y, cursor - t.x - shell_px(state, 12), t.h};
    return parts;
}

UiRect shell_icon_area(const ShellState* state, UiRect workspace) {
    return shell_inset(workspace, shell_border(state));
}

UiRect shell_icon_cell(const ShellState* state, UiRect area, int32_t app) {
    float q = shell_px(state, 64), p = shell_px(state, 5), g = shell_px(state, 5);
    // 120.8 units, not 120 or 121: it snaps to 121 pixels at s = 1 and to
    // its own widths at the smaller scales.
    float label_w = shell_px(state, 120.8f);
    float cell_w = 2 * p + label_w + 2;  // the 2s are pixels: the cell's outline
    float cell_h = shell_px(state, 3) + q + p + 2 * shell_line_height(state, 12) + p + 2;
    int32_t columns = (int32_t)floorf((area.w - g) / (g + cell_w));
    if (columns < 1) columns = 1;
    return UiRect{area.x + g + (float)(app % columns) * (g + cell_w),
                  area.y + g + (float)(app / columns) * (g + cell_h), cell_w, cell_h};
}

// ---------------------------------------------------------------------------
// The rail

static void shell_divider(ShellState* state, float* y) {
    float m = shell_px(state, 12), t = fmaxf(1, shell_px(state, 1));
    *y += m;
    draw_rect(&state->draw_list, m, *y, shell_px(state, 240) - 2 * m, t, k_divider);
    *y += t;
}

static void shell_rail_heading(ShellState* state, float* y, const char* text) {
    float m = shell_px(state, 12), lh = shell_line_height(state, 11);
    *y += m;
    shell_text_in_rect(state, UiRect{m, *y, shell_px(state, 240) - 2 * m, lh}, 11, text, k_section,
                       SHELL_ALIGN_LEFT);
    *y += lh;
}

static void shell_scroll_rail(ShellState* state, const ShellFrame* frame) {
    const InputState* input = &state->ui.input;
    float mx = input->mouse_x, my = input->mouse_y;
    if (mx >= 0 && my >= 0 && mx < frame->rail.w && my < (float)frame->height && input->wheel != 0)
        state->rail_scroll -= input->wheel * shell_px(state, 48);
    float most = state->rail_content_height - (float)frame->height;
    if (state->rail_scroll > most) state->rail_scroll = most;
    if (state->rail_scroll < 0) state->rail_scroll = 0;
}

static void shell_draw_rail(ShellState* state, const ShellFrame* frame) {
    DrawList* list = &state->draw_list;
    const UiRect& rail = frame->rail;
    draw_rect(list, rail.x, rail.y, rail.w, rail.h, k_black);
    draw_push_clip(list, rail.x, rail.y, rail.w, rail.h);

    float m = shell_px(state, 12), iw = shell_px(state, 240) - 2 * m;
    float lh11 = shell_line_height(state, 11), lh10 = shell_line_height(state, 10);
    float y = m - floorf(state->rail_scroll);

    shell_icon(state, "wordmark", UiRect{m, y, iw, shell_px(state, 48)}, k_bright);
    y += shell_px(state, 48);

    // The avatar box, the guest's icon in it.
    float a = shell_px(state, 160), ax = floorf((iw - a) / 2 + m), top = y + shell_px(state, 12);
    draw_rect(list, ax, top, a, a, k_avatar_box);
    float pad = shell_px(state, 28);
    shell_icon(state, "user", UiRect{ax + pad, top + pad, a - 2 * pad, a - 2 * pad}, k_outline);
    draw_rect_outline(list, ax, top, a, a, fmaxf(1, shell_px(state, 2)), k_avatar_outline);
    y = top + a;

    // The account line: a dot and GUEST, centred together.
    float lh15 = shell_line_height(state, 15), name_w = shell_text_width(state, 15, k_account_name);
    float dot = shell_px(state, 8), gap = shell_px(state, 6);
    top = y + shell_px(state, 12);
    float bx = floorf((iw - (gap + dot + name_w)) / 2 + m);
    draw_circle(list, bx + dot / 2, top + lh15 / 2, dot / 2, k_copyright);
    shell_text_in_rect(state, UiRect{bx + dot + gap, top, name_w + 2, lh15}, 15, k_account_name, k_bright,
                       SHELL_ALIGN_LEFT);
    y = top + lh15;

    shell_text_in_rect(state, UiRect{m, y + shell_px(state, 2), iw, lh10}, 10, k_account_note, k_secondary,
                       SHELL_ALIGN_CENTRE);
    y += shell_px(state, 2) + lh10;

    shell_divider(state, &y);
    shell_rail_heading(state, &y, "STATUS");
    y += shell_px(state, 4);
    const int32_t row_count = (int32_t)(sizeof k_status_rows / sizeof k_status_rows[0]);
    for (int32_t i = 0; i < row_count; i++) {
        if (i > 0) y += shell_px(state, 2);
        UiRect row = {m, y, iw, lh11};
        bool hovered = ui_hover(&state->ui, row);
        shell_text_in_rect(state, row, 11, k_status_rows[i].label, hovered ? k_bright : k_secondary,
                           SHELL_ALIGN_LEFT);
        shell_text_in_rect(state, row, 11, k_status_rows[i].value, k_status_rows[i].colour, SHELL_ALIGN_RIGHT);
        y += lh11;
    }
    y += shell_px(state, 2);

    shell_divider(state, &y);
    shell_rail_heading(state, &y, "NEWS");
    y += shell_px(state, 4);
    y += shell_paragraph(state, m, y, iw, 10, k_news_text, k_secondary);

    shell_divider(state, &y);
    shell_rail_heading(state, &y, "OPEN");
    y += shell_px(state, 4);
    for (int32_t app = 0; app < SHELL_APP_COUNT; app++) {
        UiRect row = {m, y, iw, lh11};
        bool hovered = false;
        if (ui_button(&state->ui, ui_id("rail-open", (uint32_t)app), row, &hovered))
            shell_queue_action(state, "open", app);
        shell_text_in_rect(state, row, 11, k_shell_apps[app].title, hovered ? k_accent : k_secondary,
                           SHELL_ALIGN_LEFT);
        y += lh11 + shell_px(state, 2);
    }

    state->rail_content_height = y + floorf(state->rail_scroll) + m;
    draw_pop_clip(list);
}

// Only when the whole rail fits above it, so it never sits on the app list.
static void shell_draw_copyright(ShellState* state, const ShellFrame* frame) {
    float lh10 = shell_line_height(state, 10), m = shell_px(state, 12);
    float h = (float)frame->height;
    if (h < state->rail_content_height + m + lh10) return;
    shell_text_in_rect(state, UiRect{m, h - m - lh10, shell_px(state, 240) - 2 * m, lh10}, 10, k_copyright_text,
                       k_copyright, SHELL_ALIGN_LEFT);
}

// ---------------------------------------------------------------------------
// Drags and the hovered window

static int32_t shell_find_stamp(const ShellState* state, int32_t stamp) {
    for (int32_t i = 0; i < state->window_count; i++)
        if (state->windows[i].stamp == stamp) return i;
    return -1;
}

// Moves a window's top-left (units) so that keep_x units of a window w wide
// stay inside the workspace sideways and its top keep_y units above the
// bottom. Where both edges can't hold, the left and the top win, so a title
// bar is never pushed off the workspace or under the rail.
static void shell_hold_in_workspace(const ShellState* state, const ShellFrame* frame, float* x, float* y, float w,
                                    float keep_x, float keep_y) {
    float s = state->scale;
    *x = fminf(*x, frame->workspace.w / s - keep_x);
    *y = fminf(*y, frame->workspace.h / s - keep_y);
    *x = fmaxf(*x, keep_x - w);
    *y = fmaxf(*y, 0);
}

// Where the window lies whole inside the workspace (units): no larger than
// the workspace, as far as place's least size allows, and moved as little
// as that takes by the drag's rule with the whole window kept inside.
static void shell_whole_place(const ShellState* state, const ShellFrame* frame, const ShellWindow* window,
                              float out[4]) {
    float s = state->scale;
    float w = fmaxf(fminf(window->width, floorf(frame->workspace.w / s)), k_shell_least_width);
    float h = fmaxf(fminf(window->height, floorf(frame->workspace.h / s)), k_shell_least_height);
    float x = window->x, y = window->y;
    shell_hold_in_workspace(state, frame, &x, &y, w, w, h);
    // Whole units, as place stores them.
    out[0] = floorf(x);
    out[1] = floorf(y);
    out[2] = w;
    out[3] = h;
}

// The first window's fixed place, and the cascading places open gives,
// suit a full-size desktop; at its first layout a window on a narrower or
// shorter one is placed whole inside, so its buttons are in reach. A window
// already placed by a command before its first frame stays where it was put.
static void shell_fit_new_windows(ShellState* state, const ShellFrame* frame) {
    for (int32_t i = 0; i < state->window_count; i++) {
        ShellWindow* window = &state->windows[i];
        if (window->stamp < state->laid_out_stamp || window->maximized) continue;
        // Only the first window has its stamp: open's start after it.
        bool first = window->stamp == k_shell_first_window.stamp;
        ShellWindow given = first ? k_shell_first_window : shell_opened_window(window->app, window->stamp);
        if (window->x != given.x || window->y != given.y || window->width != given.width ||
            window->height != given.height)
            continue;
        float place[4];
        shell_whole_place(state, frame, window, place);
        window->x = place[0];
        window->y = place[1];
        window->width = place[2];
        window->height = place[3];
    }
    state->laid_out_stamp = state->next_stamp;
}

// Every frame sets the rectangle again from where the drag began and the
// mouse's whole travel, so the window follows the mouse without drifting.
static void shell_carry_drag(ShellState* state, const ShellFrame* frame) {
    if (state->drag_mode == SHELL_DRAG_NONE) return;
    int32_t index = shell_find_stamp(state, state->drag_stamp);
    const InputState* input = &state->ui.input;
    if (index < 0 || !input->mouse_down[0]) {
        state->drag_mode = SHELL_DRAG_NONE;
        return;
    }
    ShellWindow* window = &state->windows[index];
    float s = state->scale;
    float dx = (input->mouse_x - state->drag_mouse[0]) / s, dy = (input->mouse_y - state->drag_mouse[1]) / s;
    float x0 = state->drag_rect[0], y0 = state->drag_rect[1], w0 = state->drag_rect[2], h0 = state->drag_rect[3];
    int32_t mode = state->drag_mode;
    float x = window->x, y = window->y, w = window->width, h = window->height;
    if (mode == SHELL_DRAG_MOVE) {
        x = x0 + dx;
        y = y0 + dy;
    } else {
        if (mode & SHELL_EDGE_RIGHT) w = w0 + dx;
        if (mode & SHELL_EDGE_BOTTOM) h = h0 + dy;
        if (mode & SHELL_EDGE_LEFT) {
            w = fmaxf(k_min_window_width, w0 - dx);
            x = x0 + w0 - w;
        }
        if (mode & SHELL_EDGE_TOP) {
            h = fminf(fmaxf(k_min_window_height, h0 - dy), y0 + h0);
            y = y0 + h0 - h;
        }
    }
    w = fmaxf(w, k_min_window_width);
    h = fmaxf(h, k_min_window_height);
    shell_hold_in_workspace(state, frame, &x, &y, w, k_keep_inside, k_keep_title);
    window->x = x;
    window->y = y;
    window->width = w;
    window->height = h;
}

static int32_t shell_find_hovered(ShellState* state, const ShellFrame* frame) {
    if (!ui_hover(&state->ui, frame->workspace)) return -1;
    const InputState* input = &state->ui.input;
    for (int32_t i = state->window_count - 1; i >= 0; i--) {
        const ShellWindow* window = &state->windows[i];
        if (window->minimized) continue;
        if (shell_rect_contains(shell_window_rect(state, window, frame->workspace), input->mouse_x, input->mouse_y))
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Desktop icons

static void shell_draw_icons(ShellState* state, const ShellFrame* frame) {
    DrawList* list = &state->draw_list;
    const InputState* input = &state->ui.input;
    UiRect area = shell_icon_area(state, frame->workspace);
    // Icons under a window, or under a window being dragged, don't react.
    bool live = frame->hovered < 0 && state->drag_mode == SHELL_DRAG_NONE;
    bool any_hovered = false;
    float q = shell_px(state, 64), p = shell_px(state, 5), label_w = shell_px(state, 120.8f);
    float lh12 = shell_line_height(state, 12);

    for (int32_t app = 0; app < SHELL_APP_COUNT; app++) {
        UiRect cell = shell_icon_cell(state, area, app);
        bool hovered = live && ui_hover(&state->ui, cell);
        if (hovered) {
            any_hovered = true;
            if (input->mouse_pressed[0]) {
                state->selected_icon = app;
                // The double-click comes with the second press, which picks too.
                if (input->double_click) shell_queue_action(state, "open", app);
            }
        }
        if (app == state->selected_icon) {
            draw_rect(list, cell.x, cell.y, cell.w, cell.h, k_face);
            draw_rect_outline(list, cell.x, cell.y, cell.w, cell.h, 1, k_outline);
        }
        const ShellApp* entry = &k_shell_apps[app];
        shell_icon(state, entry->icon, UiRect{floorf((cell.w - q) / 2 + cell.x), cell.y + 1 + p, q, q}, entry->colour);
        shell_icon_label(state, UiRect{cell.x + 1 + p, cell.y + 1 + p + q + shell_px(state, 3), label_w, 2 * lh12},
                         12, entry->title, hovered ? k_bright : k_icon_label, 2);
    }
    if (live && !any_hovered && input->mouse_pressed[0] && ui_hover(&state->ui, area)) state->selected_icon = -1;
}

// ---------------------------------------------------------------------------
// Windows

// The edges of R under the mouse for a resize: the S(6) bands, widened to
// S(14) along an edge near a corner so a corner sizes both of its edges.
static int32_t shell_edges_at(const ShellState* state, UiRect r, float x, float y) {
    float e = shell_px(state, 6), c = shell_px(state, 14);
    float right = r.x + r.w, bottom = r.y + r.h;
    int32_t edges = 0;
    if (x < r.x + e) edges |= SHELL_EDGE_LEFT;
    if (x >= right - e) edges |= SHELL_EDGE_RIGHT;
    if (y < r.y + e) edges |= SHELL_EDGE_TOP;
    if (y >= bottom - e) edges |= SHELL_EDGE_BOTTOM;
    if (edges & (SHELL_EDGE_TOP | SHELL_EDGE_BOTTOM)) {
        if (x < r.x + c) edges |= SHELL_EDGE_LEFT;
        if (x >= right - c) edges |= SHELL_EDGE_RIGHT;
    }
    if (edges & (SHELL_EDGE_LEFT | SHELL_EDGE_RIGHT)) {
        if (y < r.y + c) edges |= SHELL_EDGE_TOP;
        if (y >= bottom - c) edges |= SHELL_EDGE_BOTTOM;
    }
    return edges;
}

// A press on the hovered window: focus it, and start a resize on its edges
// or a move on its title bar.
static void shell_press_window(ShellState* state, int32_t index, const ShellWindowParts* parts) {
    const InputState* input = &state->ui.input;
    ShellWindow* window = &state->windows[index];
    if (index != shell_focused_window(state)) shell_queue_action(state, "focus", window->app);
    if (window->maximized) return;

    float mx = input->mouse_x, my = input->mouse_y;
    int32_t mode = shell_edges_at(state, parts->outer, mx, my);
    if (mode == 0 && shell_rect_contains(parts->title_bar, mx, my) &&
        mx < parts->buttons[SHELL_BUTTON_MINIMIZE].x)
        mode = SHELL_DRAG_MOVE;
    if (mode == 0) return;
    state->drag_mode = mode;
    state->drag_stamp = window->stamp;
    state->drag_mouse[0] = mx;
    state->drag_mouse[1] = my;
    state->drag_rect[0] = window->x;
    state->drag_rect[1] = window->y;
    state->drag_rect[2] = window->width;
    state->drag_rect[3] = window->height;
}

static void shell_draw_window(ShellState* state, const ShellFrame* frame, int32_t index) {
    DrawList* list = &state->draw_list;
    const InputState* input = &state->ui.input;
    const ShellWindow* window = &state->windows[index];
    const ShellApp* app = &k_shell_apps[window->app];
    ShellWindowParts parts = shell_window_parts(state, window, frame->workspace);
    const UiRect &r = parts.outer, &t = parts.title_bar;
    bool is_hovered = index == frame->hovered;
    bool live = is_hovered && state->drag_mode == SHELL_DRAG_NONE;
    float b = shell_border(state);

    draw_rect(list, r.x, r.y, r.w, r.h, k_black);
    draw_rect(list, t.x, t.y, t.w, t.h, k_face);
    draw_rect(list, t.x, t.y + t.h - 1, t.w, 1, k_outline);

    // The buttons ask first, so a press on one is theirs; they act on release.
    static const char* const k_ops[SHELL_BUTTON_COUNT] = {"close", "maximize", "minimize"};
    for (int32_t i = 0; i < SHELL_BUTTON_COUNT; i++) {
        const char* icon = i == SHELL_BUTTON_CLOSE      ? "close"
                           : i == SHELL_BUTTON_MINIMIZE ? "minimize"
                           : window->maximized          ? "restore"
                                                        : "maximize";
        bool hovered = false;
        if (live && ui_button(&state->ui, ui_id(icon, (uint32_t)window->stamp + k_button_seed), parts.buttons[i],
                              &hovered))
            shell_queue_action(state, k_ops[i], window->app);
        shell_icon(state, icon, parts.buttons[i], hovered ? k_bright : k_section);
    }

    bool bar_hovered = is_hovered && shell_rect_contains(t, input->mouse_x, input->mouse_y);
    shell_text_in_rect(state, parts.title, 14, app->title, bar_hovered ? k_bright : k_section, SHELL_ALIGN_LEFT);

    draw_push_clip(list, parts.body.x, parts.body.y, parts.body.w, parts.body.h);
    shell_draw_page(state, window->app, parts.body);
    draw_pop_clip(list);
    draw_rect_outline(list, r.x, r.y, r.w, r.h, b, k_outline);

    if (!is_hovered) return;
    if (live && input->mouse_pressed[0]) shell_press_window(state, index, &parts);
    // A double-click on the bar maximizes or restores; the move its first
    // press began ends here.
    if (bar_hovered && input->double_click && input->mouse_x < parts.buttons[SHELL_BUTTON_MINIMIZE].x) {
        state->drag_mode = SHELL_DRAG_NONE;
        shell_queue_action(state, "maximize", window->app);
    }
}

// ---------------------------------------------------------------------------
// The tab bar

// A window dragged far aside keeps only a strip inside, and one placed for a
// smaller scale may run past the workspace, its buttons out of reach: a
// double-click on its tab places it whole inside (no larger than the
// workspace, as far as place's least size allows), moved as little as that
// takes. Nothing when it is whole already.
static void shell_bring_whole(ShellState* state, const ShellFrame* frame, int32_t index) {
    const ShellWindow* window = &state->windows[index];
    if (window->maximized) return;
    float place[4];
    shell_whole_place(state, frame, window, place);
    if (place[0] == window->x && place[1] == window->y && place[2] == window->width && place[3] == window->height)
        return;
    if (state->action_count >= SHELL_MAX_ACTIONS) return;
    state->actions[state->action_count++] = ShellAction{"place", window->app, {place[0], place[1], place[2], place[3]}};
}

static void shell_draw_tabs(ShellState* state, const ShellFrame* frame) {
    DrawList* list = &state->draw_list;
    const InputState* input = &state->ui.input;
    float bar_h = shell_px(state, 52), ty = shell_px(state, 13), th = bar_h - ty;
    draw_rect(list, frame->workspace.x, 0, frame->workspace.w, bar_h, k_black);
    draw_push_clip(list, frame->workspace.x, 0, frame->workspace.w, bar_h);

    // Tabs stand in opening order: the windows sorted by stamp.
    int32_t order[SHELL_MAX_WINDOWS];
    int32_t count = 0;
    for (int32_t i = 0; i < state->window_count; i++) {
        int32_t at = count++;
        while (at > 0 && state->windows[order[at - 1]].stamp > state->windows[i].stamp) {
            order[at] = order[at - 1];
            at--;
        }
        order[at] = i;
    }

    int32_t focused = shell_focused_window(state);
    float x = frame->workspace.x, c = shell_px(state, 12), r = shell_px(state, 4);
    for (int32_t n = 0; n < count; n++) {
        int32_t index = order[n];
        const ShellWindow* window = &state->windows[index];
        const char* title = k_shell_apps[window->app].title;
        float tw = shell_text_width(state, 10, title);
        float width = shell_px(state, 8) + tw + shell_px(state, 8) + c + shell_px(state, 6);
        UiRect tab = {x, ty, width, th};
        UiRect mark = {x + width - shell_px(state, 6) - c, floorf((th - c) / 2 + ty), c, c};

        uint32_t stamp = (uint32_t)window->stamp;
        bool mark_hovered = false, tab_hovered = false;
        bool close = ui_button(&state->ui, ui_id("tab-close", stamp), mark, &mark_hovered);
        bool pick = ui_button(&state->ui, ui_id("tab", stamp), tab, &tab_hovered);
        bool on_mark = shell_rect_contains(mark, input->mouse_x, input->mouse_y);
        if (close)
            shell_queue_action(state, "close", window->app);
        else if (pick && !on_mark)
            shell_queue_action(state, "focus", window->app);
        if (tab_hovered && !on_mark && input->double_click) shell_bring_whole(state, frame, index);

        // The clip cuts the rounded bottoms off: rounded top corners and a
        // one-pixel edge on three sides.
        draw_push_clip(list, x, ty, width, th);
        draw_round_rect(list, x, ty, width, th + r, r, k_tab_edge);
        draw_round_rect(list, x + 1, ty + 1, width - 2, th + r, r - 1, k_face);
        if (index == focused) draw_rect(list, x, bar_h - shell_px(state, 2), width, shell_px(state, 2), k_accent);
        draw_pop_clip(list);

        shell_text_in_rect(state, UiRect{x + shell_px(state, 8), ty, tw + 2, th}, 10, title,
                           index == focused || tab_hovered ? k_bright : k_section, SHELL_ALIGN_LEFT);
        shell_icon(state, "close", mark, mark_hovered ? k_section : k_secondary);
        x += width + shell_px(state, 3);
    }
    draw_pop_clip(list);
}

// ---------------------------------------------------------------------------
// The queue

// The queue is emptied before anything runs; responses are dropped unread,
// so a refusal shows only in the change log.
static void shell_run_queue(ShellState* state) {
    ShellAction actions[SHELL_MAX_ACTIONS];
    int32_t count = state->action_count;
    for (int32_t i = 0; i < count; i++) actions[i] = state->actions[i];
    state->action_count = 0;
    for (int32_t i = 0; i < count; i++) {
        JsonValue* args = json_new_object();
        json_set_string(args, "app", k_shell_apps[actions[i].app].name);
        if (strcmp(actions[i].op, "place") == 0) {
            const char* const names[4] = {"x", "y", "width", "height"};
            for (int32_t k = 0; k < 4; k++) json_set(args, names[k], json_new_number(actions[i].place[k]));
        }
        json_free(session_dispatch(state->session, "user", actions[i].op, args));
        json_free(args);
    }
}

// ---------------------------------------------------------------------------
// The frame

DrawList* shell_frame(ShellState* state, const InputState* input, int32_t width, int32_t height) {
    DrawList* list = &state->draw_list;
    state->frame_width = width;
    state->frame_height = height;
    state->scale = shell_scale_for(width, height, state->display_scale);
    draw_begin(list, width, height);
    state->font = font_ui();
    ui_begin(&state->ui, list, input);
    draw_rect(list, 0, 0, (float)width, (float)height, k_black);

    ShellFrame frame;
    frame.width = width;
    frame.height = height;
    frame.rail = shell_rail_rect(state, height);
    frame.workspace = shell_workspace_rect(state, width, height);
    frame.hovered = -1;

    shell_scroll_rail(state, &frame);
    shell_draw_rail(state, &frame);
    shell_draw_copyright(state, &frame);

    const UiRect& ws = frame.workspace;
    draw_push_clip(list, ws.x, ws.y, ws.w, ws.h);
    draw_rect(list, ws.x, ws.y, ws.w, ws.h, k_black);
    shell_fit_new_windows(state, &frame);
    shell_carry_drag(state, &frame);
    frame.hovered = shell_find_hovered(state, &frame);
    shell_draw_icons(state, &frame);
    for (int32_t i = 0; i < state->window_count; i++)
        if (!state->windows[i].minimized) shell_draw_window(state, &frame, i);
    draw_rect_outline(list, ws.x, ws.y, ws.w, ws.h, shell_border(state), k_outline);
    draw_pop_clip(list);

    shell_draw_tabs(state, &frame);
    ui_end(&state->ui);
    shell_run_queue(state);
    return list;
}
