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

// ---------------------------------------------------------------------------
// A guard for the JPEG reader. The stb_image we build on (2.27) trusts a
// Huffman table's 16 code counts: their sum may reach 4080 while the tables
// hold 256 codes, so a crafted DHT segment writes past them (2.28 refuses
// sums over 256). Before stb_image sees the bytes, this walks the markers
// the way it does and refuses any DHT table it would read with such a sum.
// Where the two walks could part, stb_image has already refused the file.

static uint32_t jpeg_byte(const uint8_t* bytes, size_t length, size_t at) {
    return at < length ? bytes[at] : 0;  // stb_image reads 0 past the end
}

// Whether the DHT segment whose length field is at `at` holds only tables of
// at most 256 codes, read as stb_image reads them.
static bool jpeg_dht_fits(const uint8_t* bytes, size_t length, size_t at) {
    int64_t left = (int64_t)((jpeg_byte(bytes, length, at) << 8) | jpeg_byte(bytes, length, at + 1)) - 2;
    size_t p = at + 2;
    while (left > 0) {
        uint32_t q = jpeg_byte(bytes, length, p++);
        if ((q >> 4) > 1 || (q & 15) > 3) return true;  // refused by stb_image itself
        uint32_t codes = 0;
        for (int i = 0; i < 16; i++) codes += jpeg_byte(bytes, length, p++);
        if (codes > 256) return false;
        p += codes;
        left -= 17 + (int64_t)codes;
    }
    return true;
}

static bool jpeg_huffman_tables_fit(const uint8_t* bytes, size_t length) {
    size_t pos = 0;
    if (length == 0 || bytes[0] != 0xFF) return true;  // no JPEG start: not read as one
    while (pos < length && bytes[pos] == 0xFF) pos++;
    if (jpeg_byte(bytes, length, pos) != 0xD8) return true;
    pos++;
    while (pos < length) {
        // stb_image skips stray bytes to the next 0xFF, then a run of them.
        while (pos < length && bytes[pos] != 0xFF) pos++;
        while (pos < length && bytes[pos] == 0xFF) pos++;
        if (pos >= length) return true;
        uint32_t marker = bytes[pos++];
        if (marker == 0xD9) return true;  // end of image: nothing after it is read
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        size_t segment = (jpeg_byte(bytes, length, pos) << 8) | jpeg_byte(bytes, length, pos + 1);
        if (marker == 0xC4 && !jpeg_dht_fits(bytes, length, pos)) return false;
        if (segment < 2) return true;  // every reader of such a segment refuses it
        pos += segment;
        if (marker == 0xDA) {
            // Entropy-coded data up to the next marker: 0xFF 0x00 is a stuffed
            // byte and restart markers sit inside the data.
            while (pos < length) {
                if (bytes[pos] != 0xFF) {
                    pos++;
                    continue;
                }
                size_t next = pos + 1;
                while (next < length && bytes[next] == 0xFF) next++;
                if (next < length && bytes[next] != 0 && !(bytes[next] >= 0xD0 && bytes[next] <= 0xD7)) break;
                pos = next + 1;
            }
        }
    }
    return true;
}

int32_t texture_from_image_bytes(const uint8_t* bytes, size_t length) {
    // stb_image reads lengths as int; anything that large is no image of ours.
    if (!bytes || length == 0 || length > (size_t)INT32_MAX) return 0;
    if (!jpeg_huffman_tables_fit(bytes, length)) return 0;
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
