// Child processes and libraries, with real children: the probe program of
// tests/helpers/ tries one thing per run and reports by its exit code (0 when
// it worked, else the errno that refused it).
#include "core/memory.h"
#include "core/process.h"
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/test_temp_dir.h"

namespace {

const char* const k_probe = QOR_CHILD_PROBE;
const char* const k_probe_lib = QOR_PROBE_LIB;

// --- The command line ---------------------------------------------------------

// How the Windows C runtime splits a command line: the other half of the
// rule, so every case can also be checked by going there and back.
std::vector<std::string> split_like_windows(const std::string& line) {
    std::vector<std::string> args;
    size_t at = 0;
    for (;;) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
        if (at >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) {
            size_t backslashes = 0;
            while (at < line.size() && line[at] == '\\') {
                backslashes++;
                at++;
            }
            if (at < line.size() && line[at] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2) {
                    arg += '"';
                } else {
                    quoted = !quoted;
                }
                at++;
            } else {
                arg.append(backslashes, '\\');
                if (at < line.size() && (quoted || (line[at] != ' ' && line[at] != '\t'))) arg += line[at++];
            }
        }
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
        char* line = process_command_line(args.data(), (int32_t)args.size());
        ASSERT_NE(line, nullptr);
        EXPECT_STREQ(line, c.line);
        // Line feeds and vertical tabs don't split, so any case splits back.
        EXPECT_EQ(split_like_windows(line), c.args) << line;
        mem_release(line);
    }
}

// --- Kernel limits --------------------------------------------------------------

// Why this kernel can't give a limited child what is promised; "" when it can.
std::string missing_kernel_limit() {
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return "this kernel has no Landlock (" + std::string(strerror(errno)) + ")";
    uint32_t action = SECCOMP_RET_ERRNO;
    if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0)
        return "this kernel has no seccomp filters (" + std::string(strerror(errno)) + ")";
    return "";
}

