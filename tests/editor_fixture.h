// A headless editing session driven by request lines, as a script or an
// agent drives it, with a leak check around every test.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>
#include "core/files.h"
#include "tests/test_temp_dir.h"
#include "editor/editor.h"
#include "scene/scene.h"
#include "scene/scene_file.h"

struct LineCase {
    const char* request;
    const char* response;  // compact, without the top-level "seq"
};

// The response with its top-level "seq" member taken out: the cases care
// about what a command answers, not how many logged commands came before.
inline std::string without_seq(const std::string& response) {
    size_t at = response.rfind(",\"seq\":");
    if (at == std::string::npos) return response;
    size_t end = at + 7;
    while (end < response.size() && isdigit((unsigned char)response[end])) end++;
    return response.substr(0, at) + response.substr(end);
}

// A session driven by request lines, with a leak check around every test;
// EditorTest and the shell's tests build on it with their own session.
class SessionLinesTest : public ::testing::Test {
protected:
    Session* s = nullptr;
    int64_t live_before = 0;

    std::string run_full(const std::string& line) {
        char* text = session_run_line(s, "script", line.data(), line.size());
        std::string out = text ? text : "";
        mem_release(text);
        return out;
    }
    std::string run(const std::string& line) { return without_seq(run_full(line)); }

    void run_case(const std::string& request, const std::string& response) {
        EXPECT_EQ(run(request), response) << "request: " << request;
    }
    void run_cases(const std::vector<LineCase>& cases) {
        for (const LineCase& c : cases) run_case(c.request, c.response);
    }
    // Runs setup lines that must all succeed.
    void ok(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            std::string out = run(line);
            ASSERT_EQ(out.rfind("{\"ok\":true", 0), 0u) << line << " -> " << out;
        }
    }
};

class EditorTest : public SessionLinesTest {
protected:

    void SetUp() override {
        live_before = mem_live_blocks();
        s = session_new_headless();
    }
    void TearDown() override {
        session_free(s);
        s = nullptr;
        EXPECT_EQ(mem_live_blocks(), live_before) << "blocks left alive";
    }

    // The "result" of a successful request, parsed; the caller frees it.
    JsonValue* result_of(const std::string& line) {
        std::string out = run_full(line);
        char* error = nullptr;
        JsonValue* response = json_parse(out.data(), out.size(), &error);
        mem_release(error);
        EXPECT_TRUE(response && json_get(response, "ok") && json_get(response, "ok")->flag) << line << " -> " << out;
        JsonValue* result = response ? json_copy(json_get(response, "result")) : nullptr;
        json_free(response);
        return result;
    }
    std::string result_text(const std::string& line) {
        JsonValue* result = result_of(line);
        char* text = json_write(result);
        std::string out = text ? text : "";
        mem_release(text);
        json_free(result);
        return out;
    }

    // Main (Node2D)
    //   Player (Sprite2D) in group "players"
    //     Gun (Node2D)
    //   UI (Control)
    //     PlayerLabel (Label)
    //   Camera (Camera2D)
    void build_small_scene() {
        ok({
            R"({"op":"add","args":{"type":"Sprite2D","name":"Player"}})",
            R"({"op":"add","args":{"type":"Node2D","name":"Gun","parent":"Main/Player"}})",
            R"({"op":"add","args":{"type":"Control","name":"UI"}})",
            R"({"op":"add","args":{"type":"Label","name":"PlayerLabel","parent":"Main/UI"}})",
            R"({"op":"add","args":{"type":"Camera2D","name":"Camera"}})",
            R"({"op":"group","args":{"path":"Main/Player","name":"players"}})",
        });
    }
};
