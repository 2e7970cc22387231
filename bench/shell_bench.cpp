// The shell's speed: one frame with all six windows open at 1920 by 1080 and
// at 3840 by 2160, as a share of a 60 Hz frame (goal: under 5% at 1920 by
// 1080, and no allocation once warm), and a whole screenshot at 1920 by 1080
// and 8192 by 8192 through the request path (two frames, rasterizing, PNG,
// atomic write; goals: 12 ms and 3 s). Then the picture's two costs apart, on
// the real picture at both sizes: rasterizing on one thread and on every
// core, and the PNG (time and bytes) beside libpng on one thread at the
// settings it had before (level 1, no filter). Frame times are CPU time;
// screenshots and pictures, which use every core, are wall time beside the
// CPU time of all the process's threads (the work, whatever else the shared
// machine is doing). Each is the best of three repetitions.
#include "core/files.h"
#include "core/memory.h"
#include "editor/editor.h"
#include "shell/shell.h"

#include <benchmark/benchmark.h>

#include "bench/bench_alloc_count.h"
#include "bench/bench_summary.h"
#include "core/tasks.h"
#include "draw/raster.h"
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

namespace {

const double k_frame_60hz_ms = 1000.0 / 60.0;

Session* g_session = nullptr;
ShellState* g_shell = nullptr;
std::string g_folder;
BestRealTimeReporter g_reporter;  // prints, and keeps each benchmark's best times for the summary

std::string run(const std::string& line) {
    char* out = session_run_line(g_session, "script", line.data(), line.size());
    std::string text = out ? out : "";
    mem_release(out);
    return text;
}

void BM_frame(benchmark::State& st) {
    int32_t width = (int32_t)st.range(0), height = (int32_t)st.range(1);
    InputState input = input_blank();
    shell_frame(g_shell, &input, width, height);  // warm: fonts, atlases, icons at this size
    for (auto _ : st) benchmark::DoNotOptimize(shell_frame(g_shell, &input, width, height));
    st.counters["cmds"] = g_shell->draw_list.cmd_count;
    st.counters["triangles"] = g_shell->draw_list.index_count / 3;
}

void BM_screenshot(benchmark::State& st) {
    std::string line = R"({"op":"screenshot","args":{"file":")" + g_folder + R"(/shot.png","width":)" +
                       std::to_string(st.range(0)) + R"(,"height":)" + std::to_string(st.range(1)) + "}}";
    std::string first = run(line);
    if (first.rfind("{\"ok\":true", 0) != 0) {
        st.SkipWithError(first.c_str());
        return;
    }
    for (auto _ : st) benchmark::DoNotOptimize(run(line));
    size_t png_bytes = 0;
    char* png = file_read_all((g_folder + "/shot.png").c_str(), &png_bytes, nullptr);
    if (png) st.counters["png_bytes"] = (double)png_bytes;
    mem_release(png);
}

// The real picture at a size, as the screenshot draws it: two frames, then
// opaque black under the second.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    const DrawList* list = nullptr;
};

Picture picture_frames(int32_t width, int32_t height) {
    Picture pic;
    pic.width = width;
    pic.height = height;
    InputState input = input_blank();
    shell_frame(g_shell, &input, width, height);
    pic.list = shell_frame(g_shell, &input, width, height);
    pic.pixels.resize((size_t)width * (size_t)height * 4);
    return pic;
}

// Range 2: how many threads (1, or 0 for every core).
void BM_picture_raster(benchmark::State& st) {
    Picture pic = picture_frames((int32_t)st.range(0), (int32_t)st.range(1));
    bool one = st.range(2) == 1;
    for (auto _ : st) {
        if (one) {
            raster_fill_part(pic.pixels.data(), pic.width, pic.height, 0, 1, 0xFF000000u);
            raster_draw_list(pic.list, pic.pixels.data(), pic.width, pic.height);
        } else {
            raster_draw_list_filled(pic.list, pic.pixels.data(), pic.width, pic.height, 0xFF000000u);
        }
        benchmark::ClobberMemory();
    }
    st.counters["threads"] = one ? 1 : tasks_thread_count();
}

void png_bytes_append(png_structp png, png_bytep data, png_size_t length) {
    std::string* out = (std::string*)png_get_io_ptr(png);
    out->append((const char*)data, length);
}

