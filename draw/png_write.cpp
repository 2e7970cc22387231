// PNG pictures: the pixel buffer encoded in memory, then stored with the
// atomic file write so a failure leaves no partial file.
#include "draw/raster.h"

#include "core/files.h"
#include "core/memory.h"

#include <stb_image_write.h>

static void png_append(void* context, void* data, int size) {
    strbuf_append_bytes((StrBuf*)context, data, (size_t)size);
}

bool png_write_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height, char** error) {
    StrBuf png = {};
    bool encoded = pixels && width > 0 && height > 0 && width <= INT32_MAX / 4 &&
                   stbi_write_png_to_func(png_append, &png, width, height, 4, pixels, width * 4) != 0;
    if (!encoded) {
        strbuf_release(&png);
        if (error) *error = text_dup("couldn't make a PNG of the picture");
        return false;
    }
    char* write_error = nullptr;
    bool ok = file_write_atomic(path, png.data, (size_t)png.length, &write_error);
    strbuf_release(&png);
    if (!ok) {
        if (error) *error = write_error;
        else mem_release(write_error);
    }
    return ok;
}
