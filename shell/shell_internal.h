// Helpers shared inside shell/: the frame's scale and layout, text and icons
// drawn at the frame's scale, the app pages, and the hooks between the
// state and its commands. Each takes the ShellState
// first, since the scale and the font of the running frame live there
// (set by shell_frame before it draws anything).
#pragma once
#include <stdint.h>

#include "shell/shell.h"

// The layout's design size: the whole app is laid out as if it were this big.
#define SHELL_DESIGN_WIDTH 1920
#define SHELL_DESIGN_HEIGHT 1080

// The first window every run starts with, at its place on a full-size
// desktop; the first frame moves it in when the workspace is smaller.
constexpr ShellWindow k_shell_first_window = {0, 0, 470, 200, 720, 520, false, false};
// The window `open` makes for app number `app` as opening number `stamp`,
// at its cascading place.
ShellWindow shell_opened_window(int32_t app, int32_t stamp);
// The least size place takes (units).
constexpr float k_shell_least_width = 200, k_shell_least_height = 150;

// Text alignment for shell_text_in_rect.
enum : int32_t { SHELL_ALIGN_LEFT = 0, SHELL_ALIGN_CENTRE = 1, SHELL_ALIGN_RIGHT = 2 };

// ---------------------------------------------------------------------------
// Scale and layout

// Pixels per design unit for a frame: min(W / 1920, H / 1080) times the
// display scale, floored to a step of 0.05, at least 0.4.
float shell_scale_for(int32_t width, int32_t height, float display_scale);
// v design units in whole pixels at the frame's scale: floor(v * s + 0.5).
float shell_px(const ShellState* state, float v);
// The rail (0, 0, S(240), H) and the workspace right of it, below the tab bar.
UiRect shell_rail_rect(const ShellState* state, int32_t height);
UiRect shell_workspace_rect(const ShellState* state, int32_t width, int32_t height);
// A window's outer rectangle in pixels: the workspace when maximized.
UiRect shell_window_rect(const ShellState* state, const ShellWindow* window, UiRect workspace);

// The title-bar buttons from the right.
enum : int32_t { SHELL_BUTTON_CLOSE = 0, SHELL_BUTTON_MAXIMIZE = 1, SHELL_BUTTON_MINIMIZE = 2, SHELL_BUTTON_COUNT = 3 };

// Where a window's parts fall, in pixels.
struct ShellWindowParts {
    UiRect outer;                         // R
    UiRect title_bar;                     // the top S(28) inside the border
    UiRect body;                          // the rest inside the border
    UiRect buttons[SHELL_BUTTON_COUNT];   // S(16) squares: close, maximize or restore, minimize
    UiRect title;                         // the room left of the buttons for the title
};
ShellWindowParts shell_window_parts(const ShellState* state, const ShellWindow* window, UiRect workspace);

// The workspace inside its outline, where the icons stand.
UiRect shell_icon_area(const ShellState* state, UiRect workspace);
// App k's cell in the icon grid of that area.
UiRect shell_icon_cell(const ShellState* state, UiRect area, int32_t app);

// ---------------------------------------------------------------------------
// Text at the frame's scale, in the interface font

// The font's pixel size for a size in points: floor(pt * 9/7 * s + 0.5), at least 7.
int32_t shell_font_px(const ShellState* state, float pt);
// The line height at that size; the pixel size itself with no font.
float shell_line_height(const ShellState* state, float pt);
// The text's advance at that size; 0 with no font.
float shell_text_width(const ShellState* state, float pt, const char* text);
// One line, centred vertically; clipped to the rectangle (and then left
// aligned) when it is wider. Nothing with no font or an empty text.
void shell_text_in_rect(ShellState* state, UiRect rect, float pt, const char* text, uint32_t colour, int32_t align);
// A centred label with a shadow, wrapped at spaces onto at most `lines`
// lines; the last line takes the rest of the text, clipped to the width.
void shell_icon_label(ShellState* state, UiRect rect, float pt, const char* text, uint32_t colour, int32_t lines);
// Left-aligned text wrapped at spaces to a width, lines floor(lh * 1.2)
// apart; returns the height taken (0 with no font or an empty text).
float shell_paragraph(ShellState* state, float x, float y, float width, float pt, const char* text, uint32_t colour);

// ---------------------------------------------------------------------------
// Commands

// Registers the nine shell commands in the state's session (shell_create calls it).
void shell_register_commands(ShellState* state);
// The first state of a shell, with no command registered (shell_state.cpp).
ShellState* shell_state_new(Session* session);
// The screenshot command's handler; the state is its user pointer.
JsonValue* shell_screenshot_run(Session* session, const JsonValue* args, Refusal* refusal, void* user);
// The records of place and screenshot (shell_commands.cpp), whose bounds
// their handlers check.
extern const OpSpec op_spec_shell_place, op_spec_shell_screenshot;

// A picture's sides, in pixels: below 16 there is nothing to see, and 8192
// keeps one picture's buffer at 256 MB.
constexpr int32_t k_shell_picture_min_side = 16;
// Pictures up to this many pixel bytes keep their block for the next one
// (3840x2160 is 33 MB).
constexpr size_t k_shell_picture_kept_bytes = (size_t)40 << 20;
constexpr int32_t k_shell_picture_max_side = 8192;

// ---------------------------------------------------------------------------
// Icons and pages

// A built-in icon fitted into the rectangle (keeping its proportions),
// centred and tinted. Each icon and pixel size is rasterised once into the
// state's icon cache and reused for the rest of the run.
void shell_icon(ShellState* state, const char* name, UiRect rect, uint32_t colour);
// The app's page in the window body (pixels), top down; what falls below
// the body is left to the caller's clip.
void shell_draw_page(ShellState* state, int32_t app, UiRect body);
