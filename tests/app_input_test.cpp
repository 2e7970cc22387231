// The host's rules without a window: events into the InputState, the
// starting size and place, and the key table.
#include <gtest/gtest.h>

#include "app/app_internal.h"

#include <string.h>

#include <string>

namespace {

// Each test gets a fresh AppInput set up by app_input_init before any event call; s() is the state
// the interface reads, and text() takes exactly text_len bytes, so it does not depend on a
// terminator.
struct Input {
    AppInput in;
    Input() { app_input_init(&in); }
    InputState& s() { return in.state; }
    std::string text() { return std::string(in.state.text, (size_t)in.state.text_len); }
};

TEST(AppInput, StartsWithTheMouseOutsideAndNothingHeld) {
    Input i;
    // -1000, -1000 is the position these tests treat as the pointer being outside; leaving and
    // releasing outside also bring it back to this value.
    EXPECT_EQ(i.s().mouse_x, -1000.0f);
    EXPECT_EQ(i.s().mouse_y, -1000.0f);
    for (int b = 0; b < 3; b++) EXPECT_FALSE(i.s().mouse_down[b]);
    EXPECT_EQ(i.s().key_count, 0);
    EXPECT_EQ(i.s().text_len, 0);
}

TEST(AppInput, TwoQuickNearPressesMakeADoubleClickAndAThirdStartsANewPair) {
    Input i;
    // Press at t 50.0, release at 50.1, press again at 50.3 three pixels off: the pair is judged
    // from press to press, so the release and the frame end between them do not break it.
    app_input_button(&i.in, 0, true, 100, 100, 50.0);
    EXPECT_FALSE(i.s().double_click);
    app_input_button(&i.in, 0, false, 100, 100, 50.1);
    app_input_end_frame(&i.in);
    app_input_button(&i.in, 0, true, 103, 97, 50.3);  // 0.3 s and 3 px later
    EXPECT_TRUE(i.s().double_click);
    app_input_end_frame(&i.in);
    // double_click lasts for one frame only and is cleared by app_input_end_frame.
    EXPECT_FALSE(i.s().double_click);
    // The press that completed a pair does not become the first of a new one, so this near, quick
    // press stays single; the press after it pairs with this one.
    app_input_button(&i.in, 0, true, 103, 97, 50.5);  // 0.2 s after the pair
    EXPECT_FALSE(i.s().double_click);
    app_input_button(&i.in, 0, true, 103, 97, 50.6);  // pairs with the third
    EXPECT_TRUE(i.s().double_click);
}

TEST(AppInput, PressesTooSlowTooFarOrNotLeftAreNoDoubleClick) {
    struct Case {
        const char* why;
        int32_t button;
        double dt;
        float dx, dy;
        bool double_click;
    };
    // 0.399 s and 4.9 px still pair while 0.4 s or 5 px do not, so both limits are strict and
    // measured on each axis; only button 0 can pair.
    const Case cases[] = {
        {"just in time and reach", 0, 0.399, 4.9f, -4.9f, true},
        {"0.4 s apart", 0, 0.4, 0, 0, false},
        {"5 px apart in x", 0, 0.1, 5, 0, false},
        {"5 px apart in y", 0, 0.1, 0, -5, false},
        {"right button", 1, 0.1, 0, 0, false},
        {"middle button", 2, 0.1, 0, 0, false},
    };
    for (const Case& c : cases) {
        Input i;
        app_input_button(&i.in, c.button, true, 200, 200, 10.0);
        // The second press repeats the first one's button, offset by dx, dy and dt.
        app_input_button(&i.in, c.button, true, 200 + c.dx, 200 + c.dy, 10.0 + c.dt);
        EXPECT_EQ(i.s().double_click, c.double_click) << c.why;
    }
    // The very first press pairs with nothing, however young the clock is.
    Input fresh;
    app_input_button(&fresh.in, 0, true, 0, 0, 0.1);
    EXPECT_FALSE(fresh.s().double_click);
}

TEST(AppInput, ButtonsSetHeldPressedReleasedAndPosition) {
    Input i;
    app_input_button(&i.in, 1, true, 10, 20, 1.0);
    EXPECT_TRUE(i.s().mouse_down[1]);
    EXPECT_TRUE(i.s().mouse_pressed[1]);
    EXPECT_EQ(i.s().mouse_x, 10.0f);
    EXPECT_EQ(i.s().mouse_y, 20.0f);
    app_input_end_frame(&i.in);
    EXPECT_TRUE(i.s().mouse_down[1]);  // held carries over
    EXPECT_FALSE(i.s().mouse_pressed[1]);
    // The release sets mouse_released for this frame, clears the held flag and moves the pointer
    // to the release point.
    app_input_button(&i.in, 1, false, 30, 40, 1.1);
    EXPECT_FALSE(i.s().mouse_down[1]);
    EXPECT_TRUE(i.s().mouse_released[1]);
    EXPECT_EQ(i.s().mouse_x, 30.0f);
    // Other buttons are ignored entirely, position too.
    app_input_button(&i.in, 3, true, 99, 99, 1.2);
    // -1 and 3 fall outside buttons 0 to 2, so neither call touches any state.
    app_input_button(&i.in, -1, true, 99, 99, 1.2);
    EXPECT_EQ(i.s().mouse_x, 30.0f);
}

TEST(AppInput, LeavingDuringADragKeepsTheLastInsidePointUntilRelease) {
    Input i;
    app_input_move(&i.in, 50, 60);
    app_input_button(&i.in, 0, true, 50, 60, 1.0);
    app_input_move(&i.in, 70, 80);
    // Button 0 is held, so leaving keeps the last inside point (70, 80) and a drag can go on from
    // there.
    app_input_leave(&i.in);
    EXPECT_EQ(i.s().mouse_x, 70.0f);
    EXPECT_EQ(i.s().mouse_y, 80.0f);
    // Released outside: the pointer is away with nothing held.
    app_input_button(&i.in, 0, false, 2000, 80, 1.5);
    EXPECT_TRUE(i.s().mouse_released[0]);
    // The outside value comes from the earlier leave, not from the release point 2000, 80.
    EXPECT_EQ(i.s().mouse_x, -1000.0f);
    EXPECT_EQ(i.s().mouse_y, -1000.0f);

    // Leaving with nothing held sends the pointer away at once.
    Input j;
    app_input_move(&j.in, 5, 5);
    app_input_leave(&j.in);
    EXPECT_EQ(j.s().mouse_x, -1000.0f);
    // Coming back, then a press and release inside: the position stays.
    app_input_move(&j.in, 6, 7);
    app_input_button(&j.in, 0, true, 6, 7, 2.0);
    app_input_button(&j.in, 0, false, 6, 7, 2.1);
    // No leave happened this time, so the release keeps the pointer at the release point.
    EXPECT_EQ(j.s().mouse_x, 6.0f);
}

TEST(AppInput, FocusLostLetsGoOfEveryButton) {
    Input i;
    // All three buttons are pressed before focus is lost; afterwards none may stay held.
    for (int b = 0; b < 3; b++) app_input_button(&i.in, b, true, 1, 1, 1.0);
    app_input_focus_lost(&i.in);
    for (int b = 0; b < 3; b++) EXPECT_FALSE(i.s().mouse_down[b]) << b;
}

TEST(AppInput, WheelSumsWithinAFrame) {
    Input i;
    app_input_wheel(&i.in, 1.0f);
    app_input_wheel(&i.in, 1.0f);
    app_input_wheel(&i.in, -0.5f);
    // 1 + 1 - 0.5 = 1.5: wheel steps add up until the frame ends, which sets the sum back to 0.
    EXPECT_EQ(i.s().wheel, 1.5f);
    app_input_end_frame(&i.in);
    EXPECT_EQ(i.s().wheel, 0.0f);
}

TEST(AppInput, KeysCarryTheModifiersAtThePressAndStopAtSixteen) {
    Input i;
    app_input_modifiers(&i.in, true, false, false);
    app_input_key(&i.in, KEY_C);
    app_input_modifiers(&i.in, false, true, true);
    // KEY_NONE is not queued, so the queue holds 2 keys, not 3.
    app_input_key(&i.in, KEY_NONE);  // an unmapped key
    app_input_key(&i.in, KEY_TAB);
    ASSERT_EQ(i.s().key_count, 2);
    EXPECT_EQ(i.s().keys[0].key, KEY_C);
    EXPECT_TRUE(i.s().keys[0].ctrl);
    EXPECT_FALSE(i.s().keys[0].shift);
    EXPECT_EQ(i.s().keys[1].key, KEY_TAB);
    EXPECT_TRUE(i.s().keys[1].shift && i.s().keys[1].alt && !i.s().keys[1].ctrl);
    // The state's own shift, ctrl and alt follow the latest modifiers call, while each queued key
    // keeps the modifiers that were current at its press.
    EXPECT_TRUE(i.s().shift);  // the latest event's modifiers

    Input many;
    // 17 keys from KEY_LEFT on: the queue keeps the first 16 and drops the 17th, then the frame
    // end empties it.
    for (int k = 0; k < 17; k++) app_input_key(&many.in, (KeyCode)(KEY_LEFT + k));
    ASSERT_EQ(many.s().key_count, 16);
    EXPECT_EQ(many.s().keys[15].key, (KeyCode)(KEY_LEFT + 15));
    app_input_end_frame(&many.in);
    EXPECT_EQ(many.s().key_count, 0);
}

TEST(AppInput, TypedTextIsUtf8WithoutControlsOrCtrlShortcuts) {
    Input i;
    app_input_char(&i.in, 0xE9);  // é
    EXPECT_EQ(i.text(), "\xC3\xA9");
    // The code points take 2, 1, 3 and 4 bytes in UTF-8, so the buffer grows to 10 bytes.
    app_input_char(&i.in, 'a');
    app_input_char(&i.in, 0x20AC);   // €
    app_input_char(&i.in, 0x1F600);  // an emoji, four bytes
    EXPECT_EQ(i.text(), "\xC3\xA9" "a" "\xE2\x82\xAC" "\xF0\x9F\x98\x80");
    app_input_end_frame(&i.in);

    // Tab, 31 and 127 are control characters and type nothing.
    app_input_char(&i.in, '\t');
    app_input_char(&i.in, 31);
    app_input_char(&i.in, 127);
    EXPECT_EQ(i.text(), "");
    app_input_modifiers(&i.in, true, false, false);  // Ctrl+C types nothing
    app_input_char(&i.in, 'c');
    EXPECT_EQ(i.text(), "");
    app_input_modifiers(&i.in, true, false, true);  // AltGr (Ctrl+Alt) types
    app_input_char(&i.in, 0x20AC);
    EXPECT_EQ(i.text(), "\xE2\x82\xAC");
}

TEST(AppInput, TextStopsAtSixtyFourBytesWithoutSplittingACharacter) {
    Input i;
    for (int k = 0; k < 31; k++) app_input_char(&i.in, 0xE9);  // 62 bytes
    // 31 two-byte characters make 62 bytes; the three-byte one would reach 65, past the 64-byte
    // buffer, so it is dropped whole rather than cut.
    app_input_char(&i.in, 0x20AC);                              // 3 more would not fit
    EXPECT_EQ(i.s().text_len, 62);
    app_input_char(&i.in, 'z');
    app_input_char(&i.in, 'y');
    app_input_char(&i.in, 'x');
    // 'z' and 'y' take the last two bytes and 'x' finds no room: 62 + 2 = 64.
    EXPECT_EQ(i.s().text_len, 64);
    EXPECT_EQ(i.text().substr(62), "zy");
}

TEST(AppInput, SystemTextIsDecodedCharacterByCharacterSkippingBadBytes) {
    Input i;
    // The expected text keeps only a, é, b, c and the four-byte character; \xFF, the \xC3 with no
    // follow-on byte and the three bytes after b are skipped, and decoding goes on at the next
    // byte, which is why b still comes through.
    const char text[] = "a\xC3\xA9\xFF\xC3" "b\xED\xA0\x80" "c\xF0\x9F\x98\x80";
    app_input_text(&i.in, text, (int32_t)strlen(text));
    EXPECT_EQ(i.text(), "a\xC3\xA9" "bc\xF0\x9F\x98\x80");
    Input cut;
    app_input_text(&cut.in, "\xE2\x82", 2);  // a character cut short
    EXPECT_EQ(cut.text(), "");
}

TEST(AppHost, StartingSizeFollowsTheWorkAreaButTheLeastSizeWins) {
    struct Case {
        int32_t width, height, min_width, min_height;
        bool work;
        int32_t work_w, work_h;
        int32_t expect_w, expect_h;
    };
    // Each expected pair fits this reading: a size of 0 or less means 1280x720; with a work area,
    // width is capped at its width minus 24 and height at its height minus 56 (1000x600 gives
    // 976x544); then the least size raises them (444 becomes 520); and 100x100 with no work area
    // gives 640x400.
    const Case cases[] = {
        {0, -5, 0, 0, false, 0, 0, 1280, 720},
        {0, -5, 0, 0, true, 1000, 600, 976, 544},
        {1280, 800, 0, 0, true, 1366, 728, 1280, 672},
        {1280, 800, 800, 520, true, 1366, 728, 1280, 672},
        {1280, 800, 800, 520, true, 1024, 500, 1000, 520},
        {100, 100, 0, 0, false, 0, 0, 640, 400},
        {1280, 800, 800, 520, true, 400, 300, 800, 520},
    };
    for (const Case& c : cases) {
        AppDesc desc = {};
        desc.width = c.width;
        desc.height = c.height;
        desc.min_width = c.min_width;
        desc.min_height = c.min_height;
        int32_t w = 0, h = 0;
        app_start_size(&desc, c.work, c.work_w, c.work_h, &w, &h);
        EXPECT_EQ(w, c.expect_w) << c.width << "x" << c.height << " in " << c.work_w << "x" << c.work_h;
        EXPECT_EQ(h, c.expect_h) << c.width << "x" << c.height << " in " << c.work_w << "x" << c.work_h;
    }
}

TEST(AppHost, CentringKeepsTheTitleBarInsideTheWorkArea) {
    int32_t x = 0, y = 0;
    // (1920 - 1305) / 2 = 307.5 and (1048 - 857) / 2 = 95.5: the halves are rounded down and added
    // to the work area's corner, so y is 32 + 95.
    app_center_position(0, 32, 1920, 1048, 1305, 857, &x, &y);
    EXPECT_EQ(x, 307);
    EXPECT_EQ(y, 32 + 95);
    // A window larger than the area is placed at the area's top-left corner, keeping its title bar
    // inside.
    app_center_position(100, 50, 800, 600, 1000, 700, &x, &y);  // larger than the area
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    // (1920 - 801) / 2 = 559.5 and (1080 - 601) / 2 = 239.5 round down the same way from a
    // negative corner x.
    app_center_position(-1920, 0, 1920, 1080, 801, 601, &x, &y);  // a display left of the main one
    EXPECT_EQ(x, -1920 + 559);
    EXPECT_EQ(y, 239);
}

// Counts each call through user and always refuses, so the test can see that on_quit is asked once
// and that its answer is returned.
bool refuse_close(void* user) {
    ++*(int*)user;
    return false;
}

TEST(AppHost, CloseRequestAsksOnQuitWhenThereIsOne) {
    AppDesc desc = {};
    // With no on_quit set, a close is allowed without asking.
    EXPECT_TRUE(app_close_allowed(&desc));
    int asked = 0;
    desc.user = &asked;
    desc.on_quit = refuse_close;
    EXPECT_FALSE(app_close_allowed(&desc));
    EXPECT_EQ(asked, 1);
}

TEST(AppHost, KeyTableMapsTheKeysTheInterfaceTellsApart) {
    struct Case {
        SDL_Keycode sdl;
        KeyCode key;
    };
    // Expected codes are written as numbers, so the table also pins the order of the KeyCode
    // values; both Return and keypad Enter give 11, and b, F1, space, left Ctrl and keypad 4 give
    // KEY_NONE.
    const Case cases[] = {
        {SDLK_LEFT, 1},      {SDLK_RIGHT, 2},     {SDLK_UP, 3},      {SDLK_DOWN, 4},      {SDLK_HOME, 5},
        {SDLK_END, 6},       {SDLK_PAGEUP, 7},    {SDLK_PAGEDOWN, 8}, {SDLK_BACKSPACE, 9}, {SDLK_DELETE, 10},
        {SDLK_RETURN, 11},   {SDLK_KP_ENTER, 11}, {SDLK_ESCAPE, 12}, {SDLK_TAB, 13},      {SDLK_F2, 14},
        {SDLK_a, 15},        {SDLK_c, 16},        {SDLK_d, 17},      {SDLK_n, 18},        {SDLK_o, 19},
        {SDLK_s, 20},        {SDLK_v, 21},        {SDLK_x, 22},      {SDLK_y, 23},        {SDLK_z, 24},
        {SDLK_b, KEY_NONE},  {SDLK_F1, KEY_NONE}, {SDLK_SPACE, KEY_NONE}, {SDLK_LCTRL, KEY_NONE},
        {SDLK_KP_4, KEY_NONE},
    };
    // SDL_GetKeyName labels a failing case with the key's name.
    for (const Case& c : cases) EXPECT_EQ(app_sdl_key(c.sdl), c.key) << SDL_GetKeyName(c.sdl);
}

}  // namespace
