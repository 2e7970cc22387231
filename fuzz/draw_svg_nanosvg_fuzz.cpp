// The SVG target of draw_svg_fuzz.cpp, run against nanosvg, the renderer of
// the Windows programs: the same input, calls and checks, over a draw layer
// built with draw/svg_nanosvg.cpp in place of librsvg's.
#include "draw_svg_fuzz.cpp"
