// The text field driven frame by frame: starting, editing and ending an edit,
// and what the edited field draws.
#include <string.h>

#include <string>

#include "tests/ui_controls_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// Text fields

const UiRect k_field = {20, 20, 200, 28};
// k_below spans y 100 to 128, so a press at (30, 110) lands on the button and outside k_field,
// whose rows run from 20 to 48.
const UiRect k_below = {20, 100, 120, 28};

// out starts as "untouched" so a test can tell whether a commit wrote to it; text is the value the
// field is given in each frame drawn through frame().
class UiTextField : public UiControls {
protected:
    char out[256] = "untouched";
    std::string text = "Name";

    // One frame drawing the field (and a button below it), ended.
    bool frame(const InputState& in, bool* button_clicked = nullptr) {
        begin(in);
        bool committed = ui_text_field(&ui, 11, k_field, text.c_str(), out, sizeof out, 0);
        bool clicked = ui_push_button(&ui, 12, k_below, "Below", 0, false, true);
        if (button_clicked) *button_clicked = clicked;
        end();
        return committed;
    }
    void start_editing() {
        // (30, 30) lies inside k_field, so the click starts an edit, and starting an edit must not
        // count as a commit.
        EXPECT_FALSE(frame(input_click(30, 30)));
        ASSERT_EQ(ui.edit_id, 11u);
    }
    // Built from edit_length bytes rather than read up to a terminator.
    std::string edited() const { return std::string(ui.edit_text, (size_t)ui.edit_length); }
};

TEST_F(UiTextField, AClickStartsEditingWithAllSelectedAndCapturesKeys) {
    start_editing();
    EXPECT_EQ(edited(), "Name");
    EXPECT_TRUE(ui.select_all);
    // 4 is the byte length of "Name": the caret starts at the end, with the whole text selected.
    EXPECT_EQ(ui.caret, 4);
    EXPECT_EQ(ui.focus_id, 11u);
    begin(input_keys({KEY_S}, true));
    // While a field is editing, ui_key reports even a plain S as not pressed, so typing can't fire
    // shortcuts.
    EXPECT_FALSE(ui_key(&ui, KEY_S, true));  // no shortcuts while editing
    ui_text_field(&ui, 11, k_field, "Name", out, sizeof out, 0);
    end();
    // The field was drawn again with no Enter, Tab or outside press, so nothing was committed into
    // out.
    EXPECT_STREQ(out, "untouched");
}

