// The shell's nine commands: their records, in the order the app session
// lists them, and eight handlers (screenshot's is in shell_picture.cpp).
// Every refusal comes before any change, so a refused command leaves the
// shell as it was.
#include <math.h>
#include <string.h>

#include "shell/shell_internal.h"

// A window opened later cascades from here in steps of 28 units, and the
// places repeat every eight windows so they never walk off the workspace.
static constexpr float k_cascade_x = 180, k_cascade_y = 90, k_cascade_step = 28;
static constexpr int32_t k_cascade_places = 8;
static constexpr float k_opened_width = 720, k_opened_height = 480;

static ShellState* shell_of(void* user) { return (ShellState*)user; }

ShellWindow shell_opened_window(int32_t app, int32_t stamp) {
    float k = (float)(stamp % k_cascade_places) * k_cascade_step;
    return ShellWindow{app, stamp, k_cascade_x + k, k_cascade_y + k, k_opened_width, k_opened_height, false, false};
}

// Takes the window out of the stack and puts it at the end (the front),
// keeping the order of the others; gives its new index.
static int32_t bring_to_front(ShellState* state, int32_t index) {
    ShellWindow window = state->windows[index];
    int32_t last = state->window_count - 1;
    memmove(&state->windows[index], &state->windows[index + 1], sizeof(ShellWindow) * (size_t)(last - index));
    state->windows[last] = window;
    return last;
}

// The index of the app's window, or -1 after refusing: "unknown_app" when the
// app isn't one, "not_open" when it has no window.
static int32_t open_window_of(const ShellState* state, const JsonValue* args, Refusal* refusal) {
    int32_t app = shell_find_app(args, refusal);
    if (app < 0) return -1;
    int32_t index = shell_find_window(state, app);
    if (index < 0)
        refusal_set(refusal, "not_open", nullptr, "Run open first.", "%s isn't open.", k_shell_apps[app].name);
    return index;
}

static const char* app_name(const ShellState* state, int32_t index) {
    return k_shell_apps[state->windows[index].app].name;
}

// ---------------------------------------------------------------------------
// Reading

static JsonValue* status_run(Session*, const JsonValue*, Refusal*, void* user) {
    ShellState* state = shell_of(user);
    int32_t focused = shell_focused_window(state);
    JsonValue* result = json_new_object();
    json_set_string(result, "version", k_qor_version);
    json_set_string(result, "network", "offline");
    json_set(result, "focused", focused >= 0 ? json_new_string(app_name(state, focused)) : json_new_null());
    bool picked = state->selected_icon >= 0 && state->selected_icon < SHELL_APP_COUNT;
    json_set(result, "selected", picked ? json_new_string(k_shell_apps[state->selected_icon].name) : json_new_null());
    JsonValue* windows = json_new_list();
    for (int32_t i = state->window_count - 1; i >= 0; i--) json_push(windows, shell_window_info(state, i));
    json_set(result, "windows", windows);
    return result;
}

static JsonValue* apps_run(Session*, const JsonValue*, Refusal*, void*) {
    JsonValue* list = json_new_list();
    for (int32_t app = 0; app < SHELL_APP_COUNT; app++) {
        JsonValue* item = json_new_object();
        json_set_string(item, "name", k_shell_apps[app].name);
        json_set_string(item, "title", k_shell_apps[app].title);
        json_push(list, item);
    }
    JsonValue* result = json_new_object();
    json_set(result, "apps", list);
    return result;
}

// ---------------------------------------------------------------------------
// Changing windows

static JsonValue* open_run(Session* session, const JsonValue* args, Refusal* refusal, void* user) {
    ShellState* state = shell_of(user);
    int32_t app = shell_find_app(args, refusal);
    if (app < 0) return nullptr;
    int32_t index = shell_find_window(state, app);
    if (index >= 0) {
        state->windows[index].minimized = false;
        index = bring_to_front(state, index);
        session_note(session, "brought %s to the front", k_shell_apps[app].name);
        return shell_window_info(state, index);
    }
    if (state->window_count >= SHELL_MAX_WINDOWS) {
        refusal_set(refusal, "too_many", nullptr, "Close one first.",
                    "%d windows are open, which is as many as there can be.", SHELL_MAX_WINDOWS);
        return nullptr;
    }
    int32_t stamp = state->next_stamp++;
    index = state->window_count++;
    state->windows[index] = shell_opened_window(app, stamp);
    session_note(session, "opened %s", k_shell_apps[app].name);
    return shell_window_info(state, index);
}

