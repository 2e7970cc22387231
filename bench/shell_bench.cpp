// The shell's speed: one frame with all six windows open at 1920 by 1080 and
// at 3840 by 2160, as a share of a 60 Hz frame (goal: under 5% at 1920 by
// 1080, and no allocation once warm), and a whole screenshot at 1920 by 1080
// through the request path (two frames, rasterizing, PNG, atomic write; goal:
// under 50 ms). Times are CPU time, the best of three repetitions.
#include "core/files.h"
#include "core/memory.h"
#include "editor/editor.h"
#include "shell/shell.h"

#include <benchmark/benchmark.h>

#include "bench/bench_alloc_count.h"
#include "bench/bench_summary.h"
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
BestTimeReporter g_reporter;  // prints, and keeps each benchmark's best time for the summary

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
    std::string line = R"({"op":"screenshot","args":{"file":")" + g_folder +
                       R"(/shot.png","width":1920,"height":1080}})";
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

double ms(const std::string& name) {
    return g_reporter.seconds(name) * 1e3;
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
    double hd = ms("frame/1920/1080"), uhd = ms("frame/3840/2160"), shot = ms("screenshot");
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
    printf("\nscreenshot 1920x1080 through the request path %7.2f ms  (goal under 50 ms)\n", shot);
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
        benchmark::RegisterBenchmark("screenshot", BM_screenshot)->Unit(benchmark::kMillisecond);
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
