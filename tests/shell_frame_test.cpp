// The frame's layout and drawing: the scale, the rail, the workspace and its
// icons, windows, the tab bar and the pages, read back from the draw list and
// from rasterized pixels.
#include <string.h>

#include "draw/font.h"
#include "tests/shell_frame_fixture.h"
#include "tests/test_temp_dir.h"

static const uint32_t k_black = 0xFF000000;
static const uint32_t k_bright = 0xFFEAE9E7;
static const uint32_t k_section = 0xFFCDC4C1;
static const uint32_t k_body = 0xFFD4D2CE;
static const uint32_t k_quiet = 0xFFA19791;
static const uint32_t k_copyright = 0xFF81776E;
static const uint32_t k_outline = 0xFF635F57;
static const uint32_t k_divider = 0xFF2A2822;
static const uint32_t k_tab_edge = 0xFF373430;
static const uint32_t k_face = 0xFF171717;
static const uint32_t k_accent = 0xFFAD00A2;

static const char* const k_open_engine = R"({"op":"open","args":{"app":"Engine"}})";
static const char* const k_open_learn = R"({"op":"open","args":{"app":"Learn"}})";

static void expect_rect(UiRect got, float x, float y, float w, float h, const char* what) {
    EXPECT_EQ(got.x, x) << what;
    EXPECT_EQ(got.y, y) << what;
    EXPECT_EQ(got.w, w) << what;
    EXPECT_EQ(got.h, h) << what;
}

// ---------------------------------------------------------------------------
// Scale and sizes

