// The process tests' fixture: children of the probe program of
// tests/helpers/, started plain or limited in a temporary folder, and
// libraries that won't load, with a leak check around each test. Shared by
// core_process_test.cpp and each system's cases beside it
// (core_process_linux_test.cpp, core_process_win32_test.cpp).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core/process.h"
#include "core/runtime.h"
#include "tests/test_temp_dir.h"

static const char* const k_probe = QOR_CHILD_PROBE;
static const char* const k_probe_lib = QOR_PROBE_LIB;


struct ProcessTest : public ::testing::Test {
    void SetUp() override {
        live_at_start = mem_live_blocks();
        ASSERT_FALSE(folder.path.empty());
    }
    void TearDown() override { EXPECT_EQ(mem_live_blocks(), live_at_start) << "blocks leaked"; }

    // Starts the probe with `probe_args`; absent with the error in `error`.
    ChildProcess* start(const std::vector<std::string>& probe_args, bool limited, const char* output = nullptr,
                        const char* program = k_probe) {
        std::vector<const char*> args = {program};
        for (const std::string& arg : probe_args) args.push_back(arg.c_str());
        char* text = nullptr;
        ChildProcess* child =
            limited ? process_start_limited(args.data(), (int32_t)args.size(), output, folder.path.c_str(), &text)
                    : process_start(args.data(), (int32_t)args.size(), output, &text);
        error = text ? text : "";
        mem_release(text);
        return child;
    }

    // The probe's exit code for one run, or a negative value when it
    // couldn't start (-1) or didn't end within 10 s (-2).
    int32_t run(const std::vector<std::string>& probe_args, bool limited, const char* output = nullptr) {
        ChildProcess* child = start(probe_args, limited, output);
        if (!child) {
            ADD_FAILURE() << error;
            return -1;
        }
        int32_t code = -2;
        if (!process_wait(child, 10000, &code)) code = -2;
        process_free(child);
        return code;
    }

    // True when limited children can be started here. When the kernel lacks
    // what they need, checks that the start is refused instead of granted
    // with fewer limits, and says why the test goes no further.
    bool limits_here() {
        missing = test_limited_children_missing();
        if (missing.empty()) return true;
        ChildProcess* child = start({"exit", "0"}, true);
        EXPECT_EQ(child, nullptr) << "a limited child started without " << missing;
        process_free(child);
        EXPECT_EQ(error.rfind(std::string("can't start ") + k_probe + " with limited rights (Windows error ", 0), 0u)
            << error;
        return false;
    }

    TempDir folder{"qor_process"};
    std::string error;
    std::string missing;
    int64_t live_at_start = 0;
};

class LibraryTest : public ::testing::Test {
public:
    // A library that won't load: its text names the path, then the number
    // (any, when absent) and a description holding `reason`.
    struct Failure {
        std::string path;
        const char* number;
        std::string reason;
    };

protected:
    void SetUp() override { live_at_start = mem_live_blocks(); }
    void TearDown() override { EXPECT_EQ(mem_live_blocks(), live_at_start) << "blocks leaked"; }
    void expect_failures(const std::vector<Failure>& cases) {
        for (const Failure& c : cases) {
            char* error = nullptr;
            Library* library = library_load(c.path.c_str(), &error);
            EXPECT_EQ(library, nullptr) << c.path;
            library_free(library);
            ASSERT_NE(error, nullptr) << c.path;
            std::string text = error;
            mem_release(error);
            std::string prefix = "can't load " + c.path + " (Windows error " + (c.number ? c.number : "");
            EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
            EXPECT_NE(text.find("): ", prefix.size()), std::string::npos) << text;
            EXPECT_NE(text.find(c.reason), std::string::npos) << text;
        }
    }

    TempDir folder{"qor_library"};
    int64_t live_at_start = 0;
};

// The files in `folder` that this system's loader refuses (one missing, one
// that is no library), with its numbers and words for them: from each
// system's file beside core_process_test.cpp.
std::vector<LibraryTest::Failure> library_failures_here(const TempDir& folder);
