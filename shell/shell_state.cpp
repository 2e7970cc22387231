// The shell's model: its first state, app lookup, the focused window, window
// descriptions and the action queue. Windows change only through the
// commands (shell_commands.cpp), which stand on this file and never the
// other way round.
#include <math.h>

#include "draw/font.h"
#include "draw/texture.h"
#include "shell/shell_internal.h"

ShellState* shell_state_new(Session* session) {
    ShellState* state = (ShellState*)mem_zalloc(sizeof(ShellState));
    state->session = session;
    state->display_scale = 1.0f;
    state->selected_icon = -1;
    state->windows[0] = k_shell_first_window;
    state->window_count = 1;
    state->next_stamp = 1;
    return state;
}

void shell_free(ShellState* state) {
    if (!state) return;
    // The icon textures themselves go with the texture table below; the
    // interface font is one of the fonts fonts_free owns.
    mem_release(state->icons);
    mem_release(state->picture_pixels);
    draw_free(&state->draw_list);
    mem_release(state);
    icon_cache_clear();
    fonts_free();
    textures_free();
}

// Equal but for the case of ASCII letters; every other byte must match.
static bool same_ascii_nocase(const char* a, const char* b) {
    for (;; a++, b++) {
        unsigned char ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'A' && ca <= 'Z') ca = (unsigned char)(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = (unsigned char)(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (!ca) return true;
    }
}

int32_t shell_find_app(const JsonValue* args, Refusal* refusal) {
    const char* name = json_get_string(args, "app");
    if (name) {
        for (int32_t app = 0; app < SHELL_APP_COUNT; app++)
            if (same_ascii_nocase(name, k_shell_apps[app].name)) return app;
    }
    refusal_set(refusal, "unknown_app", nullptr, "Run apps to see the names.", "There's no app called %s.",
                name ? name : "(nothing)");
    return -1;
}

int32_t shell_focused_window(const ShellState* state) {
    for (int32_t i = state->window_count - 1; i >= 0; i--)
        if (!state->windows[i].minimized) return i;
    return -1;
}

int32_t shell_find_window(const ShellState* state, int32_t app) {
    for (int32_t i = 0; i < state->window_count; i++)
        if (state->windows[i].app == app) return i;
    return -1;
}

JsonValue* shell_window_info(const ShellState* state, int32_t index) {
    const ShellWindow* window = &state->windows[index];
    JsonValue* info = json_new_object();
    json_set_string(info, "app", k_shell_apps[window->app].name);
    json_set_bool(info, "focused", index == shell_focused_window(state));
    json_set_bool(info, "minimized", window->minimized);
    json_set_bool(info, "maximized", window->maximized);
    json_set_number(info, "x", floor((double)window->x));
    json_set_number(info, "y", floor((double)window->y));
    json_set_number(info, "width", floor((double)window->width));
    json_set_number(info, "height", floor((double)window->height));
    return info;
}

void shell_queue_action(ShellState* state, const char* op, int32_t app) {
    if (state->action_count >= SHELL_MAX_ACTIONS) return;
    state->actions[state->action_count++] = ShellAction{op, app, {0, 0, 0, 0}};
}