static JsonValue* close_run(Session* session, const JsonValue* args, Refusal* refusal, void* user) {
    ShellState* state = shell_of(user);
    int32_t index = open_window_of(state, args, refusal);
    if (index < 0) return nullptr;
    const char* name = app_name(state, index);
    int32_t after = state->window_count - index - 1;
    memmove(&state->windows[index], &state->windows[index + 1], sizeof(ShellWindow) * (size_t)after);
    state->window_count--;
    session_note(session, "closed %s", name);
    JsonValue* result = json_new_object();
    json_set_string(result, "app", name);
    return result;
}

static JsonValue* focus_run(Session* session, const JsonValue* args, Refusal* refusal, void* user) {
    ShellState* state = shell_of(user);
    int32_t index = open_window_of(state, args, refusal);
    if (index < 0) return nullptr;
    state->windows[index].minimized = false;
    index = bring_to_front(state, index);
    session_note(session, "brought %s to the front", app_name(state, index));
    return shell_window_info(state, index);
}

static JsonValue* minimize_run(Session* session, const JsonValue* args, Refusal* refusal, void* user) {
    ShellState* state = shell_of(user);
    int32_t index = open_window_of(state, args, refusal);
    if (index < 0) return nullptr;
    state->windows[index].minimized = true;
    session_note(session, "minimized %s", app_name(state, index));
    return shell_window_info(state, index);
}

static JsonValue* maximize_run(Session* session, const JsonValue* args, Refusal* refusal, void* user) {
    ShellState* state = shell_of(user);
    int32_t index = open_window_of(state, args, refusal);
    if (index < 0) return nullptr;
    ShellWindow* window = &state->windows[index];
    const JsonValue* on = json_get(args, "on");
    // The rectangle stays as it is: it is where the window returns to.
    window->maximized = on ? on->flag != 0 : !window->maximized;
    window->minimized = false;
    index = bring_to_front(state, index);
    window = &state->windows[index];
    session_note(session, "%s %s", window->maximized ? "maximized" : "restored", app_name(state, index));
    return shell_window_info(state, index);
}

static JsonValue* place_run(Session* session, const JsonValue* args, Refusal* refusal, void* user) {
    ShellState* state = shell_of(user);
    int32_t index = open_window_of(state, args, refusal);
    if (index < 0) return nullptr;
    // The record's bounds, in its order (x, y, width, height), all before
    // anything changes.
    const OpSpec* record = &op_spec_shell_place;
    for (int i = 0; i < OP_MAX_INPUTS && record->input[i].name; i++) {
        const ArgSpec* input = &record->input[i];
        const JsonValue* value = json_get(args, input->name);
        if (!value || (!input->has_min && !input->has_max) || arg_in_range(input, value->number)) continue;
        refusal_set(refusal, "bad_input", nullptr, nullptr,
                    "place's %s is from %g to %g, in the design's units: the screen is 1920 by 1080 of them.",
                    input->name, input->min, input->max);
        return nullptr;
    }
    // Whole units are stored: what status reports, what the change log says
    // and where the window is drawn are then one place.
    ShellWindow* window = &state->windows[index];
    struct Field {
        const char* input;
        float* value;
    };
    const Field fields[] = {
        {"x", &window->x}, {"y", &window->y}, {"width", &window->width}, {"height", &window->height}};
    for (const Field& field : fields) {
        const JsonValue* value = json_get(args, field.input);
        if (value) *field.value = (float)floor(value->number);
    }
    window->maximized = false;
    session_note(session, "placed %s at %g, %g, %g by %g", app_name(state, index), (double)window->x,
                 (double)window->y, (double)window->width, (double)window->height);
    return shell_window_info(state, index);
}

