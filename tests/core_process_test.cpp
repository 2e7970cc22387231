// Child processes and libraries, with real children: the probe program of
// tests/helpers/ tries one thing per run and reports by its exit code (0 when
// it worked, else the system's number that refused it). What a limited child
// may and may not do on each system, and what each system's loader says, are
// in core_process_linux_test.cpp and core_process_win32_test.cpp.
#include "tests/core_process_fixture.h"

#include <string.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// --- The command line ---------------------------------------------------------

// How the Windows C runtime splits a command line: the other half of the
// rule, so every case can also be checked by going there and back.
std::vector<std::string> split_like_windows(const std::string& line) {
    // Counts each run of backslashes before acting on it. Before a quote, 2n or 2n+1 backslashes
    // give n backslashes, and the quote either switches quoting (even run) or is kept as a literal
    // quote (odd run). Elsewhere backslashes stay as they are. A quote that is never closed runs
    // to the end of the line. For example, the quoted text a, three backslashes, quote, b gives
    // a\"b.
    std::vector<std::string> args;
    size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
        if (at >= line.size()) break;
        std::string arg;
        bool quoted = false;
        // An argument goes on while inside quotes or at a non-blank, so the quotes around "x y"
        // keep its space.
        while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                backslashes++;
                at++;
            }
            if (at < line.size() && line[at] == '"') {
                // Half of the run is kept: two backslashes before a quote leave one.
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                at++;
            } else {
                // Backslashes not followed by a quote, such as the one inside C:\my dir, are
                // copied unchanged.
                arg.append(backslashes, '\\');
                // A blank outside quotes is left in place, so the loop condition at 531 ends the
                // argument. At the end of the line nothing is appended.
                if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) arg += line[at++];
            }
        }
        // The argument is pushed even when empty, as with "" giving one empty argument.
        args.push_back(arg);
    }
    return args;
}

struct CommandLineCase {
    std::vector<std::string> args;
    const char* line;
};

TEST(ProcessCommandLine, QuotesOnlyWhatTheRuntimeWouldSplitAndComesBackWhole) {
    const CommandLineCase cases[] = {
        {{"a", "b", "", "x y", "a\\\"b"}, "a b \"\" \"x y\" \"a\\\\\\\"b\""},
        {{"C:\\my dir\\"}, "\"C:\\my dir\\\\\""},
        {{"C:\\plain\\path\\"}, "C:\\plain\\path\\"},
        {{"tool", "--name=x"}, "tool --name=x"},
        {{""}, "\"\""},
        {{"\""}, "\"\\\"\""},
        {{"tab\there", "line\nfeed", "v\vtab"}, "\"tab\there\" \"line\nfeed\" \"v\vtab\""},
        {{"a b\\\\c"}, "\"a b\\\\c\""},
        {{"say \\\\\"hi\\\\\""}, "\"say \\\\\\\\\\\"hi\\\\\\\\\\\"\""},
        {{}, ""},
    };
    for (const CommandLineCase& c : cases) {
        std::vector<const char*> args;
        for (const std::string& arg : c.args) args.push_back(arg.c_str());
        // With no arguments the count is zero, yet the last case expects an empty string rather
        // than null. The result is released with mem_release.
        char* line = process_command_line(args.data(), (int32_t)args.size());
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, c.line);
        // Line feeds and vertical tabs don't split, so any case splits back.
        EXPECT_EQ(split_like_windows(line), c.args) << line;
        mem_release(line);
    }
}

// --- Kernel limits --------------------------------------------------------------


// --- Processes --------------------------------------------------------------

TEST_F(ProcessTest, ExitCodesComeBackAndCanBeAskedAgain) {
    // 255 is the largest value a POSIX exit status carries, so the whole range is exercised.
    for (int32_t expected : {0, 1, 7, 255}) {
        ChildProcess* child = start({"exit", std::to_string(expected)}, false);
        ASSERT_NE(child, nullptr) << error;
        EXPECT_GT(process_pid(child), 0u);
        int32_t code = -1;
        ASSERT_TRUE(process_wait(child, 10000, &code));
        EXPECT_EQ(code, expected);
        // A second wait with a zero time-out must return the same code again, and a null code
        // pointer must also be accepted.
        code = -1;
        EXPECT_TRUE(process_wait(child, 0, &code));
        EXPECT_EQ(code, expected);
        EXPECT_TRUE(process_wait(child, 0, nullptr));
        process_free(child);
    }
}

