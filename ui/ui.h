// Input and immediate-mode widgets: the host fills one InputState a frame;
// the interface is drawn and asked about in the same call, with the little
// state that must outlive a frame kept in one UiContext.
//
//     ui_begin(&ui, &list, &input);
//     bool hovered = false;
//     if (ui_button(&ui, ui_id("ok", 0), rect, &hovered)) { ... }  // clicked
//     ui_end(&ui);
//
// Nothing here allocates or fails.
#pragma once
#include <stdint.h>

#include "draw/draw.h"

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

// Which widget a press began on, and whether this frame's press is taken.
struct UiContext {
    DrawList* list;      // borrowed for the frame: its clip decides what can be hovered
    InputState input;    // a copy of the frame's input
    uint32_t active_id;  // the widget the held press began on, or 0
    bool press_claimed;  // a widget has taken this frame's press
};

// FNV-1a of the label's bytes from 0x811C9DC5 ^ seed; never 0 (0 becomes 1).
uint32_t ui_id(const char* label, uint32_t seed);

void ui_begin(UiContext* ui, DrawList* list, const InputState* input);
// Forgets the active widget once the left button is up.
void ui_end(UiContext* ui);
// The mouse inside the rectangle (right and bottom edges excluded) and
// inside the list's current clip.
bool ui_hover(const UiContext* ui, UiRect rect);
// A click is a left press that began on this widget and ended over it; the
// first widget under the mouse in drawing order takes the press.
// `out_hovered` (may be absent) gets whether the mouse is over it.
bool ui_button(UiContext* ui, uint32_t id, UiRect rect, bool* out_hovered);