// The picture's PNG the way it was made before bands: libpng, one stream.
size_t png_libpng_one_stream(const Picture& pic) {
    std::string out;
    std::vector<png_bytep> rows((size_t)pic.height);
    for (int32_t y = 0; y < pic.height; y++) rows[(size_t)y] = (png_bytep)pic.pixels.data() + (size_t)y * pic.width * 4;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return 0;
    }
    png_set_write_fn(png, &out, png_bytes_append, nullptr);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_IHDR(png, info, (png_uint_32)pic.width, (png_uint_32)pic.height, 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

// Range 2: 1 for libpng in one stream, 0 for png_write_file (bands on every
// core, and the atomic write).
void BM_picture_png(benchmark::State& st) {
    Picture pic = picture_frames((int32_t)st.range(0), (int32_t)st.range(1));
    raster_draw_list_filled(pic.list, pic.pixels.data(), pic.width, pic.height, 0xFF000000u);
    std::string path = g_folder + "/picture.png";
    size_t bytes = 0;
    for (auto _ : st) {
        if (st.range(2) == 1) {
            bytes = png_libpng_one_stream(pic);
        } else {
            char* error = nullptr;
            if (!png_write_file(path.c_str(), pic.pixels.data(), pic.width, pic.height, &error)) {
                st.SkipWithError(error ? error : "no PNG");
                mem_release(error);
                return;
            }
            char* png = file_read_all(path.c_str(), &bytes, nullptr);
            mem_release(png);
        }
    }
    st.counters["png_bytes"] = (double)bytes;
    file_delete(path.c_str());
}

// Wall and CPU milliseconds of the named benchmark's best run.
double ms(const std::string& name) {
    return g_reporter.seconds(name) * 1e3;
}

double cpu_ms(const std::string& name) {
    auto it = g_reporter.cpu.find(name);
    return it == g_reporter.cpu.end() ? 0 : it->second * 1e3;
}

// Blocks and allocations across one frame at a size already drawn once.
void print_warm_frame(int32_t width, int32_t height) {
    InputState input = input_blank();
    shell_frame(g_shell, &input, width, height);
    int64_t live = mem_live_blocks();
    long long allocations = bench_alloc_count();
    int32_t icons = g_shell->icon_count;
    shell_frame(g_shell, &input, width, height);
    printf("  warm frame %dx%d: mem_live_blocks %lld before, %lld after; %lld heap allocations; icon cache %d -> %d\n",
           width, height, (long long)live, (long long)mem_live_blocks(), bench_alloc_count() - allocations, icons,
           g_shell->icon_count);
}

void print_summary() {
    double hd = cpu_ms("frame/1920/1080"), uhd = cpu_ms("frame/3840/2160");
    printf("\nshell_frame, all six windows open (share of a 60 Hz frame, %.1f ms)\n", k_frame_60hz_ms);
    printf("  1920x1080 %7.3f ms  %5.2f%%  (goal under 5%%)\n", hd, 100 * hd / k_frame_60hz_ms);
    printf("  3840x2160 %7.3f ms  %5.2f%%\n", uhd, 100 * uhd / k_frame_60hz_ms);
    print_warm_frame(1920, 1080);
    print_warm_frame(3840, 2160);
    // The counter's own check: a first frame at a new size makes icon textures.
    long long before = bench_alloc_count();
    InputState input = input_blank();
    shell_frame(g_shell, &input, 1000, 700);
    printf("  (a first frame at 1000x700, for comparison: %lld heap allocations)\n", bench_alloc_count() - before);
    printf("\nscreenshot through the request path: wall time (CPU time of all threads)\n");
    printf("  1920x1080 %9.2f ms (%9.2f ms)  goal 12 ms\n", ms("screenshot/1920/1080"), cpu_ms("screenshot/1920/1080"));
    printf("  8192x8192 %9.2f ms (%9.2f ms)  goal 3000 ms\n", ms("screenshot/8192/8192"), cpu_ms("screenshot/8192/8192"));
    printf("\nthe picture's parts: wall time (CPU time of all threads), %d threads\n", tasks_thread_count());
    for (const char* size : {"1920/1080", "8192/8192"}) {
        std::string s = size, raster = "picture_raster/" + s, png = "picture_png/" + s;
        printf("  %-9s raster %8.2f ms (%8.2f) on one thread, %8.2f ms (%8.2f) on every core\n", size,
               ms(raster + "/1"), cpu_ms(raster + "/1"), ms(raster + "/0"), cpu_ms(raster + "/0"));
        printf("  %-9s PNG    %8.2f ms (%8.2f) libpng in one stream, %8.2f ms (%8.2f) in bands with the write\n",
               size, ms(png + "/1"), cpu_ms(png + "/1"), ms(png + "/0"), cpu_ms(png + "/0"));
    }
    printf("  (the PNGs' bytes are the png_bytes counters above)\n");
}

}  // namespace

int main(int argc, char** argv) {
    char* folder = dir_make_temp("qor-shell-bench");
    if (!folder) {
        fprintf(stderr, "shell_bench: no temp folder\n");
        return 1;
    }
    g_folder = folder;
    mem_release(folder);
    g_session = session_new_app();
    g_shell = shell_create(g_session);
    for (const char* app : {"Engine", "Learn", "Games", "Fjol", "Settings"}) {
        std::string out = run(std::string(R"({"op":"open","args":{"app":")") + app + "\"}}");
        if (out.rfind("{\"ok\":true", 0) != 0) {
            fprintf(stderr, "shell_bench: open %s answered %s\n", app, out.c_str());
            return 1;
        }
    }
    if (g_shell->window_count != SHELL_APP_COUNT) return 1;

    // Repeated, alternating, so a busy moment of the shared machine falls on
    // all of them alike; the summary takes the best.
    for (int round = 0; round < 3; round++) {
        benchmark::RegisterBenchmark("frame", BM_frame)
            ->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("screenshot", BM_screenshot)
            ->Args({1920, 1080})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("screenshot", BM_screenshot)
            ->Args({8192, 8192})->Iterations(1)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
        for (int64_t side : {1920, 8192}) {
            int64_t other = side == 1920 ? 1080 : side;
            benchmark::RegisterBenchmark("picture_raster", BM_picture_raster)
                ->Args({side, other, 1})->Args({side, other, 0})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark("picture_png", BM_picture_png)
                ->Args({side, other, 1})->Args({side, other, 0})->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&g_reporter);
    benchmark::Shutdown();
    print_summary();

    shell_free(g_shell);
    session_free(g_session);
    file_delete((g_folder + "/shot.png").c_str());
    dir_delete(g_folder.c_str());
    return 0;
}
