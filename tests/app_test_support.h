// Helpers for the app tests: Quenby and qor as real processes with their own
// environment, each ended on every path, and PNG files read back.
#pragma once
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "core/files.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "draw/texture.h"
#include "json/json.h"
#include "tests/agent_process.h"
#include "tests/test_json.h"
#include "tests/test_temp_dir.h"

namespace app_test {

using Env = std::vector<std::pair<std::string, std::string>>;  // "" value: unset

// Starts args[0] (looked up in PATH when it has no "/") in `cwd` with the
// environment changed by `env`, its output streams written to the files (absent:
// the null device) and no input. The child, or -1.
inline TestPid spawn(const std::string& cwd, const std::vector<std::string>& args, const Env& env = {},
                     const char* out_path = nullptr, const char* err_path = nullptr) {
    TestLaunch launch;
    launch.args = args;
    launch.cwd = cwd;
    launch.env = env;
    launch.out_path = out_path ? out_path : "";
    launch.err_path = err_path ? err_path : "";
    return test_process_start(launch);
}

struct Ran {
    int code = -1;  // exit code, 128 + signal, or -1 when it had to be killed
    std::string out, err;
};

// Runs a program to its end (killed after `seconds`), with its output.
inline Ran run(const std::string& cwd, const std::vector<std::string>& args, const Env& env = {},
               double seconds = 60) {
    std::string io = test_temp_dir_make("app-test-io");
    Ran ran;
    if (!io.empty()) {
        std::string out_path = io + "/out", err_path = io + "/err";
        TestPid pid = spawn(cwd, args, env, out_path.c_str(), err_path.c_str());
        ran.code = agent_test::wait_exit(pid, seconds);
        if (ran.code == -1) agent_test::end_process(pid, 0);
        ran.out = agent_test::read_text(out_path);
        ran.err = agent_test::read_text(err_path);
        agent_test::remove_tree(io);
    }
    return ran;
}

inline std::string quenby() {
    return QOR_QUENBY_PATH;
}

// `qor call` run in `dir`, as an agent in the same folder would.
inline Ran qor_call(const std::string& dir, const std::vector<std::string>& words, const Env& env = {}) {
    std::vector<std::string> args = {QOR_TOOL_PATH, "call"};
    args.insert(args.end(), words.begin(), words.end());
    return run(dir, args, env, 30);
}

// A process ended (SIGKILL after a grace) when the holder goes.
struct Child {
    TestPid pid = -1;
    std::string err_path;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { stop(2); }
    void stop(double grace) {
        if (pid > 0) agent_test::end_process(pid, grace);
        pid = -1;
        if (!err_path.empty()) file_delete(err_path.c_str());
    }
    // The exit code within `seconds`, or -1; the process is gone either way.
    int wait(double seconds) {
        int code = agent_test::wait_exit(pid, seconds);
        if (code != -1) pid = -1;
        return code;
    }
    std::string err() const { return agent_test::read_text(err_path); }
};

// Starts Quenby in `dir` with the arguments and its errors kept aside.
inline void start_quenby(Child* child, const std::string& dir, const std::vector<std::string>& words,
                         const Env& env = {}) {
    std::vector<std::string> args = {quenby()};
    args.insert(args.end(), words.begin(), words.end());
    child->err_path = dir + "/.quenby-stderr";
    child->pid = spawn(dir, args, env, nullptr, child->err_path.c_str());
}

// Waits for the session file of `dir` naming the child; false when the time
// ran out or the child ended first (its exit code in *out_exit).
inline bool wait_session(const Child& child, const std::string& dir, double seconds, int* out_exit = nullptr) {
    agent_test::SessionInfo info;
    int code = 0;
    int got = agent_test::wait_session(dir, child.pid, seconds, &info, &code);
    if (out_exit) *out_exit = got == -1 ? code : -1;
    return got == 1;
}

// The "result" of a `qor call` that must succeed; fails the test otherwise.
#define APP_CALL_RESULT(json, dir, ...)                                               \
    Ran json##_ran = qor_call(dir, __VA_ARGS__);                                     \
    ASSERT_EQ(json##_ran.code, 0) << json##_ran.out << json##_ran.err;               \
    Json json(json##_ran.out);                                                       \
    ASSERT_NE(json.result(), nullptr) << json##_ran.out

// An RGBA8 picture read from a PNG file (through the draw layer's decoder,
// bypassing its per-path cache), or empty.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    bool load(const std::string& path) {
        size_t length = 0;
        char* error = nullptr;
        char* bytes = file_read_all(path.c_str(), &length, &error);
        mem_release(error);
        if (!bytes) return false;
        int32_t id = texture_from_image_bytes((const uint8_t*)bytes, length);
        mem_release(bytes);
        const Texture* t = texture_get(id);
        if (!t) return false;
        width = t->width;
        height = t->height;
        pixels.assign(t->pixels, t->pixels + (size_t)width * height * 4);
        return true;
    }
    // Bytes R, G, B, A as a packed colour 0xAABBGGRR.
    uint32_t at(int32_t x, int32_t y) const {
        const uint8_t* p = &pixels[((size_t)y * width + x) * 4];
        return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
};

// The share of pixels whose R, G or B differ by more than `levels`.
inline double differing_share(const Picture& a, const Picture& b, int levels, int32_t x0 = 0, int32_t y0 = 0,
                              int32_t w = -1, int32_t h = -1) {
    if (w < 0) w = a.width;
    if (h < 0) h = a.height;
    int64_t differ = 0;
    for (int32_t y = y0; y < y0 + h; y++)
        for (int32_t x = x0; x < x0 + w; x++) {
            const uint8_t* p = &a.pixels[((size_t)y * a.width + x) * 4];
            const uint8_t* q = &b.pixels[((size_t)y * b.width + x) * 4];
            for (int c = 0; c < 3; c++)
                if (abs((int)p[c] - (int)q[c]) > levels) {
                    differ++;
                    break;
                }
        }
    return (double)differ / ((double)w * h);
}

}  // namespace app_test
