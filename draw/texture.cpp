// The texture table, the file cache and PNG / JPEG decoding.
#include "draw/texture.h"

#include "core/files.h"
#include "core/memory.h"
#include "draw/texture_internal.h"

#include <string.h>

// stb_image compiled here, private to this file, with only the two formats we
// read and every allocation through our wrappers (so leaks show in the live
// block count and running out ends the program the usual way).
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS TEXTURE_SIDE_MAX
#define STBI_MALLOC(size) mem_zalloc(size)
#define STBI_REALLOC(block, size) mem_resize(block, size)
#define STBI_FREE(block) mem_release(block)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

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

bool texture_size_allowed(double width, double height) {
    if (!(width >= 1 && height >= 1)) return false;  // also refuses NaN
    if (width > TEXTURE_SIDE_MAX || height > TEXTURE_SIDE_MAX) return false;
    return width * height <= (double)TEXTURE_PIXELS_MAX;
}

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

int32_t texture_from_image_bytes(const uint8_t* bytes, size_t length) {
    // stb_image reads lengths as int; anything that large is no image of ours.
    if (!bytes || length == 0 || length > (size_t)INT32_MAX) return 0;
    int w = 0, h = 0, channels = 0;
    // The header's size is checked before any pixel memory is asked for, so
    // a few bytes declaring a huge picture cost nothing.
    if (!stbi_info_from_memory(bytes, (int)length, &w, &h, &channels)) return 0;
    if (!texture_size_allowed(w, h)) return 0;
    uint8_t* pixels = stbi_load_from_memory(bytes, (int)length, &w, &h, &channels, 4);
    if (!pixels) return 0;
    if (!texture_size_allowed(w, h)) {  // the header read twice should agree; be sure
        stbi_image_free(pixels);
        return 0;
    }
    return texture_take(w, h, pixels);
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
