// The SVG renderer of Windows builds: nanosvg parses and nanosvgrast paints.
// It knows less SVG than librsvg (no text, filters, masks or CSS beyond
// style attributes), which our icons don't use.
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

// CSS pixels are 1/96 inch.
static const float k_svg_dpi = 96.0f;

struct SvgDoc {
    NSVGimage* image;
};

SvgDoc* svg_doc_open(const char* svg, size_t length, double* out_width, double* out_height) {
    // The parser writes into the text as it goes: it gets a copy.
    char* copy = text_dup_n(svg, length);
    NSVGimage* image = nsvgParse(copy, "px", k_svg_dpi);
    mem_release(copy);
    if (!image) return nullptr;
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
