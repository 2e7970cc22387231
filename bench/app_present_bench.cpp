// How many frames a second reach a 1920 by 1080 window while a person drags
// a window of the shell by its title bar, each way of presenting:
//   gl/replay               SDL's OpenGL renderer replays the list (Mesa's llvmpipe where there is no GPU)
//   software/replay         SDL's software renderer replays the list
//   software/raster         our rasterizer into one streaming texture on the software renderer: the
//                           app's way without a GPU
//   gl/raster               the same on the OpenGL renderer
//   software-via-gl/raster  software/raster with the window surface SDL makes by default on X11,
//                           which passes each frame through an OpenGL texture (the app turns that off)
// Each frame is built (shell_frame with the drag's input), presented and
// shown (SDL_RenderPresent), vsync off, on two desktops: the app's first
// state and one with every app's window open. Times are wall-clock, the best
// of three rounds; beside them the CPU time of this process (the GL driver's
// threads and our rasterizer's helper included, the X server not). Then the
// parts of a frame: building it, rasterizing it on one thread, and handing a
// finished frame to each renderer by SDL_UpdateTexture or by SDL_LockTexture
// and a copy (the app draws straight into the locked texture instead).
//
// Needs a display: xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/app_present_bench
// (make bench does that when there is none).
#include "app/app_internal.h"
#include "core/memory.h"
#include "draw/raster.h"
#include "draw/texture.h"
#include "editor/editor.h"
#include "shell/shell_internal.h"

#include <SDL_opengl.h>
#include <benchmark/benchmark.h>

#include "bench/bench_summary.h"
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

const int32_t kWidth = 1920, kHeight = 1080;
// The drag goes this many pixels a frame, this many frames one way, then back.
const float kDragStep = 4;
const int32_t kDragFrames = 24;
const uint32_t kClear = 0xff000000u;

BestRealTimeReporter g_reporter;  // prints, and keeps each benchmark's best time for the summary

struct Desktop {
    const char* name;
    Session* session;
    ShellState* shell;
};
// The app's first state (Welcome alone), and every app's window open.
Desktop g_desktops[] = {{"start", nullptr, nullptr}, {"busy", nullptr, nullptr}};

struct Way {
    const char* name;
    const char* driver;         // SDL's render driver
    AppPresentWay present;
    bool framebuffer_through_gl;  // the software renderer's window surface as SDL makes it by default on X11
};
const Way kWays[] = {
    {"gl/replay", "opengl", APP_PRESENT_REPLAY, false},
    {"software/replay", "software", APP_PRESENT_REPLAY, false},
    {"software/raster", "software", APP_PRESENT_RASTER, false},
    {"gl/raster", "opengl", APP_PRESENT_RASTER, false},
    {"software-via-gl/raster", "software", APP_PRESENT_RASTER, true},
};

// A shown window of the frame's size and a renderer by SDL's driver name.
struct Screen {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::string gl_renderer;

    bool video = false;

    // The video system is started for each screen, since SDL settles how a
    // window surface reaches the display once per start.
    bool open(const char* driver, bool framebuffer_through_gl = false) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, framebuffer_through_gl ? "1" : "0");
        video = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        if (!video) return false;
        int index = -1;
        for (int i = 0; i < SDL_GetNumRenderDrivers(); i++) {
            SDL_RendererInfo info;
            if (SDL_GetRenderDriverInfo(i, &info) == 0 && strcmp(info.name, driver) == 0) index = i;
        }
        if (index < 0) return false;
        window = SDL_CreateWindow("app_present_bench", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN);
        if (!window) return false;
        renderer = SDL_CreateRenderer(window, index, 0);
        if (!renderer) return false;
        if (strcmp(driver, "opengl") == 0) {
            SDL_RenderClear(renderer);
            SDL_RenderFlush(renderer);
            typedef const GLubyte*(APIENTRY * GetStringFn)(GLenum);
            GetStringFn get_string = (GetStringFn)SDL_GL_GetProcAddress("glGetString");
            const char* said = get_string ? (const char*)get_string(GL_RENDERER) : nullptr;
            gl_renderer = said ? said : "?";
        }
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer, &w, &h);
        return w == kWidth && h == kHeight;
    }
    ~Screen() {
        app_release_textures();
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
};

