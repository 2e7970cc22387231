// The window's starting size and place, and the close rule: the host's
// decisions that need no system, kept apart so they are tested alone.
#include "app/app.h"

// Room left around the starting window in the work area, for its frame and
// title bar, so it opens whole.
static constexpr int32_t k_work_margin_width = 24;
static constexpr int32_t k_work_margin_height = 56;

void app_start_size(const AppDesc* desc, bool have_work_area, int32_t work_width, int32_t work_height,
                    int32_t* out_width, int32_t* out_height) {
    int32_t width = desc->width > 0 ? desc->width : 1280;
    int32_t height = desc->height > 0 ? desc->height : 720;
    if (have_work_area) {
        if (width > work_width - k_work_margin_width) width = work_width - k_work_margin_width;
        if (height > work_height - k_work_margin_height) height = work_height - k_work_margin_height;
    }
    // The least size wins over the work area.
    int32_t min_width = desc->min_width > 0 ? desc->min_width : 640;
    int32_t min_height = desc->min_height > 0 ? desc->min_height : 400;
    if (width < min_width) width = min_width;
    if (height < min_height) height = min_height;
    *out_width = width;
    *out_height = height;
}

void app_center_position(int32_t work_x, int32_t work_y, int32_t work_width, int32_t work_height,
                         int32_t window_width, int32_t window_height, int32_t* out_x, int32_t* out_y) {
    int32_t x = work_x + (work_width - window_width) / 2;
    int32_t y = work_y + (work_height - window_height) / 2;
    // The title bar never starts off the area.
    *out_x = x < work_x ? work_x : x;
    *out_y = y < work_y ? work_y : y;
}

bool app_close_allowed(const AppDesc* desc) {
    return !desc->on_quit || desc->on_quit(desc->user);
}
