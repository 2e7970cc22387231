// Input and immediate-mode widgets: the host fills one InputState a frame;
// the interface is drawn and asked about in the same call, with the little
// state that must outlive a frame kept in one UiContext.
//
// The bare context (what the shell uses) needs only the list and the input:
//
//     ui_begin(&ui, &list, &input);
//     bool hovered = false;
//     if (ui_button(&ui, ui_id("ok", 0), rect, &hovered)) { ... }  // clicked
//     ui_end(&ui);
//
// The control kit (labels, panels, buttons, check boxes, text fields, scroll
// areas, pop-up menus, shortcuts) also wants a theme, a font and the clock:
//
//     UiTheme theme = ui_theme(1.5f);
//     ui_begin_controls(&ui, &list, &input, &theme, font_ui(), now);
//     if (ui_push_button(&ui, ui_id("save", 0), rect, "Save", 0, false, true)) save();
//     if (ui_checkbox(&ui, ui_id("grid", 0), box, grid, "Grid")) grid = !grid;
//     if (ui_text_field(&ui, ui_id("name", 0), field, name, out, sizeof out, 0)) rename(out);
//     ui_end(&ui);
//
// Each control is drawn and asked for its result in one call, every frame.
// Nothing here allocates or fails: without a font controls draw no text.
#pragma once
#include <stdint.h>

#include "draw/draw.h"
#include "draw/font.h"

// The only keys the interface tells apart; every other key is ignored.
typedef int32_t KeyCode;
enum : KeyCode {
    KEY_NONE = 0,
    KEY_LEFT = 1, KEY_RIGHT = 2, KEY_UP = 3, KEY_DOWN = 4,
    KEY_HOME = 5, KEY_END = 6, KEY_PAGE_UP = 7, KEY_PAGE_DOWN = 8,
    KEY_BACKSPACE = 9, KEY_DELETE = 10, KEY_ENTER = 11, KEY_ESCAPE = 12,
    KEY_TAB = 13, KEY_F2 = 14,
    KEY_A = 15, KEY_C = 16, KEY_D = 17, KEY_N = 18, KEY_O = 19, KEY_S = 20,
    KEY_V = 21, KEY_X = 22, KEY_Y = 23, KEY_Z = 24,
};

struct KeyEvent {
    KeyCode key;
    bool ctrl, shift, alt;  // held at the press; ctrl also for the system key
};

#define INPUT_MAX_KEYS 16
#define INPUT_MAX_TEXT 64
#define INPUT_MOUSE_OUTSIDE -1000.0f  // mouse_x and mouse_y when the pointer is away

// One frame's input. Positions are framebuffer pixels, origin top left.
struct InputState {
    float mouse_x, mouse_y;  // INPUT_MOUSE_OUTSIDE before the first move and after leaving
    bool mouse_down[3];      // held now: 0 left, 1 right, 2 middle
    bool mouse_pressed[3];   // went down during this frame
    bool mouse_released[3];  // went up during this frame
    bool double_click;       // this frame's left press completed a double click
    float wheel;             // vertical notches this frame; positive away from the user
    KeyEvent keys[INPUT_MAX_KEYS];  // in order of arrival
    int32_t key_count;
    char text[INPUT_MAX_TEXT];      // UTF-8 typed this frame, not NUL-terminated
    int32_t text_len;
    bool ctrl, shift, alt;          // as carried by the latest event
};

// An input with nothing pressed and the mouse outside every area.
InputState input_blank(void);

struct UiRect {
    float x, y, w, h;
};

// ---------------------------------------------------------------------------
// The theme: sizes and colours for an interface scale

#define UI_PALETTE_COUNT 18
#define UI_EDIT_CAPACITY 256   // 255 bytes of edited text and a NUL
#define UI_SCROLL_DEPTH 4      // nested scroll areas past this still clip but get no bar

