// The interface controls driven frame by frame with made-up input: their
// results, the context they leave, and what they drew (the draw list's
// vertices, or its pixels rasterized over opaque black).
#include "tests/ui_controls_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// The theme

TEST(UiTheme, SizesFollowTheScale) {
    // Each row holds the theme sizes expected at one scale. The row at 1 gives the base values,
    // and the rows at 1.5, 2 and 0.5 give those values scaled to whole sizes.
    struct Case {
        float scale;
        int32_t font_size;
        float spacing, radius, border, scroll_step, row_height, tall0, tall1;
    } const cases[] = {
        {1.0f, 13, 4, 4, 1, 24, 26, 28, 33},
        {1.5f, 20, 6, 6, 1, 36, 39, 42, 49},
        {2.0f, 26, 8, 8, 2, 48, 52, 56, 66},
        {0.5f, 7, 2, 2, 1, 12, 13, 14, 16},  // the border never goes below a pixel
    };
    for (const Case& c : cases) {
        UiTheme t = ui_theme(c.scale);
        // Tags any failure inside the loop with the scale being checked.
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(t.scale, c.scale);
        EXPECT_EQ(t.font_size, c.font_size);
        EXPECT_EQ(t.spacing, c.spacing);
        EXPECT_EQ(t.radius, c.radius);
        EXPECT_EQ(t.border, c.border);
        EXPECT_EQ(t.scroll_step, c.scroll_step);
        EXPECT_EQ(t.row_height, c.row_height);
        EXPECT_EQ(t.tall_rows[0], c.tall0);
        EXPECT_EQ(t.tall_rows[1], c.tall1);
    }
}

TEST(UiTheme, ColoursDoNotDependOnTheScale) {
    UiTheme a = ui_theme(1), b = ui_theme(1.5f);
    // The whole palette is compared byte for byte at two scales. After that, single entries are
    // pinned to their packed values, and the soft accent is checked against color_fade rather than
    // a constant.
    EXPECT_EQ(memcmp(a.palette, b.palette, sizeof a.palette), 0);
    EXPECT_EQ(a.palette[0], 0xFF121212u);
    EXPECT_EQ(a.palette[8], 0xFF424242u);
    EXPECT_EQ(a.palette[17], 0xFF2F2F2Fu);
    EXPECT_EQ(a.accent, 0xFFDB00CDu);
    EXPECT_EQ(a.accent_soft, color_fade(0xFFDB00CD, 0.275f));
    EXPECT_EQ(a.accent_select, 0x66DB00CDu);
    EXPECT_EQ(a.accent_edit, 0xCCDB00CDu);
    EXPECT_EQ(a.text, 0xBFFFFFFFu);
    EXPECT_EQ(a.line, 0x13FFFFFFu);
    EXPECT_EQ(a.status[2], 0xFF65DDFFu);
    EXPECT_EQ(a.axis[0], 0xFF5233F5u);
    EXPECT_EQ(a.tag[1], 0xFF66EDC2u);
}

// ---------------------------------------------------------------------------
// Labels and panels