// Runs `work` in a forked copy of this process and gives back what it
// returned, so it can change that copy (its filters, its parent) for good.
std::string in_forked_copy(const std::function<std::string()>& work) {
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) return "(no pipe)";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fds[0]);
        std::string said = work();
        ssize_t ignored = write(pipe_fds[1], said.data(), said.size());
        (void)ignored;
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string said;
    char chunk[512];
    ssize_t got;
    while ((got = read(pipe_fds[0], chunk, sizeof chunk)) > 0) said.append(chunk, (size_t)got);
    close(pipe_fds[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return said;
}

// --- Processes --------------------------------------------------------------

class ProcessTest : public ::testing::Test {
protected:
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
        missing = missing_kernel_limit();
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

TEST_F(ProcessTest, ExitCodesComeBackAndCanBeAskedAgain) {
    for (int32_t expected : {0, 1, 7, 255}) {
        ChildProcess* child = start({"exit", std::to_string(expected)}, false);
        ASSERT_NE(child, nullptr) << error;
        EXPECT_GT(process_pid(child), 0u);
        int32_t code = -1;
        ASSERT_TRUE(process_wait(child, 10000, &code));
        EXPECT_EQ(code, expected);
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
    EXPECT_FALSE(process_wait(child, -5, &code));
    EXPECT_LT(clock_seconds() - before, 1.0) << "a negative time-out waited";
    EXPECT_FALSE(process_wait(child, 0, &code));
    EXPECT_FALSE(process_wait(child, 50, &code));
    EXPECT_EQ(code, 12345) << "no code while it runs";
    EXPECT_TRUE(pid_alive(pid));

    process_kill(child);
    EXPECT_TRUE(process_wait(child, 0, &code));
    EXPECT_EQ(code, k_process_killed_code);
    EXPECT_FALSE(pid_alive(pid));
    process_kill(child);  // ended already: nothing to do
    process_free(child);
}

TEST_F(ProcessTest, PidAliveIsFalseOnceTheProcessEnded) {
    EXPECT_TRUE(pid_alive(process_id()));
    EXPECT_FALSE(pid_alive(0));
    // Not yet waited for, the ended child lingers as a zombie: not running.
    ChildProcess* child = start({"exit", "3"}, false);
    ASSERT_NE(child, nullptr) << error;
    double deadline = clock_seconds() + 10;
    while (pid_alive(process_pid(child)) && clock_seconds() < deadline) sleep_ms(5);
    EXPECT_FALSE(pid_alive(process_pid(child)));
    int32_t code = 0;
    EXPECT_TRUE(process_wait(child, 0, &code));
    EXPECT_EQ(code, 3);
    process_free(child);
}

TEST_F(ProcessTest, OutputFileTakesBothStreamsAndReplacesTheOldOne) {
    folder.write("out.txt", std::string(200, 'o'));
    std::string out = folder.file("out.txt");
    EXPECT_EQ(run({"say", "to stdout\n", "to stderr\n"}, false, out.c_str()), 0);
    EXPECT_EQ(folder.read("out.txt"), "to stdout\nto stderr\n");
}

TEST_F(ProcessTest, NoDescriptorAndNoInputReachTheChild) {
    // Opened without close-on-exec, as other code in the process might.
    int stray = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(stray, 0);
    std::string out = folder.file("fds.txt");
    bool limited_too = missing_kernel_limit().empty();
    for (bool limited : {false, true}) {
        if (limited && !limited_too) continue;
        EXPECT_EQ(run({"fds"}, limited, out.c_str()), 0) << (limited ? "limited" : "unlimited");
        EXPECT_EQ(run({"stdin"}, limited), 0) << (limited ? "limited" : "unlimited");
    }
    close(stray);
}

TEST_F(ProcessTest, MissingProgramIsRefusedWithTheSystemsNumber) {
    bool limited_too = limits_here();
    for (const char* program : {"/nonexistent/qor-probe", "qor-no-such-program"}) {
        for (bool limited : {false, true}) {
            if (limited && !limited_too) continue;
            ChildProcess* child = start({"exit", "0"}, limited, nullptr, program);
            EXPECT_EQ(child, nullptr);
            process_free(child);
            EXPECT_EQ(error, std::string("can't start ") + program + (limited ? " with limited rights" : "") +
                                 " (Windows error 2)");
        }
    }
}

TEST_F(ProcessTest, UnwritableOutputFileIsRefusedBeforeAnyChildStarts) {
    bool limited_too = limits_here();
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
    pid_t free_pid = (pid_t)process_pid(free_child);
    process_free(free_child);
    EXPECT_TRUE(pid_alive((uint32_t)free_pid));
    kill(free_pid, SIGKILL);
    waitpid(free_pid, nullptr, 0);

    if (!limits_here()) GTEST_SKIP() << missing;
    ChildProcess* bound = start({"sleep", "30000"}, true);
    ASSERT_NE(bound, nullptr) << error;
    uint32_t bound_pid = process_pid(bound);
    EXPECT_TRUE(pid_alive(bound_pid));
    process_free(bound);
    EXPECT_FALSE(pid_alive(bound_pid));
}

// --- Limited children ---------------------------------------------------------

struct ProbeCase {
    std::vector<std::string> args;
    int32_t unlimited;  // exit code without limits
    int32_t limited;    // and with them
};

TEST_F(ProcessTest, LimitedChildStartsNoOtherProcessButMayRunThreads) {
    if (!limits_here()) GTEST_SKIP() << missing;
    const ProbeCase cases[] = {
        {{"fork"}, 0, EPERM},
        {{"exec", "/bin/true"}, 0, 100},  // 100: execve, execveat and a high descriptor all refused
        {{"thread"}, 0, 0},
        {{"exit", "9"}, 9, 9},
    };
    for (const ProbeCase& c : cases) {
        EXPECT_EQ(run(c.args, false), c.unlimited) << c.args[0];
        EXPECT_EQ(run(c.args, true), c.limited) << c.args[0] << " (limited)";
    }
}

TEST_F(ProcessTest, LimitedChildWritesInItsFolderAndReadsNoSessionFileElsewhere) {
    if (!limits_here()) GTEST_SKIP() << missing;
    TempDir other{"qor_process_other"};
    other.write(".qor/session.json", "{\"port\":1,\"token\":\"secret\"}\n");
    std::string session = other.file(".qor/session.json");
    const ProbeCase cases[] = {
        {{"read", session}, 0, EACCES},
        {{"write", other.file("planted.txt"), "x"}, 0, EACCES},
        {{"read", "/proc/self/status"}, 0, EACCES},
        {{"read", "/etc/passwd"}, 0, 0},
        {{"write", "/dev/null", "x"}, 0, 0},
        {{"write", folder.file("mine.txt"), "written inside"}, 0, 0},
        {{"read", folder.file("mine.txt")}, 0, 0},
    };
    for (const ProbeCase& c : cases) {
        EXPECT_EQ(run(c.args, false), c.unlimited) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run(c.args, true), c.limited) << c.args[0] << " " << c.args[1] << " (limited)";
    }
    EXPECT_EQ(folder.read("mine.txt"), "written inside");
}

TEST_F(ProcessTest, LimitedChildHasFixedLimitsAndNoPrivilegesToGain) {
    if (!limits_here()) GTEST_SKIP() << missing;
    std::string out = folder.file("limits.txt");
    ASSERT_EQ(run({"limits"}, true, out.c_str()), 0);
    std::string files = std::to_string(k_process_limited_files);
    EXPECT_EQ(folder.read("limits.txt"),
              "files " + files + "/" + files +
                  " core 0/0 raised 0 lowered 1 capabilities 0 no_new_privs 1 seccomp 2 session 1\n");
}

TEST_F(ProcessTest, LimitedChildDiesWithTheThreadThatStartedIt) {
    if (!limits_here()) GTEST_SKIP() << missing;
    // A forked copy of this process starts the child, reports its pid and ends.
    std::string said = in_forked_copy([this]() {
        ChildProcess* child = start({"sleep", "30000"}, true);
        return child ? std::to_string(process_pid(child)) : "failed: " + error;
    });
    ASSERT_EQ(said.find("failed"), std::string::npos) << said;
    uint32_t orphan = (uint32_t)std::stoul(said);
    double deadline = clock_seconds() + 10;
    while (pid_alive(orphan) && clock_seconds() < deadline) sleep_ms(10);
    EXPECT_FALSE(pid_alive(orphan));
}

// A filter for the forked copy that makes one system call look missing.
bool pretend_missing(long nr) {
    struct sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)nr, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog program = {(unsigned short)(sizeof code / sizeof code[0]), code};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

TEST_F(ProcessTest, LimitedStartIsRefusedWhereTheKernelLacksLandlockOrSeccomp) {
    if (!limits_here()) GTEST_SKIP() << missing << "; the refusal itself was checked";
    for (long nr : {(long)SYS_landlock_create_ruleset, (long)SYS_seccomp}) {
        std::string said = in_forked_copy([this, nr]() -> std::string {
            if (!pretend_missing(nr)) return "(couldn't install the test's own filter)";
            ChildProcess* child = start({"write", folder.file("escaped"), "x"}, true);
            process_free(child);
            return child ? "started" : error;
        });
        EXPECT_EQ(said, std::string("can't start ") + k_probe + " with limited rights (Windows error 38)")
            << "system call " << nr;
    }
    EXPECT_FALSE(folder.exists("escaped"));
}

// --- Libraries ------------------------------------------------------------------

class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override { live_at_start = mem_live_blocks(); }
    void TearDown() override { EXPECT_EQ(mem_live_blocks(), live_at_start) << "blocks leaked"; }
    TempDir folder{"qor_library"};
    int64_t live_at_start = 0;
};

TEST_F(LibraryTest, LoadsLooksUpAndFrees) {
    char* error = text_dup("stale");
    char* stale = error;
    Library* library = library_load(k_probe_lib, &error);
    mem_release(stale);
    ASSERT_NE(library, nullptr) << error;
    EXPECT_EQ(error, nullptr);

    typedef int (*TwicePlusOne)(int);
    TwicePlusOne twice_plus_one = (TwicePlusOne)library_symbol(library, "probe_lib_twice_plus_one");
    ASSERT_NE(twice_plus_one, nullptr);
    EXPECT_EQ(twice_plus_one(20), 41);
    const char* name = (const char*)library_symbol(library, "probe_lib_name");
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "probe_lib");
    EXPECT_EQ(library_symbol(library, "probe_lib_nothing"), nullptr);
    library_free(library);
    library_free(nullptr);
}

TEST_F(LibraryTest, FailuresNameThePathTheNumberAndTheLoadersReason) {
    folder.write("not-a-library.so", "plain text, no ELF header\n");
    struct Case {
        std::string path;
        const char* number;  // absent: whatever the loader's errno was
        const char* reason;  // a part of the loader's description
    };
    const Case cases[] = {
        {folder.file("missing.so"), "2", "No such file or directory"},
        {folder.file("not-a-library.so"), nullptr, "not-a-library.so"},
        {"", "2", "no path given"},
    };
    for (const Case& c : cases) {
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

} // namespace