// Built by ui_theme(s); lengths in pixels at that scale, colours 0xAABBGGRR.
// Entries no control reads are kept for callers (a game's own widgets).
struct UiTheme {
    float scale;        // s: icon side floor(16s), scroll-bar width floor(6s), least thumb 20s
    int32_t font_size;  // floor(13s + 0.5): the pixel size of all control text
    // 0 pop-up fill, 2 text-field fill and empty check box, 3 text field hovered,
    // 5 pop-up border, 7 check-box border, 8/9 button fill/border, 10/11 hovered,
    // 12/13 held, 14/15 flat button hovered/held, 17 menu item hovered.
    uint32_t palette[UI_PALETTE_COUNT];
    uint32_t accent;          // a ticked check box
    uint32_t accent_soft;     // accent at 27.5 %
    uint32_t accent_select;   // accent at 40 %: the text selection
    uint32_t accent_edit;     // accent at 80 %: the border of the field being edited
    uint32_t text;            // control text
    uint32_t text_soft;       // hovered check-box border; scroll-bar thumb
    uint32_t text_hot;        // button text hovered or held
    uint32_t text_bright;     // tick, edited text, caret, hovered menu item
    uint32_t text_dim;        // disabled text; menu shortcuts
    uint32_t line;            // separators
    uint32_t shadow;
    uint32_t status[3];       // bad, good, warning
    uint32_t axis[3];         // x, y, z
    uint32_t tag[3];          // the x, y and z tags of text fields
    float spacing;            // floor(4s): inner spacing
    float radius;             // floor(4s): corner radius
    float border;             // floor(max(1, s)): border, caret and separator width
    float scroll_step;        // floor(24s): a wheel notch scrolls three of these
    float row_height;         // floor(26s): menu rows
    float tall_rows[2];       // floor(28s), floor(33s)
};

UiTheme ui_theme(float scale);

// ---------------------------------------------------------------------------
// The context

struct UiScrollEntry {
    uint32_t id;
    UiRect rect;
    float* scroll;  // the caller's offset, borrowed for the frame
    float content_height;
};

// Which widget a press began on, whether this frame's press is taken, and
// what the controls keep between frames. All-zero is a valid start.
struct UiContext {
    DrawList* list;      // borrowed for the frame: its clip decides what can be hovered
    InputState input;    // a copy of the frame's input
    uint32_t active_id;  // the widget the held press began on, or 0
    bool press_claimed;  // a widget has taken this frame's press

    // Set by ui_begin_controls; ui_begin alone leaves them as they were.
    Font* font;     // borrowed; absent: no text is drawn
    UiTheme theme;  // a copy, taken every frame
    double time;    // seconds, for the caret's blink

    uint32_t hot_id;    // the control under the mouse this frame
    uint32_t focus_id;  // the control last pressed; 0 after a press nothing took

    // The text field being edited (edit_id 0: none).
    uint32_t edit_id;
    char edit_text[UI_EDIT_CAPACITY];
    int32_t edit_length;
    int32_t caret;           // a byte offset on a character boundary
    bool select_all;         // the whole text is selected; typing replaces it
    UiRect edit_rect;
    bool commit_request;     // a press outside the field: commit when it is drawn
    bool deferred_click;     // that press is replayed at the next ui_begin

    // The open pop-up (popup_id 0: none).
    uint32_t popup_id;
    float popup_x, popup_y;
    float popup_w, popup_h;
    bool popup_opened;  // opened this frame: the press that opened it doesn't close it
    bool in_popup;      // the controls being drawn are inside the open pop-up

    UiScrollEntry scroll_stack[UI_SCROLL_DEPTH];
    int32_t scroll_count;  // counts areas past the fourth too

    bool keys_captured;  // a field is edited or a pop-up is open: ui_key sees nothing
};

// FNV-1a of the label's bytes from 0x811C9DC5 ^ seed; never 0 (0 becomes 1).
uint32_t ui_id(const char* label, uint32_t seed);

// Starts a frame: keeps the list, copies the input, releases the press.
// For the controls it also forgets the hot control and the scroll stack,
// and, while a field is edited, holds back a left press outside it: that
// frame commits the edit and the press reaches what lies there in the next.
void ui_begin(UiContext* ui, DrawList* list, const InputState* input);
// ui_begin with the controls' theme (copied), font (borrowed) and clock.
void ui_begin_controls(UiContext* ui, DrawList* list, const InputState* input, const UiTheme* theme, Font* font,
                       double time);
