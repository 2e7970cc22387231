// The document tests' fixture: a session with a temporary folder to save and
// open in, and a way to work in a folder for a while. Shared by
// editor_document_test.cpp and editor_document_instances_test.cpp.
#pragma once
#include <stdio.h>

#include "tests/editor_fixture.h"
#include "tests/json_text.h"

inline std::string quoted(const std::string& text) { return json_quoted(text); }

// Works in `folder` until it goes out of scope, then back where it was.
struct InFolder {
    char* home = cwd_path();
    explicit InFolder(const std::string& folder) { EXPECT_TRUE(cwd_change(folder.c_str())) << folder; }
    ~InFolder() {
        if (!cwd_change(home)) fprintf(stderr, "couldn't go back to %s\n", home);
        mem_release(home);
    }
};

class EditorFiles : public EditorTest {
protected:
    TempDir dir;
    std::string line(const char* op, const std::string& file) {
        return std::string(R"({"op":")") + op + R"(","args":{"file":)" + quoted(file) + "}}";
    }
};
