// What the shell does with made-up input frames: picking and opening icons,
// the title-bar buttons, focusing, moving and sizing windows, the tabs, the
// rail's list and scroll. Clicks reach the windows only as the user's
// commands, so the change log shows what each one did.
#include <string>

#include "tests/shell_frame_fixture.h"

static const char* const k_open_engine = R"({"op":"open","args":{"app":"Engine"}})";

class ShellInteractionTest : public ShellFrameTest {
protected:
    void SetUp() override {
        ShellFrameTest::SetUp();
        frame();
    }
    // The log entries made by the user (from the entry numbered `from`), one
    // "op said" a line.
    std::string user_log(uint32_t from = 0) const {
        std::string out;
        for (uint32_t i = from; i < s->log_count; i++) {
            const ChangeEntry* e = &s->log[i];
            if (std::string(e->actor) == "user") out += std::string(e->op) + " " + e->said + "\n";
        }
        return out;
    }
    UiRect cell(int32_t app) const { return shell_icon_cell(shell, shell_icon_area(shell, workspace()), app); }
    // A whole drag of the left button from one place to another.
    void drag(float x0, float y0, float x1, float y1) {
        frame(input_press(x0, y0));
        frame(input_hold(x1, y1));
        frame(input_release(x1, y1));
    }
    void expect_window(int32_t app, float x, float y, float w, float h) {
        const ShellWindow* win = window_of(app);
        ASSERT_NE(win, nullptr);
        EXPECT_FLOAT_EQ(win->x, x);
        EXPECT_FLOAT_EQ(win->y, y);
        EXPECT_FLOAT_EQ(win->width, w);
        EXPECT_FLOAT_EQ(win->height, h);
    }
};

// ---------------------------------------------------------------------------
// Desktop icons

TEST_F(ShellInteractionTest, ClickPicksAnIconAndDoubleClickOpensIt) {
    UiRect learn = cell(2), engine = cell(1);
    click(rect_mid_x(learn), rect_mid_y(learn));
    EXPECT_EQ(shell->selected_icon, 2);
    EXPECT_EQ(user_log(), "");

    // The double click arrives with the second press, which picks too.
    frame(input_press(rect_mid_x(engine), rect_mid_y(engine)));
    frame(input_release(rect_mid_x(engine), rect_mid_y(engine)));
    frame(input_double(rect_mid_x(engine), rect_mid_y(engine)));
    EXPECT_EQ(shell->selected_icon, 1);
    EXPECT_EQ(user_log(), "open opened Engine\n");
    EXPECT_EQ(shell->windows[shell->window_count - 1].app, 1);
    frame(input_release(rect_mid_x(engine), rect_mid_y(engine)));

    // Again on an open window: it comes to the front.
    ok({R"({"op":"focus","args":{"app":"Welcome"}})"});
    frame(input_double(rect_mid_x(engine), rect_mid_y(engine)));
    EXPECT_EQ(shell_focused_window(shell), shell_find_window(shell, 1));
    EXPECT_EQ(user_log(), "open opened Engine\nopen brought Engine to the front\n");
}

TEST_F(ShellInteractionTest, WhereAPressLandsDecidesThePick) {
    struct Case {
        const char* where;
        float x, y;
        int32_t picked;  // after a pick of Learn
    };
    UiRect welcome = parts_of(0).body;
    const Case cases[] = {
        {"empty workspace", 1800, 900, -1},
        {"a window", rect_mid_x(welcome), rect_mid_y(welcome), 2},
        {"the rail", 100, 900, 2},
        {"the tab bar", 1000, 30, 2},
        {"another icon", rect_mid_x(cell(4)), rect_mid_y(cell(4)), 4},
    };
    for (const Case& c : cases) {
        shell->selected_icon = 2;
        click(c.x, c.y);
        EXPECT_EQ(shell->selected_icon, c.picked) << c.where;
    }
}

