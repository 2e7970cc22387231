// The built-in icons (SVG texts embedded at build time) and their cache of
// rasterised textures.
#include "draw/texture.h"

#include "core/memory.h"
#include "draw/texture_internal.h"

#include <string.h>

// Symbols from draw_embedded.S; each start is followed by its bytes and a NUL.
#define QOR_EMBEDDED(name) extern "C" const uint8_t name[], name##_end[];
QOR_EMBEDDED(qor_embed_font_regular)
QOR_EMBEDDED(qor_embed_font_semibold)
QOR_EMBEDDED(qor_embed_icon_book)
QOR_EMBEDDED(qor_embed_icon_close)
QOR_EMBEDDED(qor_embed_icon_fish)
QOR_EMBEDDED(qor_embed_icon_gamepad_2)
QOR_EMBEDDED(qor_embed_icon_maximize)
QOR_EMBEDDED(qor_embed_icon_minimize)
QOR_EMBEDDED(qor_embed_icon_moon)
QOR_EMBEDDED(qor_embed_icon_restore)
QOR_EMBEDDED(qor_embed_icon_settings)
QOR_EMBEDDED(qor_embed_icon_sparkles)
QOR_EMBEDDED(qor_embed_icon_user)
QOR_EMBEDDED(qor_embed_icon_wordmark)
#undef QOR_EMBEDDED

EmbeddedFile embedded_font_regular(void) {
    return {qor_embed_font_regular, (size_t)(qor_embed_font_regular_end - qor_embed_font_regular)};
}

EmbeddedFile embedded_font_semibold(void) {
    return {qor_embed_font_semibold, (size_t)(qor_embed_font_semibold_end - qor_embed_font_semibold)};
}

struct IconEntry {
    const char* name;
    const uint8_t* svg;
};

// In the order the shell's table lists them; the Lucide drawings are the
// icons of the names in the comments.
static const IconEntry k_icons[] = {
    {"book", qor_embed_icon_book},
    {"close", qor_embed_icon_close},          // x
    {"fish", qor_embed_icon_fish},
    {"gamepad-2", qor_embed_icon_gamepad_2},
    {"maximize", qor_embed_icon_maximize},    // square
    {"minimize", qor_embed_icon_minimize},    // minus
    {"moon", qor_embed_icon_moon},
    {"restore", qor_embed_icon_restore},      // copy
    {"settings", qor_embed_icon_settings},
    {"sparkles", qor_embed_icon_sparkles},
    {"user", qor_embed_icon_user},
    {"wordmark", qor_embed_icon_wordmark},    // our own: QUENBY in strokes
    {nullptr, nullptr},
};

const char* icon_svg_find(const char* name) {
    if (!name) return nullptr;
    for (const IconEntry* e = k_icons; e->name; e++)
        if (strcmp(e->name, name) == 0) return (const char*)e->svg;
    return nullptr;
}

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