// Forgets the active widget once the left button is up (unless a click is
// held back for the next frame); a field asked to commit but not drawn
// stops being edited without a commit; a press no control took clears the
// focus.
void ui_end(UiContext* ui);
// The mouse inside the rectangle (right and bottom edges excluded), inside
// the list's current clip, and not shut out by an open pop-up (controls
// outside it are neither hovered nor pressed).
bool ui_hover(const UiContext* ui, UiRect rect);
// A click is a left press that began on this widget and ended over it; the
// first widget under the mouse in drawing order takes the press.
// `out_hovered` (may be absent) gets whether the mouse is over it.
bool ui_button(UiContext* ui, uint32_t id, UiRect rect, bool* out_hovered);

// Whether this frame's keys hold `key` with that state of Ctrl; always false
// while a field is edited or a pop-up is open.
bool ui_key(const UiContext* ui, KeyCode key, bool ctrl);

// ---------------------------------------------------------------------------
// Controls

#define UI_ALIGN_LEFT 0
#define UI_ALIGN_CENTER 1
#define UI_ALIGN_RIGHT 2

// font_measure at the theme's size; 0 without a font.
float ui_text_width(const UiContext* ui, const char* text);
// One line, vertically centred; a text wider than the rectangle is drawn
// from its left edge and clipped to it, whatever the alignment.
void ui_label(UiContext* ui, UiRect rect, const char* text, uint32_t color, int32_t align);
// A rounded rectangle; with a visible border colour the fill sits inset by
// the theme's border.
void ui_panel(UiContext* ui, UiRect rect, uint32_t fill, uint32_t border_color);
// A button with an optional icon (texture id, 0 for none) and text (may be
// absent); flat buttons show a background only when hovered or held.
// Disabled buttons never react. True when clicked.
bool ui_push_button(UiContext* ui, uint32_t id, UiRect rect, const char* text, int32_t icon, bool flat,
                    bool enabled);
// A box with the text to its right; true when clicked (the caller flips it).
bool ui_checkbox(UiContext* ui, uint32_t id, UiRect rect, bool ticked, const char* text);

// Makes the field `id` the edited one with `text` (cut to 255 bytes on a
// character boundary), all of it selected.
void ui_edit_start(UiContext* ui, uint32_t id, const char* text);
// A one-line field showing `text`. A press starts editing (or moves the
// caret); Enter, Tab or a press elsewhere commits, Escape cancels. True when
// a commit changed the text: the new text is then in `out` (at most
// out_capacity - 1 bytes and a NUL). `tag_color` (0: none) marks the field
// with an "x", "y" or "z" when it is one of the theme's tag colours.
bool ui_text_field(UiContext* ui, uint32_t id, UiRect rect, const char* text, char* out, int32_t out_capacity,
                   uint32_t tag_color);

// A clipped view of content_height pixels scrolled by *scroll (the caller's,
// clamped here; the wheel moves it while hovered). Returns the y at which the
// content starts; draw it, then call ui_scroll_end, which draws the bar.
float ui_scroll_begin(UiContext* ui, uint32_t id, UiRect rect, float* scroll, float content_height);
void ui_scroll_end(UiContext* ui);

// Opens the pop-up `id` with its top left at (x, y) (moved in to fit).
void ui_popup_open(UiContext* ui, uint32_t id, float x, float y);
// True while `id` is open: draws its frame, sets *first_row to its first row
// and takes the controls that follow (until ui_popup_end) inside it. Escape,
// or a press outside it, closes it and takes the press.
bool ui_popup_begin(UiContext* ui, uint32_t id, float width, int32_t rows, UiRect* first_row);
// A row with an optional icon (texture id) and shortcut text (may be
// absent); *row moves down one row. True when clicked, which closes the pop-up.
bool ui_menu_item(UiContext* ui, UiRect* row, const char* label, const char* shortcut, int32_t icon, bool enabled);
// A thin line across the row; *row moves down one row.
void ui_separator(UiContext* ui, UiRect* row);
void ui_popup_end(UiContext* ui);
