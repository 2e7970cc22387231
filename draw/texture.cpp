// The texture table and what fills it: pictures from files (cached by path),
// from bytes and from SVG texts, and the icons (cached by SVG and size). The
// decoders (image_decode.cpp, svg.cpp) only make pixels; this file hands
// them to the table.
#include "draw/texture.h"

#include "core/files.h"
#include "core/memory.h"
#include "draw/texture_internal.h"

#include <string.h>

struct FileCacheEntry {
    char* path;
    int32_t id;
};

static Texture* g_textures = nullptr;  // entry 0 stays all zero
static int32_t g_texture_count = 0;
static int32_t g_texture_capacity = 0;

static FileCacheEntry* g_files = nullptr;
static int32_t g_file_count = 0;
static int32_t g_file_capacity = 0;

int32_t texture_take(int32_t width, int32_t height, uint8_t* pixels) {
    if (g_texture_count == 0) {
        mem_reserve(&g_textures, &g_texture_capacity, 1);
        memset(&g_textures[0], 0, sizeof g_textures[0]);
        g_texture_count = 1;
    }
    mem_reserve(&g_textures, &g_texture_capacity, g_texture_count + 1);
    Texture* t = &g_textures[g_texture_count];
    memset(t, 0, sizeof *t);
    t->width = width;
    t->height = height;
    t->pixels = pixels;
    return g_texture_count++;
}

int32_t texture_create(int32_t width, int32_t height, const uint8_t* pixels) {
    if (width < 0 || height < 0) return 0;
    size_t bytes = (size_t)width * (size_t)height * 4;
    uint8_t* copy = (uint8_t*)mem_zalloc(bytes);
    if (pixels && bytes) memcpy(copy, pixels, bytes);
    return texture_take(width, height, copy);
}

Texture* texture_get(int32_t id) {
    if (id <= 0 || id >= g_texture_count) return nullptr;
    return &g_textures[id];
}

// ---------------------------------------------------------------------------
// Pictures: the decoders make the pixels, the table takes them over.

int32_t texture_from_image_bytes(const uint8_t* bytes, size_t length) {
    RgbaImage image;
    if (!image_decode(bytes, length, &image)) return 0;
    return texture_take(image.width, image.height, image.pixels);
}

int32_t svg_texture(const char* svg, float scale) {
    RgbaImage image;
    if (!svg_rasterize(svg, scale, &image)) return 0;
    return texture_take(image.width, image.height, image.pixels);
}

int32_t svg_texture_fit(const char* svg, float box_w, float box_h, bool whiten) {
    RgbaImage image;
    if (!svg_rasterize_fit(svg, box_w, box_h, whiten, &image)) return 0;
    return texture_take(image.width, image.height, image.pixels);
}

int32_t texture_load_file(const char* path) {
    if (!path) return 0;
    for (int32_t i = 0; i < g_file_count; i++)
        if (strcmp(g_files[i].path, path) == 0) return g_files[i].id;

    int32_t id = 0;
    size_t length = 0;
    char* bytes = file_read_all(path, &length, nullptr);
    if (bytes) {
        id = texture_from_image_bytes((const uint8_t*)bytes, length);
        mem_release(bytes);
    }
    mem_reserve(&g_files, &g_file_capacity, g_file_count + 1);
    g_files[g_file_count].path = text_dup(path);
    g_files[g_file_count].id = id;
    g_file_count++;
    return id;
}

// ---------------------------------------------------------------------------
// The icons' textures, cached by (SVG, size) beside the table they index, so
// textures_free forgets them with it.

struct IconCacheEntry {
    const char* svg;  // the table's text: one pointer per icon
    float size;
    int32_t id;
};

static IconCacheEntry* g_icons = nullptr;
static int32_t g_icon_count = 0;
static int32_t g_icon_capacity = 0;

int32_t icon_texture(const char* name, float size) {
    const char* svg = icon_svg_find(name);
    if (!svg) return 0;
    for (int32_t i = 0; i < g_icon_count; i++)
        if (g_icons[i].svg == svg && g_icons[i].size == size) return g_icons[i].id;
    // Size 16 is the SVG's own scale: a 24-unit Lucide icon asked for at 16
    // is 24 pixels.
    int32_t id = svg_texture(svg, size / 16.0f);
    mem_reserve(&g_icons, &g_icon_capacity, g_icon_count + 1);
    g_icons[g_icon_count++] = IconCacheEntry{svg, size, id};
    return id;
}

void icon_cache_clear(void) {
    mem_release(g_icons);
    g_icons = nullptr;
    g_icon_count = g_icon_capacity = 0;
}

void textures_free(void) {
    icon_cache_clear();
    for (int32_t i = 0; i < g_texture_count; i++) mem_release(g_textures[i].pixels);
    mem_release(g_textures);
    g_textures = nullptr;
    g_texture_count = g_texture_capacity = 0;
    for (int32_t i = 0; i < g_file_count; i++) mem_release(g_files[i].path);
    mem_release(g_files);
    g_files = nullptr;
    g_file_count = g_file_capacity = 0;
}
