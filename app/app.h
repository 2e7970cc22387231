// The program's entry and its window host. app_main reads the command line,
// builds the app session and the shell, runs the --do requests and then
// takes one mode: a picture (--shot), the agent listener alone (--serve), or
// the window (with the listener too under --agent). app_run is the window
// host on its own, for any program that wants a frame function in a window:
//
//     AppDesc desc = {};
//     desc.title = "Demo";
//     desc.user = &state;
//     desc.frame = demo_frame;   // (user, input, width, height, dpi, now) -> DrawList*
//     return app_run(&desc);     // when the window closes
//
// The host fills one InputState a frame from the window's events through the
// app_input_* calls below, which take plain values, so the rules are the same
// (and testable) whatever system delivers the events. Only app/ knows SDL.
#pragma once
#include <stdint.h>

#include "core/net.h"
#include "draw/draw.h"
#include "ui/ui.h"

// ---------------------------------------------------------------------------
// The host

// Returns the frame's list, or absent to end the app. width and height are
// the framebuffer in pixels (each at least 1), dpi_scale the display's factor
// (1 at 96 dpi), now clock_seconds().
typedef DrawList* (*AppFrameFn)(void* user, const InputState* input, int32_t width, int32_t height,
                                float dpi_scale, double now);

#define APP_TITLE_CAPACITY 320

// Every field may be left 0 for its default.
struct AppDesc {
    const char* title;           // UTF-8; absent: "Qor"
    int32_t width, height;       // wanted window size in 96-dpi units; <= 0: 1280, 720
    int32_t min_width;           // least starting width; <= 0: 640 (not enforced while resizing)
    int32_t min_height;          // least starting height; <= 0: 400
    uint32_t clear_color;        // packed 0xAABBGGRR; alpha ignored, the clear is opaque. 0: black
    void* user;                  // handed back to every callback
    AppFrameFn frame;            // required
    bool (*on_quit)(void* user); // absent: closing the window ends the app; false keeps it running
    // Called every frame with an empty buffer of APP_TITLE_CAPACITY bytes; a
    // NUL-terminated title written there replaces the window's when it differs.
    void (*title_fn)(void* user, char* buffer, int32_t capacity);
    // While the window rests, called between waits for events (at most
    // APP_REST_WAIT_MS apart) and at once when a socket of rest_watch_fn's
    // has something: true when something besides the window's events may
    // have changed what the frame shows, so a frame is drawn. Absent: only
    // events wake a resting window.
    bool (*rest_fn)(void* user);
    // Before each wait of a resting window: the sockets to wait on beside
    // the window's events (up to `capacity` entries with their wants; the
    // rest left NET_NONE). False when rest_fn has news already. Absent: none.
    bool (*rest_watch_fn)(void* user, NetWatch* out, int32_t capacity);
};

// The window rests (draws nothing, waits for events) once its frames stop
// changing: after an event, or news from rest_fn, frames are drawn until two
// in a row give the same list as the one before them, so whatever the frame
// that took the input set off (a click's action, say) shows too. A list the
// same as the one on screen isn't presented again unless the window's system
// asked for it (shown, exposed, resized).
// The longest wait of a resting window before it calls rest_fn anyway.
#define APP_REST_WAIT_MS 100
#define APP_REST_WATCH_MAX 64

// Runs the window until it closes or `frame` returns absent: 0. Non-zero,
// with a new error text in *out_error (may be absent), when no window could
// be made (no display, no renderer).
int32_t app_run(const AppDesc* desc, char** out_error);

// The primary display's usable area (less panels and task bars), in window
// units; false when it can't be read or is empty. Works only once the video
// system is up (inside app_run).
bool work_area_size(int32_t* out_width, int32_t* out_height);
// Centres the window (an SDL_Window*) in the work area without resizing it,
// keeping its top left inside the area. Nothing when either is unknown.
void window_center(void* window);

// The platform-free parts of the two above.
// The starting size: the wanted size (defaults for <= 0), lowered to the work
// area less 24 by 56 when there is one, then raised to the least size.
void app_start_size(const AppDesc* desc, bool have_work_area, int32_t work_width, int32_t work_height,
                    int32_t* out_width, int32_t* out_height);
// Where a window of the outer size goes in a work area: centred (integer
// halves), never left of or above the area's top left.
void app_center_position(int32_t work_x, int32_t work_y, int32_t work_width, int32_t work_height,
                         int32_t window_width, int32_t window_height, int32_t* out_x, int32_t* out_y);

// ---------------------------------------------------------------------------
// Resting

// What the host keeps to know whether the window may rest. All-zero is a
// valid start: the first frame is always presented.
struct AppRest {
    uint8_t* shown;  // the last frame's list, its counts and arrays one after another
    size_t shown_size, shown_capacity;
    int32_t same_frames;  // frames in a row whose list matched the one before
    bool present_asked;   // the window's system wants the picture again
};

// After a frame: keeps its list and says whether to present it: when it
// differs from the last one, when asked to, and the first time.
bool app_rest_frame(AppRest* rest, const DrawList* list);
// True when the frames stopped changing: wait for events.
bool app_rest_resting(const AppRest* rest);
// An event or news: frames are drawn again until they settle; `present`
// when the window's system wants the picture again even if it is the same.
void app_rest_wake(AppRest* rest, bool present);
void app_rest_free(AppRest* rest);

// A thread that waits on sockets for a resting window, so the window's own
// wait for events needs no short slices: once armed, the first time one of
// the sockets has what it wants, `wake` is called on that thread (once; arm
// again for more). The thread only looks; nothing is read.
struct AppRestWatch;
AppRestWatch* app_rest_watch_start(void (*wake)(void* user), void* user);
// Replaces what is watched (up to APP_REST_WATCH_MAX entries).
void app_rest_watch_arm(AppRestWatch* watch, const NetWatch* watches, int32_t count);
// Nothing is watched until the next arm; sockets given before may still be
// looked at for a moment, so a wake may come late and must be harmless.
void app_rest_watch_disarm(AppRestWatch* watch);
// Ends the thread (waits for it) and frees the watch; absent is ignored.
void app_rest_watch_stop(AppRestWatch* watch);

// ---------------------------------------------------------------------------
// Events to InputState

// Two left presses closer than this in time and in pixels (x and y each) are
// a double click.
#define APP_DOUBLE_CLICK_SECONDS 0.4
#define APP_DOUBLE_CLICK_PIXELS 5.0f

// The host's input record: the frame's InputState and what the double-click
// rule remembers.
struct AppInput {
    InputState state;
    double last_press_time;  // of the last left press; long ago at first and after a double click
    float last_press_x, last_press_y;
    bool pointer_away;       // the pointer left the window and has not come back
};

// Nothing held, the mouse outside.
void app_input_init(AppInput* input);
// Every event first passes its modifiers; ctrl is Ctrl or the system key.
void app_input_modifiers(AppInput* input, bool ctrl, bool shift, bool alt);
// A key press (repeats too); KEY_NONE is ignored. The 17th of a frame is dropped.
void app_input_key(AppInput* input, KeyCode key);
// One typed character; controls, DEL and Ctrl without Alt type nothing; a
// character that no longer fits whole in the frame's 64 bytes is dropped.
void app_input_char(AppInput* input, uint32_t codepoint);
// UTF-8 text as the system hands it over, character by character; bytes that
// are not UTF-8 are skipped.
void app_input_text(AppInput* input, const char* utf8, int32_t length);
// Button 0 left, 1 right, 2 middle; others are ignored. Position in pixels.
void app_input_button(AppInput* input, int32_t button, bool down, float x, float y, double now);
// A move inside the window (the pointer is back, if it had left).
void app_input_move(AppInput* input, float x, float y);
// Notches; positive away from the user.
void app_input_wheel(AppInput* input, float amount);
// The pointer left the window: it goes away unless a button is held.
void app_input_leave(AppInput* input);
// The window lost the focus: no button stays held.
void app_input_focus_lost(AppInput* input);
// After the frame function: clears what belongs to one frame (wheel, keys,
// text, presses, releases, double click).
void app_input_end_frame(AppInput* input);

// Whether a close request ends the app.
bool app_close_allowed(const AppDesc* desc);

// ---------------------------------------------------------------------------
// The command line and the run modes

#define APP_MAX_REQUESTS 32
#define APP_PICTURE_MIN 16
#define APP_PICTURE_MAX 8192

struct AppArgs {
    int32_t width, height;   // picture size; 1280 x 720
    float scale;             // picture scale; 1
    const char* shot;        // picture file (borrowed from argv), or absent
    bool agent;              // also set by serve
    bool serve;
    const char* requests[APP_MAX_REQUESTS];  // borrowed from argv, in order
    int32_t request_count;
    bool version;            // --version was read: print it and stop
};

typedef int32_t AppArgsResult;
enum : AppArgsResult {
    APP_ARGS_RUN = 0,      // go on with the settings
    APP_ARGS_VERSION = 1,  // print the version, exit 0
    APP_ARGS_REFUSED = 2,  // print the usage, exit 2
};

extern const char app_usage_text[];
extern const char app_version_text[];

// Reads argv (argv[0] is the program) into `out`, which is always filled.
AppArgsResult app_args_parse(int argc, const char* const* argv, AppArgs* out);

// The whole program: the exit code.
int app_main(int argc, char** argv);
