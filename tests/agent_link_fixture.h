// The link tests' fixture (a temporary folder and a leak check) and the
// session file they plant by hand. Shared by agent_link_test.cpp and the
// POSIX cases beside it (agent_link_posix_test.cpp).
#pragma once
#include "tests/agent_test_support.h"

#include "core/files.h"
#include "core/runtime.h"

#include <string>

class LinkTest : public ::testing::Test {
protected:
    TempDir dir;
    int64_t blocks_before = 0;
    void SetUp() override {
        runtime_ignore_broken_writes();
        ASSERT_FALSE(dir.path.empty());
        blocks_before = mem_live_blocks();
    }
    void TearDown() override { EXPECT_EQ(mem_live_blocks(), blocks_before) << "blocks left behind"; }
};

// A session file in `folder` naming `port` and `pid`, as a session would write it.
inline void write_session_file(const std::string& folder, uint32_t port, long pid) {
    dir_create_private((folder + "/.qor").c_str());
    std::string text = "{\"port\":" + std::to_string(port) + ",\"token\":\"0123456789abcdef0123456789abcdef\",\"pid\":" +
                       std::to_string(pid) + ",\"mode\":\"headless\"}\n";
    ASSERT_TRUE(file_write_private((folder + "/.qor/session.json").c_str(), text.data(), text.size(), nullptr));
}
