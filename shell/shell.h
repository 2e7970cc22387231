// The shell: the desktop the app shows and an agent drives. A rail on the
// left, a workspace with one icon per app, the app windows over it and a tab
// bar above it. Everything that changes windows is a command of the app
// session (status, apps, open, close, focus, minimize, maximize, place,
// screenshot), so a click and an agent's request take the same road.
//
//     Session* session = session_new_app();
//     ShellState* shell = shell_create(session);        // registers the nine commands
//     DrawList* list = shell_frame(shell, &input, 1920, 1080);  // once a frame
//     ...
//     shell_free(shell);                                // before the session
//     session_free(session);
//
// Window geometry is held in design units: the app is laid out as if it were
// 1920 by 1080 units and scaled to the frame with one factor, snapped to
// whole pixels with floor(v * s + 0.5).
#pragma once
#include <stdint.h>

#include "command/command.h"
#include "draw/draw.h"
#include "ui/ui.h"

struct Font;

// ---------------------------------------------------------------------------
// The app catalogue

typedef int32_t PageElementKind;
enum : PageElementKind {
    PAGE_END = 0,        // ends a page's list
    PAGE_TITLE = 1,      // the app's icon and a large title
    PAGE_SUBTITLE = 2,   // a line under the title, closed by a divider
    PAGE_PARAGRAPH = 3,  // body text
    PAGE_SECTION = 4,    // a short heading in capitals
    PAGE_BULLET = 5,     // a list item with a small square
    PAGE_NOTE = 6,       // small, quiet text
};

struct PageElement {
    PageElementKind kind;
    const char* text;  // UTF-8
};

struct ShellApp {
    const char* name;           // what commands call it (ASCII)
    const char* title;          // shown on screen (UTF-8)
    const char* icon;           // a built-in icon's name
    uint32_t colour;            // the icon's tint, packed
    const PageElement* page;    // ends at PAGE_END
};

#define SHELL_APP_COUNT 6
// The catalogue in its fixed order; the index is the app number.
extern const ShellApp k_shell_apps[SHELL_APP_COUNT];

// ---------------------------------------------------------------------------
// State

// At most one window per app; 16 is the limit `open` enforces.
#define SHELL_MAX_WINDOWS 16
// Actions a frame may queue; more are dropped.
#define SHELL_MAX_ACTIONS 8

struct ShellWindow {
    int32_t app;                // app number
    int32_t stamp;              // opening number: unique in the run, never reused
    float x, y, width, height;  // design units from the workspace's top left
    bool minimized;             // hidden, not hit; its tab stays
    bool maximized;             // fills the workspace; x..height keep where it returns to
};

struct ShellAction {
    const char* op;  // static: "open", "close", "focus", "minimize", "maximize" or "place"
    int32_t app;
    float place[4];  // place's x, y, width and height (units)
};

// Drag modes: 0 none, 1 a move, else a mix of the edge flags of a resize.
enum : int32_t {
    SHELL_DRAG_NONE = 0,
    SHELL_DRAG_MOVE = 1,
    SHELL_EDGE_LEFT = 2,
    SHELL_EDGE_RIGHT = 4,
    SHELL_EDGE_TOP = 8,
    SHELL_EDGE_BOTTOM = 16,
};

// One shell icon texture: a built-in icon at one pixel size.
struct ShellIconEntry {
    const char* svg;  // the icon's identity: its built-in text
    int32_t width, height;
    int32_t texture;
};

struct ShellState {
    Session* session;                 // borrowed: where the commands live and queued actions run
    UiContext ui;
    DrawList draw_list;               // owned; filled anew every frame
    int32_t frame_width, frame_height;  // of the latest frame; 0 before the first
    float display_scale;              // extra factor on the scale; 1 but while a picture is drawn
    ShellWindow windows[SHELL_MAX_WINDOWS];  // back to front
    int32_t window_count;
    int32_t next_stamp;
    int32_t laid_out_stamp;           // windows of this stamp and later have had no frame yet
    int32_t selected_icon;            // app number of the picked icon, or -1
    int32_t drag_mode;
    int32_t drag_stamp;
    float drag_mouse[2];              // pixels, when the drag began
    float drag_rect[4];               // x, y, width, height (units) when the drag began
    float rail_scroll;                // pixels the rail's content is scrolled up
    float rail_content_height;        // pixels, measured by the previous frame
    ShellAction actions[SHELL_MAX_ACTIONS];
    int32_t action_count;

    // Per frame: set at the start of shell_frame and used by the drawing helpers.
    float scale;                      // pixels per design unit
    Font* font;                       // the interface font, or absent
    // The icon cache: kept for the run, grows by doubling from 8, never drops an entry.
    ShellIconEntry* icons;
    int32_t icon_count, icon_capacity;
    // The last picture's pixels, kept for the next one of a size it holds
    // (up to a 4K picture): a fresh block's pages
    // each fault once as they are first drawn.
    uint8_t* picture_pixels;
    size_t picture_bytes;
};

// Creates the shell in its first state (Welcome open) and registers its nine
// commands in the session, the state as their user pointer.
ShellState* shell_create(Session* session);
// Frees the state, its draw list and icon cache, the fonts and the texture
// table. Accepts absent.
void shell_free(ShellState* state);

// The app number of the "app" input (ASCII case ignored), or -1 after
// filling the refusal ("unknown_app").
int32_t shell_find_app(const JsonValue* args, Refusal* refusal);
// Index in `windows` of the front-most window that is not minimized, or -1.
int32_t shell_focused_window(const ShellState* state);
// Index in `windows` of the app's window, or -1.
int32_t shell_find_window(const ShellState* state, int32_t app);
// A new object: app, focused, minimized, maximized, x, y, width, height.
JsonValue* shell_window_info(const ShellState* state, int32_t index);
// Appends an action for the end of the frame; past SHELL_MAX_ACTIONS it is dropped.
void shell_queue_action(ShellState* state, const char* op, int32_t app);

// ---------------------------------------------------------------------------
// The frame

// Lays out and draws the desktop for a frame of this pixel size, handling
// the input as it goes, then runs the queued actions as the user's commands.
// The list stays the state's and is valid until the next frame.
DrawList* shell_frame(ShellState* state, const InputState* input, int32_t width, int32_t height);

// Draws the shell as it is into a PNG file of width by height pixels at a
// display scale, with no window. False with a new error text on failure.
bool shell_draw_picture(ShellState* state, const char* file, int32_t width, int32_t height, float scale,
                        char** out_error);
