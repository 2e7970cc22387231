// Helpers the control files of ui/ share; not for other layers.
#pragma once
#include <math.h>

#include "ui/ui.h"

// The side of a control's icon and of a check box: 16 units, floored.
inline float ui_icon_side(const UiContext* ui) { return floorf(16.0f * ui->theme.scale); }

// The height of one line of control text; the font size without a font.
inline float ui_line_height(const UiContext* ui) {
    return ui->font ? font_line_height(ui->font, ui->theme.font_size) : (float)ui->theme.font_size;
}

inline bool ui_rect_contains(UiRect r, float x, float y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }
