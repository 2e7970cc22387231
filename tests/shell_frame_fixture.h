// Frames of the shell driven by made-up input, with what they drew read back
// two ways: the quads of the draw list (where a texture or a glyph went) and
// the pixels of the list rasterized into an opaque black picture.
#pragma once
#include <math.h>

#include <vector>

#include "draw/raster.h"
#include "draw/texture.h"
#include "shell/shell_internal.h"
#include "tests/shell_fixture.h"

// One frame's input.
inline InputState input_at(float x, float y) {
    InputState in = input_blank();
    in.mouse_x = x;
    in.mouse_y = y;
    return in;
}
inline InputState input_press(float x, float y) {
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
// The second press of a double click.
inline InputState input_double(float x, float y) {
    InputState in = input_press(x, y);
    in.double_click = true;
    return in;
}
inline InputState input_wheel(float x, float y, float notches) {
    InputState in = input_at(x, y);
    in.wheel = notches;
    return in;
}

// A textured quad of the list: its bounds, tint, texture and clip.
struct DrawnQuad {
    float x0, y0, x1, y1;
    uint32_t colour;
    int32_t texture;
    ClipRect clip;
};

class ShellFrameTest : public ShellTest {
protected:
    int32_t width = 1920, height = 1080;

    DrawList* frame(const InputState& in) { return shell_frame(shell, &in, width, height); }
    DrawList* frame() { return frame(input_blank()); }
    // Runs a press frame and a release frame at one place.
    void click(float x, float y) {
        frame(input_press(x, y));
        frame(input_release(x, y));
    }

    // The latest frame's list rasterized over opaque black.
    std::vector<uint32_t> picture() {
        std::vector<uint32_t> pixels((size_t)width * (size_t)height, 0xFF000000u);
        raster_draw_list(&shell->draw_list, (uint8_t*)pixels.data(), width, height);
        return pixels;
    }
    uint32_t pixel(const std::vector<uint32_t>& pixels, int32_t x, int32_t y) const {
        return pixels[(size_t)y * (size_t)width + (size_t)x];
    }

    // Every textured quad of the latest list, in drawing order.
    std::vector<DrawnQuad> textured_quads() const {
        std::vector<DrawnQuad> out;
        const DrawList* list = &shell->draw_list;
        for (int32_t c = 0; c < list->cmd_count; c++) {
            const DrawCmd* cmd = &list->cmds[c];
            if (cmd->texture == 0) continue;
            for (int32_t i = 0; i + 6 <= cmd->index_count; i += 6) {
                DrawnQuad q = {1e9f, 1e9f, -1e9f, -1e9f, 0, cmd->texture, cmd->clip};
                for (int32_t k = 0; k < 6; k++) {
                    const DrawVertex* v = &list->vertices[list->indices[cmd->first_index + i + k]];
                    q.x0 = fminf(q.x0, v->x);
                    q.y0 = fminf(q.y0, v->y);
                    q.x1 = fmaxf(q.x1, v->x);
                    q.y1 = fmaxf(q.y1, v->y);
                    q.colour = v->color;
                }
                out.push_back(q);
            }
        }
        return out;
    }
    bool is_icon_texture(int32_t texture) const {
        for (int32_t i = 0; i < shell->icon_count; i++)
            if (shell->icons[i].texture == texture) return true;
        return false;
    }
    // Where the named icon was drawn.
    std::vector<DrawnQuad> icon_quads(const char* name) const {
        const char* svg = icon_svg_find(name);
        std::vector<DrawnQuad> out;
        for (const DrawnQuad& q : textured_quads())
            for (int32_t i = 0; i < shell->icon_count; i++)
                if (shell->icons[i].texture == q.texture && shell->icons[i].svg == svg) out.push_back(q);
        return out;
    }
    // The glyphs drawn in one colour.
    std::vector<DrawnQuad> glyphs(uint32_t colour) const {
        std::vector<DrawnQuad> out;
        for (const DrawnQuad& q : textured_quads())
            if (q.colour == colour && !is_icon_texture(q.texture)) out.push_back(q);
        return out;
    }
    // Glyphs of a colour whose quads lie inside a rectangle.
    std::vector<DrawnQuad> glyphs_in(uint32_t colour, UiRect r) const {
        std::vector<DrawnQuad> out;
        for (const DrawnQuad& q : glyphs(colour))
            if (q.x0 >= r.x && q.y0 >= r.y && q.x1 <= r.x + r.w && q.y1 <= r.y + r.h) out.push_back(q);
        return out;
    }

    // The geometry the latest frame used.
    UiRect workspace() const { return shell_workspace_rect(shell, width, height); }
    ShellWindowParts parts_of(int32_t app) const {
        int32_t index = shell_find_window(shell, app);
        EXPECT_GE(index, 0) << "app " << app << " has no window";
        return shell_window_parts(shell, &shell->windows[index < 0 ? 0 : index], workspace());
    }
    const ShellWindow* window_of(int32_t app) const {
        int32_t index = shell_find_window(shell, app);
        return index < 0 ? nullptr : &shell->windows[index];
    }
};

inline float rect_mid_x(UiRect r) { return r.x + r.w / 2; }
inline float rect_mid_y(UiRect r) { return r.y + r.h / 2; }
