// What the window tests of every system share: the app as an agent sees it
// through `qor call` (status, changes), and the shell's own layout, which
// tells where a person has to point to reach each part of the window.
#pragma once
#include "tests/app_test_support.h"

#include "editor/editor.h"
#include "shell/shell_internal.h"

#include <math.h>
#include <string.h>

#include <functional>
#include <map>

namespace app_window {

using namespace app_test;

// Every wait here is bounded; an ASan build under a software GL is slow.
constexpr double k_start_seconds = 60;
constexpr double k_effect_seconds = 15;

struct WindowInfo {
    double x = 0, y = 0, width = 0, height = 0;
    bool focused = false, minimized = false, maximized = false;
};

// What `status` says, by app name; windows listed front first.
struct Status {
    bool ok = false;
    std::string focused;
    std::vector<std::string> order;
    std::map<std::string, WindowInfo> windows;
    bool has(const std::string& app) const { return windows.count(app) != 0; }
    // An app with no window (or a status that couldn't be read) reads as zeros.
    WindowInfo operator[](const std::string& app) const {
        auto found = windows.find(app);
        return found == windows.end() ? WindowInfo{} : found->second;
    }
};

inline Status read_status(const std::string& dir) {
    Status st;
    Ran r = qor_call(dir, {"status"});
    Json j(r.out);
    const JsonValue* result = j.result();
    if (r.code != 0 || !result) return st;
    const char* focused = json_get_string(result, "focused");
    st.focused = focused ? focused : "";
    const JsonValue* list = json_get(result, "windows");
    if (!list || list->kind != JSON_LIST) return st;
    for (int32_t i = 0; i < list->count; i++) {
        const JsonValue* w = list->items[i];
        const char* app = json_get_string(w, "app");
        if (!app) return st;
        WindowInfo info;
        info.x = json_get(w, "x")->number;
        info.y = json_get(w, "y")->number;
        info.width = json_get(w, "width")->number;
        info.height = json_get(w, "height")->number;
        info.focused = json_get_bool(w, "focused");
        info.minimized = json_get_bool(w, "minimized");
        info.maximized = json_get_bool(w, "maximized");
        st.windows[app] = info;
        st.order.push_back(app);
    }
    st.ok = true;
    return st;
}

struct Change {
    std::string actor, op, app;
};

inline std::vector<Change> read_changes(const std::string& dir) {
    std::vector<Change> out;
    Ran r = qor_call(dir, {"changes"});
    Json j(r.out);
    const JsonValue* entries = j.result() ? json_get(j.result(), "entries") : nullptr;
    if (!entries || entries->kind != JSON_LIST) return out;
    for (int32_t i = 0; i < entries->count; i++) {
        const JsonValue* e = entries->items[i];
        const JsonValue* args = json_get(e, "args");
        const char* actor = json_get_string(e, "actor");
        const char* op = json_get_string(e, "op");
        const char* app = args ? json_get_string(args, "app") : nullptr;
        out.push_back({actor ? actor : "", op ? op : "", app ? app : ""});
    }
    return out;
}

inline int32_t app_number(const char* name) {
    for (int32_t i = 0; i < SHELL_APP_COUNT; i++)
        if (strcmp(k_shell_apps[i].name, name) == 0) return i;
    return -1;
}

// The shell's own layout at a frame size, with the windows where status puts
// them: where a person has to point to reach each part.
struct Layout {
    Session* session = session_new_app();
    ShellState* shell = shell_create(session);
    UiRect workspace = {};
    ~Layout() {
        shell_free(shell);
        session_free(session);
    }
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;
    Layout(int32_t width, int32_t height, const Status& st) {
        shell->window_count = 0;
        for (size_t i = st.order.size(); i-- > 0;) {  // back to front
            WindowInfo w = st[st.order[i]];
            ShellWindow& sw = shell->windows[shell->window_count];
            sw.app = app_number(st.order[i].c_str());
            sw.stamp = shell->window_count++;
            sw.x = (float)w.x, sw.y = (float)w.y, sw.width = (float)w.width, sw.height = (float)w.height;
            sw.minimized = w.minimized;
            sw.maximized = w.maximized;
        }
        InputState blank = input_blank();
        shell_frame(shell, &blank, width, height);
        workspace = shell_workspace_rect(shell, width, height);
    }
    float s(float v) const { return shell_px(shell, v); }
    ShellWindowParts parts(const char* app) const {
        for (int32_t i = 0; i < shell->window_count; i++)
            if (shell->windows[i].app == app_number(app))
                return shell_window_parts(shell, &shell->windows[i], workspace);
        ADD_FAILURE() << app << " has no window";
        return ShellWindowParts{};
    }
    UiRect icon(const char* app) const {
        return shell_icon_cell(shell, shell_icon_area(shell, workspace), app_number(app));
    }
    // The tab of the n-th window opened, given the titles in opening order.
    UiRect tab(const std::vector<const char*>& opened, size_t n) const {
        float x = workspace.x, top = s(13), height = s(52) - s(13);
        for (size_t i = 0;; i++) {
            float width = s(8) + shell_text_width(shell, 10, opened[i]) + s(8) + s(12) + s(6);
            if (i == n) return UiRect{x, top, width, height};
            x += width + s(3);
        }
    }
};

inline bool wait_for(const std::function<bool()>& done, double seconds = k_effect_seconds) {
    double end = clock_seconds() + seconds;
    while (clock_seconds() < end) {
        if (done()) return true;
        sleep_ms(50);
    }
    return done();
}

}  // namespace app_window
