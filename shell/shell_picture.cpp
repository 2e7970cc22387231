// Pictures of the shell without a window: two frames off screen with an input
// that touches nothing, replayed by the software rasterizer into a PNG. The
// screenshot command and the entry's --shot both come here.
#include <math.h>
#include <string.h>

#include "core/files.h"
#include "draw/raster.h"
#include "shell/shell_internal.h"

// The size a picture takes before any frame has given the window's.
static constexpr int32_t k_picture_default_width = 1280, k_picture_default_height = 720;

static bool side_fits(double side) { return side >= k_shell_picture_min_side && side <= k_shell_picture_max_side; }

bool shell_draw_picture(ShellState* state, const char* file, int32_t width, int32_t height, float scale,
                        char** out_error) {
    if (!file || !side_fits(width) || !side_fits(height)) {
        if (out_error)
            *out_error = text_printf("couldn't draw a picture of %d by %d pixels: each side is from %d to %d", width,
                                     height, k_shell_picture_min_side, k_shell_picture_max_side);
        return false;
    }
    // What the picture's frames would disturb; the rail's scroll is left clamped
    // to the picture's size on purpose, as the next frame clamps it anyway.
    // Windows the picture's layout moves in whole stay where they are on
    // the screen, and are still moved in at their own first frame there.
    UiContext ui = state->ui;
    int32_t frame_width = state->frame_width, frame_height = state->frame_height;
    int32_t laid_out_stamp = state->laid_out_stamp;
    ShellWindow windows[SHELL_MAX_WINDOWS];
    memcpy(windows, state->windows, sizeof windows);
    int32_t drag_mode = state->drag_mode;
    float display_scale = state->display_scale;

    state->display_scale = scale;
    state->drag_mode = SHELL_DRAG_NONE;
    InputState blank = input_blank();
    // The first frame measures the rail at this size; the second is the picture.
    shell_frame(state, &blank, width, height);
    const DrawList* list = shell_frame(state, &blank, width, height);

    // Opaque black under the frame, filled by the threads that draw it (so
    // the block isn't zeroed first: a fresh one, not a cleared one).
    size_t bytes = (size_t)width * (size_t)height * 4;
    uint8_t* pixels = state->picture_pixels;
    if (bytes > state->picture_bytes) {
        mem_release(state->picture_pixels);
        state->picture_pixels = nullptr;
        state->picture_bytes = 0;
        pixels = (uint8_t*)mem_resize(nullptr, bytes);
        mem_hint_huge_pages(pixels, bytes);
    }
    raster_draw_list_filled(list, pixels, width, height, 0xFF000000u);
    bool written = png_write_file(file, pixels, width, height, out_error);
    // Kept up to a large window's picture; a poster-sized one is given back.
    if (pixels != state->picture_pixels && bytes <= k_shell_picture_kept_bytes) {
        state->picture_pixels = pixels;
        state->picture_bytes = bytes;
    } else if (pixels != state->picture_pixels) {
        mem_release(pixels);
    }

    state->ui = ui;
    state->frame_width = frame_width;
    state->frame_height = frame_height;
    state->laid_out_stamp = laid_out_stamp;
    memcpy(state->windows, windows, sizeof windows);
    state->drag_mode = drag_mode;
    state->display_scale = display_scale;
    return written;
}

// The picture's side from its input cut toward zero (held to the record's
// bounds), else the latest frame's, else the default; NAN when out of range
// (checked as a double, since a whole number may be far beyond 32 bits).
static double picture_side(const char* name, const JsonValue* input, int32_t frame_side, int32_t fallback) {
    if (input) {
        double side = trunc(input->number);
        return arg_in_range(op_find_input(&op_spec_shell_screenshot, name), side) ? side : NAN;
    }
    double side = frame_side > 0 ? frame_side : fallback;
    return side_fits(side) ? side : NAN;
}

JsonValue* shell_screenshot_run(Session*, const JsonValue* args, Refusal* refusal, void* user) {
    ShellState* state = (ShellState*)user;
    const char* file = json_get_string(args, "file");
    // An empty name would reach the write and come back as a puzzling
    // system error; it is refused as a missing one is.
    if (!file || !file[0]) {
        refusal_set(refusal, "bad_input", nullptr, nullptr, "screenshot needs file: %s",
                    op_find_input(&op_spec_shell_screenshot, "file")->doc);
        return nullptr;
    }
    double width = picture_side("width", json_get(args, "width"), state->frame_width, k_picture_default_width);
    double height = picture_side("height", json_get(args, "height"), state->frame_height, k_picture_default_height);
    if (isnan(width) || isnan(height)) {
        refusal_set(refusal, "bad_input", nullptr, nullptr, "screenshot's width and height are from %d to %d pixels.",
                    k_shell_picture_min_side, k_shell_picture_max_side);
        return nullptr;
    }
    if (!session_check_write_target(file, "Write it somewhere else, such as shot.png.", refusal)) return nullptr;
    char* error = nullptr;
    if (!shell_draw_picture(state, file, (int32_t)width, (int32_t)height, state->display_scale, &error)) {
        // A pipe, device or folder where the file should go was refused by
        // the write; advice about folders would not help there.
        const char* fix = file_kind_in_the_way(file) ? "Give screenshot the name of a file, such as shot.png."
                                                     : "The folder has to be there already.";
        refusal_set(refusal, "io_error", nullptr, fix, "%s", error ? error : "couldn't write the picture");
        mem_release(error);
        return nullptr;
    }
    JsonValue* result = json_new_object();
    json_set_string(result, "file", file);
    json_set_number(result, "width", width);
    json_set_number(result, "height", height);
    return result;
}