TEST_F(UiTextField, AClickOutsideCommitsAndReachesTheControlBelowInTheNextFrame) {
    struct Case {
        const char* name;
        InputState press;                  // the frame of the press outside
        std::vector<InputState> after;     // then, until the button clicks
    } const cases[] = {
        {"pressed and released in one frame", input_click(30, 110), {input_at(30, 110)}},
        {"held over frames", input_press(30, 110), {input_hold(30, 110), input_release(30, 110)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh context, so edit_id and deferred_click can't carry over
        // from the case before it.
        ui = UiContext{};
        strcpy(out, "untouched");
        start_editing();
        frame(input_typed("Hi"));
        // Starts as true so the check below proves the button itself reported no click in the
        // frame of the press.
        bool clicked = true;
        // The outside press commits "Hi" at once, but its click is held back for a later frame
        // instead of reaching the button now.
        EXPECT_TRUE(frame(c.press, &clicked));
        EXPECT_STREQ(out, "Hi");
        EXPECT_FALSE(clicked);
        EXPECT_EQ(ui.edit_id, 0u);
        EXPECT_TRUE(ui.deferred_click);
        for (size_t i = 0; i < c.after.size(); i++) {
            EXPECT_FALSE(frame(c.after[i], &clicked));
            // Only the last frame in after clicks: the single frame for the one-frame click, and
            // the release frame for the held press.
            EXPECT_EQ(clicked, i + 1 == c.after.size()) << i;
        }
        EXPECT_FALSE(ui.deferred_click);
        EXPECT_EQ(ui.active_id, 0u);
    }
}

TEST_F(UiTextField, AFieldAskedToCommitButNotDrawnEndsWithoutACommit) {
    start_editing();
    begin(input_click(30, 110));
    end();  // the field isn't drawn this frame
    EXPECT_EQ(ui.edit_id, 0u);
    EXPECT_FALSE(ui.commit_request);
    EXPECT_STREQ(out, "untouched");
}

TEST_F(UiTextField, EnterTabAndEscapeEndTheEdit) {
    struct Case {
        const char* typed;
        KeyCode key;
        bool committed;
        const char* out;
    } const cases[] = {
        {"Bob", KEY_ENTER, true, "Bob"},  {"Bob", KEY_TAB, true, "Bob"},
        {"Bob", KEY_ESCAPE, false, "untouched"},
        {"", KEY_ENTER, false, "untouched"},  // unchanged: no result
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        ui = UiContext{};
        strcpy(out, "untouched");
        start_editing();
        InputState in = input_keys({c.key});
        // in.text gets no terminator; text_len alone carries the length.
        in.text_len = (int32_t)strlen(c.typed);
        memcpy(in.text, c.typed, strlen(c.typed));
        EXPECT_EQ(frame(in), c.committed);
        EXPECT_STREQ(out, c.out);
        EXPECT_EQ(ui.edit_id, 0u);
        // Keys are free again in the next frame.
        begin(input_keys({KEY_Z}, true));
        EXPECT_TRUE(ui_key(&ui, KEY_Z, true));
        end();
    }
}

TEST_F(UiTextField, KeysMoveTheCaretAndEditAroundTheSelection) {
    struct Case {
        const char* name;
        std::vector<KeyCode> keys;
        bool ctrl;
        const char* typed;
        const char* want;
        int32_t caret;
        bool select_all;
    } const cases[] = {
        {"typing replaces the whole text", {}, false, "X", "X", 1, false},
        {"Left goes to the start", {KEY_LEFT}, false, "", "Name", 0, false},
        {"Right goes to the end", {KEY_RIGHT}, false, "", "Name", 4, false},
        {"Home", {KEY_HOME}, false, "", "Name", 0, false},
        {"Backspace empties it", {KEY_BACKSPACE}, false, "", "", 0, false},
        {"Delete empties it", {KEY_DELETE}, false, "", "", 0, false},
        {"arrows step one character", {KEY_LEFT, KEY_RIGHT, KEY_RIGHT, KEY_LEFT}, false, "", "Name", 1, false},
        {"Home then Delete", {KEY_HOME, KEY_DELETE}, false, "", "ame", 0, false},
        {"End then Backspace", {KEY_END, KEY_BACKSPACE}, false, "", "Nam", 3, false},
        {"Ctrl+A selects all again", {KEY_HOME, KEY_A}, true, "", "Name", 0, true},
        {"A without Ctrl does nothing", {KEY_A}, false, "", "Name", 4, true},
        {"keys a field doesn't use", {KEY_UP, KEY_F2}, false, "", "Name", 4, true},
    };
    // With all selected, the first arrow collapses the selection: Left goes to 0, then Right to 1,
    // Right to 2 and Left back to 1. Home then Delete removes N, leaving "ame".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui = UiContext{};
        start_editing();
        InputState in = input_blank();
        // Every key in a case shares the case's ctrl flag; the other two flags stay false.
        for (KeyCode k : c.keys) in.keys[in.key_count++] = KeyEvent{k, c.ctrl, false, false};
        in.text_len = (int32_t)strlen(c.typed);
        memcpy(in.text, c.typed, strlen(c.typed));
        frame(in);
        EXPECT_EQ(edited(), c.want);
        EXPECT_EQ(ui.caret, c.caret);
        EXPECT_EQ(ui.select_all, c.select_all);
    }
}

TEST_F(UiTextField, EditingStepsOverWholeUtf8Characters) {
    // é is the bytes C3 A9 at offsets 3 and 4, so the text is 5 bytes long and holds 4 characters.
    text = "caf\xC3\xA9";  // café: é is two bytes
    start_editing();
    frame(input_keys({KEY_RIGHT}));
    EXPECT_EQ(ui.caret, 5);
    // Right from the full selection goes to the end, 5; Left then steps back over both bytes of é,
    // to 3.
    frame(input_keys({KEY_LEFT}));
    EXPECT_EQ(ui.caret, 3);
    frame(input_keys({KEY_DELETE}));
    EXPECT_EQ(edited(), "caf");
    frame(input_typed("\xC3\xA9!"));
    EXPECT_EQ(edited(), "caf\xC3\xA9!");
    // After typing, the caret is at 6; Left moves it to 5, before "!", and Backspace removes bytes
    // 3 and 4, leaving the caret at 3.
    frame(input_keys({KEY_LEFT, KEY_BACKSPACE}));
    EXPECT_EQ(edited(), "caf!");  // both bytes of é
    EXPECT_EQ(ui.caret, 3);
}

TEST_F(UiTextField, TextIsCutTo255BytesOnACharacterBoundary) {
    // 254 plus 2 is 256 bytes. Keeping é would need byte 256 under a 255-byte limit, so é is
    // dropped whole and 254 bytes remain.
    text = std::string(254, 'a') + "\xC3\xA9";  // 256 bytes; é straddles the limit
    start_editing();
    EXPECT_EQ(ui.edit_length, 254);
    frame(input_keys({KEY_END}));
    frame(input_typed("b"));
    EXPECT_EQ(ui.edit_length, 255);
    frame(input_typed("c"));  // past 255: the frame's typing is dropped
    EXPECT_EQ(ui.edit_length, 255);
    frame(input_keys({KEY_BACKSPACE}));
    // After Backspace there are 254 bytes and room for 1 more. The 2 bytes "cd" don't fit, and a
    // frame's typing is either all kept or all dropped.
    frame(input_typed("cd"));  // two bytes don't fit in one: both dropped
    EXPECT_EQ(ui.edit_length, 254);

    // A committed text longer than `out` is cut there, whole characters only.
    ui = UiContext{};
    text = "x";
    start_editing();
    frame(input_typed("h\xC3\xA9llo"));
    begin(input_keys({KEY_ENTER}));
    // 3 bytes hold 2 text bytes and the NUL. "hé" needs 3 text bytes, so only "h" is copied.
    char small[3];
    EXPECT_TRUE(ui_text_field(&ui, 11, k_field, "x", small, sizeof small, 0));
    EXPECT_STREQ(small, "h");
    end();
}

TEST_F(UiTextField, APressInsideTheEditedFieldPutsTheCaretAtTheNearestBoundary) {
    text = "abcdef";
    const float m = 8;  // 2 spacings
    // Halfway between the right edge of "ab" and the right edge of "abc"; half a pixel to either
    // side picks caret 2 or caret 3.
    float mid_2_3 = (font_measure(font, 13, "ab") + font_measure(font, 13, "abc")) / 2;
    struct Case {
        float dx;
        int32_t caret;
    } const cases[] = {{-5, 0}, {mid_2_3 - 0.5f, 2}, {mid_2_3 + 0.5f, 3}, {190, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dx);
        ui = UiContext{};
        start_editing();
        frame(input_click(k_field.x + m + c.dx, 30));
        EXPECT_EQ(ui.caret, c.caret);
        EXPECT_FALSE(ui.select_all);
        EXPECT_EQ(ui.edit_id, 11u);
    }
}

TEST_F(UiTextField, TheEditedFieldShowsItsBorderSelectionAndBlinkingCaret) {
    start_editing();
    std::vector<uint32_t> px = picture();
    uint32_t border = over(theme.accent_edit, k_black);
    // Pixels 20 and 21 are the two-pixel accent border blended over black; pixel 22 is already the
    // field's fill, palette[2].
    EXPECT_TRUE(near_colour(at(px, 20, 34), border));
    EXPECT_TRUE(near_colour(at(px, 21, 34), border));
    EXPECT_EQ(at(px, 22, 34), theme.palette[2]);
    // The selection lies under the text, a line high from the text's top.
    float line = font_line_height(font, 13);
    // The text line is centred in the field's 28-pixel height, starting from the field's top at y
    // 20, and floored to a whole pixel.
    float top = floorf((28 - line) / 2 + 20);
    // x 29 lies just past the text start at 20 + 8, so this pixel is inside the selection's first
    // row.
    EXPECT_TRUE(near_colour(at(px, 29, top), over(theme.accent_select, theme.palette[2])));
    EXPECT_EQ(at(px, 29, top - 1), theme.palette[2]);

    // An empty field: the caret blinks once a second at the text's start.
    for (double t : {0.25, 0.75, 3.1}) {
        time = t;
        // Backspace empties the field in every frame, so the caret is drawn at the text's start.
        begin(input_keys({KEY_BACKSPACE}));
        ui_text_field(&ui, 11, k_field, "Name", out, sizeof out, 0);
        end();
        // The caret shows in the first half of each second: 0.25 and 3.1 show it, 0.75 doesn't.
        bool shown = t - floor(t) < 0.5;
        // x 28 is the field's left edge at 20 plus the 8-pixel margin.
        EXPECT_EQ(at(picture(), 28, top + 2), shown ? theme.text_bright : theme.palette[2]) << t;
    }
}

TEST_F(UiTextField, TheViewScrollsToKeepTheCaretInSight) {
    text = std::string(60, 'W');
    start_editing();
    frame(input_keys({KEY_END}));
    // The caret stays within the field, 1 pixel inside the text area's right.
    float line = font_line_height(font, 13);
    float top = floorf((28 - line) / 2 + 20);
    std::vector<uint32_t> px = picture();
    // 20 + 200 - 8 - 2 = 210: the caret sits 2 pixels inside the right margin instead of scrolling
    // out of the field.
    EXPECT_EQ(at(px, k_field.x + k_field.w - 8 - 2, top + 2), theme.text_bright);
    // A press near the right edge lands near the end, not near the start.
    frame(input_click(k_field.x + k_field.w - 9, 30));
    // The view has scrolled, so the press maps to one of the last characters of the 60.
    EXPECT_GE(ui.caret, 55);
}

TEST_F(UiTextField, ATagColourMarksTheFieldAndWidensItsMargin) {
    // The letter names which tag colour it is; the value starts 5 spacings in,
    // after the tag's column of 3 spacings (the letter centred in it).
    float line = font_line_height(font, 13);
    float top = floorf((28 - line) / 2 + 20);
    struct Case {
        uint32_t tag;
        const char* letter;
    } const cases[] = {{theme.tag[0], "x"}, {theme.tag[1], "y"}, {theme.tag[2], "z"}, {0xFF00FF00, "z"}};
    for (const Case& c : cases) {
        begin(input_blank());
        ui_text_field(&ui, 11, k_field, "12", out, sizeof out, c.tag);
        DrawList want = {};
        draw_begin(&want, k_width, k_height);
        // The letter is centred in a 12-pixel column starting at x 28; the value then starts at x
        // 40.
        float letter_x = (12 - font_measure(font, 13, c.letter)) / 2 + 28;
        font_draw(&want, font, 13, letter_x, (28 - line) / 2 + 20, c.letter, color_fade(c.tag, 0.8f));
        font_draw(&want, font, 13, 40, top, "12", theme.text);
        ASSERT_GE(list.vertex_count, want.vertex_count);
        // The expected vertices are matched against the tail of the list, so the letter and the
        // value must be the last things the field draws.
        int32_t first = list.vertex_count - want.vertex_count;
        for (int32_t i = 0; i < want.vertex_count; i++) {
            EXPECT_EQ(list.vertices[first + i].x, want.vertices[i].x) << c.letter << i;
            EXPECT_EQ(list.vertices[first + i].y, want.vertices[i].y) << c.letter << i;
            EXPECT_EQ(list.vertices[first + i].color, want.vertices[i].color) << c.letter << i;
        }
        draw_free(&want);
        end();
    }
}

TEST_F(UiTextField, EditStartCopiesTheTextAndSelectsIt) {
    // Called outside any frame; "héllo" is 6 bytes, so edit_length and the caret are both 6.
    ui_edit_start(&ui, 5, "h\xC3\xA9llo");
    EXPECT_EQ(ui.edit_id, 5u);
    EXPECT_EQ(ui.focus_id, 5u);
    EXPECT_EQ(ui.edit_length, 6);
    EXPECT_EQ(ui.caret, 6);
    EXPECT_TRUE(ui.select_all);
    EXPECT_TRUE(ui.keys_captured);
    EXPECT_FALSE(ui.commit_request);
}

}  // namespace
