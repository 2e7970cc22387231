// PNG pictures: the pixel buffer encoded in memory with libpng, then stored
// with the atomic file write so a failure leaves no partial file.
//
// Settings: zlib level 1 and no row filter. On pictures of the desktop (flat
// colours, text, icons) that is the fastest of what bench/draw_bench measures
// (stb_image_write, libpng and libspng at low levels with the cheap filters)
// and still smaller than stb_image_write's files: about 7 times as fast at
// 0.85 of the size on a full 1920 by 1080 frame (level 2 is 5% smaller and a
// little slower; the filters only cost time on flat interface pictures).
#include "draw/raster.h"

#include "core/files.h"
#include "core/memory.h"

#include <png.h>
#include <setjmp.h>

static const int kPngLevel = 1;

static void png_append(png_structp png, png_bytep data, png_size_t length) {
    strbuf_append_bytes((StrBuf*)png_get_io_ptr(png), data, length);
}

static void png_flush_nothing(png_structp) {}

// libpng reports a failure by calling this, which must not return.
static void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

static void png_quiet(png_structp, png_const_charp) {}

// Encodes into `out`; false when libpng refuses (a size beyond its limits).
static bool png_encode(const uint8_t* pixels, int32_t width, int32_t height, StrBuf* out) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, out, png_append, png_flush_nothing);
    png_set_compression_level(png, kPngLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    size_t stride = (size_t)width * 4;
    for (int32_t y = 0; y < height; y++) png_write_row(png, pixels + (size_t)y * stride);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool png_write_file(const char* path, const uint8_t* pixels, int32_t width, int32_t height, char** error) {
    StrBuf png = {};
    if (!pixels || width <= 0 || height <= 0 || !png_encode(pixels, width, height, &png)) {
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
