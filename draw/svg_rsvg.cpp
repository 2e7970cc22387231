// The SVG renderer of Linux builds: librsvg, painting through cairo.
#include "core/memory.h"
#include "draw/svg_internal.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <string.h>

// librsvg reads physical units at this density; CSS pixels are 1/96 inch.
static const double k_svg_dpi = 96.0;

// The size found at open is kept because rendering builds its viewport from it.
struct SvgDoc {
    RsvgHandle* handle;
    double width, height;
};

SvgDoc* svg_doc_open(const char* svg, size_t length, double* out_width, double* out_height) {
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data((const guint8*)svg, length, &error);
    // The error is freed whether or not a handle came back; only the handle decides success.
    if (error) g_error_free(error);
    if (!handle) return nullptr;
    rsvg_handle_set_dpi(handle, k_svg_dpi);

    double w = 0, h = 0;
    // When width and height don't both resolve to pixels, the view box size is used, and 0 by 0
    // when there is none. The caller refuses a zero size.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
        gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
        RsvgLength lw, lh;
        RsvgRectangle viewbox = {0, 0, 0, 0};
        rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &lw, &has_height, &lh, &has_viewbox, &viewbox);
        w = has_viewbox ? viewbox.width : 0;
        h = has_viewbox ? viewbox.height : 0;
    }
    SvgDoc* doc = (SvgDoc*)mem_zalloc(sizeof(SvgDoc));
    doc->handle = handle;
    doc->width = w;
    doc->height = h;
    *out_width = w;
    *out_height = h;
    return doc;
}

bool svg_doc_render(SvgDoc* doc, double scale, int32_t width, int32_t height, uint8_t* pixels) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo hands back a surface object even when creation fails, so its status is checked and the
    // object destroyed on failure.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    // The document is fitted to a viewport at the top left, sized to its own size times scale.
    RsvgRectangle viewport = {0, 0, doc->width * scale, doc->height * scale};
    GError* error = nullptr;
    bool drawn = rsvg_handle_render_document(doc->handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    if (!drawn) {
        cairo_surface_destroy(surface);
        return false;
    }
    // Pending drawing is flushed before the pixel memory is read directly.
    cairo_surface_flush(surface);

    // Cairo keeps premultiplied pixels as native-endian 32-bit ARGB words.
    const uint8_t* rows = cairo_image_surface_get_data(surface);
    // Rows may be padded, so each source row starts at y * stride, not y * width * 4.
    int stride = cairo_image_surface_get_stride(surface);
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = rows + (size_t)y * (size_t)stride;
        uint8_t* to = pixels + (size_t)y * (size_t)width * 4;
        for (int32_t x = 0; x < width; x++, to += 4) {
            uint32_t p;
            // Reading a whole native-endian word and shifting picks the channels out on either
            // byte order.
            memcpy(&p, row + (size_t)x * 4, 4);
            uint32_t a = p >> 24;
            // Dividing by alpha, with rounding, undoes premultiplication: r=64 at a=128 gives
            // (16320 + 64) / 128 = 128. Transparent pixels keep the zeroed colour of the caller's
            // buffer.
            if (a != 0) {
                uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
                to[0] = (uint8_t)((r * 255 + a / 2) / a);
                to[1] = (uint8_t)((g * 255 + a / 2) / a);
                to[2] = (uint8_t)((b * 255 + a / 2) / a);
            }
            to[3] = (uint8_t)a;
        }
    }
    cairo_surface_destroy(surface);
    return true;
}

void svg_doc_close(SvgDoc* doc) {
    if (!doc) return;
    g_object_unref(doc->handle);
    mem_release(doc);
}
