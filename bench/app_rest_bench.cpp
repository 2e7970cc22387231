// The app at rest: a real Quenby window with its agent listener on a virtual
// display of its own (Xvfb, 1920x1080), left untouched. Prints the share of
// a core it uses while nothing happens, and how long `status` takes through
// the link while it rests: a new connection after a second of quiet (as
// `qor call` makes) and requests back to back on one connection.
#include "agent/agent.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/net.h"
#include "core/runtime.h"
#include "tests/agent_process.h"
#include "tests/app_xvfb_posix.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace agent_test;

namespace {

// CPU seconds the process has used (user and system), from /proc.
double cpu_seconds(TestPid pid) {
    std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) return -1;
    // Fields after the name: state is the 3rd; utime and stime the 14th and 15th.
    unsigned long utime = 0, stime = 0;
    if (sscanf(stat.c_str() + close_paren + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
               &stime) != 2)
        return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// One status over the socket: the seconds to its answer, or -1.
double status_once(NetSocket socket, const std::string& line, std::string* pending) {
    double start = clock_seconds();
    if (!net_send_all(socket, line.data(), line.size())) return -1;
    for (;;) {
        size_t end = pending->find('\n');
        if (end != std::string::npos) {
            bool ok = pending->compare(0, 10, "{\"ok\":true") == 0;
            pending->erase(0, end + 1);
            return ok ? clock_seconds() - start : -1;
        }
        char chunk[4096];
        int64_t got = net_recv(socket, chunk, sizeof chunk);
        if (got <= 0) return -1;
        pending->append(chunk, (size_t)got);
    }
}

struct Figures {
    double p50_ms = 0, p95_ms = 0, max_ms = 0;
    int failed = 0;
};

Figures figures(std::vector<double> seconds, int failed) {
    Figures f;
    f.failed = failed;
    if (seconds.empty()) return f;
    std::sort(seconds.begin(), seconds.end());
    f.p50_ms = seconds[seconds.size() / 2] * 1000;
    f.p95_ms = seconds[std::min(seconds.size() - 1, seconds.size() * 95 / 100)] * 1000;
    f.max_ms = seconds.back() * 1000;
    return f;
}

void print_figures(const char* what, int count, const Figures& f) {
    printf("%-52s %4d  p50 %7.2f ms  p95 %7.2f ms  max %7.2f ms%s\n", what, count, f.p50_ms, f.p95_ms, f.max_ms,
           f.failed ? "  (some failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
    runtime_ignore_broken_writes();
    // A quick run for checking the program itself: app_rest_bench --quick
    bool quick = argc > 1 && strcmp(argv[1], "--quick") == 0;
    for (const char* tool : {"Xvfb"})
        if (!app_xvfb::in_path(tool)) {
            printf("app_rest: %s is missing (scripts/install-deps.sh installs it); nothing measured\n", tool);
            return 0;
        }
    app_xvfb::Xvfb xvfb;
    if (!xvfb.start(1920, 1080)) {
        fprintf(stderr, "app_rest: Xvfb didn't start\n");
        return 1;
    }
    setenv("DISPLAY", xvfb.display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    char* made = dir_make_temp("qor_app_rest");
    if (!made) return 1;
    std::string dir = made;
    mem_release(made);

    TestPid app = spawn(dir, {QOR_QUENBY_PATH, "--agent"});
    SessionInfo info;
    int exit_code = -1;
    if (app < 0 || wait_session(dir, app, 60.0, &info, &exit_code) <= 0) {
        fprintf(stderr, "app_rest: Quenby --agent didn't start (exit %d)\n", exit_code);
        end_process(app, 0);
        remove_tree(dir);
        return 1;
    }
    const std::string status = "{\"op\":\"status\",\"token\":\"" + info.token + "\"}\n";

    // Its first frames, then nothing at all.
    sleep_ms(2000);
    double idle_seconds = quick ? 2.0 : 10.0;
    double cpu_before = cpu_seconds(app), wall_before = clock_seconds();
    sleep_ms((int32_t)(idle_seconds * 1000));
    double cpu_used = cpu_seconds(app) - cpu_before, wall = clock_seconds() - wall_before;
    printf("%-52s %6.2f%% of a core over %.0f s\n", "idle, window open, nothing happening", 100 * cpu_used / wall,
           wall);

    // Each on a new connection, after the app has rested a second.
    int quiet_count = quick ? 4 : 30, failed = 0;
    std::vector<double> quiet;
    for (int i = 0; i < quiet_count; i++) {
        sleep_ms(1000);
        NetSocket socket = net_connect(info.port);
        std::string pending;
        double took = socket == NET_NONE ? -1 : status_once(socket, status, &pending);
        net_close(socket);
        if (took < 0) failed++;
        else quiet.push_back(took);
    }
    print_figures("status on a new connection after 1 s at rest", quiet_count, figures(quiet, failed));

    // Back to back on one connection: each comes right after the answer before.
    int busy_count = quick ? 50 : 500;
    failed = 0;
    std::vector<double> busy;
    NetSocket socket = net_connect(info.port);
    std::string pending;
    double cpu_busy = cpu_seconds(app), wall_busy = clock_seconds();
    for (int i = 0; i < busy_count && socket != NET_NONE; i++) {
        double took = status_once(socket, status, &pending);
        if (took < 0) failed++;
        else busy.push_back(took);
    }
    double busy_share = (cpu_seconds(app) - cpu_busy) / (clock_seconds() - wall_busy);
    print_figures("status back to back on one connection", busy_count, figures(busy, failed));
    printf("%-52s %6.2f%% of a core\n", "  the app while answering them", 100 * busy_share);

    std::string quit = "{\"op\":\"quit\",\"token\":\"" + info.token + "\"}\n";
    if (socket != NET_NONE) status_once(socket, quit, &pending);
    net_close(socket);
    int code = wait_exit(app, 10.0);
    if (code == -1) end_process(app, 0);
    remove_tree(dir);
    return 0;
}
