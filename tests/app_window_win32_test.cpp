// The app as a person uses it on Windows: a real Quenby window found by its
// process, driven with the system's own mouse input (SendInput), watched
// through `qor call` as an agent in the same folder would, captured from the
// screen with GDI to compare with the app's own picture of the same state,
// and closed as its close button closes it. Under wine the windows go to the
// X display in DISPLAY (make test-windows runs the tests under xvfb-run).
#include "tests/app_window_fixture.h"

#include "app/app.h"

#include <windows.h>

using namespace app_test;
using namespace app_window;

namespace {

constexpr int32_t k_window_w = 1280;
constexpr int32_t k_window_h = 800;

// Why no window can be had here, or "" when one can.
std::string no_display_reason() {
    wchar_t display[256];
    DWORD length = GetEnvironmentVariableW(L"DISPLAY", display, 256);
    if (runtime_under_wine() && length == 0)
        return "wine has no X display to open windows on (DISPLAY is unset); make test-windows runs the tests "
               "under xvfb-run";
    return "";
}

struct WindowSearch {
    DWORD process;
    HWND found;
};

BOOL CALLBACK find_app_window(HWND window, LPARAM context) {
    WindowSearch* search = (WindowSearch*)context;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    // The visible one titled Quenby: the app also keeps a hidden window
    // that hears requests to stop.
    if (owner != search->process || !IsWindowVisible(window) || wcscmp(title, L"Quenby") != 0) return TRUE;
    search->found = window;
    return FALSE;
}

class Window : public ::testing::Test {
protected:
    TempDir dir{"quenby-window"};
    Child app;
    HWND window = nullptr;

    void SetUp() override {
        std::string why = no_display_reason();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_FALSE(dir.path.empty());
        // Coordinates in the screen's pixels, as the app's framebuffer has them.
        SetProcessDPIAware();
    }
    void TearDown() override { app.stop(5); }

    // Starts `Quenby --agent` (with the given SDL renderer, "" for SDL's
    // choice) and finds its window.
    void open_app(const char* render_driver = "") {
        start_quenby(&app, dir.path, {"--agent"}, {{"SDL_RENDER_DRIVER", render_driver}});
        int code = -1;
        ASSERT_TRUE(wait_session(app, dir.path, k_start_seconds, &code)) << "exit " << code << ": " << app.err();
        WindowSearch search = {test_process_id(app.pid), nullptr};
        bool found = wait_for(
            [&] {
                EnumWindows(find_app_window, (LPARAM)&search);
                return search.found != nullptr || app.wait(0) != -1;
            },
            k_start_seconds);
        // Without an interactive desktop (a service's session) Windows
        // gives no window; under wine with a display that is a fault.
        if (!search.found && app.pid < 0 && !runtime_under_wine())
            GTEST_SKIP() << "no window could be opened here: " << app.err();
        ASSERT_TRUE(found && search.found) << "no visible window titled Quenby: " << app.err();
        window = search.found;
    }
    POINT screen_point(float px, float py) {
        POINT p = {(LONG)floorf(px), (LONG)floorf(py)};
        ClientToScreen(window, &p);
        return p;
    }
    // The pointer to a point of the window's client area.
    void point(float px, float py) { point_screen(screen_point(px, py)); }
    // As the mouse moves it: an absolute move on the primary screen's scale
    // of 65536.
    void point_screen(POINT p) {
        int32_t w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
        INPUT move = {};
        move.type = INPUT_MOUSE;
        // Rounded up, so the system's rounding down lands on the pixel.
        move.mi.dx = (LONG)(((int64_t)p.x * 65536 + w - 1) / w);
        move.mi.dy = (LONG)(((int64_t)p.y * 65536 + h - 1) / h);
        move.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
        SendInput(1, &move, sizeof move);
    }
    void button(bool down) {
        INPUT press = {};
        press.type = INPUT_MOUSE;
        press.mi.dwFlags = down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
        SendInput(1, &press, sizeof press);
    }
    void click(float px, float py, int times = 1) {
        point(px, py);
        sleep_ms(60);
        for (int i = 0; i < times; i++) {
            button(true);
            button(false);
            sleep_ms(60);
        }
    }
    // Presses, moves in steps, and releases only once the app shows the
    // window where the travel puts it (`arrived`): a release in the same
    // frame as the last move would end the drag short.
    void drag(float px, float py, float dx, float dy, const std::function<bool()>& arrived) {
        point(px, py);
        sleep_ms(60);
        button(true);
        sleep_ms(150);
        for (int step = 1; step <= 4; step++) {
            point(px + dx * step / 4, py + dy * step / 4);
            sleep_ms(80);
        }
        EXPECT_TRUE(wait_for(arrived)) << "the window didn't follow the drag";
        button(false);
        sleep_ms(150);
    }
    // A `screenshot` picture of the app as it is, at the window's size.
    bool picture(const char* name, int32_t width, int32_t height, Picture* out) {
        std::string args = std::string("{\"file\":\"") + dir.file(name) + "\",\"width\":" + std::to_string(width) +
                           ",\"height\":" + std::to_string(height) + "}";
        Ran r = qor_call(dir.path, {"screenshot", args});
        return r.code == 0 && out->load(dir.file(name));
    }
    // The window's client area as the screen shows it, copied by GDI from
    // the screen: a window drawn through Direct3D or OpenGL keeps its
    // pixels out of its own device context, but not off the screen.
    bool capture(Picture* out) {
        RECT client;
        if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0) return false;
        int32_t w = client.right, h = client.bottom;
        POINT origin = screen_point(0, 0);
        HDC screen = GetDC(nullptr);
        HDC memory = CreateCompatibleDC(screen);
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = w;
        info.bmiHeader.biHeight = -h;  // rows top down
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        bool copied = false;
        if (bitmap && memory) {
            HGDIOBJ before = SelectObject(memory, bitmap);
            copied = BitBlt(memory, 0, 0, w, h, screen, origin.x, origin.y, SRCCOPY | CAPTUREBLT) != 0;
            GdiFlush();
            if (copied) {
                out->width = w;
                out->height = h;
                out->pixels.assign((size_t)w * h * 4, 255);
                const uint8_t* from = (const uint8_t*)bits;  // B, G, R, unused
                for (size_t i = 0; i < (size_t)w * h; i++) {
                    out->pixels[i * 4 + 0] = from[i * 4 + 2];
                    out->pixels[i * 4 + 1] = from[i * 4 + 1];
                    out->pixels[i * 4 + 2] = from[i * 4 + 0];
                }
            }
            SelectObject(memory, before);
        }
        if (bitmap) DeleteObject(bitmap);
        if (memory) DeleteDC(memory);
        ReleaseDC(nullptr, screen);
        return copied;
    }
    // Capture and picture of the same state; the share of pixels that differ
    // by more than 2 levels in any channel.
    double window_versus_picture(const char* label) {
        // The pointer off the window, to a corner of the screen that it
        // leaves free: nothing hovered.
        RECT outer;
        GetWindowRect(window, &outer);
        POINT corner = {0, 0};
        if (outer.left <= 0 && outer.top <= 0)
            corner = {GetSystemMetrics(SM_CXSCREEN) - 1, GetSystemMetrics(SM_CYSCREEN) - 1};
        point_screen(corner);
        sleep_ms(500);
        Picture shown, drawn;
        EXPECT_TRUE(capture(&shown)) << "GDI capture";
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
        double share = differing_share(shown, drawn, 2);
        printf("%s: %.4f%% of the window's pixels differ from the picture by more than 2 levels\n", label,
               share * 100);
        return share;
    }
    // The close button's message: the app ends as quit ends it.
    void close_window() {
        ASSERT_TRUE(PostMessageW(window, WM_CLOSE, 0, 0));
        EXPECT_EQ(app.wait(k_start_seconds), 0) << app.err();
        EXPECT_FALSE(dir.exists(".qor/session.json"));
    }
};

