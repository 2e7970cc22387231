// The widget context: ids, what counts as hovered, and which button a press
// and its release belong to across frames.
#include <gtest/gtest.h>

#include "ui/ui.h"

namespace {

constexpr uint32_t k_fnv_basis = 0x811C9DC5u;

TEST(UiId, IsFnv1aFromTheBasisMixedWithTheSeedAndNeverZero) {
    EXPECT_EQ(ui_id("a", 0), 0xE40C292Cu);       // the published FNV-1a of "a"
    EXPECT_EQ(ui_id("foobar", 0), 0xBF9CF968u);  // and of "foobar"
    EXPECT_EQ(ui_id("", 7), k_fnv_basis ^ 7u);
    EXPECT_NE(ui_id("tab", 1), ui_id("tab", 2));
    // Hashes that come out 0 become 1: the empty label with the basis as
    // seed, and a one-byte label whose byte cancels the start.
    EXPECT_EQ(ui_id("", k_fnv_basis), 1u);
    EXPECT_EQ(ui_id("x", k_fnv_basis ^ 'x'), 1u);
    // The title-bar seeds wrap at 32 bits.
    EXPECT_EQ(ui_id("close", 0xFFFFFFFFu + 0xB0770000u), ui_id("close", 0xB076FFFFu));
}

TEST(UiInput, BlankPressesNothingAndKeepsTheMouseAway) {
    InputState input = input_blank();
    EXPECT_EQ(input.mouse_x, -1000.0f);
    EXPECT_EQ(input.mouse_y, -1000.0f);
    for (int b = 0; b < 3; b++) EXPECT_FALSE(input.mouse_down[b] || input.mouse_pressed[b] || input.mouse_released[b]);
    EXPECT_FALSE(input.double_click || input.ctrl || input.shift || input.alt);
    EXPECT_EQ(input.wheel, 0.0f);
    EXPECT_EQ(input.key_count + input.text_len, 0);
}

// A context over a 200 by 100 list, fed one frame at a time.
struct UiFixture : ::testing::Test {
    DrawList list = {};
    UiContext ui = {};
    void TearDown() override { draw_free(&list); }

    // A frame's input with the mouse at (x, y) and the left button's events.
    static InputState at(float x, float y, bool down = false, bool pressed = false, bool released = false) {
        InputState input = input_blank();
        input.mouse_x = x;
        input.mouse_y = y;
        input.mouse_down[0] = down;
        input.mouse_pressed[0] = pressed;
        input.mouse_released[0] = released;
        return input;
    }
    void begin(const InputState& input) {
        draw_begin(&list, 200, 100);
        ui_begin(&ui, &list, &input);
    }
};

const UiRect k_rect = {10, 20, 30, 40};  // x 10..40, y 20..60

TEST_F(UiFixture, HoverTakesTheLeftAndTopEdgesButNotTheRightAndBottom) {
    struct Case {
        float x, y;
        bool hovered;
    } const cases[] = {
        {10, 20, true},   {39.99f, 59.99f, true}, {40, 30, false}, {30, 60, false},
        {9.99f, 30, false}, {25, 19.99f, false},  {-1000, -1000, false},
    };
    for (const Case& c : cases) {
        begin(at(c.x, c.y));
        EXPECT_EQ(ui_hover(&ui, k_rect), c.hovered) << c.x << ", " << c.y;
    }
}

TEST_F(UiFixture, NothingOutsideTheCurrentClipIsHovered) {
    begin(at(30, 30, true, true));
    draw_push_clip(&list, 0, 0, 25, 100);
    EXPECT_FALSE(ui_hover(&ui, k_rect));
    bool hovered = true;
    EXPECT_FALSE(ui_button(&ui, 5, k_rect, &hovered));
    EXPECT_FALSE(hovered);
    EXPECT_FALSE(ui.press_claimed);
    draw_pop_clip(&list);
    EXPECT_TRUE(ui_hover(&ui, k_rect));
}

TEST_F(UiFixture, APressAndReleaseOverTheButtonIsAClick) {
    bool hovered = false;
    begin(at(20, 30, true, true));
    EXPECT_FALSE(ui_button(&ui, 5, k_rect, &hovered));
    EXPECT_TRUE(hovered);
    EXPECT_EQ(ui.active_id, 5u);
    ui_end(&ui);
    EXPECT_EQ(ui.active_id, 5u);  // kept while the button is held

    begin(at(21, 31, true));
    EXPECT_FALSE(ui.press_claimed);
    EXPECT_FALSE(ui_button(&ui, 5, k_rect, nullptr));
    ui_end(&ui);

    begin(at(22, 32, false, false, true));
    EXPECT_TRUE(ui_button(&ui, 5, k_rect, nullptr));
    EXPECT_EQ(ui.active_id, 0u);
    ui_end(&ui);

    // Pressed and released within one frame is a click too.
    begin(at(20, 30, false, true, true));
    EXPECT_TRUE(ui_button(&ui, 5, k_rect, nullptr));
}

TEST_F(UiFixture, APressThatEndsElsewhereIsNoClickAndIsForgotten) {
    begin(at(20, 30, true, true));
    ui_button(&ui, 5, k_rect, nullptr);
    ui_end(&ui);
    begin(at(100, 90, false, false, true));
    EXPECT_FALSE(ui_button(&ui, 5, k_rect, nullptr));
    EXPECT_EQ(ui.active_id, 0u);

    // A press begun elsewhere and released over the button clicks nothing.
    begin(at(100, 90, true, true));
    ui_button(&ui, 5, k_rect, nullptr);
    ui_end(&ui);
    EXPECT_EQ(ui.active_id, 0u);
    begin(at(20, 30, false, false, true));
    EXPECT_FALSE(ui_button(&ui, 5, k_rect, nullptr));

    // A press held on no widget ends with the button up.
    ui.active_id = 9;
    begin(at(100, 90, true));
    ui_end(&ui);
    EXPECT_EQ(ui.active_id, 9u);
    begin(at(100, 90));
    ui_end(&ui);
    EXPECT_EQ(ui.active_id, 0u);
}

TEST_F(UiFixture, OfOverlappingButtonsTheOneDrawnFirstTakesThePress) {
    const UiRect other = {15, 25, 50, 50};
    begin(at(20, 30, true, true));
    bool first_hovered = false, second_hovered = false;
    ui_button(&ui, 1, k_rect, &first_hovered);
    ui_button(&ui, 2, other, &second_hovered);
    EXPECT_TRUE(first_hovered && second_hovered);
    EXPECT_EQ(ui.active_id, 1u);
    ui_end(&ui);

    begin(at(20, 30, false, false, true));
    EXPECT_TRUE(ui_button(&ui, 1, k_rect, nullptr));
    EXPECT_FALSE(ui_button(&ui, 2, other, nullptr));
}

}  // namespace
