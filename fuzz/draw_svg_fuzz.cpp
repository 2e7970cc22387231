// Arbitrary text to svg_texture_fit at a small box, whitened and not. The
// text is cut at its first NUL, as a C text would be. A result always fits
// the box; every run gives back every block of ours it took.
#include "draw/texture.h"

#include "core/memory.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static const float k_box = 32;

// librsvg lays out <text> with the system's fonts through pango and
// fontconfig, which build their font lists once per process and keep them.
// Those are caches, not leaks. cairo also keeps the scaled font it failed to
// make when freetype refuses a size (font-size="156662" does it), a small
// block per failure inside cairo alone. Anything else still counts.
extern "C" const char* __lsan_default_suppressions(void) {
    return "leak:libfontconfig.so\n"
           "leak:libcairo.so\n"
           "leak:libpangoft2-1.0.so\n"
           "leak:libpango-1.0.so\n"
           "leak:libharfbuzz.so\n";
}

static void check(int32_t id, bool whiten) {
    if (id == 0) return;
    const Texture* t = texture_get(id);
    if (!t || t->width < 1 || t->height < 1 || t->width > k_box || t->height > k_box) abort();
    if (t->width != k_box && t->height != k_box) abort();  // the largest fit touches one side
    if (whiten)
        for (int32_t i = 0; i < t->width * t->height; i++)
            if (t->pixels[i * 4] != 255 || t->pixels[i * 4 + 1] != 255 || t->pixels[i * 4 + 2] != 255) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int64_t live = mem_live_blocks();
    char* text = (char*)mem_zalloc(size + 1);
    memcpy(text, data, size);
    bool whiten = size > 0 && (data[size - 1] & 1);
    check(svg_texture_fit(text, k_box, k_box, whiten), whiten);
    mem_release(text);
    textures_free();
    if (mem_live_blocks() != live) abort();
    return 0;
}
