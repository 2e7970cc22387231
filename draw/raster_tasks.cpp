// The rasterizer's parts on every core, for pictures too big for one.
#include "draw/raster.h"

#include "core/tasks.h"

#include <stddef.h>

void raster_fill_part(uint8_t* pixels, int32_t width, int32_t height, int32_t part, int32_t parts, uint32_t fill) {
    if (!pixels || width <= 0 || height <= 0 || parts < 1 || part < 0 || part >= parts) return;
    for (int32_t y = part * RASTER_PART_ROWS; y < height; y += parts * RASTER_PART_ROWS) {
        int32_t rows = height - y < RASTER_PART_ROWS ? height - y : RASTER_PART_ROWS;
        uint32_t* p = (uint32_t*)pixels + (size_t)y * (size_t)width;
        size_t count = (size_t)rows * (size_t)width;
        for (size_t i = 0; i < count; i++) p[i] = fill;
    }
}

struct RasterFilledJob {
    const DrawList* list;
    uint8_t* pixels;
    int32_t width, height, parts;
    uint32_t fill;
};

// Filling in the same part as drawing keeps each row in one core's cache.
static void raster_filled_part(void* user, int32_t part) {
    const RasterFilledJob* job = (const RasterFilledJob*)user;
    raster_fill_part(job->pixels, job->width, job->height, part, job->parts, job->fill);
    raster_draw_list_part(job->list, job->pixels, job->width, job->height, part, job->parts);
}

void raster_draw_list_filled(const DrawList* list, uint8_t* pixels, int32_t width, int32_t height, uint32_t fill) {
    if (!pixels || width <= 0 || height <= 0) return;
    // One part per thread; a picture of few row groups gets fewer parts.
    int32_t groups = (height + RASTER_PART_ROWS - 1) / RASTER_PART_ROWS;
    int32_t parts = tasks_thread_count();
    if (parts > groups) parts = groups;
    RasterFilledJob job = {list, pixels, width, height, parts, fill};
    tasks_run(parts, raster_filled_part, &job);
}