// ---------------------------------------------------------------------------
// The records, in the order the app session lists them

// Window commands are logged, and none is an undo step: the scene is not
// theirs. maximize without "on" flips, so it is the one that isn't the same
// when run again.
constexpr OpSpec op_spec_shell_place = op_titled("Move and size a window", OP_IDEMPOTENT, op_acts(
    "place",
    "Moves and sizes an app's window. Lengths are in the design's units, measured from the workspace's top left: "
    "the whole screen is 1920 by 1080 of them, the workspace about 1660 by 1010 when the window has that shape. "
    "They are whole units: a fraction is cut to the unit below.",
    place_run,
    {arg_required("app", ARG_STRING, "The app whose window to place."),
     arg_between(arg_optional("x", ARG_NUMBER, "Its left edge."), -4000, 8000),
     arg_between(arg_optional("y", ARG_NUMBER, "Its top edge."), -4000, 8000),
     arg_between(arg_optional("width", ARG_NUMBER, "At least 200."), k_shell_least_width, 8000),
     arg_between(arg_optional("height", ARG_NUMBER, "At least 150."), k_shell_least_height, 8000)}));

// A picture is written where the request says, replacing a file of that
// name, though the shell itself stays as it was.
constexpr OpSpec op_spec_shell_screenshot = op_titled("Take a screenshot", OP_WRITES_FILES | OP_DESTRUCTIVE, op_reads(
    "screenshot",
    "Writes a PNG of the app as it is now, so it can be looked at. Works with or without a window.",
    shell_screenshot_run,
    {arg_required("file", ARG_STRING, "Where to write the PNG, such as shot.png."),
     arg_between(arg_optional("width", ARG_INT, "The picture's width in pixels. Without it, the window's."),
                 k_shell_picture_min_side, k_shell_picture_max_side),
     arg_between(arg_optional("height", ARG_INT, "The picture's height in pixels."), k_shell_picture_min_side,
                 k_shell_picture_max_side)}));

static constexpr OpSpec k_shell_ops[] = {
    op_titled("App status", 0, op_reads(
        "status",
        "The shell at a glance: its version, which windows are open (front first), which is in front, and which "
        "desktop icon is picked.",
        status_run)),
    op_titled("List the apps", 0, op_reads(
        "apps", "The apps on the desktop: the name commands use for each, and the title it has on screen.",
        apps_run)),
    op_titled("Open an app", OP_IDEMPOTENT, op_acts(
        "open",
        "Opens an app's window, as double-clicking its icon does. If it's already open, brings it to the front.",
        open_run, {arg_required("app", ARG_STRING, "The app's name, as apps gives it, such as Engine.")})),
    op_titled("Close an app's window", OP_IDEMPOTENT, op_acts(
        "close", "Closes an app's window.", close_run,
        {arg_required("app", ARG_STRING, "The app whose window to close.")})),
    op_titled("Bring a window to the front", OP_IDEMPOTENT, op_acts(
        "focus", "Brings an app's window to the front, restoring it if it was minimized.", focus_run,
        {arg_required("app", ARG_STRING, "The app whose window to bring forward.")})),
    op_titled("Minimize a window", OP_IDEMPOTENT, op_acts(
        "minimize", "Hides an app's window, leaving its tab. focus or open brings it back.", minimize_run,
        {arg_required("app", ARG_STRING, "The app whose window to hide.")})),
    op_titled("Maximize or restore a window", 0, op_acts(
        "maximize", "Makes an app's window fill the workspace, or puts it back as it was.", maximize_run,
        {arg_required("app", ARG_STRING, "The app whose window to change."),
         arg_optional("on", ARG_BOOL,
                      "True to fill the workspace, false to put it back. Without it, whichever it isn't now.")})),
    op_spec_shell_place,
    op_spec_shell_screenshot,
};

void shell_register_commands(ShellState* state) {
    for (const OpSpec& record : k_shell_ops) {
        OpSpec copy = record;
        copy.user = state;
        session_register(state->session, &copy);
    }
}
