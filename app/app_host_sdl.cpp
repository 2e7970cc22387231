// The window host on SDL2: one resizable high-DPI window, a renderer with
// vsync (SDL's software renderer when no accelerated one can be made or none
// has a GPU behind it, app_present_raster.cpp), the frame loop, the replay of
// each frame's DrawList and the events, which go through the platform-free
// app_input_* calls.
#include "app/app_internal.h"

#include "core/memory.h"
#include "core/runtime.h"
#include "draw/texture.h"

#include <math.h>
#include <string.h>

// When presenting doesn't wait for the display (no vsync, as with the
// software renderer or a virtual display), the loop sleeps out the rest of
// one refresh instead of spinning; this is the refresh assumed when the
// display names none.
static constexpr int32_t k_default_refresh_hz = 60;
// Shorter waits than this are not worth a sleep.
static constexpr double k_min_sleep_seconds = 0.002;
// Marks a texture whose upload failed, so it is drawn untextured and not
// tried again every frame.
static constexpr uintptr_t k_upload_failed = 1;

// The embedded application icon (app/app_icon.S.in).
extern "C" const unsigned char qor_embed_app_icon[];
extern "C" const unsigned char qor_embed_app_icon_end[];

struct AppKeyEntry {
    SDL_Keycode sdl;
    KeyCode key;
};

static const AppKeyEntry k_sdl_keys[] = {
    {SDLK_LEFT, KEY_LEFT},        {SDLK_RIGHT, KEY_RIGHT},        {SDLK_UP, KEY_UP},
    {SDLK_DOWN, KEY_DOWN},        {SDLK_HOME, KEY_HOME},          {SDLK_END, KEY_END},
    {SDLK_PAGEUP, KEY_PAGE_UP},   {SDLK_PAGEDOWN, KEY_PAGE_DOWN}, {SDLK_BACKSPACE, KEY_BACKSPACE},
    {SDLK_DELETE, KEY_DELETE},    {SDLK_RETURN, KEY_ENTER},       {SDLK_KP_ENTER, KEY_ENTER},
    {SDLK_ESCAPE, KEY_ESCAPE},    {SDLK_TAB, KEY_TAB},            {SDLK_F2, KEY_F2},
    {SDLK_a, KEY_A},              {SDLK_c, KEY_C},                {SDLK_d, KEY_D},
    {SDLK_n, KEY_N},              {SDLK_o, KEY_O},                {SDLK_s, KEY_S},
    {SDLK_v, KEY_V},              {SDLK_x, KEY_X},                {SDLK_y, KEY_Y},
    {SDLK_z, KEY_Z},
};

KeyCode app_sdl_key(SDL_Keycode key) {
    for (const AppKeyEntry& entry : k_sdl_keys)
        if (entry.sdl == key) return entry.key;
    return KEY_NONE;
}

// ---------------------------------------------------------------------------
// Replay

// The texture's SDL handle, made on first use; absent draws untextured.
static SDL_Texture* app_texture(SDL_Renderer* renderer, int32_t id) {
    Texture* texture = texture_get(id);
    if (!texture) return nullptr;
    if (texture->gpu_image) return (SDL_Texture*)texture->gpu_image;
    if (texture->gpu_view == k_upload_failed) return nullptr;
    // RGBA32 is the byte order R, G, B, A on any machine (ABGR8888 on this one).
    SDL_Texture* made = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STATIC,
                                          texture->width, texture->height);
    if (made && SDL_UpdateTexture(made, nullptr, texture->pixels, texture->width * 4) == 0) {
        SDL_SetTextureBlendMode(made, SDL_BLENDMODE_BLEND);
        SDL_SetTextureScaleMode(made, SDL_ScaleModeLinear);
        texture->gpu_image = (uintptr_t)made;
        return made;
    }
    if (made) SDL_DestroyTexture(made);
    texture->gpu_view = k_upload_failed;
    return nullptr;
}