TEST_F(ProcessTest, WaitingTimesOutAndKillEndsTheChild) {
    ChildProcess* child = start({"sleep", "30000"}, false);
    ASSERT_NE(child, nullptr) << error;
    uint32_t pid = process_pid(child);

    double before = clock_seconds();
    int32_t code = 12345;
    // A negative time-out returns at once. While the child runs, none of these waits may touch
    // `code`.
    EXPECT_FALSE(process_wait(child, -5, &code));
    EXPECT_LT(clock_seconds() - before, 1.0) << "a negative time-out waited";
    EXPECT_FALSE(process_wait(child, 0, &code));
    EXPECT_FALSE(process_wait(child, 50, &code));
    EXPECT_EQ(code, 12345) << "no code while it runs";
    EXPECT_TRUE(pid_alive(pid));

    process_kill(child);
    // The test expects kill to return only once the child has ended, so a zero time-out wait
    // already finds the code.
    EXPECT_TRUE(process_wait(child, 0, &code));
    EXPECT_EQ(code, k_process_killed_code);
    EXPECT_FALSE(pid_alive(pid));
    process_kill(child);  // ended already: nothing to do
    process_free(child);
}

TEST_F(ProcessTest, PidAliveIsFalseOnceTheProcessEnded) {
    EXPECT_TRUE(pid_alive(process_id()));
    // Pid 0 counts as not alive.
    EXPECT_FALSE(pid_alive(0));
    // Not yet waited for, the ended child lingers as a zombie: not running.
    ChildProcess* child = start({"exit", "3"}, false);
    ASSERT_NE(child, nullptr) << error;
    double deadline = clock_seconds() + 10;
    while (pid_alive(process_pid(child)) && clock_seconds() < deadline) sleep_ms(5);
    EXPECT_FALSE(pid_alive(process_pid(child)));
    int32_t code = 0;
    // The code still comes back after pid_alive has said the child is gone.
    EXPECT_TRUE(process_wait(child, 0, &code));
    EXPECT_EQ(code, 3);
    process_free(child);
}

TEST_F(ProcessTest, OutputFileTakesBothStreamsAndReplacesTheOldOne) {
    // The old file is longer than the new output, so a file that was only overwritten in place
    // would keep a tail of 'o's. The exact match below rules that out.
    folder.write("out.txt", std::string(200, 'o'));
    std::string out = folder.file("out.txt");
    EXPECT_EQ(run({"say", "to stdout\n", "to stderr\n"}, false, out.c_str()), 0);
    EXPECT_EQ(folder.read("out.txt"), "to stdout\nto stderr\n");
}

TEST_F(ProcessTest, NoDescriptorAndNoInputReachTheChild) {
    // Opened without close-on-exec, as other code in the process might.
    int64_t stray = test_stray_handle_open(folder.path);
    ASSERT_GE(stray, 0);
    std::string out = folder.file("fds.txt");
    // Unlike limits_here, this only skips the limited runs and checks no refusal.
    bool limited_too = test_limited_children_missing().empty();
    for (bool limited : {false, true}) {
        if (limited && !limited_too) continue;
        EXPECT_EQ(run({"fds"}, limited, out.c_str()), 0) << (limited ? "limited" : "unlimited");
        EXPECT_EQ(run({"stdin"}, limited), 0) << (limited ? "limited" : "unlimited");
    }
    test_stray_handle_close(stray);
}

TEST_F(ProcessTest, MissingProgramIsRefusedWithTheSystemsNumber) {
    // Also records `missing`, and checks that a limited start is refused where limits are absent.
    bool limited_too = limits_here();
    for (const char* program : {"/nonexistent/qor-probe", "qor-no-such-program"}) {
        for (bool limited : {false, true}) {
            if (limited && !limited_too) continue;
            ChildProcess* child = start({"exit", "0"}, limited, nullptr, program);
            EXPECT_EQ(child, nullptr);
            process_free(child);
            // The text has the same wording on every system, with the system's number: 2 for a
            // missing file.
            EXPECT_EQ(error, std::string("can't start ") + program + (limited ? " with limited rights" : "") +
                                 " (Windows error 2)");
        }
    }
}

TEST_F(ProcessTest, UnwritableOutputFileIsRefusedBeforeAnyChildStarts) {
    bool limited_too = limits_here();
    // The folder doesn't exist, so the output file can't be opened.
    std::string out = folder.file("no-such-folder/out.txt");
    std::string marker = folder.file("started");
    for (bool limited : {false, true}) {
        if (limited && !limited_too) continue;
        ChildProcess* child = start({"write", marker, "x"}, limited, out.c_str());
        EXPECT_EQ(child, nullptr);
        process_free(child);
        EXPECT_EQ(error, "can't write " + out);
    }
    sleep_ms(100);  // a child started by mistake would have written by now
    EXPECT_FALSE(folder.exists("started"));
}