TEST(ShellScale, StepsOfATwentiethWithAFloor) {
    struct Case {
        int32_t width, height;
        float display_scale, scale;
    };
    const Case cases[] = {
        {1920, 1080, 1, 1.0f},   {1280, 720, 1, 0.65f},   {3840, 2160, 1, 2.0f},
        {1824, 1026, 1, 0.95f},  {1919, 1080, 1, 0.95f},  {1920, 1079, 1, 0.95f},
        {864, 486, 1, 0.45f},    {863, 1080, 1, 0.4f},    {1920, 485, 1, 0.4f},
        {640, 400, 1, 0.4f},     {800, 520, 1, 0.4f},     {16, 16, 1, 0.4f},
        {1920, 1080, 1.5f, 1.5f}, {1280, 720, 2, 1.3f},   {800, 520, 2, 0.8f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shell_scale_for(c.width, c.height, c.display_scale), c.scale)
            << c.width << " by " << c.height << " at " << c.display_scale;
}

TEST(ShellScale, LengthsAndTextSizesSnapAsWritten) {
    struct Case {
        float scale, units, px;
    };
    const Case lengths[] = {
        {1, 240, 240},    {0.65f, 240, 156}, {0.65f, 52, 34},   {0.65f, 2, 1},  {0.4f, 2, 1},
        {0.4f, 1, 0},     {1, 120.8f, 121},  {0.65f, 120.8f, 79},
        {0.65f, 470, 306},  // 305.5 rounds up, as the formula says
        {0.65f, 10, 7},   {2, 14, 28},
    };
    ShellState state = {};
    for (const Case& c : lengths) {
        state.scale = c.scale;
        EXPECT_EQ(shell_px(&state, c.units), c.px) << c.units << " units at " << c.scale;
    }
    struct TextCase {
        float scale, pt;
        int32_t px;
    };
    const TextCase sizes[] = {
        {1, 10, 13},     {1, 11, 14},   {1, 12, 15},  {1, 14, 18},    {1, 15, 19},
        {1, 18, 23},     {0.65f, 11, 9}, {0.4f, 10, 7}, {0.4f, 18, 9},  {0.45f, 12, 7},
        {1.05f, 10, 14},  // 13.5 rounds up
        {2, 18, 46},
    };
    for (const TextCase& c : sizes) {
        state.scale = c.scale;
        EXPECT_EQ(shell_font_px(&state, c.pt), c.px) << c.pt << " pt at " << c.scale;
        // With no font, the line height is the pixel size and text has no width.
        EXPECT_EQ(shell_line_height(&state, c.pt), (float)c.px);
        EXPECT_EQ(shell_text_width(&state, c.pt, "GUEST"), 0.0f);
    }
}

// ---------------------------------------------------------------------------
// The layout at 1920 by 1080

TEST_F(ShellFrameTest, RailWorkspaceAndTabBarAt1920By1080) {
    frame();
    EXPECT_EQ(shell->scale, 1.0f);
    EXPECT_EQ(shell->frame_width, 1920);
    EXPECT_EQ(shell->frame_height, 1080);
    expect_rect(shell_rail_rect(shell, height), 0, 0, 240, 1080, "rail");
    expect_rect(workspace(), 242, 52, 1666, 1016, "workspace");

    std::vector<uint32_t> pic = picture();
    // The workspace's outline: two pixels inside its rectangle, a gap of
    // two from the rail.
    for (int32_t x : {242, 243, 1906, 1907}) EXPECT_EQ(pixel(pic, x, 700), k_outline) << "x " << x;
    for (int32_t x : {240, 241, 244, 1905, 1908}) EXPECT_EQ(pixel(pic, x, 700), k_black) << "x " << x;
    for (int32_t y : {1066, 1067}) EXPECT_EQ(pixel(pic, 1000, y), k_outline) << "y " << y;
    EXPECT_EQ(pixel(pic, 1000, 1068), k_black);

    // The first tab starts at the workspace's left, its top edge at 13.
    EXPECT_EQ(pixel(pic, 242, 30), k_tab_edge);
    EXPECT_EQ(pixel(pic, 241, 30), k_black);
    EXPECT_EQ(pixel(pic, 270, 13), k_tab_edge);
    EXPECT_EQ(pixel(pic, 270, 12), k_black);
    EXPECT_EQ(pixel(pic, 270, 20), k_face);
}

TEST_F(ShellFrameTest, WelcomeWindowAndItsTitleBar) {
    frame();
    ShellWindowParts parts = parts_of(0);
    expect_rect(parts.outer, 712, 252, 720, 520, "outer");
    expect_rect(parts.title_bar, 714, 254, 716, 28, "title bar");
    expect_rect(parts.body, 714, 282, 716, 488, "body");
    expect_rect(parts.buttons[SHELL_BUTTON_CLOSE], 1408, 260, 16, 16, "close");
    expect_rect(parts.buttons[SHELL_BUTTON_MAXIMIZE], 1387, 260, 16, 16, "maximize");
    expect_rect(parts.buttons[SHELL_BUTTON_MINIMIZE], 1366, 260, 16, 16, "minimize");
    expect_rect(parts.title, 720, 254, 635, 28, "title");

    // Each button's icon fills its square, at rest in the section colour.
    const char* names[] = {"close", "maximize", "minimize"};
    for (int32_t i = 0; i < SHELL_BUTTON_COUNT; i++) {
        bool found = false;
        for (const DrawnQuad& q : icon_quads(names[i]))
            if (q.x0 == parts.buttons[i].x && q.y0 == 260 && q.x1 == q.x0 + 16 && q.y1 == 276) {
                found = true;
                EXPECT_EQ(q.colour, k_section);
            }
        EXPECT_TRUE(found) << names[i];
    }
    EXPECT_TRUE(icon_quads("restore").empty());
    // The title's glyphs stay in its room.
    EXPECT_FALSE(glyphs_in(k_section, parts.title).empty());

    std::vector<uint32_t> pic = picture();
    EXPECT_EQ(pixel(pic, 1000, 254), k_face);
    EXPECT_EQ(pixel(pic, 1000, 280), k_face);
    EXPECT_EQ(pixel(pic, 1000, 281), k_outline);  // the line under the bar
    EXPECT_EQ(pixel(pic, 712, 500), k_outline);
    EXPECT_EQ(pixel(pic, 713, 500), k_outline);
    EXPECT_EQ(pixel(pic, 711, 500), k_black);
    EXPECT_EQ(pixel(pic, 1431, 771), k_outline);
    EXPECT_EQ(pixel(pic, 1432, 771), k_black);

    // Hovering the bar brightens the title; hovering a button brightens it.
    frame(input_at(900, 265));
    EXPECT_FALSE(glyphs_in(k_bright, parts.title).empty());
    EXPECT_TRUE(glyphs_in(k_section, parts.title).empty());
    frame(input_at(1410, 262));
    ASSERT_EQ(icon_quads("close").size(), 2u);  // the button's and the tab's
    EXPECT_EQ(icon_quads("close")[0].colour, k_bright);
    EXPECT_EQ(icon_quads("maximize")[0].colour, k_section);
}

TEST_F(ShellFrameTest, IconGridAt1920By1080) {
    frame();
    UiRect area = shell_icon_area(shell, workspace());
    expect_rect(area, 244, 54, 1662, 1012, "inner workspace");
    float lh12 = shell_line_height(shell, 12);
    // CW = 2 x 5 + 121 + 2; 12 columns of 138, so the six stand in one row.
    expect_rect(shell_icon_cell(shell, area, 0), 249, 59, 133, 3 + 64 + 5 + 2 * lh12 + 5 + 2, "cell 0");
    expect_rect(shell_icon_cell(shell, area, 5), 249 + 5 * 138, 59, 133, 3 + 64 + 5 + 2 * lh12 + 5 + 2, "cell 5");
    EXPECT_EQ(shell_icon_cell(shell, area, 11).y, 59);
    EXPECT_EQ(shell_icon_cell(shell, area, 12).x, 249);
    EXPECT_GT(shell_icon_cell(shell, area, 12).y, 59);

    // Each icon is centred in its cell, 64 square, in its app's colour.
    for (int32_t app = 0; app < SHELL_APP_COUNT; app++) {
        UiRect cell = shell_icon_cell(shell, area, app);
        std::vector<DrawnQuad> quads = icon_quads(k_shell_apps[app].icon);
        ASSERT_GE(quads.size(), 1u) << k_shell_apps[app].name;
        const DrawnQuad& q = quads[0];  // the desktop is drawn before the windows
        EXPECT_EQ(q.colour, k_shell_apps[app].colour);
        EXPECT_LE(q.x1 - q.x0, 64);
        EXPECT_EQ((q.x0 + q.x1) / 2, cell.x + 34 + 32) << k_shell_apps[app].name;
        EXPECT_GE(q.y0, cell.y + 6);
        EXPECT_LE(q.y1, cell.y + 6 + 64);
        // The label's glyphs sit below the icon inside the label's width.
        UiRect label = {cell.x + 6, cell.y + 6 + 64 + 3, 121, 2 * lh12};
        EXPECT_FALSE(glyphs_in(k_body, label).empty()) << k_shell_apps[app].name;
    }
}

TEST_F(ShellFrameTest, PickedIconHasAFaceAndAnOutline) {
    shell->selected_icon = 3;
    frame();
    UiRect cell = shell_icon_cell(shell, shell_icon_area(shell, workspace()), 3);
    std::vector<uint32_t> pic = picture();
    EXPECT_EQ(pixel(pic, (int32_t)cell.x, (int32_t)cell.y + 50), k_outline);
    EXPECT_EQ(pixel(pic, (int32_t)cell.x + 1, (int32_t)cell.y + 50), k_face);
    EXPECT_EQ(pixel(pic, (int32_t)cell.x - 1, (int32_t)cell.y + 50), k_black);
    EXPECT_EQ(pixel(pic, (int32_t)(cell.x + cell.w) - 2, (int32_t)(cell.y + cell.h) - 2), k_face);
    EXPECT_EQ(pixel(pic, (int32_t)(cell.x + cell.w) - 1, (int32_t)(cell.y + cell.h) - 1), k_outline);
}

TEST_F(ShellFrameTest, SmallerFramesScaleEverything) {
    width = 1280;
    height = 720;
    frame();
    EXPECT_EQ(shell->scale, 0.65f);
    expect_rect(shell_rail_rect(shell, height), 0, 0, 156, 720, "rail");
    expect_rect(workspace(), 157, 34, 1280 - 157 - 8, 720 - 34 - 8, "workspace");
    EXPECT_EQ(shell_font_px(shell, 11), 9);
    ShellWindowParts parts = parts_of(0);
    // 470 and 200 units at 0.65 are 305.5 and 130 pixels.
    expect_rect(parts.outer, 157 + 306, 34 + 130, 468, 338, "outer");
    EXPECT_EQ(parts.title_bar.h, 18);
    EXPECT_EQ(parts.buttons[SHELL_BUTTON_CLOSE].w, 10);

    width = 640;
    height = 400;
    frame();
    EXPECT_EQ(shell->scale, 0.4f);
    EXPECT_EQ(shell_font_px(shell, 10), 7);
    EXPECT_EQ(shell_font_px(shell, 11), 7);
    std::vector<uint32_t> pic = picture();
    EXPECT_EQ(pixel(pic, 97, 200), k_outline);  // the workspace at 96 + 1
    EXPECT_EQ(pixel(pic, 96, 200), k_black);

    // Tiny frames still draw without trouble, and the grid keeps a column.
    width = 120;
    height = 120;
    frame();
    UiRect area = shell_icon_area(shell, workspace());
    EXPECT_EQ(shell_icon_cell(shell, area, 1).x, shell_icon_cell(shell, area, 0).x);
}

// A new session and shell, as a run starts, before any frame.
static void start_again(Session** s, ShellState** shell) {
    shell_free(*shell);
    session_free(*s);
    *s = session_new_app();
    *shell = shell_create(*s);
}

// The first window's place is for a full-size desktop: the first layout
// keeps it where it fits and otherwise moves it in, and where the workspace
// is smaller than the window makes it the workspace's size, its top-left at
// the workspace's (right of the rail).
TEST_F(ShellFrameTest, FirstLayoutFitsTheFirstWindowIntoTheWorkspace) {
    struct Case {
        const char* name;
        int32_t width, height;
        float display_scale;
        float x, y, w, h;  // units, where the first frame leaves the window
    };
    const Case cases[] = {
        {"full size", 1920, 1080, 1, 470, 200, 720, 520},
        {"just wide enough", 1280, 720, 1, 470, 200, 720, 520},  // 1715 by 1043 units
        {"narrow", 900, 600, 1.5f, 312, 200, 720, 520},            // 1032 by 794: 1032 - 720
        {"narrow and short", 1280, 720, 2, 10, 0, 720, 489},       // 730 by 489: shorter than the window
        {"short", 600, 300, 1, 470, 165, 720, 520},                // 1245 by 685 at the least scale
        {"smaller than the window", 380, 230, 1, 0, 0, 695, 510},  // 695 by 510
        {"tiny", 200, 200, 1, 0, 0, 245, 435},                     // 245 by 435
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start_again(&s, &shell);
        width = c.width;
        height = c.height;
        shell->display_scale = c.display_scale;
        frame();
        const ShellWindow* w = window_of(0);
        EXPECT_EQ(w->x, c.x);
        EXPECT_EQ(w->y, c.y);
        EXPECT_EQ(w->width, c.w);
        EXPECT_EQ(w->height, c.h);
        UiRect ws = workspace(), r = parts_of(0).outer;
        EXPECT_GE(r.x, ws.x);
        EXPECT_GE(r.y, ws.y);
        EXPECT_LE(r.x + r.w, ws.x + ws.w);
        EXPECT_LE(r.y + r.h, ws.y + ws.h);
    }
}

// Only the first layout moves it, and only from its own place.
TEST_F(ShellFrameTest, FirstLayoutLeavesAPlacedWindowAndLaterFramesAlone) {
    frame();  // full size: kept
    width = 900;
    height = 600;
    shell->display_scale = 1.5f;
    frame();
    EXPECT_EQ(window_of(0)->x, 470);

    start_again(&s, &shell);
    ok({R"({"op":"place","args":{"app":"Welcome","x":600}})"});
    frame();
    EXPECT_EQ(window_of(0)->x, 600);
}

// A window open places for a full-size desktop is placed whole inside at
// its first frame where the workspace is smaller (its buttons in reach), by
// the first window's rule; later frames, a window placed before its first
// frame, and a picture's frames leave the places alone.
TEST_F(ShellFrameTest, AnOpenedWindowIsMovedInWholeAtItsFirstFrame) {
    const int32_t settings = 5;
    auto expect_whole = [&](const char* when) {
        UiRect ws = workspace(), r = parts_of(settings).outer;
        EXPECT_GE(r.x, ws.x) << when;
        EXPECT_GE(r.y, ws.y) << when;
        EXPECT_LE(r.x + r.w, ws.x + ws.w) << when;
        EXPECT_LE(r.y + r.h, ws.y + ws.h) << when;
    };
    shell->display_scale = 2;  // 1920 by 1080 at 2: a workspace of 706 by 476 units
    frame();
    ok({R"({"op":"open","args":{"app":"Settings"}})"});
    EXPECT_EQ(window_of(settings)->x, 208);
    frame();
    const ShellWindow* w = window_of(settings);
    EXPECT_EQ(w->x, 0);
    EXPECT_EQ(w->y, 0);
    EXPECT_EQ(w->width, 706);
    EXPECT_EQ(w->height, 476);
    expect_whole("at its first frame");
    ok({R"({"op":"place","args":{"app":"Settings","x":400}})"});
    frame();
    EXPECT_EQ(window_of(settings)->x, 400);

    // Placed before its first frame: where it was put.
    ok({R"({"op":"close","args":{"app":"Settings"}})", R"({"op":"open","args":{"app":"Settings"}})",
        R"({"op":"place","args":{"app":"Settings","x":300}})"});
    frame();
    EXPECT_EQ(window_of(settings)->x, 300);

    // Full size: the place open gave.
    start_again(&s, &shell);
    frame();
    ok({R"({"op":"open","args":{"app":"Settings"}})"});
    frame();
    EXPECT_EQ(window_of(settings)->x, 208);
    EXPECT_EQ(window_of(settings)->y, 118);

    // A small picture lays the window out in whole, but on the screen it
    // keeps its place, and its own first frame there still moves it in.
    ok({R"({"op":"open","args":{"app":"Learn"}})"});
    const int32_t learn = 2;
    ShellWindow before = *window_of(learn);
    char* error = nullptr;
    TempDir dir("qor_shell_fit");
    ASSERT_TRUE(shell_draw_picture(shell, dir.file("small.png").c_str(), 200, 200, 1.0f, &error)) << error;
    EXPECT_EQ(window_of(learn)->x, before.x);
    EXPECT_EQ(window_of(learn)->y, before.y);
    EXPECT_EQ(window_of(learn)->width, before.width);
    shell->display_scale = 2;
    frame();
    EXPECT_LT(window_of(learn)->x, before.x);
    EXPECT_EQ(window_of(settings)->x, 208);  // laid out already, at full size
}

TEST_F(ShellFrameTest, MaximizedWindowFillsTheWorkspace) {
    ok({R"({"op":"maximize","args":{"app":"Welcome"}})"});
    frame();
    ShellWindowParts parts = parts_of(0);
    expect_rect(parts.outer, 242, 52, 1666, 1016, "outer");
    expect_rect(parts.title_bar, 244, 54, 1662, 28, "title bar");
    EXPECT_EQ(parts.buttons[SHELL_BUTTON_CLOSE].x, 244 + 1662 - 6 - 16);
    EXPECT_EQ(icon_quads("restore").size(), 1u);
    EXPECT_TRUE(icon_quads("maximize").empty());
    // It hides the icons.
    std::vector<uint32_t> pic = picture();
    EXPECT_EQ(pixel(pic, 1800, 60), k_face);
    EXPECT_EQ(pixel(pic, 300, 100), k_black);
    // Its rectangle is kept for when it's restored.
    const ShellWindow* w = window_of(0);
    EXPECT_EQ(w->x, 470);
    EXPECT_EQ(w->width, 720);
}

// ---------------------------------------------------------------------------
// The tab bar

TEST_F(ShellFrameTest, TabsStandInOpeningOrderAndMarkTheFocusedOne) {
    ok({k_open_engine, k_open_learn, R"({"op":"focus","args":{"app":"Welcome"}})",
        R"({"op":"minimize","args":{"app":"Learn"}})"});
    frame();
    // Welcome, Qor, Learn, whatever the stacking.
    const int32_t apps[] = {0, 1, 2};
    float x = 242;
    std::vector<DrawnQuad> marks;
    for (const DrawnQuad& q : icon_quads("close"))
        if (q.y1 <= 52) marks.push_back(q);
    ASSERT_EQ(marks.size(), 3u);
    std::vector<uint32_t> pic = picture();
    for (int32_t i = 0; i < 3; i++) {
        const char* title = k_shell_apps[apps[i]].title;
        float tw = shell_text_width(shell, 10, title);
        float tab_w = 8 + tw + 8 + 12 + 6;
        // The close mark: 12 square, at y 26, 6 from the tab's right.
        EXPECT_EQ(marks[i].x0, floorf(x + tab_w - 6 - 12)) << title;
        EXPECT_EQ(marks[i].y0, 26) << title;
        EXPECT_EQ(marks[i].y1, 38) << title;
        EXPECT_EQ(marks[i].colour, k_quiet);
        // Only the focused window's tab has the accent bar and a bright title.
        bool focused = apps[i] == 0;
        EXPECT_EQ(pixel(pic, (int32_t)x + 5, 50) == k_accent, focused) << title;
        EXPECT_EQ(pixel(pic, (int32_t)x + 5, 51) == k_accent, focused) << title;
        EXPECT_NE(pixel(pic, (int32_t)x + 5, 49), k_accent) << title;
        UiRect text = {x + 8, 13, tw + 2, 39};
        EXPECT_FALSE(glyphs_in(focused ? k_bright : k_section, text).empty()) << title;
        EXPECT_EQ(pixel(pic, (int32_t)floorf(x), 30), k_tab_edge) << title;
        x += tab_w + 3;
    }
    // The minimized window is not drawn.
    EXPECT_TRUE(icon_quads("book").size() == 1u);  // only Learn's desktop icon
}

// ---------------------------------------------------------------------------
// Text

TEST_F(ShellFrameTest, LongTextIsClippedToItsRectangle) {
    frame();
    draw_begin(&shell->draw_list, width, height);
    UiRect room = {100, 100, 60, 20};
    // Right-aligned text too wide for its room is clipped and starts at its left.
    shell_text_in_rect(shell, room, 14, "A window title far too long for its room", k_bright, SHELL_ALIGN_RIGHT);
    std::vector<DrawnQuad> quads = glyphs(k_bright);
    ASSERT_FALSE(quads.empty());
    EXPECT_GE(quads[0].x0, 100);
    EXPECT_LT(quads[0].x0, 104);
    for (const DrawnQuad& q : quads) {
        EXPECT_EQ(q.clip.x0, 100);
        EXPECT_EQ(q.clip.y0, 100);
        EXPECT_EQ(q.clip.x1, 160);
        EXPECT_EQ(q.clip.y1, 120);
    }
    EXPECT_EQ(shell->draw_list.clip_depth, 0);
    std::vector<uint32_t> pic = picture();
    int32_t lit_inside = 0, lit_outside = 0;
    for (int32_t y = 80; y < 140; y++)
        for (int32_t x = 80; x < 500; x++) {
            bool inside = x >= 100 && x < 160 && y >= 100 && y < 120;
            if (pixel(pic, x, y) != k_black) (inside ? lit_inside : lit_outside)++;
        }
    EXPECT_GT(lit_inside, 20);
    EXPECT_EQ(lit_outside, 0);

    // Text that fits is aligned and not clipped.
    draw_begin(&shell->draw_list, width, height);
    shell_text_in_rect(shell, UiRect{100, 100, 300, 20}, 14, "Fits", k_bright, SHELL_ALIGN_RIGHT);
    quads = glyphs(k_bright);
    ASSERT_FALSE(quads.empty());
    EXPECT_GT(quads[0].x0, 350);
    EXPECT_EQ(quads[0].clip.x1, width);

    // Nothing for an empty text.
    draw_begin(&shell->draw_list, width, height);
    shell_text_in_rect(shell, UiRect{100, 100, 300, 20}, 14, "", k_bright, SHELL_ALIGN_LEFT);
    EXPECT_EQ(shell->draw_list.vertex_count, 0);
}

TEST_F(ShellFrameTest, IconLabelPutsTheRestOnItsLastLine) {
    frame();
    float lh = shell_line_height(shell, 12);
    float one_word = shell_text_width(shell, 12, "Alpha");
    ASSERT_GT(shell_text_width(shell, 12, "Alpha Bravo"), one_word + 5);
    UiRect rect = {100, 100, one_word + 5, 2 * lh};
    draw_begin(&shell->draw_list, width, height);
    shell_icon_label(shell, rect, 12, "Alpha Bravo Charlie", k_bright, 2);

    std::vector<DrawnQuad> first, second;
    for (const DrawnQuad& q : glyphs(k_bright)) (q.clip.y0 == 100 ? first : second).push_back(q);
    EXPECT_EQ(first.size(), 5u);    // Alpha
    EXPECT_EQ(second.size(), 12u);  // Bravo Charlie, wider than the label
    for (const DrawnQuad& q : second) {
        EXPECT_EQ(q.clip.y0, (int32_t)floorf(100 + lh + 0.5f));
        EXPECT_EQ(q.clip.x0, 100);
        EXPECT_EQ(q.clip.x1, (int32_t)floorf(rect.x + rect.w + 0.5f));
    }
    // The first line is centred; each line has its shadow one pixel down right.
    float left = first.front().x0, right = first.back().x1;
    EXPECT_NEAR((left + right) / 2, rect.x + rect.w / 2, 3);
    std::vector<DrawnQuad> shadow = glyphs(0xBF000000);
    ASSERT_EQ(shadow.size(), 17u);
    EXPECT_EQ(shadow[0].x0, first[0].x0 + 1);
    EXPECT_EQ(shadow[0].y0, first[0].y0 + 1);

    // One line when it all fits.
    draw_begin(&shell->draw_list, width, height);
    shell_icon_label(shell, UiRect{100, 100, 500, 2 * lh}, 12, "Alpha Bravo Charlie", k_bright, 2);
    for (const DrawnQuad& q : glyphs(k_bright)) EXPECT_EQ(q.clip.y0, 100);
}

TEST_F(ShellFrameTest, ParagraphWrapsAtSpacesToItsWidth) {
    frame();
    const char* text = "Double-click an icon on the desktop to open it. Windows can be moved, sized, minimized and closed.";
    float step = floorf(shell_line_height(shell, 11) * 1.2f);
    // Lines expected: 0 for "more than one".
    struct Case {
        float width;
        size_t lines;
    };
    const Case cases[] = {{5000, 1}, {400, 0}, {120, 0}, {1, 17}};  // at 1, a word a line
    for (const Case& c : cases) {
        draw_begin(&shell->draw_list, width, height);
        float h = shell_paragraph(shell, 50, 60, c.width, 11, text, k_body);
        std::vector<float> tops;
        for (const DrawnQuad& q : glyphs(k_body)) {
            // Every line fits, but for a word longer than the width alone.
            if (c.width > 100) {
                EXPECT_LE(q.x1, 50 + c.width + 1) << c.width;
            }
            EXPECT_GE(q.x0, 50);
            float line_top = 60 + floorf((q.y0 - 60) / step) * step;
            if (tops.empty() || tops.back() != line_top) tops.push_back(line_top);
        }
        EXPECT_EQ(h, (float)tops.size() * step) << c.width;
        if (c.lines) {
            EXPECT_EQ(tops.size(), c.lines) << c.width;
        } else {
            EXPECT_GT(tops.size(), 1u) << c.width;
        }
    }
    draw_begin(&shell->draw_list, width, height);
    EXPECT_EQ(shell_paragraph(shell, 0, 0, 100, 11, "", k_body), 0);
    EXPECT_EQ(shell->draw_list.vertex_count, 0);
}

// ---------------------------------------------------------------------------
// The rail and the copyright line

TEST_F(ShellFrameTest, CopyrightLineOnlyWhenTheRailLeavesRoom) {
    frame();
    float lh10 = shell_line_height(shell, 10);
    UiRect line = {12, 1080 - 12 - lh10, 216, lh10};
    EXPECT_FALSE(glyphs_in(k_copyright, line).empty());
    EXPECT_LT(shell->rail_content_height + 12 + lh10, 1080);

    // A frame too short for the rail: the line would sit on the app list.
    height = 300;
    frame();
    frame();
    EXPECT_GT(shell->rail_content_height, 300);
    EXPECT_TRUE(glyphs(k_copyright).empty());
}

TEST_F(ShellFrameTest, RailStatusRowsAndAppList) {
    frame();
    // Three rows of label and value, and a list of the six titles.
    EXPECT_EQ(glyphs(0xFF0065D1).size(), strlen("preview"));
    EXPECT_EQ(glyphs(k_accent).size(), strlen("v0.1.0"));
    UiRect rail = shell_rail_rect(shell, height);
    size_t quiet_in_rail = glyphs_in(k_quiet, rail).size();
    EXPECT_GT(quiet_in_rail, 20u);
    // The wordmark and the user icon.
    ASSERT_EQ(icon_quads("wordmark").size(), 1u);
    EXPECT_EQ(icon_quads("wordmark")[0].colour, k_bright);
    EXPECT_GE(icon_quads("wordmark")[0].x0, 12);
    EXPECT_LE(icon_quads("wordmark")[0].x1, 228);
    ASSERT_EQ(icon_quads("user").size(), 1u);
    EXPECT_EQ(icon_quads("user")[0].colour, k_outline);
    std::vector<uint32_t> pic = picture();
    // The avatar box: 160 square centred in the rail, 12 below the wordmark.
    EXPECT_EQ(pixel(pic, 40, 72), 0xFF81766E);
    EXPECT_EQ(pixel(pic, 42, 74), 0xFF0C0C0C);
    EXPECT_EQ(pixel(pic, 199, 231), 0xFF81766E);
    EXPECT_EQ(pixel(pic, 200, 232), k_black);
}

// ---------------------------------------------------------------------------
// Pages

TEST_F(ShellFrameTest, WelcomePageWrapsAtTheWindowsTextWidth) {
    frame();
    ShellWindowParts parts = parts_of(0);
    // x0 = 714 + 20 and w = 720 - 4 - 40 = 676.
    UiRect text = {734, parts.body.y, 676, parts.body.h};
    std::vector<DrawnQuad> body = glyphs_in(k_body, parts.body);
    ASSERT_FALSE(body.empty());
    float right = 0;
    for (const DrawnQuad& q : body) {
        EXPECT_GE(q.x0, text.x);
        EXPECT_LE(q.x1, text.x + text.w + 1);
        right = fmaxf(right, q.x1);
    }
    EXPECT_GT(right, text.x + text.w - 80);  // the first paragraph fills its lines

    // The title and subtitle share the icon's row; a divider closes them, and
    // the first paragraph starts 16 + 14 below the icon.
    float top = parts.body.y + 20;
    std::vector<DrawnQuad> icon = icon_quads("sparkles");
    ASSERT_EQ(icon.size(), 2u);  // the desktop's and the page's
    EXPECT_EQ(icon[1].x0, 734);
    EXPECT_EQ(icon[1].y0, top);
    UiRect beside = {734 + 46 + 14, top - 3, 676 - 60, 46 + 8};
    EXPECT_FALSE(glyphs_in(k_bright, beside).empty());
    EXPECT_FALSE(glyphs_in(k_quiet, beside).empty());
    std::vector<uint32_t> pic = picture();
    EXPECT_EQ(pixel(pic, 800, (int32_t)(top + 46 + 16)), k_divider);
    EXPECT_EQ(pixel(pic, 1409, (int32_t)(top + 46 + 16)), k_divider);
    EXPECT_EQ(pixel(pic, 1410, (int32_t)(top + 46 + 16)), k_black);
    float first_line = top + 46 + 30, first_glyph = 1e9f;
    for (const DrawnQuad& q : body) first_glyph = fminf(first_glyph, q.y0);
    EXPECT_GE(first_glyph, first_line);
    EXPECT_LT(first_glyph, first_line + shell_line_height(shell, 11));
}

TEST_F(ShellFrameTest, TooNarrowABodyShowsNoPage) {
    frame();
    // Up to 2 x 20 + 60 pixels at s = 1, nothing; a pixel more shows the page.
    struct Case {
        float width;
        bool drawn;
    };
    const Case cases[] = {{100, false}, {60, false}, {101, true}};
    for (const Case& c : cases) {
        draw_begin(&shell->draw_list, width, height);
        shell_draw_page(shell, 0, UiRect{300, 300, c.width, 400});
        EXPECT_EQ(shell->draw_list.vertex_count > 0, c.drawn) << c.width;
    }
    // A maximized window in a tiny picture.
    ok({R"({"op":"maximize","args":{"app":"Welcome"}})"});
    width = height = 120;
    frame();
    EXPECT_TRUE(icon_quads("sparkles").size() <= 1u);
}

TEST_F(ShellFrameTest, PageIsCutAtTheWindowsBottom) {
    ok({R"({"op":"place","args":{"app":"Welcome","x":400,"y":400,"width":500,"height":150}})"});
    frame();
    ShellWindowParts parts = parts_of(0);
    expect_rect(parts.outer, 642, 452, 500, 150, "outer");
    std::vector<uint32_t> pic = picture();
    EXPECT_EQ(pixel(pic, 800, 601), k_outline);
    int32_t lit_below = 0;
    for (int32_t y = 602; y < 1060; y++)
        for (int32_t x = 600; x < 1200; x++)
            if (pixel(pic, x, y) != k_black) lit_below++;
    EXPECT_EQ(lit_below, 0);
    // Every glyph of the page was clipped to the body.
    for (const DrawnQuad& q : textured_quads()) {
        if (q.x0 >= parts.body.x && q.y0 >= parts.body.y + 1 && q.x1 <= parts.body.x + parts.body.w) {
            EXPECT_LE(q.clip.y1, parts.body.y + parts.body.h);
        }
    }
}

// ---------------------------------------------------------------------------
// Steady state

TEST_F(ShellFrameTest, SteadyFramesMakeNoTextureAndAllocateNothing) {
    ok({k_open_engine, k_open_learn, R"({"op":"maximize","args":{"app":"Engine"}})",
        R"({"op":"minimize","args":{"app":"Learn"}})", R"({"op":"focus","args":{"app":"Welcome"}})"});
    shell->selected_icon = 2;
    const uint8_t texel[4] = {0, 0, 0, 0};
    const InputState inputs[] = {input_blank(), input_at(900, 265), input_at(1410, 262), input_at(300, 30),
                                 input_at(20, 600), input_at(300, 100)};
    struct Size {
        int32_t width, height;
    };
    for (Size size : {Size{1920, 1080}, Size{1280, 720}, Size{800, 520}}) {
        width = size.width;
        height = size.height;
        for (const InputState& in : inputs) frame(in);  // warm: every icon and atlas at this size

        int32_t before = texture_create(1, 1, texel);
        int64_t live = mem_live_blocks();
        for (int32_t round = 0; round < 3; round++)
            for (const InputState& in : inputs) frame(in);
        EXPECT_EQ(mem_live_blocks(), live) << width << " by " << height;
        EXPECT_EQ(texture_create(1, 1, texel), before + 1) << width << " by " << height;
    }
}
