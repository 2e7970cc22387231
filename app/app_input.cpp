// Window events to the frame's InputState, with plain values only: the SDL
// host (app_host_sdl.cpp) translates its events into these calls, and the
// tests call them directly.
#include "app/app.h"

#include <math.h>
#include <string.h>

static constexpr int32_t k_mouse_buttons = 3;
// The remembered press time when there is none to pair with: far enough in
// the past that no press pairs with it, however young the clock is.
static constexpr double k_no_press = -1e9;

void app_input_init(AppInput* input) {
    memset(input, 0, sizeof *input);
    input->state = input_blank();
    input->last_press_time = k_no_press;
    input->state.mouse_x = INPUT_MOUSE_OUTSIDE;
    input->state.mouse_y = INPUT_MOUSE_OUTSIDE;
}

void app_input_modifiers(AppInput* input, bool ctrl, bool shift, bool alt) {
    input->state.ctrl = ctrl;
    input->state.shift = shift;
    input->state.alt = alt;
}

void app_input_key(AppInput* input, KeyCode key) {
    InputState* s = &input->state;
    if (key == KEY_NONE || s->key_count >= INPUT_MAX_KEYS) return;
    s->keys[s->key_count++] = KeyEvent{key, s->ctrl, s->shift, s->alt};
}

void app_input_char(AppInput* input, uint32_t c) {
    InputState* s = &input->state;
    // Ctrl shortcuts don't type; AltGr arrives as Ctrl+Alt and does.
    if (c < 32 || c == 127 || (s->ctrl && !s->alt)) return;
    uint8_t bytes[4];
    int32_t n;
    if (c <= 0x7F) {
        bytes[0] = (uint8_t)c;
        n = 1;
    } else if (c <= 0x7FF) {
        bytes[0] = (uint8_t)(0xC0 | (c >> 6));
        bytes[1] = (uint8_t)(0x80 | (c & 0x3F));
        n = 2;
    } else if (c <= 0xFFFF) {
        bytes[0] = (uint8_t)(0xE0 | (c >> 12));
        bytes[1] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        bytes[2] = (uint8_t)(0x80 | (c & 0x3F));
        n = 3;
    } else {
        bytes[0] = (uint8_t)(0xF0 | ((c >> 18) & 0x07));
        bytes[1] = (uint8_t)(0x80 | ((c >> 12) & 0x3F));
        bytes[2] = (uint8_t)(0x80 | ((c >> 6) & 0x3F));
        bytes[3] = (uint8_t)(0x80 | (c & 0x3F));
        n = 4;
    }
    if (s->text_len + n > INPUT_MAX_TEXT) return;
    memcpy(s->text + s->text_len, bytes, (size_t)n);
    s->text_len += n;
}

// The code point starting at text[*at] (advancing past it), or -1 for a
// byte that starts no well-formed sequence (advancing by one).
static int64_t app_utf8_next(const uint8_t* text, int32_t length, int32_t* at) {
    int32_t i = *at;
    uint8_t lead = text[i];
    int32_t extra;
    uint32_t c;
    uint32_t least;
    if (lead < 0x80) {
        *at = i + 1;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1, c = lead & 0x1F, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2, c = lead & 0x0F, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3, c = lead & 0x07, least = 0x10000;
    } else {
        *at = i + 1;
        return -1;
    }
    if (i + extra >= length) {
        *at = i + 1;
        return -1;
    }
    for (int32_t k = 1; k <= extra; k++) {
        uint8_t b = text[i + k];
        if ((b & 0xC0) != 0x80) {
            *at = i + 1;
            return -1;
        }
        c = (c << 6) | (b & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        *at = i + 1;
        return -1;
    }
    *at = i + 1 + extra;
    return c;
}

void app_input_text(AppInput* input, const char* utf8, int32_t length) {
    const uint8_t* text = (const uint8_t*)utf8;
    int32_t at = 0;
    while (at < length) {
        int64_t c = app_utf8_next(text, length, &at);
        if (c >= 0) app_input_char(input, (uint32_t)c);
    }
}

void app_input_button(AppInput* input, int32_t button, bool down, float x, float y, double now) {
    if (button < 0 || button >= k_mouse_buttons) return;
    InputState* s = &input->state;
    s->mouse_x = x;
    s->mouse_y = y;
    s->mouse_down[button] = down;
    if (!down) {
        s->mouse_released[button] = true;
        // Released outside after a drag left the window: now nothing is held,
        // so the pointer goes away as a plain leave would have sent it.
        if (input->pointer_away) app_input_leave(input);
        return;
    }
    s->mouse_pressed[button] = true;
    if (button != 0) return;
    bool pair = now - input->last_press_time < APP_DOUBLE_CLICK_SECONDS &&
                fabsf(x - input->last_press_x) < APP_DOUBLE_CLICK_PIXELS &&
                fabsf(y - input->last_press_y) < APP_DOUBLE_CLICK_PIXELS;
    if (pair) s->double_click = true;
    // A third quick press starts a new pair rather than making another double.
    input->last_press_time = pair ? k_no_press : now;
    input->last_press_x = x;
    input->last_press_y = y;
}

void app_input_move(AppInput* input, float x, float y) {
    input->pointer_away = false;
    input->state.mouse_x = x;
    input->state.mouse_y = y;
}

void app_input_wheel(AppInput* input, float amount) {
    input->state.wheel += amount;
}

void app_input_leave(AppInput* input) {
    InputState* s = &input->state;
    input->pointer_away = true;
    for (int32_t b = 0; b < k_mouse_buttons; b++)
        if (s->mouse_down[b]) return;  // a drag keeps its last position
    s->mouse_x = INPUT_MOUSE_OUTSIDE;
    s->mouse_y = INPUT_MOUSE_OUTSIDE;
}

void app_input_focus_lost(AppInput* input) {
    for (int32_t b = 0; b < k_mouse_buttons; b++) input->state.mouse_down[b] = false;
}

void app_input_end_frame(AppInput* input) {
    InputState* s = &input->state;
    s->wheel = 0.0f;
    s->text_len = 0;
    s->key_count = 0;
    for (int32_t b = 0; b < k_mouse_buttons; b++) {
        s->mouse_pressed[b] = false;
        s->mouse_released[b] = false;
    }
    s->double_click = false;
}