void app_replay(SDL_Renderer* renderer, const DrawList* list, uint32_t clear_color) {
    SDL_RenderSetClipRect(renderer, nullptr);
    SDL_SetRenderDrawColor(renderer, (Uint8)(clear_color & 0xFF), (Uint8)((clear_color >> 8) & 0xFF),
                           (Uint8)((clear_color >> 16) & 0xFF), 0xFF);
    SDL_RenderClear(renderer);
    // Untextured triangles blend by the renderer's draw mode, which starts as none.
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
    if (list->vertex_count <= 0) return;
    const DrawVertex* v = list->vertices;
    static_assert(sizeof(SDL_Color) == 4, "packed colours are read as SDL_Color");
    for (int32_t i = 0; i < list->cmd_count; i++) {
        const DrawCmd& cmd = list->cmds[i];
        const ClipRect& c = cmd.clip;
        if (c.x1 <= c.x0 || c.y1 <= c.y0 || cmd.index_count <= 0) continue;
        SDL_Rect clip = {c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0};
        SDL_RenderSetClipRect(renderer, &clip);
        SDL_Texture* texture = cmd.texture ? app_texture(renderer, cmd.texture) : nullptr;
        // The packed colour's bytes are R, G, B, A in memory, as SDL_Color's.
        SDL_RenderGeometryRaw(renderer, texture, &v->x, (int)sizeof(DrawVertex), (const SDL_Color*)&v->color,
                              (int)sizeof(DrawVertex), &v->u, (int)sizeof(DrawVertex), list->vertex_count,
                              list->indices + cmd.first_index, cmd.index_count, 4);
    }
    SDL_RenderSetClipRect(renderer, nullptr);
}

void app_release_textures(void) {
    for (int32_t id = 1;; id++) {
        Texture* texture = texture_get(id);
        if (!texture) break;
        if (texture->gpu_image) SDL_DestroyTexture((SDL_Texture*)texture->gpu_image);
        texture->gpu_image = 0;
        texture->gpu_view = 0;
    }
}

SDL_Surface* app_icon_surface(void) {
    size_t length = (size_t)(qor_embed_app_icon_end - qor_embed_app_icon);
    Texture* icon = texture_get(texture_from_image_bytes(qor_embed_app_icon, length));
    if (!icon) return nullptr;
    SDL_Surface* borrowed = SDL_CreateRGBSurfaceWithFormatFrom(icon->pixels, icon->width, icon->height, 32,
                                                               icon->width * 4, SDL_PIXELFORMAT_RGBA32);
    SDL_Surface* surface = borrowed ? SDL_DuplicateSurface(borrowed) : nullptr;
    SDL_FreeSurface(borrowed);
    return surface;
}

// ---------------------------------------------------------------------------
// Work area and placing

bool work_area_size(int32_t* out_width, int32_t* out_height) {
    SDL_Rect area;
    if (SDL_GetDisplayUsableBounds(0, &area) != 0 || area.w <= 0 || area.h <= 0) return false;
    *out_width = area.w;
    *out_height = area.h;
    return true;
}

void window_center(void* handle) {
    SDL_Window* window = (SDL_Window*)handle;
    SDL_Rect area;
    if (!window || SDL_GetDisplayUsableBounds(0, &area) != 0 || area.w <= 0 || area.h <= 0) return;
    int32_t width = 0, height = 0;
    SDL_GetWindowSize(window, &width, &height);
    // The frame's sizes are known only once a window manager has framed the
    // window; until then the client area stands for the outer rectangle.
    int top = 0, left = 0, bottom = 0, right = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
    int32_t x = 0, y = 0;
    app_center_position(area.x, area.y, area.w, area.h, width + left + right, height + top + bottom, &x, &y);
    SDL_SetWindowPosition(window, x + left, y + top);
}

// ---------------------------------------------------------------------------
// The loop

struct AppHost {
    AppDesc desc;
    SDL_Window* window;
    SDL_Renderer* renderer;
    AppPresenter presenter;  // how frames reach the renderer
    AppInput input;
    AppRest rest;
    AppRestWatch* watch;  // when the program names sockets to wait on
    Uint32 wake_type;     // the event the watch's thread sends
    char title[APP_TITLE_CAPACITY];
    float points_to_pixels_x, points_to_pixels_y;  // framebuffer pixels per window point
    bool quit;
};

static void app_measure(AppHost* host, int32_t* out_width, int32_t* out_height) {
    int points_w = 1, points_h = 1, pixels_w = 1, pixels_h = 1;
    SDL_GetWindowSize(host->window, &points_w, &points_h);
    if (SDL_GetRendererOutputSize(host->renderer, &pixels_w, &pixels_h) != 0) pixels_w = points_w, pixels_h = points_h;
    if (points_w < 1) points_w = 1;
    if (points_h < 1) points_h = 1;
    if (pixels_w < 1) pixels_w = 1;
    if (pixels_h < 1) pixels_h = 1;
    host->points_to_pixels_x = (float)pixels_w / (float)points_w;
    host->points_to_pixels_y = (float)pixels_h / (float)points_h;
    *out_width = pixels_w;
    *out_height = pixels_h;
}

