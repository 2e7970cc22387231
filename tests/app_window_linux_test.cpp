// The app as a person uses it: a real Quenby window on a virtual display
// (Xvfb), driven with the mouse through xdotool, watched through `qor call`
// as an agent in the same folder would, and captured (xwd) to compare with
// the app's own picture of the same state.
#include "tests/app_window_fixture.h"
#include "tests/app_xvfb_posix.h"

using namespace app_test;
using namespace app_window;
using namespace app_xvfb;

namespace {

constexpr int32_t k_screen_w = 1600;
constexpr int32_t k_screen_h = 1000;
constexpr int32_t k_window_w = 1280;
constexpr int32_t k_window_h = 800;

// A picture from xwd's output: a 32-bit TrueColor ZPixmap, as Xvfb gives at
// depth 24. False for anything else.
bool read_xwd(const std::string& bytes, Picture* out) {
    auto card = [&](size_t i) -> uint32_t {
        const uint8_t* p = (const uint8_t*)bytes.data() + i * 4;
        return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    };
    if (bytes.size() < 100) return false;
    uint32_t header = card(0), format = card(2), width = card(4), height = card(5), order = card(7);
    uint32_t bpp = card(11), line = card(12), ncolors = card(19);
    uint32_t masks[3] = {card(14), card(15), card(16)};
    if (format != 2 || bpp != 32 || width == 0 || height == 0 || width > 16384 || height > 16384) return false;
    size_t data = (size_t)header + (size_t)ncolors * 12;
    if (bytes.size() < data + (size_t)line * height || line < width * 4) return false;
    out->width = (int32_t)width;
    out->height = (int32_t)height;
    out->pixels.assign((size_t)width * height * 4, 0);
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const uint8_t* p = (const uint8_t*)bytes.data() + data + (size_t)y * line + x * 4;
            uint32_t v = order == 0 ? (uint32_t)p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24
                                    : (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
            uint8_t* q = &out->pixels[((size_t)y * width + x) * 4];
            for (int c = 0; c < 3; c++) {
                uint32_t m = masks[c];
                if (!m) return false;
                int shift = __builtin_ctz(m);
                q[c] = (uint8_t)(((v & m) >> shift) * 255 / (m >> shift));
            }
            q[3] = 255;
        }
    return true;
}

class Window : public ::testing::Test {
protected:
    Xvfb xvfb;
    TempDir dir{"quenby-window"};
    Child app;
    std::string window;  // the X window id

    void SetUp() override {
        for (const char* tool : {"Xvfb", "xdotool", "xwd"})
            if (!in_path(tool))
                GTEST_SKIP() << tool << " is missing: scripts/install-deps.sh installs xvfb, xdotool and x11-apps";
        ASSERT_FALSE(dir.path.empty());
        ASSERT_TRUE(xvfb.start(k_screen_w, k_screen_h)) << "Xvfb didn't start";
    }
    void TearDown() override { app.stop(5); }

    Env display_env() const { return {{"DISPLAY", xvfb.display}}; }
    // Under a software OpenGL (as here) the app presents frames through our
    // rasterizer unless QOR_PRESENT (`present`) says otherwise.
    Env app_env(const char* render_driver = "", const char* present = "") const {
        const char* asan = getenv("ASAN_OPTIONS");
        return {{"DISPLAY", xvfb.display},
                {"WAYLAND_DISPLAY", ""},
                {"SDL_VIDEODRIVER", "x11"},
                {"SDL_RENDER_DRIVER", render_driver},
                {"QOR_PRESENT", present},
                {"LIBGL_ALWAYS_SOFTWARE", "1"},
                {"LD_PRELOAD", QOR_KEEP_LIBS_PATH},
                {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":verify_asan_link_order=0"}};
    }
    Ran x(const std::vector<std::string>& args) { return run(dir.path, args, display_env(), 30); }
    Ran xdo(std::vector<std::string> words) {
        words.insert(words.begin(), "xdotool");
        return x(words);
    }

