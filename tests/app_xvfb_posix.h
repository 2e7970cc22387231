// A virtual X display of the tests' and benchmarks' own (Xvfb), and a look
// in PATH for the programs they need beside it.
#pragma once
#include "core/runtime.h"
#include "tests/agent_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace app_xvfb {

inline bool in_path(const char* program) {
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

// A virtual display on a number the server picks itself (-displayfd), so
// tests running side by side never collide. Stopped with its holder.
struct Xvfb {
    pid_t pid = -1;
    std::string display;  // ":N"

    bool start(int32_t width, int32_t height, double seconds = 60) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        std::string fd = std::to_string(fds[1]);
        std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        pid = fork();
        if (pid == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0), dup2(null, 1), dup2(null, 2);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        double end = clock_seconds() + seconds;
        while (pid > 0 && clock_seconds() < end && number.find('\n') == std::string::npos) {
            struct pollfd p = {fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buffer[32];
            ssize_t got = read(fds[0], buffer, sizeof buffer);
            if (got <= 0) break;
            number.append(buffer, (size_t)got);
        }
        close(fds[0]);
        if (number.empty() || number.find('\n') == std::string::npos) return false;
        display = ":" + number.substr(0, number.find('\n'));
        return true;
    }
    ~Xvfb() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        agent_test::end_process(pid, 5);
    }
};

}  // namespace app_xvfb