TEST_F(Window, APersonsMouseDrivesTheSameDesktopAnAgentSees) {
    open_app();
    if (HasFatalFailure() || IsSkipped()) return;
    // It opens at the size the app asks for, unless the screen is smaller.
    RECT work;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
    AppDesc desc = {};
    desc.width = k_window_w, desc.height = k_window_h, desc.min_width = 800, desc.min_height = 520;
    int32_t want_w = 0, want_h = 0;
    app_start_size(&desc, true, work.right - work.left, work.bottom - work.top, &want_w, &want_h);
    if (want_w != k_window_w || want_h != k_window_h)
        GTEST_SKIP() << "the screen's work area is too small for a window of " << k_window_w << "x" << k_window_h;
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, k_window_w);
    EXPECT_EQ(client.bottom, k_window_h);
    ASSERT_TRUE(wait_for([&] {
        Ran r = qor_call(dir.path, {"screenshot", "{\"file\":\"size-probe.png\"}"});
        Json j(r.out);
        const JsonValue* result = j.result();
        return result && json_get(result, "width")->number == k_window_w &&
               json_get(result, "height")->number == k_window_h;
    })) << "no frame of " << k_window_w << "x" << k_window_h;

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

    // The window shows what the app's own picture of the same state shows.
    EXPECT_LE(window_versus_picture("SDL's choice of renderer"), 0.01);

    close_window();
}

TEST_F(Window, EveryRendererShowsTheSamePicture) {
    for (const char* driver : {"software", "opengl", "direct3d11"}) {
        SCOPED_TRACE(driver);
        open_app(driver);
        if (HasFatalFailure() || IsSkipped()) return;
        Ran opened = qor_call(dir.path, {"open", "{\"app\":\"Learn\"}"});
        ASSERT_EQ(opened.code, 0) << opened.out;
        EXPECT_LE(window_versus_picture(driver), 0.01);
        close_window();
        app.stop(0);
    }
}

TEST_F(Window, AQuitRequestBeforeTheWindowClosesItAtItsFirstFrame) {
    Ran r = run(dir.path, {quenby(), "--do", "{\"op\":\"quit\"}"}, {}, k_start_seconds);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("Quenby: "), std::string::npos) << r.err;
}

}  // namespace