static void app_event_modifiers(AppHost* host, SDL_Keymod mods) {
    app_input_modifiers(&host->input, (mods & (KMOD_CTRL | KMOD_GUI)) != 0, (mods & KMOD_SHIFT) != 0,
                        (mods & KMOD_ALT) != 0);
}

// SDL's button numbers to the InputState's: left 0, right 1, middle 2.
static int32_t app_button(Uint8 button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return -1;
    }
}

static void app_event(AppHost* host, const SDL_Event* e) {
    AppInput* input = &host->input;
    // Whatever the window's system says about the window (shown, exposed,
    // resized) or its renderer may mean the picture on screen is gone.
    bool lost = e->type == SDL_WINDOWEVENT || e->type == SDL_RENDER_TARGETS_RESET ||
                e->type == SDL_RENDER_DEVICE_RESET;
    app_rest_wake(&host->rest, lost);
    bool is_key = e->type == SDL_KEYDOWN || e->type == SDL_KEYUP;
    app_event_modifiers(host, is_key ? (SDL_Keymod)e->key.keysym.mod : SDL_GetModState());
    float sx = host->points_to_pixels_x, sy = host->points_to_pixels_y;
    switch (e->type) {
    case SDL_KEYDOWN:
        app_input_key(input, app_sdl_key(e->key.keysym.sym));
        break;
    case SDL_TEXTINPUT:
        app_input_text(input, e->text.text, (int32_t)strnlen(e->text.text, sizeof e->text.text));
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (e->button.which == SDL_TOUCH_MOUSEID) break;
        app_input_button(input, app_button(e->button.button), e->type == SDL_MOUSEBUTTONDOWN,
                         (float)e->button.x * sx, (float)e->button.y * sy, clock_seconds());
        break;
    case SDL_MOUSEMOTION:
        if (e->motion.which == SDL_TOUCH_MOUSEID) break;
        app_input_move(input, (float)e->motion.x * sx, (float)e->motion.y * sy);
        break;
    case SDL_MOUSEWHEEL: {
        float amount = e->wheel.preciseY;
        if (e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED) amount = -amount;
        app_input_wheel(input, amount);
        break;
    }
    case SDL_WINDOWEVENT:
        if (e->window.event == SDL_WINDOWEVENT_LEAVE) app_input_leave(input);
        if (e->window.event == SDL_WINDOWEVENT_FOCUS_LOST) app_input_focus_lost(input);
        if (e->window.event == SDL_WINDOWEVENT_CLOSE && app_close_allowed(&host->desc)) host->quit = true;
        break;
    case SDL_QUIT:
        if (app_close_allowed(&host->desc)) host->quit = true;
        break;
    default:
        break;
    }
}

static void app_update_title(AppHost* host) {
    if (!host->desc.title_fn) return;
    char wanted[APP_TITLE_CAPACITY];
    wanted[0] = '\0';
    host->desc.title_fn(host->desc.user, wanted, (int32_t)sizeof wanted);
    wanted[sizeof wanted - 1] = '\0';
    if (wanted[0] == '\0' || strcmp(wanted, host->title) == 0) return;
    memcpy(host->title, wanted, sizeof wanted);
    SDL_SetWindowTitle(host->window, host->title);
}

// Sleeps out the refresh when presenting came back early.
static void app_pace(AppHost* host, double frame_start) {
    SDL_DisplayMode mode;
    int32_t hz = k_default_refresh_hz;
    if (SDL_GetWindowDisplayMode(host->window, &mode) == 0 && mode.refresh_rate > 0) hz = mode.refresh_rate;
    double left = 1.0 / hz - (clock_seconds() - frame_start);
    if (left > k_min_sleep_seconds) SDL_Delay((Uint32)(left * 1000.0));
}

// On the watch's thread: an event, which wakes the main thread's wait.
static void app_watch_woke(void* user) {
    SDL_Event event;
    memset(&event, 0, sizeof event);
    event.type = ((AppHost*)user)->wake_type;
    SDL_PushEvent(&event);
}

