// The draw list's life, its clip stack and the one reservation every shape
// records through.
#include "draw/draw.h"

#include "core/memory.h"

#include <math.h>
#include <string.h>

// First capacities: a small interface frame fits without growing, and the
// command array stays short because runs of one texture and clip merge.
static const int32_t kFirstVertices = 1024;
static const int32_t kFirstIndices = 2048;
static const int32_t kFirstCmds = 8;

// Makes `*items` hold at least `needed` entries: `first` at first, then
// doubling until it fits.
template <typename T>
static void draw_grow(T** items, int32_t* capacity, int64_t needed, int32_t first) {
    if (needed <= *capacity) return;
    int64_t room = *capacity ? *capacity : first;
    while (room < needed) room *= 2;
    *items = (T*)mem_resize(*items, sizeof(T) * (size_t)room);
    *capacity = (int32_t)room;
}

void draw_begin(DrawList* list, int32_t width, int32_t height) {
    list->vertex_count = 0;
    list->index_count = 0;
    list->cmd_count = 0;
    list->clip_depth = 0;
    list->width = width;
    list->height = height;
}

void draw_free(DrawList* list) {
    mem_release(list->vertices);
    mem_release(list->indices);
    mem_release(list->cmds);
    memset(list, 0, sizeof *list);
}

ClipRect draw_current_clip(const DrawList* list) {
    if (list->clip_depth > 0) return list->clip_stack[list->clip_depth - 1];
    return ClipRect{0, 0, list->width, list->height};
}

// floor(v + 0.5) as an integer; values beyond the int32 range are held at its
// ends so a wild rectangle still clips to something sensible.
static int32_t draw_snap(float v) {
    double s = floor((double)v + 0.5);
    if (!(s > -2147483648.0)) return s != s ? 0 : INT32_MIN;
    if (s > 2147483647.0) return INT32_MAX;
    return (int32_t)s;
}

static int32_t max_i32(int32_t a, int32_t b) { return a > b ? a : b; }
static int32_t min_i32(int32_t a, int32_t b) { return a < b ? a : b; }

void draw_push_clip(DrawList* list, float x, float y, float w, float h) {
    if (list->clip_depth >= DRAW_CLIP_MAX) return;
    ClipRect parent = draw_current_clip(list);
    ClipRect c;
    c.x0 = max_i32(draw_snap(x), parent.x0);
    c.y0 = max_i32(draw_snap(y), parent.y0);
    c.x1 = min_i32(draw_snap(x + w), parent.x1);
    c.y1 = min_i32(draw_snap(y + h), parent.y1);
    c.x1 = max_i32(c.x1, c.x0);
    c.y1 = max_i32(c.y1, c.y0);
    list->clip_stack[list->clip_depth++] = c;
}

void draw_pop_clip(DrawList* list) {
    if (list->clip_depth > 0) list->clip_depth--;
}

bool draw_clip_contains(const DrawList* list, float x, float y) {
    ClipRect c = draw_current_clip(list);
    return (float)c.x0 <= x && x < (float)c.x1 && (float)c.y0 <= y && y < (float)c.y1;
}

uint32_t draw_reserve(DrawList* list, int32_t texture, int32_t vertex_count, int32_t index_count) {
    ClipRect clip = draw_current_clip(list);
    DrawCmd* last = list->cmd_count ? &list->cmds[list->cmd_count - 1] : nullptr;
    if (!last || last->texture != texture || last->clip.x0 != clip.x0 || last->clip.y0 != clip.y0 ||
        last->clip.x1 != clip.x1 || last->clip.y1 != clip.y1) {
        draw_grow(&list->cmds, &list->cmd_capacity, (int64_t)list->cmd_count + 1, kFirstCmds);
        last = &list->cmds[list->cmd_count++];
        last->texture = texture;
        last->first_index = list->index_count;
        last->index_count = 0;
        last->clip = clip;
    }
    draw_grow(&list->vertices, &list->vertex_capacity, (int64_t)list->vertex_count + vertex_count, kFirstVertices);
    draw_grow(&list->indices, &list->index_capacity, (int64_t)list->index_count + index_count, kFirstIndices);
    last->index_count += index_count;
    uint32_t first = (uint32_t)list->vertex_count;
    list->vertex_count += vertex_count;
    list->index_count += index_count;
    return first;
}