TEST_F(ShellInteractionTest, IconUnderAWindowDoesNotReact) {
    ok({R"({"op":"place","args":{"app":"Welcome","x":0,"y":0}})"});
    frame();
    UiRect qor = cell(1);
    frame(input_double(rect_mid_x(qor), rect_mid_y(qor)));
    frame(input_release(rect_mid_x(qor), rect_mid_y(qor)));
    EXPECT_EQ(shell->selected_icon, -1);
    EXPECT_EQ(shell_find_window(shell, 1), -1);

    // A minimized window isn't there to be hit.
    ok({R"({"op":"minimize","args":{"app":"Welcome"}})"});
    frame();
    click(rect_mid_x(qor), rect_mid_y(qor));
    EXPECT_EQ(shell->selected_icon, 1);
}

// ---------------------------------------------------------------------------
// Title-bar buttons

TEST_F(ShellInteractionTest, TitleBarButtonsActOnRelease) {
    ok({k_open_engine, R"({"op":"place","args":{"app":"Engine","x":800,"y":500}})"});
    frame();
    struct Case {
        int32_t button;
        bool release_inside;
        const char* logged;
    };
    const Case cases[] = {
        {SHELL_BUTTON_CLOSE, false, ""},
        {SHELL_BUTTON_MINIMIZE, true, "minimize minimized Engine\n"},
        {SHELL_BUTTON_MAXIMIZE, true, "maximize maximized Engine\n"},
        {SHELL_BUTTON_MAXIMIZE, true, "maximize restored Engine\n"},  // the restore button
        {SHELL_BUTTON_CLOSE, true, "close closed Engine\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        ok({R"({"op":"focus","args":{"app":"Engine"}})"});
        frame();
        UiRect b = parts_of(1).buttons[c.button];
        frame(input_press(b.x + 2, b.y + 2));
        EXPECT_EQ(user_log(), expected) << "a press does nothing yet";
        float x = c.release_inside ? b.x + 3 : b.x - 100;
        frame(input_hold(x, b.y + 3));
        frame(input_release(x, b.y + 3));
        expected += c.logged;
        EXPECT_EQ(user_log(), expected);
    }
    EXPECT_EQ(shell_find_window(shell, 1), -1);
}

TEST_F(ShellInteractionTest, OnlyTheHoveredWindowsButtonsReact) {
    // Engine covers Welcome's close button: a click there lands on Engine's body.
    ok({k_open_engine, R"({"op":"place","args":{"app":"Engine","x":1100,"y":180}})"});
    frame();
    UiRect b = parts_of(0).buttons[SHELL_BUTTON_CLOSE];
    ASSERT_GE(b.x, parts_of(1).outer.x);
    click(b.x + 4, b.y + 4);
    EXPECT_NE(shell_find_window(shell, 0), -1);
    EXPECT_EQ(user_log(), "");
}

// ---------------------------------------------------------------------------
// Focus

TEST_F(ShellInteractionTest, PressOnABackgroundWindowFocusesItAtTheFrameEnd) {
    ok({k_open_engine});
    frame();
    UiRect welcome = parts_of(0).body;
    float x = welcome.x + welcome.w - 20, y = welcome.y + welcome.h - 20;
    ASSERT_FALSE(x < parts_of(1).outer.x + parts_of(1).outer.w && y < parts_of(1).outer.y + parts_of(1).outer.h);
    frame(input_press(x, y));
    EXPECT_EQ(shell_focused_window(shell), shell_find_window(shell, 0));
    EXPECT_EQ(shell->action_count, 0);
    EXPECT_EQ(user_log(), "focus brought Welcome to the front\n");
    frame(input_release(x, y));
    // The front window: nothing queued.
    click(x, y);
    EXPECT_EQ(user_log(), "focus brought Welcome to the front\n");
}

// ---------------------------------------------------------------------------
// Moving and sizing

TEST_F(ShellInteractionTest, DragMovesByTheTravelOverTheScale) {
    width = 960;
    height = 540;  // s = 0.5
    frame();
    ASSERT_EQ(shell->scale, 0.5f);
    UiRect bar = parts_of(0).title_bar;
    float x = bar.x + 40, y = bar.y + bar.h / 2;
    frame(input_press(x, y));
    EXPECT_EQ(shell->drag_mode, SHELL_DRAG_MOVE);
    frame(input_hold(x + 100, y + 30));
    expect_window(0, 470 + 200, 200 + 60, 720, 520);
    // Every frame takes the whole travel since the press: no drift.
    frame(input_hold(x + 100, y + 30));
    frame(input_hold(x + 50, y));
    expect_window(0, 470 + 100, 200, 720, 520);
    frame(input_release(x + 50, y));
    EXPECT_EQ(shell->drag_mode, SHELL_DRAG_NONE);
    frame(input_hold(x + 300, y));  // the drag is over
    expect_window(0, 570, 200, 720, 520);
    EXPECT_EQ(user_log(), "");  // moving runs no command
}

TEST_F(ShellInteractionTest, DragsStopAtTheWorkspacesLimits) {
    // The workspace is 1666 by 1016 units at s = 1.
    UiRect bar = parts_of(0).title_bar;
    float x = bar.x + 40, y = bar.y + 10;
    struct Case {
        const char* where;
        float dx, dy, wx, wy;
    };
    const Case cases[] = {
        {"far right", 5000, 0, 1666 - 80, 200},
        {"far left", -5000, 0, 80 - 720, 200},
        {"far up", 0, -5000, 470, 0},
        {"far down", 0, 5000, 470, 1016 - 28},
    };
    for (const Case& c : cases) {
        ok({R"({"op":"place","args":{"app":"Welcome","x":470,"y":200}})"});
        frame();
        frame(input_press(x, y));
        frame(input_hold(x + c.dx, y + c.dy));
        expect_window(0, c.wx, c.wy, 720, 520);
        frame(input_release(x + c.dx, y + c.dy));
    }
}

TEST_F(ShellInteractionTest, ResizeFromEdgesAndCorners) {
    // Welcome's outer rectangle is (712, 252, 720, 520) at s = 1.
    struct Case {
        const char* what;
        float px, py;  // the press
        int32_t mode;
        float dx, dy;  // the travel
        float x, y, w, h;
    };
    const Case cases[] = {
        {"right edge", 1430, 500, SHELL_EDGE_RIGHT, 50, 40, 470, 200, 770, 520},
        {"bottom edge", 1000, 770, SHELL_EDGE_BOTTOM, 40, 30, 470, 200, 720, 550},
        {"left edge to its least width", 713, 500, SHELL_EDGE_LEFT, 900, 0, 990, 200, 200, 520},
        {"top edge to its least height", 1000, 253, SHELL_EDGE_TOP, 0, 900, 470, 570, 720, 150},
        {"top edge above the workspace", 1000, 253, SHELL_EDGE_TOP, 0, -900, 470, 0, 720, 720},
        {"right edge to its least width", 1430, 500, SHELL_EDGE_RIGHT, -900, 0, 470, 200, 200, 520},
        // Within 14 of a corner, inside the 6-pixel band of one edge.
        {"bottom-right corner from the right band", 1428, 760, SHELL_EDGE_RIGHT | SHELL_EDGE_BOTTOM, 50, 30, 470,
         200, 770, 550},
        {"top-left corner from the top band", 724, 254, SHELL_EDGE_LEFT | SHELL_EDGE_TOP, -20, -10, 450, 190, 740,
         530},
        {"top band away from a corner", 740, 254, SHELL_EDGE_TOP, -20, -10, 470, 190, 720, 530},
    };
    for (const Case& c : cases) {
        ok({R"({"op":"place","args":{"app":"Welcome","x":470,"y":200,"width":720,"height":520}})"});
        frame();
        frame(input_press(c.px, c.py));
        EXPECT_EQ(shell->drag_mode, c.mode) << c.what;
        frame(input_hold(c.px + c.dx, c.py + c.dy));
        expect_window(0, c.x, c.y, c.w, c.h);
        frame(input_release(c.px + c.dx, c.py + c.dy));
        EXPECT_EQ(shell->drag_mode, SHELL_DRAG_NONE);
    }
}

TEST_F(ShellInteractionTest, PressOnTheBodyOrButtonsStartsNoDrag) {
    ShellWindowParts parts = parts_of(0);
    const float presses[][2] = {
        {rect_mid_x(parts.body), rect_mid_y(parts.body)},
        {parts.buttons[SHELL_BUTTON_CLOSE].x + 4, 262},
        {parts.buttons[SHELL_BUTTON_MINIMIZE].x + 1, 262},
    };
    for (const auto& p : presses) {
        frame(input_press(p[0], p[1]));
        EXPECT_EQ(shell->drag_mode, SHELL_DRAG_NONE) << p[0] << ", " << p[1];
        frame(input_release(p[0] + 500, p[1]));
    }
    expect_window(0, 470, 200, 720, 520);
}

TEST_F(ShellInteractionTest, MaximizedWindowNeitherMovesNorSizes) {
    ok({R"({"op":"maximize","args":{"app":"Welcome"}})"});
    frame();
    const float presses[][2] = {{1000, 65}, {243, 500}, {1000, 1067}};  // title bar, left edge, bottom edge
    for (const auto& p : presses) {
        frame(input_press(p[0], p[1]));
        EXPECT_EQ(shell->drag_mode, SHELL_DRAG_NONE);
        frame(input_hold(p[0] + 100, p[1] + 100));
        frame(input_release(p[0] + 100, p[1] + 100));
    }
    expect_window(0, 470, 200, 720, 520);
    EXPECT_TRUE(window_of(0)->maximized);

    // A double click on its title bar puts it back.
    frame(input_press(1000, 65));
    frame(input_release(1000, 65));
    frame(input_double(1000, 65));
    frame(input_release(1000, 65));
    EXPECT_FALSE(window_of(0)->maximized);
    EXPECT_EQ(user_log(), "maximize restored Welcome\n");
}

TEST_F(ShellInteractionTest, DoubleClickOnATitleBarMaximizes) {
    frame(input_press(900, 265));
    EXPECT_EQ(shell->drag_mode, SHELL_DRAG_MOVE);
    frame(input_release(900, 265));
    frame(input_double(900, 265));
    EXPECT_EQ(shell->drag_mode, SHELL_DRAG_NONE);
    EXPECT_TRUE(window_of(0)->maximized);
    frame(input_hold(1000, 400));
    frame(input_release(1000, 400));
    expect_window(0, 470, 200, 720, 520);
    EXPECT_EQ(user_log(), "maximize maximized Welcome\n");
}

TEST_F(ShellInteractionTest, WindowClosedByAnAgentMidDragEndsTheDrag) {
    frame(input_press(900, 265));
    frame(input_hold(950, 300));
    ASSERT_EQ(shell->drag_mode, SHELL_DRAG_MOVE);
    ok({R"({"op":"close","args":{"app":"Welcome"}})"});
    frame(input_hold(1000, 350));
    EXPECT_EQ(shell->drag_mode, SHELL_DRAG_NONE);
    // Opened again, the window is a new one that no drag holds.
    ok({R"({"op":"open","args":{"app":"Welcome"}})"});
    frame(input_hold(1100, 400));
    expect_window(0, 180 + 28, 90 + 28, 720, 480);
}

// ---------------------------------------------------------------------------
// Tabs

TEST_F(ShellInteractionTest, TabCloseMarkClosesAndTheRestOfATabFocuses) {
    ok({k_open_engine, R"({"op":"minimize","args":{"app":"Engine"}})"});
    frame();
    std::vector<DrawnQuad> marks;
    for (const DrawnQuad& q : icon_quads("close"))
        if (q.y1 <= 52) marks.push_back(q);
    ASSERT_EQ(marks.size(), 2u);  // Welcome's, then Qor's

    // The rest of a minimized window's tab brings it back to the front.
    click(marks[1].x0 - 20, 30);
    EXPECT_FALSE(window_of(1)->minimized);
    EXPECT_EQ(shell_focused_window(shell), shell_find_window(shell, 1));

    // Welcome's close mark closes it without focusing it.
    click(marks[0].x0 + 6, 32);
    EXPECT_EQ(shell_find_window(shell, 0), -1);
    EXPECT_EQ(user_log(), "focus brought Engine to the front\nclose closed Welcome\n");

    // A press on the tab that ends on its close mark is no focus and no close.
    frame();
    ASSERT_EQ(icon_quads("close").size(), 2u);  // Qor's window button and its tab
    ok({R"({"op":"minimize","args":{"app":"Engine"}})"});
    frame();
    DrawnQuad mark = icon_quads("close")[0];
    frame(input_press(mark.x0 - 20, 30));
    frame(input_release(mark.x0 + 6, 32));
    EXPECT_TRUE(window_of(1)->minimized);
    EXPECT_EQ(user_log(), "focus brought Engine to the front\nclose closed Welcome\n");
}

TEST_F(ShellInteractionTest, DoubleClickOnATabBringsItsWindowBackWhole) {
    // The workspace is 1666 by 1016 units at s = 1.
    struct Case {
        const char* where;
        const char* place;
        const char* said;  // what the user's place says; "" when nothing is placed
    };
    const Case cases[] = {
        {"dragged far right", R"("x":1586,"y":200)", "placed Welcome at 946, 200, 720 by 520"},
        {"dragged far left and down", R"("x":-640,"y":988)", "placed Welcome at 0, 496, 720 by 520"},
        {"larger than the workspace", R"("x":300,"y":100,"width":3000,"height":2000)",
         "placed Welcome at 0, 0, 1666 by 1016"},
        {"whole already", R"("x":470,"y":200,"width":720,"height":520)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        ok({std::string(R"({"op":"place","args":{"app":"Welcome",)") + c.place + "}}"});
        frame();
        uint32_t from = s->log_count;
        std::vector<DrawnQuad> marks;
        for (const DrawnQuad& q : icon_quads("close"))
            if (q.y1 <= 52) marks.push_back(q);
        ASSERT_EQ(marks.size(), 1u);
        float x = marks[0].x0 - 20;
        click(x, 30);
        frame(input_double(x, 30));
        frame(input_release(x, 30));
        std::string placed = c.said[0] ? std::string("place ") + c.said + "\n" : "";
        EXPECT_EQ(user_log(from), "focus brought Welcome to the front\n" + placed + "focus brought Welcome to the front\n");
    }
}

// ---------------------------------------------------------------------------
// The rail

TEST_F(ShellInteractionTest, RailListOpensAppsInCatalogueOrder) {
    // Click down the rail's left column and note what each click opened.
    std::vector<int32_t> opened;
    for (float y = 0; y < 1080; y += 3) {
        uint32_t before = s->log_count;
        click(20, y);
        if (s->log_count == before) continue;
        const char* said = s->log[s->log_count - 1].said;
        for (int32_t app = 0; app < SHELL_APP_COUNT; app++) {
            std::string name = k_shell_apps[app].name;
            if (std::string(said).find(" " + name) != std::string::npos) {
                if (opened.empty() || opened.back() != app) opened.push_back(app);
            }
        }
    }
    EXPECT_EQ(opened, (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(shell->window_count, 6);
}

TEST_F(ShellInteractionTest, WheelScrollsTheRailOnlyOverIt) {
    height = 300;  // too short for the rail, which is 96 wide at s = 0.4
    frame();
    frame();
    float most = shell->rail_content_height - 300;
    ASSERT_GT(most, 0);
    float notch = shell_px(shell, 48);

    frame(input_wheel(1000, 200, -1));  // over the workspace
    EXPECT_EQ(shell->rail_scroll, 0);
    frame(input_wheel(50, 200, -1));  // backward: the content moves up
    EXPECT_EQ(shell->rail_scroll, fminf(notch, most));
    frame(input_wheel(50, 200, -100));
    EXPECT_EQ(shell->rail_scroll, most);  // stops at the content's end
    frame(input_wheel(50, 200, 1));
    EXPECT_EQ(shell->rail_scroll, most - notch);
    frame(input_wheel(50, 200, 100));
    EXPECT_EQ(shell->rail_scroll, 0);

    // A taller frame needs no scroll: it clamps back to 0.
    frame(input_wheel(50, 200, -100));
    height = 1080;
    frame();
    EXPECT_EQ(shell->rail_scroll, 0);
}