// Waits for an event (handled here), a watched socket, or the end of the
// longest wait, and then asks rest_fn: true when a frame is due.
static bool app_wait(AppHost* host) {
    bool news_now = false;
    if (host->watch) {
        NetWatch watches[APP_REST_WATCH_MAX];
        for (NetWatch& w : watches) w = NetWatch{NET_NONE, false, false, false, false};
        news_now = !host->desc.rest_watch_fn(host->desc.user, watches, APP_REST_WATCH_MAX);
        if (!news_now) app_rest_watch_arm(host->watch, watches, APP_REST_WATCH_MAX);
    }
    SDL_Event event;
    bool ask = news_now;
    if (!news_now) {
        bool got = SDL_WaitEventTimeout(&event, APP_REST_WAIT_MS) != 0;
        if (got && event.type != host->wake_type) app_event(host, &event);
        ask = !got || event.type == host->wake_type;
    }
    if (host->watch) app_rest_watch_disarm(host->watch);
    if (ask && host->desc.rest_fn && host->desc.rest_fn(host->desc.user)) app_rest_wake(&host->rest, false);
    return !app_rest_resting(&host->rest);
}

static void app_loop(AppHost* host) {
    SDL_Event event;
    while (!host->quit) {
        if (app_rest_resting(&host->rest) && !app_wait(host)) continue;
        double frame_start = clock_seconds();
        int32_t width = 1, height = 1;
        app_measure(host, &width, &height);
        while (!host->quit && SDL_PollEvent(&event)) app_event(host, &event);
        if (host->quit) break;
        app_measure(host, &width, &height);
        float dpi_scale = host->points_to_pixels_x;
        DrawList* list = host->desc.frame(host->desc.user, &host->input.state, width, height, dpi_scale,
                                          clock_seconds());
        if (!list) break;
        app_input_end_frame(&host->input);
        app_update_title(host);
        // The same list as on screen: not drawn again, and the window rests
        // once its frames settle.
        if (!app_rest_frame(&host->rest, list)) continue;
        app_present(&host->presenter, host->renderer, list, host->desc.clear_color);
        SDL_RenderPresent(host->renderer);
        app_pace(host, frame_start);
    }
}

static char* app_sdl_error(const char* what) {
    const char* why = SDL_GetError();
    return text_printf("%s: %s", what, why && why[0] ? why : "SDL gave no reason");
}

int32_t app_run(const AppDesc* desc, char** out_error) {
    AppHost host;
    memset(&host, 0, sizeof host);
    host.desc = *desc;
    app_input_init(&host.input);
    snprintf(host.title, sizeof host.title, "%s", desc->title ? desc->title : "Qor");

    // A drag that leaves the window keeps its last inside position, as on
    // every system, rather than following the pointer outside.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    // The first click on a window in the background acts too.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // Closing the window is one close request (the window's), not two.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    // A compositor may keep drawing the desktop under the app.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Windows: window sizes in 96-dpi units and a framebuffer of physical
    // pixels on every monitor, as high-DPI rendering gives elsewhere, rather
    // than a 96-dpi picture the system stretches.
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        if (out_error) *out_error = app_sdl_error("Couldn't start the video system");
        return 1;
    }
    runtime_survive_display_errors();
    int32_t work_w = 0, work_h = 0;
    bool have_work = work_area_size(&work_w, &work_h);
    int32_t width = 0, height = 0;
    app_start_size(desc, have_work, work_w, work_h, &width, &height);
    host.window = SDL_CreateWindow(host.title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height,
                                   SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
    if (!host.window) {
        if (out_error) *out_error = app_sdl_error("Couldn't open a window");
        SDL_Quit();
        return 1;
    }
    host.renderer = app_renderer_create(host.window, &host.presenter);
    if (!host.renderer) {
        if (out_error) *out_error = app_sdl_error("Couldn't draw into the window");
        SDL_DestroyWindow(host.window);
        SDL_Quit();
        return 1;
    }
    if (desc->rest_watch_fn) {
        host.wake_type = SDL_RegisterEvents(1);
        if (host.wake_type != (Uint32)-1) host.watch = app_rest_watch_start(app_watch_woke, &host);
    }
    SDL_Surface* icon = app_icon_surface();
    if (icon) {
        SDL_SetWindowIcon(host.window, icon);
        SDL_FreeSurface(icon);
    }
    window_center(host.window);
    SDL_ShowWindow(host.window);

    app_loop(&host);

    // Before SDL goes: its thread sends SDL events.
    app_rest_watch_stop(host.watch);
    app_rest_free(&host.rest);
    app_presenter_free(&host.presenter);
    app_release_textures();
    SDL_DestroyRenderer(host.renderer);
    SDL_DestroyWindow(host.window);
    SDL_Quit();
    return 0;
}
