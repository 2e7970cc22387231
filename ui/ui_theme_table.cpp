// The controls' theme: one palette of greys, the accent and text colours, and
// the sizes, all as listed for an interface scale s. Lengths are floor(v * s)
// so borders and spacings stay whole pixels at fractional scales.
#include <math.h>

#include "ui/ui.h"

// Greys from darkest surfaces to held buttons; the index is what the controls
// name (ui.h lists which control reads which).
static constexpr uint32_t k_palette[UI_PALETTE_COUNT] = {
    0xFF121212,  // 0 pop-up fill
    0xFF141414,  // 1
    0xFF1C1C1C,  // 2 text-field fill; an empty check box
    0xFF1F1F1F,  // 3 text-field fill, hovered
    0xFF292929,  // 4
    0xFF393939,  // 5 pop-up border
    0xFF3C3C3C,  // 6
    0xFF444444,  // 7 check-box border at rest
    0xFF424242,  // 8 button fill
    0xFF484848,  // 9 button border
    0xFF4D4D4D,  // 10 button fill, hovered
    0xFF535353,  // 11 button border, hovered
    0xFF505050,  // 12 button fill, held
    0xFF575757,  // 13 button border, held
    0xFF383838,  // 14 flat button fill, hovered
    0xFF424242,  // 15 flat button fill, held
    0xFF474747,  // 16
    0xFF2F2F2F,  // 17 menu item fill, hovered
};

static constexpr uint32_t k_accent = 0xFFDB00CD;

struct UiColourTriple {
    uint32_t first, second, third;
};
static constexpr UiColourTriple k_status = {0xFF5F5FFF, 0xFF239301, 0xFF65DDFF};  // bad, good, warning
static constexpr UiColourTriple k_axis = {0xFF5233F5, 0xFF03D687, 0xFFF58C2E};    // x, y, z
static constexpr UiColourTriple k_tag = {0xFF7861E0, 0xFF66EDC2, 0xFFF5AB6B};     // x, y, z field tags

static void put_triple(uint32_t out[3], const UiColourTriple& t) {
    out[0] = t.first;
    out[1] = t.second;
    out[2] = t.third;
}

UiTheme ui_theme(float s) {
    UiTheme t = {};
    t.scale = s;
    t.font_size = (int32_t)floorf(13.0f * s + 0.5f);
    for (int32_t i = 0; i < UI_PALETTE_COUNT; i++) t.palette[i] = k_palette[i];
    t.accent = k_accent;
    t.accent_soft = color_fade(k_accent, 0.275f);
    t.accent_select = color_fade(k_accent, 0.4f);
    t.accent_edit = color_fade(k_accent, 0.8f);
    t.text = 0xBFFFFFFF;
    t.text_soft = 0x8CFFFFFF;
    t.text_hot = 0xD9FFFFFF;
    t.text_bright = 0xFFFFFFFF;
    t.text_dim = 0x59FFFFFF;
    t.line = 0x13FFFFFF;
    t.shadow = 0x66000000;
    put_triple(t.status, k_status);
    put_triple(t.axis, k_axis);
    put_triple(t.tag, k_tag);
    t.spacing = floorf(4.0f * s);
    t.radius = floorf(4.0f * s);
    t.border = floorf(fmaxf(1.0f, s));
    t.scroll_step = floorf(24.0f * s);
    t.row_height = floorf(26.0f * s);
    t.tall_rows[0] = floorf(28.0f * s);
    t.tall_rows[1] = floorf(33.0f * s);
    return t;
}