// The drag of the front window's title bar: pressed on the first frame,
// then moved a step a frame, back and forth.
struct Drag {
    ShellState* shell;
    InputState input = input_blank();
    int32_t frame = 0;
    ShellWindow before;  // the front window as it was, put back at the end

    explicit Drag(ShellState* s) : shell(s) {
        shell_frame(shell, &input, kWidth, kHeight);
        const ShellWindow* front = &shell->windows[shell->window_count - 1];
        before = *front;
        UiRect bar = shell_window_parts(shell, front, shell_workspace_rect(shell, kWidth, kHeight)).title_bar;
        input.mouse_x = bar.x + bar.w / 3;
        input.mouse_y = bar.y + bar.h / 2;
        shell_frame(shell, &input, kWidth, kHeight);
        input.mouse_down[0] = input.mouse_pressed[0] = true;
        shell_frame(shell, &input, kWidth, kHeight);
        input.mouse_pressed[0] = false;
    }
    ~Drag() {
        input.mouse_down[0] = false;
        input.mouse_released[0] = true;
        shell_frame(shell, &input, kWidth, kHeight);
        shell->windows[shell->window_count - 1] = before;
    }
    DrawList* next() {
        input.mouse_x += (frame / kDragFrames) % 2 ? -kDragStep : kDragStep;
        frame++;
        return shell_frame(shell, &input, kWidth, kHeight);
    }
};