TEST_F(UiControls, ALabelIsPlacedByItsAlignmentAndAWideOneStartsLeftInsideAClip) {
    const char* text = "Label";
    float width = font_measure(font, 13, text);
    // The label's rectangle starts at y 40 and is 30 tall, so the text line is centred vertically
    // in it.
    float top = (30 - font_line_height(font, 13)) / 2 + 40;
    // The label is drawn into a rectangle at x 10 that is w wide. For a width of 200, a centred
    // label starts at (200 - width) / 2 + 10. A right-aligned one ends at 210, the rectangle's
    // right edge. Widths five pixels short of the text make right and centre alignment fall back
    // to x 10 with a clip.
    struct Case {
        float w;
        int32_t align;
        float want_x;
        bool clipped;
    } const cases[] = {
        {200, UI_ALIGN_LEFT, 10, false},
        {200, UI_ALIGN_CENTER, (200 - width) / 2 + 10, false},
        {200, UI_ALIGN_RIGHT, 210 - width, false},
        {width - 5, UI_ALIGN_RIGHT, 10, true},
        {width - 5, UI_ALIGN_CENTER, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.align);
        begin(input_blank());
        ui_label(&ui, UiRect{10, 40, c.w, 30}, text, 0xFFFFFFFF, c.align);
        // A second list drawn straight with font_draw at the expected place gives the vertex
        // positions the label must reproduce exactly.
        DrawList want = {};
        draw_begin(&want, k_width, k_height);
        font_draw(&want, font, 13, c.want_x, top, text, 0xFFFFFFFF);
        ASSERT_EQ(list.vertex_count, want.vertex_count);
        for (int32_t i = 0; i < want.vertex_count; i++) {
            EXPECT_EQ(list.vertices[i].x, want.vertices[i].x);
            EXPECT_EQ(list.vertices[i].y, want.vertices[i].y);
        }
        ClipRect clip = list.cmds[0].clip;
        // A clipped label's first command carries the rectangle's right edge, 10 + w, rounded to
        // the nearest pixel. Otherwise the clip is the whole list, out to k_width (400).
        if (c.clipped) EXPECT_EQ(clip.x1, (int32_t)floorf(10 + c.w + 0.5f));
        else EXPECT_EQ(clip.x1, k_width);
        // Whatever clip the label pushed is popped again before it returns.
        EXPECT_EQ(list.clip_depth, 0);
        draw_free(&want);
        end();
    }
    // No font or no text: nothing.
    begin(input_blank());
    // An empty string and a null font both draw no indices. With no font, ui_text_width measures
    // 0.
    ui_label(&ui, UiRect{0, 0, 100, 20}, "", 0xFFFFFFFF, 0);
    ui.font = nullptr;
    ui_label(&ui, UiRect{0, 0, 100, 20}, "x", 0xFFFFFFFF, 0);
    EXPECT_EQ(ui_text_width(&ui, "x"), 0);
    EXPECT_EQ(list.index_count, 0);
}

TEST_F(UiControls, APanelWithABorderInsetsItsFill) {
    begin(input_blank());
    // At scale 1 the border is one pixel. So x 10 is the border, x 11 is already fill, and x 9
    // outside stays black.
    ui_panel(&ui, UiRect{10, 10, 100, 50}, 0xFF3060A0, 0xFFFFFFFF);
    // A border with zero alpha is skipped, so the fill runs right up to the edge at x 150.
    ui_panel(&ui, UiRect{150, 10, 100, 50}, 0xFF3060A0, 0x00FFFFFF);  // transparent: no border
    std::vector<uint32_t> px = picture();
    EXPECT_EQ(at(px, 10, 35), 0xFFFFFFFFu);
    EXPECT_EQ(at(px, 11, 35), 0xFF3060A0u);
    EXPECT_EQ(at(px, 150, 35), 0xFF3060A0u);
    EXPECT_EQ(at(px, 9, 35), k_black);
}

// ---------------------------------------------------------------------------
// Push buttons and check boxes

TEST_F(UiControls, AButtonsContentIsCentredUnlessWiderThanTheButton) {
    const uint8_t white[4] = {255, 255, 255, 255};
    int32_t icon = texture_create(1, 1, white);
    const char* text = "Export the picture";
    // The content is the 16-pixel icon, a 4-pixel spacing, then the text. Centred in a 300-wide
    // button at x 20, the icon starts at floor((300 - content) / 2 + 20).
    float content = 16 + 4 + font_measure(font, 13, text);
    struct Case {
        float w, want_icon_x;
    } const cases[] = {
        {300, floorf((300 - content) / 2 + 20)},
        {40, 20 + 4},  // too narrow: one spacing in from the left edge
    };
    for (const Case& c : cases) {
        begin(input_blank());
        ui_push_button(&ui, 1, UiRect{20, 30, c.w, 28}, text, icon, false, true);
        EXPECT_EQ(left_of_texture(icon), c.want_icon_x) << c.w;
        // The icon is 16 pixels square, vertically centred.
        end();
    }
}

