// The app session with the shell in it, driven by request lines as a script
// or an agent drives it, with a leak check around every test.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "editor/editor.h"
#include "shell/shell.h"
#include "tests/editor_fixture.h"  // without_seq

// A request line and its compact response without the top-level "seq".
struct ShellLine {
    std::string request, response;
};

class ShellTest : public ::testing::Test {
protected:
    Session* s = nullptr;
    ShellState* shell = nullptr;
    int64_t live_before = 0;

    void SetUp() override {
        live_before = mem_live_blocks();
        s = session_new_app();
        shell = shell_create(s);
    }
    void TearDown() override {
        shell_free(shell);
        session_free(s);
        EXPECT_EQ(mem_live_blocks(), live_before) << "blocks left alive";
    }

    std::string run_full(const std::string& line) {
        char* text = session_run_line(s, "script", line.data(), line.size());
        std::string out = text ? text : "";
        mem_release(text);
        return out;
    }
    std::string run(const std::string& line) { return without_seq(run_full(line)); }
    void run_cases(const std::vector<ShellLine>& cases) {
        for (const ShellLine& c : cases) EXPECT_EQ(run(c.request), c.response) << "request: " << c.request;
    }
    // Runs lines that must all succeed.
    void ok(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            std::string out = run(line);
            ASSERT_EQ(out.rfind("{\"ok\":true", 0), 0u) << line << " -> " << out;
        }
    }
    // The compact "result" of a request that must succeed.
    std::string result_of(const std::string& line) {
        std::string out = run(line);
        const std::string head = "{\"ok\":true,\"result\":";
        EXPECT_EQ(out.rfind(head, 0), 0u) << line << " -> " << out;
        if (out.rfind(head, 0) != 0) return out;
        return out.substr(head.size(), out.size() - head.size() - 1);
    }
    std::string status() { return result_of(R"({"op":"status"})"); }
    // "actor op ok said" of every change log entry, one per line.
    std::string log() const {
        std::string out;
        for (uint32_t i = 0; i < s->log_count; i++) {
            const ChangeEntry* e = &s->log[i];
            out += std::string(e->actor) + " " + e->op + (e->ok ? " ok " : " refused ") + e->said + "\n";
        }
        return out;
    }
};