    // Starts `Quenby --agent` and finds its window, sized 1280 by 800.
    void open_app(const char* render_driver = "", const char* present = "") {
        start_quenby(&app, dir.path, {"--agent"}, app_env(render_driver, present));
        int code = -1;
        ASSERT_TRUE(wait_session(app, dir.path, k_start_seconds, &code)) << "exit " << code << ": " << app.err();
        ASSERT_TRUE(wait_for(
            [&] {
                Ran found = xdo({"search", "--onlyvisible", "--name", "^Quenby$"});
                window = found.out.substr(0, found.out.find('\n'));
                return found.code == 0 && !window.empty();
            },
            k_start_seconds))
            << "no window named Quenby; of any visibility: " << xdo({"search", "--name", "Quenby"}).out
            << "; the app is " << (kill(app.pid, 0) == 0 ? "running" : "gone") << ", and said: "
            << app.err();
        resize(k_window_w, k_window_h);
    }
    // Sizes the window and waits for a frame of that size.
    void resize(int32_t width, int32_t height) {
        xdo({"windowsize", window, std::to_string(width), std::to_string(height)});
        ASSERT_TRUE(wait_for([&] {
            Ran r = qor_call(dir.path, {"screenshot", "{\"file\":\"size-probe.png\"}"});
            Json j(r.out);
            const JsonValue* result = j.result();
            return result && json_get(result, "width")->number == width &&
                   json_get(result, "height")->number == height;
        })) << "no frame of " << width << "x" << height;
    }
    std::string n(float v) { return std::to_string((int)floorf(v)); }
    void point(float px, float py) { xdo({"mousemove", "--window", window, n(px), n(py)}); }
    void click(float px, float py, int times = 1) {
        xdo({"mousemove", "--window", window, n(px), n(py), "click", "--repeat", std::to_string(times), "--delay",
             "60", "1"});
    }
    // Presses, moves in steps, and releases only once the app shows the
    // window where the travel puts it (`arrived`), however slow its frames:
    // a release in the same frame as the last move would end the drag short.
    void drag(float px, float py, float dx, float dy, const std::function<bool()>& arrived) {
        xdo({"mousemove", "--window", window, n(px), n(py), "mousedown", "1"});
        sleep_ms(150);
        for (int step = 1; step <= 4; step++) {
            point(px + dx * step / 4, py + dy * step / 4);
            sleep_ms(80);
        }
        EXPECT_TRUE(wait_for(arrived)) << "the window didn't follow the drag";
        xdo({"mouseup", "1"});
        sleep_ms(150);
    }
    // A `screenshot` picture of the app as it is, at the window's size.
    bool picture(const char* name, int32_t width, int32_t height, Picture* out) {
        std::string args = std::string("{\"file\":\"") + dir.file(name) + "\",\"width\":" + std::to_string(width) +
                           ",\"height\":" + std::to_string(height) + "}";
        Ran r = qor_call(dir.path, {"screenshot", args});
        return r.code == 0 && out->load(dir.file(name));
    }
    // The window's pixels as X shows them.
    bool capture(Picture* out) {
        Ran r = x({"xwd", "-silent", "-id", window});
        return r.code == 0 && read_xwd(r.out, out);
    }
    // Capture and picture of the same state; the share of pixels that differ
    // by more than `levels` in any channel.
    double window_versus_picture(const char* label, int levels = 2) {
        xdo({"mousemove", "0", "0"});  // outside the window: nothing hovered
        sleep_ms(500);
        Picture shown, drawn;
        EXPECT_TRUE(capture(&shown)) << "xwd";
        EXPECT_TRUE(picture("drawn.png", k_window_w, k_window_h, &drawn)) << "screenshot";
        if (shown.width != k_window_w || shown.height != k_window_h || drawn.width != k_window_w) {
            ADD_FAILURE() << "sizes: window " << shown.width << "x" << shown.height << ", picture " << drawn.width
                          << "x" << drawn.height;
            return 1.0;
        }
        // The capture is the desktop, not an empty frame: the rail's wordmark
        // and the workspace outline are there.
        int64_t lit = 0;
        for (size_t i = 0; i < shown.pixels.size(); i += 4) lit += shown.pixels[i] + shown.pixels[i + 1] > 100;
        EXPECT_GT(lit, (int64_t)k_window_w * k_window_h / 200) << "the window shows almost nothing";
        double share = differing_share(shown, drawn, levels);
        printf("%s: %.4f%% of the window's pixels differ from the picture by more than %d levels\n", label,
               share * 100, levels);
        return share;
    }
    void quit_app() {
        Ran quit = qor_call(dir.path, {"quit"});
        EXPECT_EQ(quit.code, 0) << quit.out << quit.err;
        EXPECT_EQ(app.wait(k_start_seconds), 0) << app.err();
        EXPECT_FALSE(dir.exists(".qor/session.json"));
    }
};

TEST_F(Window, APersonsMouseDrivesTheSameDesktopAnAgentSees) {
    open_app();
    if (HasFatalFailure()) return;
    Status st = read_status(dir.path);
    ASSERT_TRUE(st.ok);
    ASSERT_TRUE(st.has("Welcome"));
    ASSERT_FALSE(st.has("Engine"));
    const float s = Layout(k_window_w, k_window_h, st).shell->scale;

    // A double click on the Engine icon opens it, in front, as the user.
    {
        Layout at(k_window_w, k_window_h, st);
        UiRect icon = at.icon("Engine");
        click(icon.x + icon.w / 2, icon.y + icon.h / 3, 2);
    }
    ASSERT_TRUE(wait_for([&] { return read_status(dir.path).focused == "Engine"; })) << "Engine didn't open";
    std::vector<Change> changes = read_changes(dir.path);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().actor, "user");
    EXPECT_EQ(changes.back().op, "open");
    EXPECT_EQ(changes.back().app, "Engine");
    size_t logged = changes.size();

