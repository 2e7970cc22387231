// A temporary folder for one test, removed with everything in it when the
// test ends, read-only folders included. Fixtures are written and read
// through the test support's own system calls, so a fault in core/files
// can't hide itself.
#pragma once
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "tests/support/test_support.h"

struct TempDir {
    std::string path;  // "" when the folder couldn't be made

    // A new folder "<temporary folder>/<prefix>-XXXXXX".
    explicit TempDir(const char* prefix = "qor-test") {
        path = test_temp_dir_make(prefix);
        EXPECT_FALSE(path.empty()) << "couldn't make a folder for " << prefix;
    }
    ~TempDir() {
        if (!path.empty() && !test_tree_remove(path)) fprintf(stderr, "couldn't remove %s\n", path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The path of `name` (which may hold folders: "scenes/a.qor") inside.
    std::string file(const std::string& name) const { return path + "/" + name; }

    // Writes `text` to `name` (mode 0644), making the folders above it first.
    void write(const std::string& name, const std::string& text) const {
        std::string full = file(name);
        for (size_t slash = path.size() + 1; (slash = full.find('/', slash)) != std::string::npos; slash++)
            test_dir_make(full.substr(0, slash));
        ASSERT_TRUE(test_file_write(full, text)) << full;
    }

    // The bytes of `name`, or "(missing)" when it can't be read.
    std::string read(const std::string& name) const {
        std::string out;
        return test_file_read(file(name), &out) ? out : "(missing)";
    }

    // Whether anything (a link counts as itself) is at `name`.
    bool exists(const std::string& name) const { return test_file_info(file(name)).kind != TEST_FILE_MISSING; }

    // Things at a path that are not files, for writers that must refuse
    // them (see test_make_fifo and the rest). False or "" when this machine
    // can't make one.
    bool make_fifo(const std::string& name) const { return test_make_fifo(file(name)); }
    bool make_socket(const std::string& name) const { return test_make_socket(file(name)); }
    std::string make_device(const std::string& name) const { return test_make_device(file(name)); }
};
