// The app session with the shell in it, driven by request lines as a script
// or an agent drives it, with a leak check around every test.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "editor/editor.h"
#include "shell/shell.h"
#include "tests/editor_fixture.h"  // SessionLinesTest
#include "tests/support/test_support.h"

// A request line and its compact response without the top-level "seq".
struct ShellLine {
    std::string request, response;
};

class ShellTest : public SessionLinesTest {
protected:
    ShellState* shell = nullptr;

    void run_cases(const std::vector<ShellLine>& cases) {
        for (const ShellLine& c : cases) run_case(c.request, c.response);
    }

    void SetUp() override {
        // Layouts are checked against Open Sans's widths, so the interface
        // takes that face on every machine, whatever the system's Verdana:
        // QOR_FONT names the file the program has built in.
        const char* font = getenv("QOR_FONT");
        saved_font_ = font ? std::string("=") + font : "";
        test_env_set("QOR_FONT", QOR_TEST_FONT);
        live_before = mem_live_blocks();
        s = session_new_app();
        shell = shell_create(s);
    }
    void TearDown() override {
        shell_free(shell);
        session_free(s);
        EXPECT_EQ(mem_live_blocks(), live_before) << "blocks left alive";
        test_env_set("QOR_FONT", saved_font_.empty() ? nullptr : saved_font_.c_str() + 1);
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

private:
    std::string saved_font_;  // "=value", or "" when QOR_FONT was unset
};
