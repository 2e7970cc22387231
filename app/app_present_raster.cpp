// The two ways a frame reaches the window, and which one a renderer gets.
//
// Replay hands the DrawList's triangles to SDL's renderer (app_replay), which
// is best where a GPU draws them. Without one (SDL's software renderer, or an
// OpenGL that Mesa runs on the CPU: llvmpipe, softpipe, swrast) our own
// rasterizer, on SDL's software renderer, is two to four times faster than
// SDL's OpenGL renderer (bench/app_present_bench.cpp): it draws the frame
// into the memory of one streaming texture, on two threads where there are
// two cores, and the texture is copied to the window 1:1. That path shows
// exactly the bytes of a `screenshot`.
#include "app/app_internal.h"

#include "core/memory.h"
#include "draw/raster.h"

#include <SDL_opengl.h>

#include <string.h>

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

// ---------------------------------------------------------------------------
// The choice

// Words in a GL_RENDERER string that name a rasterizer running on the CPU
// (Mesa's, and "GDI Generic", Windows' own OpenGL 1.1).
static const char* const k_software_gl_words[] = {"llvmpipe", "softpipe", "software rasterizer", "swrast",
                                                  "gdi generic"};

// Whether `word` (lower case) appears in `text`, ignoring ASCII case.
static bool text_has_word(const char* text, const char* word) {
    size_t n = strlen(word);
    for (const char* p = text; *p; p++) {
        size_t i = 0;
        while (i < n && p[i]) {
            char c = p[i];
            if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
            if (c != word[i]) break;
            i++;
        }
        if (i == n) return true;
    }
    return false;
}

bool app_gl_is_software(const char* gl_renderer) {
    if (!gl_renderer) return false;
    for (const char* word : k_software_gl_words)
        if (text_has_word(gl_renderer, word)) return true;
    return false;
}

bool app_renderer_has_gpu(const char* renderer_name, const char* gl_renderer) {
    if (!renderer_name || strcmp(renderer_name, "software") == 0) return false;
    return !app_gl_is_software(gl_renderer);
}

AppPresentWay app_present_way(const char* forced, bool has_gpu) {
    if (forced && strcmp(forced, "raster") == 0) return APP_PRESENT_RASTER;
    if (forced && strcmp(forced, "replay") == 0) return APP_PRESENT_REPLAY;
    return has_gpu ? APP_PRESENT_REPLAY : APP_PRESENT_RASTER;
}

// GL_RENDERER of the renderer's OpenGL context, or absent when the renderer
// isn't OpenGL or the string can't be read. The context is current on this
// thread once the renderer has drawn.
static const char* app_gl_renderer(SDL_Renderer* renderer, const char* renderer_name) {
    if (strcmp(renderer_name, "opengl") != 0 && strcmp(renderer_name, "opengles2") != 0) return nullptr;
    SDL_RenderClear(renderer);
    SDL_RenderFlush(renderer);
    if (!SDL_GL_GetCurrentContext()) return nullptr;
    typedef const GLubyte*(APIENTRY * GetStringFn)(GLenum name);
    GetStringFn get_string = (GetStringFn)SDL_GL_GetProcAddress("glGetString");
    return get_string ? (const char*)get_string(GL_RENDERER) : nullptr;
}

static bool app_renderer_gpu(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
    return app_renderer_has_gpu(info.name, app_gl_renderer(renderer, info.name));
}