    // Dragging the title bar moves the window by the travel over the scale.
    st = read_status(dir.path);
    WindowInfo before = st["Engine"];
    {
        Layout at(k_window_w, k_window_h, st);
        UiRect bar = at.parts("Engine").title_bar;
        drag(bar.x + at.s(40), bar.y + bar.h / 2, 120, 70, [&] {
            WindowInfo now = read_status(dir.path)["Engine"];
            return fabs(now.x - (before.x + 120 / s)) <= 1 && fabs(now.y - (before.y + 70 / s)) <= 1;
        });
    }
    st = read_status(dir.path);
    EXPECT_NEAR(st["Engine"].x, before.x + 120 / s, 1.0);
    EXPECT_NEAR(st["Engine"].y, before.y + 70 / s, 1.0);
    EXPECT_EQ(st["Engine"].width, before.width);
    EXPECT_EQ(st.focused, "Engine");
    EXPECT_EQ(read_changes(dir.path).size(), logged) << "a drag runs no command";

    // Dragging the right edge sizes it; the left edge stays.
    before = st["Engine"];
    {
        Layout at(k_window_w, k_window_h, st);
        UiRect outer = at.parts("Engine").outer;
        drag(outer.x + outer.w - 2, outer.y + outer.h / 2, 90, 0,
             [&] { return fabs(read_status(dir.path)["Engine"].width - (before.width + 90 / s)) <= 1; });
    }
    st = read_status(dir.path);
    EXPECT_NEAR(st["Engine"].width, before.width + 90 / s, 1.0);
    EXPECT_NEAR(st["Engine"].x, before.x, 1.0);
    EXPECT_EQ(st["Engine"].height, before.height);