TEST_F(UiControls, AButtonLooksHeldHoveredRestingOrDisabled) {
    const UiRect r = {20, 30, 120, 28};
    struct Case {
        const char* name;
        InputState in;
        bool flat, enabled;
        // Each row gives one state's input, flatness and enabledness, and the colour expected
        // inside the button at x 25 and on its left edge at x 20.
        uint32_t fill, border;  // border 0: probe shows the fill at the edge too
    } const cases[] = {
        {"rest", input_at(300, 200), false, true, 0xFF424242, 0xFF484848},
        {"hovered", input_at(60, 40), false, true, 0xFF4D4D4D, 0xFF535353},
        {"held", input_press(60, 40), false, true, 0xFF505050, 0xFF575757},
        {"disabled", input_press(60, 40), false, false, 0xFF3A3A3A, 0},
        {"flat rest", input_at(300, 200), true, true, k_black, 0},
        {"flat hovered", input_at(60, 40), true, true, 0xFF383838, 0},
        {"flat held", input_press(60, 40), true, true, 0xFF424242, 0},
        {"flat disabled", input_at(60, 40), true, false, k_black, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The context is reset for each case, so focus or an active id left from the previous case
        // can't change the colours.
        ui = UiContext{};
        begin(c.in);
        ui_push_button(&ui, 7, r, nullptr, 0, c.flat, c.enabled);
        std::vector<uint32_t> px = picture();
        EXPECT_EQ(at(px, 25, 44), c.fill);
        EXPECT_EQ(at(px, 20, 44), c.border ? c.border : c.fill);
        // A press is claimed only when an enabled button is pressed. The disabled case presses
        // too, but claims nothing.
        EXPECT_EQ(ui.press_claimed, c.enabled && c.in.mouse_pressed[0]);
        end();
    }
}

TEST_F(UiControls, ADisabledButtonIsNeverClickedAndLeavesThePressToOthers) {
    const UiRect r = {20, 30, 120, 28};
    // The press and release pass through to a widget drawn after it.
    begin(input_press(60, 40));
    EXPECT_FALSE(ui_push_button(&ui, 7, r, "Off", 0, false, false));
    EXPECT_FALSE(ui_button(&ui, 8, r, nullptr));
    EXPECT_EQ(ui.active_id, 8u);
    end();
    begin(input_release(60, 40));
    EXPECT_FALSE(ui_push_button(&ui, 7, r, "Off", 0, false, false));
    EXPECT_TRUE(ui_button(&ui, 8, r, nullptr));
    end();
    // Once enabled, the same press gives button 7 the focus, and the release clicks it.
    begin(input_press(60, 40));
    ui_push_button(&ui, 7, r, "On", 0, false, true);
    end();
    EXPECT_EQ(ui.focus_id, 7u);
    begin(input_release(60, 40));
    EXPECT_TRUE(ui_push_button(&ui, 7, r, "On", 0, false, true));
    end();
}

TEST_F(UiControls, ACheckBoxIsClickedAndShowsItsTickAndHover) {
    const UiRect r = {20, 40, 150, 24};  // the box: (20, 44) to (36, 60)
    // The press at x 100 lands on the label, past the box, yet it still arms the check box. So the
    // whole row is the target.
    begin(input_press(100, 50));
    EXPECT_FALSE(ui_checkbox(&ui, 3, r, false, "Snap"));
    end();
    begin(input_release(100, 50));
    EXPECT_TRUE(ui_checkbox(&ui, 3, r, false, "Snap"));
    std::vector<uint32_t> px = picture();
    // While hovered, the border is text_soft blended over black, and the unticked inside is
    // palette[2].
    EXPECT_TRUE(near_colour(at(px, 20, 52), over(theme.text_soft, k_black)));  // hovered border
    EXPECT_EQ(at(px, 24, 48), theme.palette[2]);
    end();

    // Blank input puts the mouse at -1000, so nothing is hovered and the border falls back to
    // palette[7].
    begin(input_blank());
    ui_checkbox(&ui, 3, r, false, "Snap");
    EXPECT_EQ(at(picture(), 20, 52), theme.palette[7]);
    end();

    begin(input_blank());
    ui_checkbox(&ui, 3, r, true, "Snap");
    px = picture();
    // When ticked, the box is filled with the accent. The two tick strokes are probed at points on
    // them, and one point beside them.
    EXPECT_EQ(at(px, 20, 52), theme.accent);
    EXPECT_EQ(at(px, 22, 57), theme.accent);          // off the tick
    EXPECT_EQ(at(px, 24, 53), theme.text_bright);     // on its short stroke
    EXPECT_EQ(at(px, 29, 51), theme.text_bright);     // on its long stroke
    end();
}

// ---------------------------------------------------------------------------
// Shortcuts and focus

TEST_F(UiControls, AShortcutMatchesItsKeyAndCtrlUnlessKeysAreCaptured) {
    InputState in = input_keys({KEY_X});
    // The frame holds X without Ctrl, then S with Ctrl. A shortcut matches only when both key and
    // Ctrl agree, so S alone and Ctrl+X fail, and Z isn't there.
    in.keys[in.key_count++] = KeyEvent{KEY_S, true, false, false};
    struct Case {
        KeyCode key;
        bool ctrl, want;
    } const cases[] = {{KEY_S, true, true}, {KEY_S, false, false}, {KEY_X, false, true}, {KEY_X, true, false},
                       {KEY_Z, true, false}};
    begin(in);
    for (const Case& c : cases) EXPECT_EQ(ui_key(&ui, c.key, c.ctrl), c.want) << c.key;
    end();
    // A pop-up opened between frames makes the next frame refuse even the matching Ctrl+S.
    ui_popup_open(&ui, 9, 10, 10);
    begin(in);
    EXPECT_FALSE(ui_key(&ui, KEY_S, true));  // a pop-up is open
    end();
}

TEST_F(UiControls, APressNothingTakesClearsTheFocus) {
    begin(input_press(60, 40));
    ui_push_button(&ui, 7, UiRect{20, 30, 120, 28}, "A", 0, false, true);
    end();
    EXPECT_EQ(ui.focus_id, 7u);
    // A press at (300, 200) lands on no widget, and by the end of that frame the focus is back to
    // 0.
    begin(input_press(300, 200));
    ui_push_button(&ui, 7, UiRect{20, 30, 120, 28}, "A", 0, false, true);
    end();
    EXPECT_EQ(ui.focus_id, 0u);
}

// ---------------------------------------------------------------------------
// Scroll areas

const UiRect k_area = {10, 10, 100, 100};

TEST_F(UiControls, TheWheelScrollsAHoveredAreaThreeStepsANotchWithinItsContent) {
    struct Case {
        // Content is 1000 tall in a 100 view, so scroll runs from 0 to 900. A notch is three steps
        // of 24, which is 72, and a negative wheel scrolls down. From 800, -2 reaches 944 and is
        // clamped to 900. From 0, +5 is clamped to 0.
        float scroll, wheel, mouse_x, want;
    } const cases[] = {
        {0, -1, 50, 72},    {100, 1, 50, 28},   {0, 5, 50, 0},      {800, -2, 50, 900},
        {40, -1, 300, 40},  // not hovered
        {2000, 0, 300, 900},  // clamped even untouched
    };
    for (const Case& c : cases) {
        float scroll = c.scroll;
        InputState in = input_at(c.mouse_x, 50);
        in.wheel = c.wheel;
        begin(in);
        float y = ui_scroll_begin(&ui, 4, k_area, &scroll, 1000);
        EXPECT_EQ(scroll, c.want) << c.scroll << " " << c.wheel;
        // The returned content top is the area's top minus the scroll, floored. The clip ends at
        // the area's bottom, 110.
        EXPECT_EQ(y, floorf(10 - c.want));
        ClipRect clip = draw_current_clip(&list);
        EXPECT_EQ(clip.y1, 110);
        ui_scroll_end(&ui);
        EXPECT_EQ(list.clip_depth, 0);
        end();
    }
    // Content shorter than the view: no scrolling and no bar.
    float scroll = 30;
    begin(input_at(50, 50));
    ui_scroll_begin(&ui, 4, k_area, &scroll, 60);
    ui_scroll_end(&ui);
    EXPECT_EQ(scroll, 0);
    EXPECT_EQ(list.index_count, 0);
    end();
}

TEST_F(UiControls, TheScrollBarsThumbShowsTheOffsetAndFollowsADrag) {
    float scroll = 450;  // halfway: view 100 of 1000
    begin(input_blank());
    ui_scroll_begin(&ui, 4, k_area, &scroll, 1000);
    ui_scroll_end(&ui);
    // Bar x 103..109; thumb max(20, 10) long, its top 10 + 0.5 * 80.
    std::vector<uint32_t> px = picture();
    // The resting thumb is text_soft faded to 0.45. Probes at y 46 and 74 fall just outside the
    // thumb's 50..70, and x 102 falls just left of the bar.
    uint32_t rest = over(color_fade(theme.text_soft, 0.45f), k_black);
    EXPECT_TRUE(near_colour(at(px, 105, 60), rest));
    EXPECT_EQ(at(px, 105, 46), k_black);
    EXPECT_EQ(at(px, 105, 74), k_black);
    EXPECT_EQ(at(px, 102, 60), k_black);
    end();

    begin(input_press(105, 55));
    ui_scroll_begin(&ui, 4, k_area, &scroll, 1000);
    ui_scroll_end(&ui);
    // The bar takes an id of its own: the area's id xored with a fixed constant.
    EXPECT_EQ(ui.active_id, 4u ^ 0x5C011u);
    end();
    begin(input_hold(200, 90));  // the thumb follows even off the bar
    ui_scroll_begin(&ui, 4, k_area, &scroll, 1000);
    ui_scroll_end(&ui);
    // The thumb is 20 long on a track from 10 to 110. A mouse held at y 90 centres it at 80..100,
    // which is 70 into the 80 of travel. So the scroll is 70 / 80 × 900, or 787.5. A held thumb is
    // full text_soft.
    EXPECT_FLOAT_EQ(scroll, 70.0f / 80.0f * 900.0f);
    EXPECT_TRUE(near_colour(at(picture(), 105, 90), over(theme.text_soft, k_black)));
    end();
    // Dragging far below the track clamps the scroll at its 900 maximum.
    begin(input_hold(200, 500));
    ui_scroll_begin(&ui, 4, k_area, &scroll, 1000);
    ui_scroll_end(&ui);
    EXPECT_EQ(scroll, 900);
    end();
}

TEST_F(UiControls, AreasNestedPastFourStillClipButGetNoBar) {
    float scrolls[5] = {};
    begin(input_blank());
    // The widths fall 200, 180, 160, 140, 120, all from x 10. The innermost clip is the
    // intersection of all five, which ends at 130.
    for (int k = 0; k < 5; k++) ui_scroll_begin(&ui, 20 + k, UiRect{10, 10, 200.0f - 20 * k, 100}, &scrolls[k], 1000);
    EXPECT_EQ(ui.scroll_count, 5);
    EXPECT_EQ(draw_current_clip(&list).x1, 10 + 120);
    for (int k = 0; k < 5; k++) ui_scroll_end(&ui);
    EXPECT_EQ(ui.scroll_count, 0);
    EXPECT_EQ(list.clip_depth, 0);
    std::vector<uint32_t> px = picture();
    for (int k = 0; k < 5; k++) {
        // Each bar sits six pixels wide, one pixel in from its area's right edge. A probe three
        // pixels in, at y 20, lies on the thumb at scroll 0, but only the first four areas draw
        // one.
        float bar_x = 10 + 200 - 20 * k - 6 - 1;
        EXPECT_EQ(at(px, bar_x + 3, 20) != k_black, k < 4) << k;
    }
    end();
}

// ---------------------------------------------------------------------------
// Pop-up menus

struct MenuClicks {
    // What each control returned during one frame, and whether the pop-up was drawn.
    bool below, first, second, disabled, later;
    bool open;
};

class UiMenu : public UiControls {
protected:
    static constexpr uint32_t k_menu = 0xABCu;
    // Filled by ui_popup_begin with the rectangle of the menu's first row.
    UiRect first_row = {};

    // A frame with a button under where the menu opens, then the menu.
    MenuClicks frame(const InputState& in) {
        MenuClicks got = {};
        begin(in);
        // Below and Later share the rectangle x 50..300, y 50..250. Below is drawn before the menu
        // and Later after it, so a click can be checked on each side of the pop-up.
        got.below = ui_push_button(&ui, 2, UiRect{50, 50, 250, 200}, "Below", 0, false, true);
        // The menu is 150 wide and holds 4 rows, counting the separator, which takes a full row.
        if (ui_popup_begin(&ui, k_menu, 150, 4, &first_row)) {
            got.open = true;
            UiRect row = first_row;
            got.first = ui_menu_item(&ui, &row, "Cut", "Ctrl+X", 0, true);
            ui_separator(&ui, &row);
            got.second = ui_menu_item(&ui, &row, "Paste", nullptr, 0, true);
            got.disabled = ui_menu_item(&ui, &row, "Undo", nullptr, 0, false);
            ui_popup_end(&ui);
        }
        // Drawn after the menu, where the pop-up no longer shuts it out once closed.
        got.later = ui_push_button(&ui, 3, UiRect{50, 50, 250, 200}, "Later", 0, true, true);
        end();
        return got;
    }
};

TEST_F(UiMenu, APopUpAtTheCornerIsMovedToFit) {
    struct Case {
        float x, y, want_x, want_y;
    } const cases[] = {
        {390, 295, 400 - 150, 300 - (4 * 26 + 2 * 6)},
        {60, 70, 60, 70},
        {-20, -30, 0, 0},
    };
    for (const Case& c : cases) {
        ui = UiContext{};
        ui_popup_open(&ui, k_menu, c.x, c.y);
        EXPECT_TRUE(frame(input_blank()).open);
        EXPECT_EQ(ui.popup_x, c.want_x);
        EXPECT_EQ(ui.popup_y, c.want_y);
        EXPECT_EQ(ui.popup_h, 116);
        EXPECT_EQ(first_row.x, c.want_x + 6);
        EXPECT_EQ(first_row.y, c.want_y + 6);
        EXPECT_EQ(first_row.w, 138);
        EXPECT_EQ(first_row.h, 26);
    }
    // Too big for the list: held at the top left.
    ui_popup_open(&ui, k_menu, 100, 100);
    begin(input_blank());
    // 500 wide and 40 rows tall is larger than the 400 by 300 list, so both coordinates are held
    // at 0.
    ASSERT_TRUE(ui_popup_begin(&ui, k_menu, 500, 40, &first_row));
    ui_popup_end(&ui);
    end();
    EXPECT_EQ(ui.popup_x, 0);
    EXPECT_EQ(ui.popup_y, 0);
}

TEST_F(UiMenu, APressOutsideClosesItWithoutClickingWhatLiesBelow) {
    // Each of the three mouse buttons is tried in turn. The menu, opened at (250, 180), spans x
    // 250..400 and y 180..296, so (60, 60) lies on Below but outside it.
    for (int button : {0, 1, 2}) {
        SCOPED_TRACE(button);
        ui = UiContext{};
        ui_popup_open(&ui, k_menu, 250, 180);
        frame(input_blank());
        InputState press = input_at(60, 60);  // on the button, outside the menu
        press.mouse_pressed[button] = press.mouse_down[button] = true;
        MenuClicks got = frame(press);
        EXPECT_FALSE(got.open);
        EXPECT_EQ(ui.popup_id, 0u);
        // The press that closes the menu activates nothing, so the following release clicks
        // neither Below nor Later.
        EXPECT_EQ(ui.active_id, 0u);
        MenuClicks released = frame(input_release(60, 60));
        EXPECT_FALSE(released.below || released.later);
    }
}

TEST_F(UiMenu, ThePressThatOpensItDoesNotCloseItButEscapeDoes) {
    // A right press opens it at the mouse, within the frame that draws it.
    InputState right = input_at(60, 60);
    right.mouse_pressed[1] = right.mouse_down[1] = true;
    // The opening right press comes before ui_popup_begin in the same frame, and it is not taken
    // as a press outside.
    begin(right);
    ui_popup_open(&ui, k_menu, 60, 60);
    EXPECT_TRUE(ui_popup_begin(&ui, k_menu, 150, 4, &first_row));
    ui_popup_end(&ui);
    end();
    EXPECT_EQ(ui.popup_id, k_menu);
    EXPECT_TRUE(frame(input_blank()).open);
    EXPECT_FALSE(frame(input_keys({KEY_ESCAPE})).open);
    EXPECT_EQ(ui.popup_id, 0u);
}

TEST_F(UiMenu, ItemsAreClickedByRowAndTheClickClosesIt) {
    ui_popup_open(&ui, k_menu, 100, 100);
    frame(input_blank());
    // Rows: Cut at 106, the separator at 132, Paste at 158, Undo (disabled) at 184.
    EXPECT_TRUE(frame(input_press(150, 165)).open);
    // An item's id is its label hashed with the menu's id as the seed.
    EXPECT_EQ(ui.active_id, ui_id("Paste", k_menu));
    MenuClicks got = frame(input_release(150, 165));
    EXPECT_TRUE(got.second && !got.first && !got.below);
    EXPECT_EQ(ui.popup_id, 0u);

    ui_popup_open(&ui, k_menu, 100, 100);
    // Clicking the disabled item or the separator row returns nothing, and the menu stays open.
    frame(input_click(150, 190));  // the disabled item
    got = frame(input_click(150, 140));  // the separator
    EXPECT_TRUE(got.open);
    EXPECT_FALSE(got.disabled || got.first || got.second || got.below);
}

TEST_F(UiMenu, ItDrawsItsFrameHoveredRowAndSeparator) {
    ui_popup_open(&ui, k_menu, 100, 100);
    // At (100, 100), x 100 is the border, x 103 is the fill, and x 251 lies just past the right
    // edge at 250. There the shadow darkens the resting Below button beneath.
    frame(input_at(150, 115));  // over Cut
    std::vector<uint32_t> px = picture();
    EXPECT_EQ(at(px, 100, 150), theme.palette[5]);                           // border
    EXPECT_EQ(at(px, 103, 150), theme.palette[0]);                           // fill
    EXPECT_TRUE(near_colour(at(px, 251, 150), over(0x5A000000, 0xFF424242)));  // shadow over the button
    EXPECT_EQ(at(px, 108, 110), theme.palette[17]);                          // the hovered row
    EXPECT_EQ(at(px, 108, 140), theme.palette[0]);
    uint32_t line = over(theme.line, theme.palette[0]);
    // The separator row spans 132..158 and starts at x 106. Its line is one pixel at y 145,
    // beginning a spacing of 4 in from the row, at x 110.
    EXPECT_TRUE(near_colour(at(px, 110, 145), line));  // row 132..158, middle 145
    EXPECT_EQ(at(px, 109, 145), theme.palette[0]);     // a spacing in from the row
    EXPECT_EQ(at(px, 110, 144), theme.palette[0]);
}

}  // namespace
