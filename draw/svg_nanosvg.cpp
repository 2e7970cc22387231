// The SVG renderer of Windows builds: nanosvg parses and nanosvgrast paints.
// It knows less SVG than librsvg (no text, filters or masks), which our
// icons don't use.
#include "core/memory.h"
#include "draw/svg_internal.h"

// The copy of nanosvg that SDL2_image carries leaves its own includes out
// and marks a callback with SDL's calling convention, the default one here.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef SDLCALL
#define SDLCALL
#endif

#define NANOSVG_IMPLEMENTATION
#include <nanosvg.h>
#define NANOSVGRAST_IMPLEMENTATION
#include <nanosvgrast.h>

#ifndef QOR_NANOSVG_FIXES
#error "nanosvg.h lacks the fixes of scripts/nanosvg-fixes.patch: run scripts/install-windows-deps.sh"
#endif

// CSS pixels are 1/96 inch.
static const float k_svg_dpi = 96.0f;

struct SvgDoc {
    NSVGimage* image;
};

// nanosvgrast walks a dashed stroke a dash at a time, and stands still
// where a dash is below float's step at its distance from the origin: a
// drawing whose dashes would number past these bounds is refused.
static const double k_dashes_max = 100000;
static const double k_dash_extent_max = 100000;  // farthest point / dash pattern

static bool svg_dashes_bounded(const NSVGimage* image) {
    for (const NSVGshape* shape = image->shapes; shape; shape = shape->next) {
        if (shape->stroke.type == NSVG_PAINT_NONE || shape->strokeDashCount <= 0) continue;
        double pattern = 0;
        for (int i = 0; i < shape->strokeDashCount; i++) pattern += shape->strokeDashArray[i];
        double length = 0, extent = 0;
        for (const NSVGpath* path = shape->paths; path; path = path->next) {
            for (int i = 0; i < path->npts; i++) {
                const float* p = &path->pts[i * 2];
                extent = fmax(extent, fmax(fabs(p[0]), fabs(p[1])));
                // The control polygon is never shorter than the curve.
                if (i > 0) length += hypot(p[0] - p[-2], p[1] - p[-1]);
            }
        }
        if (!(length / pattern * shape->strokeDashCount <= k_dashes_max)) return false;
        if (!(extent / pattern <= k_dash_extent_max)) return false;
    }
    return true;
}

SvgDoc* svg_doc_open(const char* svg, size_t length, double* out_width, double* out_height) {
    // The parser writes into the text as it goes: it gets a copy.
    char* copy = text_dup_n(svg, length);
    NSVGimage* image = nsvgParse(copy, "px", k_svg_dpi);
    mem_release(copy);
    if (!image) return nullptr;
    if (!svg_dashes_bounded(image)) {
        nsvgDelete(image);
        return nullptr;
    }
    SvgDoc* doc = (SvgDoc*)mem_zalloc(sizeof(SvgDoc));
    doc->image = image;
    *out_width = image->width;
    *out_height = image->height;
    return doc;
}

bool svg_doc_render(SvgDoc* doc, double scale, int32_t width, int32_t height, uint8_t* pixels) {
    NSVGrasterizer* rast = nsvgCreateRasterizer();
    if (!rast) return false;
    nsvgRasterize(rast, doc->image, 0, 0, (float)scale, pixels, width, height, width * 4);
    nsvgDeleteRasterizer(rast);
    // nanosvgrast gives straight alpha, and spreads its edges' colours into
    // the pixels next to them that it left empty; empty pixels are 0, 0, 0, 0
    // here as with the other renderer.
    size_t count = (size_t)width * (size_t)height;
    for (size_t i = 0; i < count; i++)
        if (pixels[i * 4 + 3] == 0) pixels[i * 4] = pixels[i * 4 + 1] = pixels[i * 4 + 2] = 0;
    return true;
}

void svg_doc_close(SvgDoc* doc) {
    if (!doc) return;
    nsvgDelete(doc->image);
    mem_release(doc);
}
