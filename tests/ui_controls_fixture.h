// The interface controls tests' fixture: a context over a draw list, made-up
// input for one frame, and the colours and pixels it drew. Shared by
// ui_controls_test.cpp and ui_controls_text_test.cpp.
#pragma once
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "draw/raster.h"
#include "draw/texture.h"
#include "ui/ui.h"

constexpr int32_t k_width = 400, k_height = 300;
constexpr uint32_t k_black = 0xFF000000u;

// Channels of a packed colour.
inline int channel(uint32_t c, int i) { return (int)((c >> (8 * i)) & 0xFF); }

// `top` blended over an opaque `below`, as the rasterizer does (to a unit).
inline uint32_t over(uint32_t top, uint32_t below) {
    float a = (float)channel(top, 3) / 255.0f;
    uint32_t out = 0xFF000000u;
    for (int i = 0; i < 3; i++) {
        float v = (float)channel(top, i) * a + (float)channel(below, i) * (1 - a);
        out |= (uint32_t)lroundf(v) << (8 * i);
    }
    return out;
}

inline ::testing::AssertionResult near_colour(uint32_t got, uint32_t want) {
    for (int i = 0; i < 4; i++)
        if (abs(channel(got, i) - channel(want, i)) > 2)
            return ::testing::AssertionFailure() << std::hex << "got 0x" << got << ", want 0x" << want;
    return ::testing::AssertionSuccess();
}

inline InputState input_at(float x, float y) {
    InputState in = input_blank();
    in.mouse_x = x;
    in.mouse_y = y;
    return in;
}
inline InputState input_press(float x, float y) {  // pressed and still held
    InputState in = input_at(x, y);
    in.mouse_down[0] = in.mouse_pressed[0] = true;
    return in;
}
inline InputState input_hold(float x, float y) {
    InputState in = input_at(x, y);
    in.mouse_down[0] = true;
    return in;
}
inline InputState input_release(float x, float y) {
    InputState in = input_at(x, y);
    in.mouse_released[0] = true;
    return in;
}
inline InputState input_click(float x, float y) {  // pressed and released within the frame
    InputState in = input_press(x, y);
    in.mouse_down[0] = false;
    in.mouse_released[0] = true;
    return in;
}
inline InputState input_typed(const char* text) {
    InputState in = input_blank();
    in.text_len = (int32_t)strlen(text);
    memcpy(in.text, text, (size_t)in.text_len);
    return in;
}
inline InputState input_keys(std::initializer_list<KeyCode> keys, bool ctrl = false) {
    InputState in = input_blank();
    for (KeyCode k : keys) in.keys[in.key_count++] = KeyEvent{k, ctrl, false, false};
    return in;
}

// A context over a 400 by 300 list with the built-in font at scale 1.
class UiControls : public ::testing::Test {
protected:
    static void TearDownTestSuite() {
        fonts_free();
        textures_free();
    }
    void TearDown() override { draw_free(&list); }

    DrawList list = {};
    UiContext ui = {};
    UiTheme theme = ui_theme(1);
    Font* font = font_body();
    double time = 0.25;  // the caret's visible half of a second

    void begin(const InputState& in) {
        draw_begin(&list, k_width, k_height);
        ui_begin_controls(&ui, &list, &in, &theme, font, time);
    }
    void end() { ui_end(&ui); }

    std::vector<uint32_t> picture() const {
        std::vector<uint32_t> pixels((size_t)k_width * k_height, k_black);
        raster_draw_list(&list, (uint8_t*)pixels.data(), k_width, k_height);
        return pixels;
    }
    static uint32_t at(const std::vector<uint32_t>& pixels, float x, float y) {
        return pixels[(size_t)y * k_width + (size_t)x];
    }
    // The smallest x of the vertices drawn with a texture, or NAN.
    float left_of_texture(int32_t texture) const {
        float left = NAN;
        for (int32_t c = 0; c < list.cmd_count; c++) {
            const DrawCmd& cmd = list.cmds[c];
            if (cmd.texture != texture) continue;
            for (int32_t i = 0; i < cmd.index_count; i++) {
                float x = list.vertices[list.indices[cmd.first_index + i]].x;
                if (isnan(left) || x < left) left = x;
            }
        }
        return left;
    }
};