    // The minimize button of the title bar.
    {
        Layout at(k_window_w, k_window_h, st);
        UiRect button = at.parts("Engine").buttons[SHELL_BUTTON_MINIMIZE];
        click(button.x + button.w / 2, button.y + button.h / 2);
    }
    ASSERT_TRUE(wait_for([&] { return read_status(dir.path)["Engine"].minimized; })) << "not minimized";
    EXPECT_EQ(read_status(dir.path).focused, "Welcome");
    changes = read_changes(dir.path);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().actor, "user");
    EXPECT_EQ(changes.back().op, "minimize");
    EXPECT_EQ(changes.back().app, "Engine");

    // Its tab brings it back to the front.
    {
        Layout at(k_window_w, k_window_h, read_status(dir.path));
        UiRect tab = at.tab({k_shell_apps[app_number("Welcome")].title, k_shell_apps[app_number("Engine")].title}, 1);
        click(tab.x + at.s(10), tab.y + tab.h / 2);
    }
    ASSERT_TRUE(wait_for([&] {
        Status now = read_status(dir.path);
        return now.focused == "Engine" && !now["Engine"].minimized;
    })) << "the tab didn't bring Engine back";
    changes = read_changes(dir.path);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().actor, "user");
    EXPECT_EQ(changes.back().op, "focus");
    EXPECT_EQ(changes.back().app, "Engine");

    // The wheel scrolls the rail when its content is taller than the window,
    // and only over the rail.
    const int32_t short_h = 200;
    resize(k_window_w, short_h);
    if (HasFatalFailure()) return;
    Layout at(k_window_w, short_h, read_status(dir.path));
    ASSERT_GT(at.shell->rail_content_height, short_h + at.s(48)) << "the rail would not scroll";
    UiRect rail = shell_rail_rect(at.shell, short_h);
    auto rail_share = [&](const Picture& a, const Picture& b) {
        return differing_share(a, b, 0, 0, 0, (int32_t)rail.w, short_h);
    };
    Picture top, scrolled, still, back;
    ASSERT_TRUE(picture("top.png", k_window_w, short_h, &top));
    point(rail.w / 2, short_h / 2);
    xdo({"click", "--repeat", "2", "--delay", "60", "5"});  // toward the user: the content moves up
    ASSERT_TRUE(wait_for([&] { return picture("scrolled.png", k_window_w, short_h, &scrolled) &&
                                      rail_share(top, scrolled) > 0.05; }))
        << "the wheel didn't scroll the rail";
    point(at.workspace.x + at.workspace.w / 2, short_h / 2);
    xdo({"click", "--repeat", "2", "--delay", "60", "4"});
    sleep_ms(500);
    ASSERT_TRUE(picture("still.png", k_window_w, short_h, &still));
    EXPECT_EQ(rail_share(scrolled, still), 0.0) << "the wheel over the workspace scrolled the rail";
    point(rail.w / 2, short_h / 2);
    xdo({"click", "--repeat", "4", "--delay", "60", "4"});  // past the top: it stops there
    EXPECT_TRUE(wait_for([&] { return picture("back.png", k_window_w, short_h, &back) && rail_share(top, back) == 0; }))
        << "the rail didn't scroll back to its top";

    // The window shows what the app's own picture of the same state shows.
    resize(k_window_w, k_window_h);
    if (HasFatalFailure()) return;
    // Without a GPU the window shows the rasterizer's frame: the picture's very bytes.
    EXPECT_EQ(window_versus_picture("the way picked without a GPU (our rasterizer)", 0), 0.0);

    quit_app();
}

TEST_F(Window, EveryWayOfPresentingShowsThePicture) {
    struct Case {
        const char* render_driver;  // SDL_RENDER_DRIVER
        const char* present;        // QOR_PRESENT
        const char* label;
        bool exact;  // our rasterizer's frame: the picture's bytes; SDL's replay differs along edges
    };
    const Case cases[] = {
        {"", "replay", "OpenGL renderer, replayed", false},
        {"software", "replay", "software renderer, replayed", false},
        {"opengl", "raster", "OpenGL renderer, our rasterizer", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        open_app(c.render_driver, c.present);
        if (HasFatalFailure()) return;
        Ran opened = qor_call(dir.path, {"open", "{\"app\":\"Learn\"}"});
        ASSERT_EQ(opened.code, 0) << opened.out;
        if (c.exact) EXPECT_EQ(window_versus_picture(c.label, 0), 0.0);
        else EXPECT_LE(window_versus_picture(c.label), 0.01);
        quit_app();
    }
}

TEST_F(Window, StopSignalsCloseTheWindowCleanly) {
    for (int sig : {SIGTERM, SIGINT}) {
        open_app();
        if (HasFatalFailure()) return;
        kill(app.pid, sig);
        EXPECT_EQ(app.wait(k_start_seconds), 0) << strsignal(sig) << ": " << app.err();
        EXPECT_FALSE(dir.exists(".qor/session.json")) << strsignal(sig);
    }
}

TEST_F(Window, AQuitRequestBeforeTheWindowClosesItAtItsFirstFrame) {
    Ran r = run(dir.path, {quenby(), "--do", "{\"op\":\"quit\"}"}, app_env(), k_start_seconds);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("Quenby: "), std::string::npos) << r.err;
}

}  // namespace
