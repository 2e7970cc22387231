// An app window's page: its elements laid out from the top of the body
// down. The page doesn't scroll; the body's clip cuts what falls below.
#include <math.h>

#include "shell/shell_internal.h"

static const uint32_t k_page_title_colour = 0xFFEAE9E7;
static const uint32_t k_page_quiet_colour = 0xFFA19791;    // subtitles and notes
static const uint32_t k_page_body_colour = 0xFFD4D2CE;     // paragraphs and bullets
static const uint32_t k_page_section_colour = 0xFFCDC4C1;
static const uint32_t k_page_divider_colour = 0xFF2A2822;
static const uint32_t k_page_bullet_colour = 0xFF81766E;

void shell_draw_page(ShellState* state, int32_t app, UiRect body) {
    if (app < 0 || app >= SHELL_APP_COUNT) return;
    const ShellApp* entry = &k_shell_apps[app];
    float inset = shell_px(state, 20), icon = shell_px(state, 46);
    float x0 = body.x + inset, w = body.w - 2 * inset, y = body.y + inset;
    float beside_icon = x0 + icon + shell_px(state, 14), beside_width = w - icon - shell_px(state, 14);
    float lh11 = shell_line_height(state, 11);
    // Text below the clip's bottom can't show, so the page stops there.
    float visible_bottom = (float)draw_current_clip(&state->draw_list).y1;

    for (const PageElement* element = entry->page; element->kind != PAGE_END; element++) {
        if (w <= shell_px(state, 60) || y >= visible_bottom) return;
        switch (element->kind) {
        case PAGE_TITLE:
            shell_icon(state, entry->icon, UiRect{x0, y, icon, icon}, entry->colour);
            shell_text_in_rect(state, UiRect{beside_icon, y - shell_px(state, 3), beside_width,
                                             shell_line_height(state, 18)},
                               18, element->text, k_page_title_colour, SHELL_ALIGN_LEFT);
            break;  // the subtitle shares the icon's row
        case PAGE_SUBTITLE:
            shell_text_in_rect(state, UiRect{beside_icon, y + icon - lh11 + shell_px(state, 2), beside_width, lh11},
                               11, element->text, k_page_quiet_colour, SHELL_ALIGN_LEFT);
            // One pixel high at every scale.
            draw_rect(&state->draw_list, x0, y + icon + shell_px(state, 16), w, 1, k_page_divider_colour);
            y += icon + shell_px(state, 16) + shell_px(state, 14);
            break;
        case PAGE_PARAGRAPH:
            y += shell_paragraph(state, x0, y, w, 11, element->text, k_page_body_colour) + shell_px(state, 8);
            break;
        case PAGE_SECTION:
            y += shell_px(state, 8);
            shell_text_in_rect(state, UiRect{x0, y, w, lh11}, 11, element->text, k_page_section_colour,
                               SHELL_ALIGN_LEFT);
            y += lh11 + shell_px(state, 6);
            break;
        case PAGE_BULLET: {
            float q = shell_px(state, 4);
            if (q < 2) q = 2;
            draw_rect(&state->draw_list, x0 + shell_px(state, 2), floorf((lh11 - q) / 2 + y), q, q,
                      k_page_bullet_colour);
            float indent = shell_px(state, 14);
            y += shell_paragraph(state, x0 + indent, y, w - indent, 11, element->text, k_page_body_colour) +
                 shell_px(state, 3);
            break;
        }
        case PAGE_NOTE:
            y += shell_px(state, 10);
            y += shell_paragraph(state, x0, y, w, 10, element->text, k_page_quiet_colour);
            break;
        default:
            break;  // an unknown kind is skipped
        }
    }
}