void BM_drag(benchmark::State& state, const Way* way, Desktop* desktop) {
    Screen screen;
    if (!screen.open(way->driver, way->framebuffer_through_gl)) {
        state.SkipWithError((std::string(way->driver) + ": " + SDL_GetError()).c_str());
        return;
    }
    AppPresenter presenter = {};
    presenter.way = way->present;
    Drag drag(desktop->shell);
    const ShellWindow* front = &drag.shell->windows[drag.shell->window_count - 1];
    float least_x = front->x, most_x = front->x;
    for (auto _ : state) {
        SDL_PumpEvents();
        DrawList* list = drag.next();
        app_present(&presenter, screen.renderer, list, kClear);
        SDL_RenderPresent(screen.renderer);
        least_x = fminf(least_x, front->x);
        most_x = fmaxf(most_x, front->x);
    }
    if (most_x - least_x < kDragStep / 2 * (drag.frame > kDragFrames ? kDragFrames : drag.frame) / 2)
        state.SkipWithError("the window didn't follow the drag");
    if (presenter.way != way->present) state.SkipWithError("the rasterizer's texture couldn't be made");
    app_presenter_free(&presenter);
    state.counters["fps"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
    if (!screen.gl_renderer.empty()) state.SetLabel(screen.gl_renderer);
}

// The parts of a frame.

void BM_build(benchmark::State& state, Desktop* desktop) {
    Drag drag(desktop->shell);
    for (auto _ : state) benchmark::DoNotOptimize(drag.next());
}

void BM_raster(benchmark::State& state, Desktop* desktop) {
    Drag drag(desktop->shell);
    DrawList* list = drag.next();
    std::vector<uint32_t> pixels((size_t)kWidth * kHeight);
    for (auto _ : state) {
        for (uint32_t& p : pixels) p = kClear;
        raster_draw_list(list, (uint8_t*)pixels.data(), kWidth, kHeight);
        benchmark::DoNotOptimize(pixels.data());
    }
}

// A finished frame handed to the renderer and shown: by SDL_UpdateTexture
// (lock false) or by SDL_LockTexture and a copy (lock true).
void BM_upload(benchmark::State& state, const char* driver, bool lock) {
    Screen screen;
    if (!screen.open(driver)) {
        state.SkipWithError((std::string(driver) + ": " + SDL_GetError()).c_str());
        return;
    }
    SDL_Texture* texture = SDL_CreateTexture(screen.renderer, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING,
                                             kWidth, kHeight);
    if (!texture) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
    SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
    std::vector<uint8_t> frame((size_t)kWidth * kHeight * 4);
    for (size_t i = 0; i < frame.size(); i++) frame[i] = (uint8_t)(i * 7 >> 3);
    for (auto _ : state) {
        SDL_PumpEvents();
        if (lock) {
            void* pixels = nullptr;
            int pitch = 0;
            SDL_LockTexture(texture, nullptr, &pixels, &pitch);
            for (int32_t y = 0; y < kHeight; y++)
                memcpy((uint8_t*)pixels + (size_t)y * pitch, frame.data() + (size_t)y * kWidth * 4, kWidth * 4);
            SDL_UnlockTexture(texture);
        } else {
            SDL_UpdateTexture(texture, nullptr, frame.data(), kWidth * 4);
        }
        SDL_RenderCopy(screen.renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(screen.renderer);
    }
    SDL_DestroyTexture(texture);
}

// ---------------------------------------------------------------------------
// Summary

double ms(const std::string& name) {
    return g_reporter.seconds(name) * 1e3;
}

double fps(const std::string& name) {
    double t = ms(name);
    return t > 0 ? 1000 / t : 0;
}

double cpu_ms(const std::string& name) {
    auto it = g_reporter.cpu.find(name);
    return it == g_reporter.cpu.end() ? 0 : it->second * 1e3;
}

void print_summary() {
    for (const Desktop& desktop : g_desktops) {
        std::string d = desktop.name;
        printf("\ndragging a window at %dx%d, %s desktop (built and shown; goal >= 50 frames a second)\n", kWidth,
               kHeight, desktop.name);
        printf("  %-22s %9s %10s %14s %14s\n", "way", "frames/s", "ms/frame", "CPU ms/frame", "vs gl/replay");
        double base = fps("drag/" + d + "/gl/replay");
        for (const Way& way : kWays) {
            std::string name = "drag/" + d + "/" + way.name;
            double f = fps(name);
            printf("  %-22s %9.1f %10.2f %14.2f %13.2fx\n", way.name, f, ms(name), cpu_ms(name),
                   base > 0 ? f / base : 0);
        }
        printf("  parts: build %.2f ms, rasterize on one thread (clear and draw) %.2f ms\n", ms("build/" + d),
               ms("raster/" + d));
    }
    printf("\na finished frame handed over and shown (ms):\n");
    for (const char* driver : {"opengl", "software"})
        printf("  %-8s SDL_UpdateTexture %6.2f   SDL_LockTexture and a copy %6.2f\n", driver,
               ms(std::string("upload/") + driver + "/update"), ms(std::string("upload/") + driver + "/lock"));
}

}  // namespace

int main(int argc, char** argv) {
    const char* display = getenv("DISPLAY");
    if (!display || !display[0]) {
        printf("app_present_bench: no display (DISPLAY is unset), nothing measured; run it under\n"
               "  xvfb-run -a -s \"-screen 0 1920x1080x24\" %s\n",
               argv[0]);
        return 0;
    }
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        printf("app_present_bench: no video (%s), nothing measured\n", SDL_GetError());
        return 0;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    for (Desktop& desktop : g_desktops) {
        desktop.session = session_new_app();
        desktop.shell = shell_create(desktop.session);
    }
    for (const char* app : {"Engine", "Learn", "Games", "Fjol", "Settings"}) {
        std::string line = std::string(R"({"op":"open","args":{"app":")") + app + "\"}}";
        char* out = session_run_line(g_desktops[1].session, "script", line.data(), line.size());
        bool opened = out && strncmp(out, "{\"ok\":true", 10) == 0;
        if (!opened) fprintf(stderr, "app_present_bench: open %s answered %s\n", app, out ? out : "nothing");
        mem_release(out);
        if (!opened) return 1;
    }

    // Repeated, alternating, so a busy moment of the shared machine falls on
    // all of them alike; the summary takes the best.
    for (int round = 0; round < 3; round++) {
        for (Desktop& desktop : g_desktops) {
            for (const Way& way : kWays)
                benchmark::RegisterBenchmark(("drag/" + std::string(desktop.name) + "/" + way.name).c_str(), BM_drag,
                                             &way, &desktop)
                    ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->MinTime(1.0);
            benchmark::RegisterBenchmark(("build/" + std::string(desktop.name)).c_str(), BM_build, &desktop)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
            benchmark::RegisterBenchmark(("raster/" + std::string(desktop.name)).c_str(), BM_raster, &desktop)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
        }
        for (const char* driver : {"opengl", "software"}) {
            benchmark::RegisterBenchmark((std::string("upload/") + driver + "/update").c_str(), BM_upload, driver,
                                         false)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
            benchmark::RegisterBenchmark((std::string("upload/") + driver + "/lock").c_str(), BM_upload, driver, true)
                ->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    print_summary();

    for (Desktop& desktop : g_desktops) {
        shell_free(desktop.shell);
        session_free(desktop.session);
    }
    SDL_Quit();
    return 0;
}