TEST_F(ProcessTest, FreeingEndsALimitedChildButNotAnUnlimitedOne) {
    ChildProcess* free_child = start({"sleep", "30000"}, false);
    ASSERT_NE(free_child, nullptr) << error;
    uint32_t free_pid = process_pid(free_child);
    // Freeing the record leaves an unlimited child running, so test_pid_kill ends it by pid before
    // the test goes on.
    process_free(free_child);
    EXPECT_TRUE(pid_alive(free_pid));
    test_pid_kill(free_pid);

    // Skipped only after the unlimited half has been checked.
    if (!limits_here()) GTEST_SKIP() << missing;
    ChildProcess* bound = start({"sleep", "30000"}, true);
    ASSERT_NE(bound, nullptr) << error;
    uint32_t bound_pid = process_pid(bound);
    EXPECT_TRUE(pid_alive(bound_pid));
    process_free(bound);
    // No waiting here: process_free must already have ended it.
    EXPECT_FALSE(pid_alive(bound_pid));
}

TEST_F(ProcessTest, LimitedChildOutlivesTheThreadThatStartedItButNotItsRecord) {
    if (!limits_here()) GTEST_SKIP() << missing;
    ChildProcess* child = nullptr;
    // The thread has ended by the time join returns, so the child must outlive it.
    std::thread starter([&]() { child = start({"sleep", "30000"}, true); });
    starter.join();
    ASSERT_NE(child, nullptr) << error;
    uint32_t pid = process_pid(child);
    // Still running after 300 ms, though its starting thread is gone.
    EXPECT_FALSE(process_wait(child, 300, nullptr)) << "it ended with the thread that started it";
    process_free(child);
    EXPECT_FALSE(pid_alive(pid));

    // Threads starting children at once each get their own.
    const int32_t k_starters = 4;
    ChildProcess* children[k_starters] = {};
    std::string errors[k_starters];
    std::vector<std::thread> starters;
    for (int32_t i = 0; i < k_starters; i++) {
        starters.emplace_back([&, i]() {
            std::string code = std::to_string(10 + i);
            // process_start_limited is called directly rather than through start(). start() writes
            // the shared `error` member, which the threads would race on. Exit codes 10 to 13 show
            // that each record belongs to its own child.
            const char* args[] = {k_probe, "exit", code.c_str()};
            char* text = nullptr;
            children[i] = process_start_limited(args, 3, nullptr, folder.path.c_str(), &text);
            errors[i] = text ? text : "";
            mem_release(text);
        });
    }
    for (std::thread& starter_thread : starters) starter_thread.join();
    for (int32_t i = 0; i < k_starters; i++) {
        ASSERT_NE(children[i], nullptr) << errors[i];
        int32_t code = -1;
        EXPECT_TRUE(process_wait(children[i], 10000, &code));
        EXPECT_EQ(code, 10 + i);
        process_free(children[i]);
    }
}



TEST_F(LibraryTest, LoadsLooksUpAndFrees) {
    // `error` begins as a live stale string, kept in `stale` and released separately. A successful
    // load must set `error` to null, not leave the old pointer.
    char* error = text_dup("stale");
    char* stale = error;
    Library* library = library_load(k_probe_lib, &error);
    mem_release(stale);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_EQ(error, nullptr);

    typedef int (*TwicePlusOne)(int);
    TwicePlusOne twice_plus_one = (TwicePlusOne)library_symbol(library, "probe_lib_twice_plus_one");
    ASSERT_NE(twice_plus_one, nullptr);
    // 2 × 20 + 1 = 41.
    EXPECT_EQ(twice_plus_one(20), 41);
    const char* name = (const char*)library_symbol(library, "probe_lib_name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "probe_lib");
    // A name the library lacks gives null, not a failure.
    EXPECT_EQ(library_symbol(library, "probe_lib_nothing"), nullptr);
    library_free(library);
    // A null library is accepted and does nothing.
    library_free(nullptr);
}

TEST_F(LibraryTest, FailuresNameThePathTheNumberAndTheLoadersReason) {
    std::vector<Failure> cases = library_failures_here(folder);
    // The prefix becomes "can't load" followed by two spaces and "(Windows error 2", because the
    // path is empty.
    cases.push_back({"", "2", "no path given"});
    expect_failures(cases);
}

} // namespace
