// SVG texts to pixels through librsvg and cairo.
#include "core/memory.h"
#include "draw/image_internal.h"

#include <cairo.h>
#include <librsvg/rsvg.h>
#include <math.h>
#include <string.h>

// Our icons are a few kilobytes; a megabyte leaves room for any honest
// drawing and keeps the parser's work on outside text bounded.
#define SVG_TEXT_MAX (1024 * 1024)

// librsvg reads physical units at this density; CSS pixels are 1/96 inch.
static const double k_svg_dpi = 96.0;

struct SvgImage {
    RsvgHandle* handle;
    double width, height;  // intrinsic size in pixels
};

// Parses the text and finds its size: width and height when both resolve to
// pixels, else the view box. False when it doesn't parse or has no size.
static bool svg_open(const char* svg, SvgImage* out) {
    if (!svg) return false;
    size_t length = strnlen(svg, SVG_TEXT_MAX + 1);
    if (length == 0 || length > SVG_TEXT_MAX) return false;
    // Entity declarations are refused: no drawing of ours needs one, they
    // are the XML reader's classic way to blow a small text up, and the XML
    // layer under librsvg keeps the memory of every entity it declares.
    if (strstr(svg, "<!ENTITY")) return false;
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data((const guint8*)svg, length, &error);
    if (error) g_error_free(error);
    if (!handle) return false;
    rsvg_handle_set_dpi(handle, k_svg_dpi);

    double w = 0, h = 0;
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) {
        gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
        RsvgLength lw, lh;
        RsvgRectangle viewbox = {0, 0, 0, 0};
        rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &lw, &has_height, &lh, &has_viewbox, &viewbox);
        w = has_viewbox ? viewbox.width : 0;
        h = has_viewbox ? viewbox.height : 0;
    }
    // The fitting works in float: a size float can't hold is no size.
    float wf = (float)w, hf = (float)h;
    if (!(wf > 0 && hf > 0 && isfinite(wf) && isfinite(hf))) {
        g_object_unref(handle);
        return false;
    }
    out->handle = handle;
    out->width = w;
    out->height = h;
    return true;
}

// Renders the whole drawing at `scale` from the top left into width by
// height pixels of straight-alpha RGBA8, optionally whitened. False when the
// size is beyond the texture limits or rendering fails.
static bool svg_render(const SvgImage* image, double scale, int32_t width, int32_t height, bool whiten,
                       RgbaImage* out) {
    if (!texture_size_allowed(width, height)) return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport = {0, 0, image->width * scale, image->height * scale};
    GError* error = nullptr;
    bool drawn = rsvg_handle_render_document(image->handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    cairo_destroy(cr);
    if (!drawn) {
        cairo_surface_destroy(surface);
        return false;
    }
    cairo_surface_flush(surface);

    // Cairo keeps premultiplied pixels as native-endian 32-bit ARGB words.
    const uint8_t* rows = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    uint8_t* pixels = (uint8_t*)mem_zalloc((size_t)width * (size_t)height * 4);
    for (int32_t y = 0; y < height; y++) {
        const uint8_t* row = rows + (size_t)y * (size_t)stride;
        uint8_t* to = pixels + (size_t)y * (size_t)width * 4;
        for (int32_t x = 0; x < width; x++, to += 4) {
            uint32_t p;
            memcpy(&p, row + (size_t)x * 4, 4);
            uint32_t a = p >> 24;
            if (whiten) {
                to[0] = to[1] = to[2] = 255;
            } else if (a != 0) {
                uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
                to[0] = (uint8_t)((r * 255 + a / 2) / a);
                to[1] = (uint8_t)((g * 255 + a / 2) / a);
                to[2] = (uint8_t)((b * 255 + a / 2) / a);
            }
            to[3] = (uint8_t)a;
        }
    }
    cairo_surface_destroy(surface);
    *out = RgbaImage{width, height, pixels};
    return true;
}

// ceil that refuses what no texture could hold, so the int conversion is safe.
static int32_t svg_side(double v) {
    double c = ceil(v);
    if (!(c >= 0 && c <= TEXTURE_SIDE_MAX)) return -1;
    return (int32_t)c;
}

bool svg_rasterize(const char* svg, float scale, RgbaImage* out) {
    if (!(scale > 0)) return false;
    SvgImage image;
    if (!svg_open(svg, &image)) return false;
    int32_t w = svg_side(image.width * (double)scale);
    int32_t h = svg_side(image.height * (double)scale);
    bool drawn = svg_render(&image, scale, w, h, false, out);
    g_object_unref(image.handle);
    return drawn;
}

bool svg_rasterize_fit(const char* svg, float box_w, float box_h, bool whiten, RgbaImage* out) {
    if (!(box_w >= 1 && box_h >= 1)) return false;
    SvgImage image;
    if (!svg_open(svg, &image)) return false;
    // The largest scale at which the whole drawing fits the box. The
    // sizes are worked out in float as the box is given, and 0.01 is taken
    // off before rounding up so float noise can't add a pixel (24 units
    // fitted to 20 pixels stay 20, not 21).
    float width = (float)image.width, height = (float)image.height;
    float m = fminf(box_w / width, box_h / height);
    int32_t w = svg_side(width * m - 0.01f);
    int32_t h = svg_side(height * m - 0.01f);
    if (w == 0) w = 1;
    if (h == 0) h = 1;
    bool drawn = svg_render(&image, m, w, h, whiten, out);
    g_object_unref(image.handle);
    return drawn;
}
