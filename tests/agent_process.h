// Running our own programs (and other local servers) as real processes, for
// the agent tests and the agent load benchmark alike: no GoogleTest here.
#pragma once
#include <stdio.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/runtime.h"
#include "json/json.h"
#include "tests/support/test_support.h"

namespace agent_test {

inline void remove_tree(const std::string& path) {
    if (!path.empty()) test_tree_remove(path);
}

// Starts args[0] (looked up in PATH when it has no "/") in `cwd`, its
// standard streams read from and written to the given files (absent:
// the null device). The child, or -1.
inline TestPid spawn(const std::string& cwd, const std::vector<std::string>& args, const char* in_path = nullptr,
                     const char* out_path = nullptr, const char* err_path = nullptr) {
    TestLaunch launch;
    launch.args = args;
    launch.cwd = cwd;
    launch.in_path = in_path ? in_path : "";
    launch.out_path = out_path ? out_path : "";
    launch.err_path = err_path ? err_path : "";
    return test_process_start(launch);
}

// Waits for the child's end up to `seconds`; its exit code, 128 + signal,
// or -1 when it is still running.
inline int wait_exit(TestPid pid, double seconds) {
    return test_process_wait(pid, seconds);
}

// Gives the child `seconds` to end by itself, then kills it.
inline void end_process(TestPid pid, double seconds) {
    test_process_end(pid, seconds);
}

// wait_exit, then end_process for a child still running: its exit code, or
// -1 when it had to be killed. Either way it is gone, and its TestPid is not
// to be asked about again (on Windows it is a handle, closed by then).
inline int wait_then_end(TestPid pid, double seconds) {
    int code = wait_exit(pid, seconds);
    if (code == -1) end_process(pid, 0);
    return code;
}

inline std::string read_text(const std::string& path) {
    std::string text;
    test_file_read(path, &text);
    return text;
}

struct SessionInfo {
    uint32_t port = 0;
    std::string token;
    double pid = 0;
};

inline bool read_session(const std::string& path, SessionInfo* info) {
    std::string text = read_text(path);
    char* error = nullptr;
    JsonValue* file = json_parse(text.data(), text.size(), &error);
    mem_release(error);
    bool ok = false;
    if (file && file->kind == JSON_OBJECT) {
        const JsonValue* port = json_get(file, "port");
        const JsonValue* pid = json_get(file, "pid");
        const char* token = json_get_string(file, "token");
        ok = port && port->kind == JSON_NUMBER && token && pid && pid->kind == JSON_NUMBER;
        if (ok) {
            info->port = (uint32_t)port->number;
            info->token = token;
            info->pid = pid->number;
        }
    }
    json_free(file);
    return ok;
}

// Waits until `folder`'s session file names the process `pid`. 1 when it
// does, 0 when the time ran out, and otherwise -1 with the exit code in
// *out_exit: the process ended first.
inline int wait_session(const std::string& folder, TestPid pid, double seconds, SessionInfo* info, int* out_exit) {
    double end = clock_seconds() + seconds;
    while (clock_seconds() < end) {
        SessionInfo got;
        if (read_session(folder + "/.qor/session.json", &got) && got.pid == (double)test_process_id(pid)) {
            *info = got;
            return 1;
        }
        int code = wait_exit(pid, 0);
        if (code != -1) {
            *out_exit = code;
            return -1;
        }
        sleep_ms(10);
    }
    return 0;
}

} // namespace agent_test
