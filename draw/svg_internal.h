// Shared inside draw/ only: the SVG renderer under svg.cpp. svg.cpp decides
// what is accepted and at what size it is drawn; the renderer parses and
// paints. Linux builds draw with librsvg (svg_rsvg.cpp: the fuller SVG, and
// the one the fuzzers run), Windows builds with nanosvg (svg_nanosvg.cpp),
// since librsvg isn't there; the build takes exactly one of them.
//
//     double w, h;
//     SvgDoc* doc = svg_doc_open(text, length, &w, &h);
//     if (doc && svg_doc_render(doc, scale, width, height, pixels)) ...
//     svg_doc_close(doc);
#pragma once
#include <stddef.h>
#include <stdint.h>

struct SvgDoc;

// Parses `length` bytes of SVG text (a NUL follows them) and gives the
// drawing's size in CSS pixels at 96 dpi: its width and height when both
// resolve to pixels, else its view box. Null when it doesn't parse, there's
// no size to find, or the renderer would take unbounded work over it (a size
// may still be 0, NaN or huge: the caller checks it).
SvgDoc* svg_doc_open(const char* svg, size_t length, double* out_width, double* out_height);
// Paints the whole drawing scaled by `scale` from the top left into
// `pixels`, width by height of zeroed straight-alpha RGBA8 (rows top down);
// pixels with no coverage stay 0, 0, 0, 0. False when painting fails.
bool svg_doc_render(SvgDoc* doc, double scale, int32_t width, int32_t height, uint8_t* pixels);
// Frees a document; null is ignored.
void svg_doc_close(SvgDoc* doc);
