// SVG texts to pixels: what is accepted and at what size. The painting is
// the renderer's (svg_internal.h): librsvg on Linux, nanosvg on Windows.
#include "core/memory.h"
#include "draw/image_internal.h"
#include "draw/svg_internal.h"

#include <math.h>
#include <string.h>

// Our icons are a few kilobytes; a megabyte leaves room for any honest
// drawing and keeps the parser's work on outside text bounded.
#define SVG_TEXT_MAX (1024 * 1024)

struct SvgImage {
    SvgDoc* doc;
    double width, height;  // intrinsic size in pixels
};

// Parses the text and finds its size. False when it doesn't parse or has no
// size.
static bool svg_open(const char* svg, SvgImage* out) {
    if (!svg) return false;
    size_t length = strnlen(svg, SVG_TEXT_MAX + 1);
    if (length == 0 || length > SVG_TEXT_MAX) return false;
    // Entity declarations are refused: no drawing of ours needs one, they
    // are the XML reader's classic way to blow a small text up, and the XML
    // layer under librsvg keeps the memory of every entity it declares.
    // Refused under either renderer, so both take the same texts.
    if (strstr(svg, "<!ENTITY")) return false;
    double w = 0, h = 0;
    SvgDoc* doc = svg_doc_open(svg, length, &w, &h);
    if (!doc) return false;
    // The fitting works in float: a size float can't hold is no size.
    float wf = (float)w, hf = (float)h;
    if (!(wf > 0 && hf > 0 && isfinite(wf) && isfinite(hf))) {
        svg_doc_close(doc);
        return false;
    }
    out->doc = doc;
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
    size_t count = (size_t)width * (size_t)height;
    uint8_t* pixels = (uint8_t*)mem_zalloc(count * 4);
    if (!svg_doc_render(image->doc, scale, width, height, pixels)) {
        mem_release(pixels);
        return false;
    }
    if (whiten)
        for (size_t i = 0; i < count; i++) pixels[i * 4] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = 255;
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
    svg_doc_close(image.doc);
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
    svg_doc_close(image.doc);
    return drawn;
}
