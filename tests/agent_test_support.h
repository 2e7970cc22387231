// Helpers for the agent tests: the session file of a temporary folder, qor
// processes started and always ended, and raw loopback connections.
#pragma once
#include <gtest/gtest.h>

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
    ASSERT_TRUE(test_file_write(path, text)) << path;
}

inline bool exists(const std::string& path) {
    return test_file_info(path, true).kind != TEST_FILE_MISSING;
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
    TestPid pid = -1;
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
    std::string io = test_temp_dir_make("qor_agent_io");
    if (io.empty()) return result;
    std::string in_path = io + "/in", out_path = io + "/out", err_path = io + "/err";
    write_text(in_path, input);
    TestPid pid = spawn(cwd, tool_argv(args), in_path.c_str(), out_path.c_str(), err_path.c_str());
    if (pid > 0) {
        result.code = wait_exit(pid, 60.0);
        if (result.code == -1) end_process(pid, 0);
    }
    result.out = read_text(out_path);
    result.err = read_text(err_path);
    remove_tree(io);
    return result;
}

// A plain loopback connection for speaking the protocol byte by byte.
struct Raw {
    TestSocket fd = -1;
    std::string buffered;
    explicit Raw(uint32_t port, uint32_t host = k_test_loopback) { fd = test_tcp_connect(port, host); }
    ~Raw() { test_tcp_close(fd); }
    Raw(const Raw&) = delete;
    Raw& operator=(const Raw&) = delete;
    bool send_text(const std::string& text) { return test_tcp_send_all(fd, text.data(), text.size()); }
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
            if (!test_tcp_readable(fd, left)) continue;
            char chunk[65536];
            int64_t n = test_tcp_recv(fd, chunk, sizeof chunk);
            if (n <= 0) return "<closed>";
            buffered.append(chunk, (size_t)n);
        }
    }
    // True when the server closes the connection within the time, with no
    // bytes sent first.
    bool closed_within(int timeout_ms) {
        if (!test_tcp_readable(fd, timeout_ms)) return false;
        char c;
        return test_tcp_recv(fd, &c, 1) <= 0;
    }
    // True when nothing arrives within the time.
    bool silent_for(int ms) { return !test_tcp_readable(fd, ms); }
};

inline std::string request(const std::string& op, const std::string& token, const std::string& more = "") {
    return "{\"op\":\"" + op + "\",\"token\":\"" + token + "\"" + more + "}\n";
}

} // namespace agent_test
