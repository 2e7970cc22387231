// The files tests' fixture: a temporary folder, files put there through the
// test support (not the code under test), and a leak check around each test.
// Shared by core_files_test.cpp and the per-system cases beside it.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/files.h"
#include "core/memory.h"
#include "tests/test_temp_dir.h"

class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        live_at_start = mem_live_blocks();
        ASSERT_FALSE(root.empty());
    }
    void TearDown() override { EXPECT_EQ(mem_live_blocks(), live_at_start) << "blocks leaked"; }
    std::string at(const char* name) const { return temp.file(name); }
    // Writes the file with exactly `mode`.
    void put(const char* name, const std::string& bytes, uint32_t mode = 0644) const {
        ASSERT_TRUE(test_file_write(at(name), bytes, (int32_t)mode)) << name;
    }
    std::string read_back(const std::string& path, bool* ok = nullptr) const {
        size_t length = 12345;
        char* error = nullptr;
        char* data = file_read_all(path.c_str(), &length, &error);
        if (ok) *ok = data != nullptr;
        std::string got = data ? std::string(data, length) : std::string();
        mem_release(data);
        mem_release(error);
        return got;
    }
    // The permission bits of what the path leads to; 0 when nothing is there.
    uint32_t mode_of(const std::string& path) const { return test_file_info(path, true).mode; }
    bool present(const std::string& path) const { return test_file_info(path).kind != TEST_FILE_MISSING; }
    // A write over `path` ("old") in a folder closed to new files: refused as
    // denied, leaving the old file and no temporary.
    void expect_write_refused_as_denied(const std::string& path) const {
        char* error = nullptr;
        EXPECT_FALSE(file_write_atomic(path.c_str(), "new", 3, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error), "can't write " + path + ": Permission denied");
        mem_release(error);
        EXPECT_EQ(read_back(path), "old");
        EXPECT_FALSE(present(path + ".tmp"));
    }
    TempDir temp{"qor_files"};  // removed after TearDown, read-only folders too
    std::string root = temp.path;
    int64_t live_at_start = 0;
};