SDL_Renderer* app_renderer_create(SDL_Window* window, AppPresenter* presenter) {
    // SDL's software renderer would hand each frame to an X11 window through
    // an OpenGL texture, which on a software OpenGL costs more than drawing
    // the frame; the window system's own surface is used instead (the
    // variable SDL_FRAMEBUFFER_ACCELERATION still decides when set).
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    bool has_gpu = renderer && app_renderer_gpu(renderer);
    AppPresentWay way = app_present_way(SDL_getenv(APP_PRESENT_ENV), has_gpu);
    // Without a GPU our rasterizer is fastest on SDL's software renderer,
    // unless SDL_RENDER_DRIVER asked for this one.
    const char* driver = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (renderer && !has_gpu && way == APP_PRESENT_RASTER && !(driver && driver[0])) {
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    memset(presenter, 0, sizeof *presenter);
    presenter->way = way;
    return renderer;
}

// ---------------------------------------------------------------------------
// Presenting

// One part of a frame's rows (raster_draw_list_part) to clear and draw.
struct AppRasterBand {
    const DrawList* list;
    uint8_t* pixels;
    int32_t width, height;
    int32_t part, parts;
    uint32_t clear;  // opaque
};

static void app_raster_band(const AppRasterBand* band) {
    raster_fill_part(band->pixels, band->width, band->height, band->part, band->parts, band->clear);
    raster_draw_list_part(band->list, band->pixels, band->width, band->height, band->part, band->parts);
}

// A second thread that draws half the rows of each frame while the caller
// draws the other half: the rasterizer's bytes don't depend on the split.
struct AppRasterHelper {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable wake;  // a band was given, or the helper is to end
    std::condition_variable done;  // the band is drawn
    AppRasterBand band;
    bool busy;  // a band was given and isn't drawn yet
    bool quit;
};

static void app_raster_helper_main(AppRasterHelper* helper) {
    std::unique_lock<std::mutex> lock(helper->mutex);
    for (;;) {
        helper->wake.wait(lock, [helper] { return helper->busy || helper->quit; });
        if (helper->quit) return;
        AppRasterBand band = helper->band;
        lock.unlock();
        app_raster_band(&band);
        lock.lock();
        helper->busy = false;
        helper->done.notify_one();
    }
}

// A helper where the machine has a second core; absent where it hasn't or
// the thread can't be started (the caller then draws every row itself).
static AppRasterHelper* app_raster_helper_start(void) {
    if (std::thread::hardware_concurrency() < 2) return nullptr;
    AppRasterHelper* helper = new (mem_zalloc(sizeof(AppRasterHelper))) AppRasterHelper();
    try {
        helper->thread = std::thread(app_raster_helper_main, helper);
    } catch (const std::system_error&) {
        helper->~AppRasterHelper();
        mem_release(helper);
        return nullptr;
    }
    return helper;
}

static void app_raster_helper_stop(AppRasterHelper* helper) {
    if (!helper) return;
    {
        std::lock_guard<std::mutex> lock(helper->mutex);
        helper->quit = true;
    }
    helper->wake.notify_one();
    helper->thread.join();
    helper->~AppRasterHelper();
    mem_release(helper);
}

// The whole frame: every other group of rows on the helper, the rest here.
static void app_raster_frame(AppPresenter* presenter, uint8_t* pixels, int32_t width, int32_t height,
                             const DrawList* list, uint32_t clear_color) {
    AppRasterBand whole = {list, pixels, width, height, 0, 1, clear_color | 0xFF000000u};
    AppRasterHelper* helper = presenter->helper;
    if (!helper || height <= RASTER_PART_ROWS) {
        app_raster_band(&whole);
        return;
    }
    AppRasterBand mine = whole, theirs = whole;
    mine.parts = theirs.parts = 2;
    theirs.part = 1;
    {
        std::lock_guard<std::mutex> lock(helper->mutex);
        helper->band = theirs;
        helper->busy = true;
    }
    helper->wake.notify_one();
    app_raster_band(&mine);
    std::unique_lock<std::mutex> lock(helper->mutex);
    helper->done.wait(lock, [helper] { return !helper->busy; });
}

void app_presenter_free(AppPresenter* presenter) {
    app_raster_helper_stop(presenter->helper);
    if (presenter->texture) SDL_DestroyTexture(presenter->texture);
    mem_release(presenter->pixels);
    AppPresentWay way = presenter->way;
    memset(presenter, 0, sizeof *presenter);
    presenter->way = way;
}

// A streaming texture of the size, made again when the size changed; false
// when none can be made.
static bool app_presenter_fit(AppPresenter* presenter, SDL_Renderer* renderer, int32_t width, int32_t height) {
    if (presenter->texture && presenter->width == width && presenter->height == height) return true;
    if (presenter->texture) SDL_DestroyTexture(presenter->texture);
    mem_release(presenter->pixels);
    presenter->pixels = nullptr;
    // RGBA32 is the byte order R, G, B, A on any machine, as the rasterizer's.
    presenter->texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!presenter->texture) return false;
    SDL_SetTextureBlendMode(presenter->texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(presenter->texture, SDL_ScaleModeNearest);
    presenter->width = width;
    presenter->height = height;
    if (!presenter->helper) presenter->helper = app_raster_helper_start();
    return true;
}

// Our rasterizer's frame through the streaming texture; false when the
// texture couldn't be had (the caller replays instead).
static bool app_present_raster(AppPresenter* presenter, SDL_Renderer* renderer, const DrawList* list,
                               uint32_t clear_color) {
    int32_t width = 0, height = 0;
    if (SDL_GetRendererOutputSize(renderer, &width, &height) != 0 || width < 1 || height < 1) return false;
    if (!app_presenter_fit(presenter, renderer, width, height)) return false;
    void* locked = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(presenter->texture, nullptr, &locked, &pitch) != 0) return false;
    if (pitch == width * 4 && ((uintptr_t)locked & 3) == 0) {
        // Drawn straight into the texture's memory: no copy of the frame.
        app_raster_frame(presenter, (uint8_t*)locked, width, height, list, clear_color);
    } else {
        if (!presenter->pixels) presenter->pixels = (uint8_t*)mem_zalloc((size_t)width * (size_t)height * 4);
        app_raster_frame(presenter, presenter->pixels, width, height, list, clear_color);
        for (int32_t y = 0; y < height; y++)
            memcpy((uint8_t*)locked + (size_t)y * (size_t)pitch, presenter->pixels + (size_t)y * (size_t)width * 4,
                   (size_t)width * 4);
    }
    SDL_UnlockTexture(presenter->texture);
    SDL_RenderSetClipRect(renderer, nullptr);
    return SDL_RenderCopy(renderer, presenter->texture, nullptr, nullptr) == 0;
}

void app_present(AppPresenter* presenter, SDL_Renderer* renderer, const DrawList* list, uint32_t clear_color) {
    if (presenter->way == APP_PRESENT_RASTER) {
        if (app_present_raster(presenter, renderer, list, clear_color)) return;
        // A renderer that can't stream a frame-sized texture still replays.
        presenter->way = APP_PRESENT_REPLAY;
        app_presenter_free(presenter);
    }
    app_replay(renderer, list, clear_color);
}
