// The fault tests' fixture: a session's folder, a folder for the error
// streams kept out of it, and scenes with some weight. Shared by
// agent_fault_test.cpp and the POSIX cases beside it
// (agent_fault_posix_test.cpp).
#pragma once
#include "tests/agent_test_support.h"

#include "core/runtime.h"

#include <string>

class FaultTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir logs{"qor-fault-logs"};  // error streams, kept out of the session's folder
    void SetUp() override {
        runtime_ignore_broken_writes();
        ASSERT_FALSE(dir.path.empty());
    }
};

// A scene file of `nodes` Node2D children, each with a position, its root
// called `root`.
inline std::string big_scene(int nodes, const std::string& root) {
    std::string text = "{\"format\": \"qor.scene/1\", \"root\": {\"name\": \"" + root + "\", \"type\": \"Node2D\", \"children\": [";
    for (int i = 0; i < nodes; i++) {
        if (i) text += ", ";
        text += "{\"name\": \"N" + std::to_string(i) + "\", \"type\": \"Node2D\", \"props\": {\"position\": [" +
                std::to_string(i) + ", " + std::to_string(i % 97) + "]}}";
    }
    return text + "]}}\n";
}
