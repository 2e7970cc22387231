// Shared inside app/ (and with its tests): the SDL side of the host and the
// frame function of the run modes.
#pragma once
#include <SDL.h>

#include "app/app.h"

// The KeyCode of an SDL key (layout key, keypad Enter included), or KEY_NONE.
KeyCode app_sdl_key(SDL_Keycode key);

// Clears the renderer's target to the opaque clear colour and replays the
// list onto it: each command clipped (empty clips skipped), its texture made
// on first use and kept in the texture table's gpu_image.
void app_replay(SDL_Renderer* renderer, const DrawList* list, uint32_t clear_color);
// Destroys every SDL texture the replay made and forgets the handles; before
// the renderer goes.
void app_release_textures(void);

// The window icon, decoded from the embedded PNG; absent when it can't be
// read. The caller frees it with SDL_FreeSurface.
SDL_Surface* app_icon_surface(void);

// ---------------------------------------------------------------------------
// Presenting a frame (app_present_raster.cpp)

// The environment variable that forces the way of presenting: "raster" or
// "replay"; anything else leaves the choice to app_renderer_create.
#define APP_PRESENT_ENV "QOR_PRESENT"

typedef int32_t AppPresentWay;
enum : AppPresentWay {
    APP_PRESENT_REPLAY = 0,  // the list's triangles through SDL's renderer (app_replay)
    APP_PRESENT_RASTER = 1,  // our rasterizer into one streaming texture, copied 1:1
};

// The way of presenting and, for the rasterizer's, its texture of the
// framebuffer's size (made on first use, made again when the size changes).
// Zeroed is a replaying presenter with nothing made.
struct AppRasterHelper;
struct AppPresenter {
    AppPresentWay way;
    SDL_Texture* texture;  // streaming, RGBA32, width x height
    uint8_t* pixels;       // width * height * 4, only where the texture's memory can't be drawn into
    int32_t width, height;
    AppRasterHelper* helper;  // a thread drawing half of each frame; absent on one core
};

// Puts the frame on the renderer's target, cleared to the opaque clear colour
// first, by the presenter's way; SDL_RenderPresent is the caller's. A
// rasterizing presenter whose texture can't be made or locked replays from
// then on. Allocates nothing while the size stays.
void app_present(AppPresenter* presenter, SDL_Renderer* renderer, const DrawList* list, uint32_t clear_color);
// Frees the texture and the buffer and ends the helper thread, keeping the
// way; before the renderer goes.
void app_presenter_free(AppPresenter* presenter);

// Makes the window's renderer and sets up the presenter for it. The way is
// QOR_PRESENT's when it names one, else the rasterizer where no GPU is
// behind the accelerated renderer and the replay where one is. Without a
// GPU the rasterizer runs on SDL's software renderer (unless
// SDL_RENDER_DRIVER named a renderer, which is kept), as the fastest there.
// Absent when no renderer can be made.
SDL_Renderer* app_renderer_create(SDL_Window* window, AppPresenter* presenter);

// The platform-free parts of the choice. Whether a GL_RENDERER string names
// a rasterizer on the CPU (llvmpipe, softpipe, "Software Rasterizer", swrast,
// "GDI Generic"; any case); absent is not.
bool app_gl_is_software(const char* gl_renderer);
// Whether a GPU draws for the SDL renderer of that name: not for "software",
// nor for one whose GL_RENDERER (absent when not OpenGL or unread) is software.
bool app_renderer_has_gpu(const char* renderer_name, const char* gl_renderer);
// The forced way ("raster", "replay"; absent or other: none), else by the GPU.
AppPresentWay app_present_way(const char* forced, bool has_gpu);
