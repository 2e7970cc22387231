// When the window may rest: the host keeps the list on screen and draws
// frames after a wake until they stop changing. Platform-free, so the rule is
// tested without a window.
#include "app/app.h"

#include "core/memory.h"

#include <string.h>

// Frames in a row that must match the one before them before the window
// rests: the first after a wake may have set something off at its end (a
// click's action) that only the next one shows.
static constexpr int32_t k_rest_same_frames = 2;

struct AppListHead {
    int32_t width, height, vertex_count, index_count, cmd_count;
};

// Compares one part of the list with the kept bytes at *at and copies it over
// them; true when they were the same.
static bool app_rest_keep(AppRest* rest, size_t* at, const void* bytes, size_t length) {
    bool same = memcmp(rest->shown + *at, bytes, length) == 0;
    if (!same) memcpy(rest->shown + *at, bytes, length);
    *at += length;
    return same;
}

bool app_rest_frame(AppRest* rest, const DrawList* list) {
    AppListHead head = {list->width, list->height, list->vertex_count, list->index_count, list->cmd_count};
    size_t vertices = (size_t)(list->vertex_count > 0 ? list->vertex_count : 0) * sizeof(DrawVertex);
    size_t indices = (size_t)(list->index_count > 0 ? list->index_count : 0) * sizeof(uint32_t);
    size_t cmds = (size_t)(list->cmd_count > 0 ? list->cmd_count : 0) * sizeof(DrawCmd);
    size_t size = sizeof head + vertices + indices + cmds;
    bool same = rest->shown_size == size;
    if (size > rest->shown_capacity) {
        mem_release(rest->shown);
        rest->shown = (uint8_t*)mem_zalloc(size);
        rest->shown_capacity = size;
        same = false;
    }
    rest->shown_size = size;
    size_t at = 0;
    // Every part is compared and copied, even after a difference, so the
    // kept bytes are always the whole of this list.
    same = app_rest_keep(rest, &at, &head, sizeof head) && same;
    if (vertices) same = app_rest_keep(rest, &at, list->vertices, vertices) && same;
    if (indices) same = app_rest_keep(rest, &at, list->indices, indices) && same;
    if (cmds) same = app_rest_keep(rest, &at, list->cmds, cmds) && same;
    rest->same_frames = same ? rest->same_frames + 1 : 0;
    bool present = !same || rest->present_asked;
    rest->present_asked = false;
    return present;
}

bool app_rest_resting(const AppRest* rest) { return rest->same_frames >= k_rest_same_frames; }

void app_rest_wake(AppRest* rest, bool present) {
    rest->same_frames = 0;
    if (present) rest->present_asked = true;
}

void app_rest_free(AppRest* rest) {
    mem_release(rest->shown);
    memset(rest, 0, sizeof *rest);
}
