// Arbitrary bytes to texture_from_image_bytes. Whatever decodes must have a
// size within the texture limits; every run gives back every block it took.
#include "draw/texture.h"

#include "core/memory.h"
#include "draw/texture_internal.h"

#include <stdint.h>
#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int64_t live = mem_live_blocks();
    int32_t id = texture_from_image_bytes(data, size);
    if (id != 0) {
        const Texture* t = texture_get(id);
        if (!t || !t->pixels || !texture_size_allowed(t->width, t->height)) abort();
        // Touch the last pixel: the buffer really is width * height * 4.
        volatile uint8_t last = t->pixels[(size_t)t->width * t->height * 4 - 1];
        (void)last;
    }
    textures_free();
    if (mem_live_blocks() != live) abort();
    return 0;
}
