// The files built into the program at build time: the fonts and the icons'
// SVG texts, with the table that names the icons. Their textures are made
// and cached with the texture table (texture.cpp).
#include "draw/texture.h"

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
