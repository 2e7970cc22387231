// Helpers for the agent tests: the session file of a temporary folder, qor
// processes started and always ended, and raw loopback connections.
#pragma once
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent/agent.h"
#include "core/runtime.h"
#include "core/memory.h"
#include "json/json.h"
#include "tests/agent_process.h"
#include "tests/test_json.h"
#include "tests/test_temp_dir.h"

namespace agent_test {

inline void write_text(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

inline bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Where a session started in `dir` announces itself.
inline std::string session_file_in(const TempDir& dir) {
    return dir.file(".qor/session.json");
}

inline std::vector<std::string> tool_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QOR_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// `qor serve` (or edit) in a folder, killed in the destructor if it is
// still running.
struct Server {
    pid_t pid = -1;
    std::string dir;
    std::string err_path;
    SessionInfo info;
    int exit_code = -1;

    // Starts it; with `wait_file`, waits until the session file names this
    // process. False when it ended first or the file did not appear.
    bool start(const std::string& folder, const std::vector<std::string>& args, bool wait_file = true) {
        dir = folder;
        err_path = folder + "/.serve_err_" + std::to_string(rand());
        pid = spawn(folder, tool_argv(args), nullptr, nullptr, err_path.c_str());
        if (pid < 0 || !wait_file) return pid > 0;
        int found = wait_session(folder, pid, 20.0, &info, &exit_code);
        if (found < 0) pid = -1;
        return found > 0;
    }
    int wait(double seconds) {
        if (pid <= 0) return exit_code;
        int code = wait_exit(pid, seconds);
        if (code != -1) {
            exit_code = code;
            pid = -1;
        }
        return code;
    }
    std::string stderr_text() const { return read_text(err_path); }
    // The announcement is written after the session file, so wait for it.
    std::string stderr_first_line(double seconds = 10.0) const {
        double until = clock_seconds() + seconds;
        std::string text = stderr_text();
        while (text.find('\n') == std::string::npos && clock_seconds() < until) {
            sleep_ms(10);
            text = stderr_text();
        }
        return text;
    }
    ~Server() {
        if (pid > 0) end_process(pid, 0);
    }
};

struct ToolResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the qor tool to its end in `cwd` with `input` on its standard input.
inline ToolResult run_tool(const std::string& cwd, const std::vector<std::string>& args,
                           const std::string& input = "") {
    ToolResult result;
    char io_pattern[] = "/tmp/qor_agent_io_XXXXXX";
    const char* io = mkdtemp(io_pattern);
    if (!io) return result;
    std::string in_path = std::string(io) + "/in", out_path = std::string(io) + "/out",
                err_path = std::string(io) + "/err";
    write_text(in_path, input);
    pid_t pid = spawn(cwd, tool_argv(args), in_path.c_str(), out_path.c_str(), err_path.c_str());
    if (pid > 0) {
        result.code = wait_exit(pid, 60.0);
        if (result.code == -1) end_process(pid, 0);
    }
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    unlink(in_path.c_str());
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    rmdir(io);
    return result;
}

// A plain loopback connection for speaking the protocol byte by byte.
struct Raw {
    int fd = -1;
    std::string buffered;
    explicit Raw(uint32_t port, uint32_t host = INADDR_LOOPBACK) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in addr;
        memset(&addr, 0, sizeof addr);
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)port);
        addr.sin_addr.s_addr = htonl(host);
        if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
            close(fd);
            fd = -1;
        }
        int one = 1;
        if (fd >= 0) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~Raw() {
        if (fd >= 0) close(fd);
    }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool send_text(const std::string& text) { return send_all(fd, text); }
    // The next line without its line feed; "<timeout>" or "<closed>" when
    // none came.
    std::string line(int timeout_ms = 10000) {
        double end = clock_seconds() + timeout_ms / 1000.0;
        for (;;) {
            size_t feed = buffered.find('\n');
            if (feed != std::string::npos) {
                std::string answer = buffered.substr(0, feed);
                buffered.erase(0, feed + 1);
                return answer;
            }
            int left = (int)((end - clock_seconds()) * 1000.0);
            if (left <= 0) return "<timeout>";
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            char chunk[65536];
            ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return "<closed>";
            buffered.append(chunk, (size_t)n);
        }
    }
    // True when the server closes the connection within the time, with no
    // bytes sent first.
    bool closed_within(int timeout_ms) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) <= 0) return false;
        char c;
        return recv(fd, &c, 1, 0) <= 0;
    }
    // True when nothing arrives within the time.
    bool silent_for(int ms) {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }
};

inline std::string request(const std::string& op, const std::string& token, const std::string& more = "") {
    return "{\"op\":\"" + op + "\",\"token\":\"" + token + "\"" + more + "}\n";
}

} // namespace agent_test
