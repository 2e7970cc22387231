// Child processes and libraries, with real children: the probe program of
// tests/helpers/ tries one thing per run and reports by its exit code (0 when
// it worked, else the errno that refused it).
#include "core/memory.h"
#include "core/net.h"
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
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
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

// --- Sockets and servers of other programs ------------------------------------

// A unix socket of the test's own at a socket file, or at an abstract name
// when `address` starts with '@': listening for a stream one, bound for a
// datagram one. -1 when it can't be made.
int unix_socket_at(const std::string& address, int type) {
    sockaddr_un where = {};
    if (address.empty() || address.size() >= sizeof where.sun_path) return -1;
    int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    where.sun_family = AF_UNIX;
    memcpy(where.sun_path, address.data(), address.size());
    bool abstract = address[0] == '@';
    if (abstract) where.sun_path[0] = '\0';
    socklen_t length = (socklen_t)(offsetof(sockaddr_un, sun_path) + address.size() + (abstract ? 0 : 1));
    if (bind(fd, (sockaddr*)&where, length) != 0 || (type == SOCK_STREAM && listen(fd, 8) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A private X server (Xvfb) on a display number of its own, listening on its
// socket file, its abstract name and TCP. Asked to end (removing its files)
// with the test.
struct XServer {
    ChildProcess* process = nullptr;
    int display = -1;

    ~XServer() { stop(); }
    void stop() {
        if (!process) return;
        kill((pid_t)process_pid(process), SIGTERM);  // not reaped yet: still its id
        if (!process_wait(process, 5000, nullptr)) process_kill(process);
        process_free(process);
        process = nullptr;
    }
};

// Sets environment variables for one test and puts the old values back.
struct EnvironmentChange {
    std::vector<std::pair<std::string, std::string>> saved;  // name, old value
    std::vector<std::string> unset;                          // names that had none

    void set(const std::string& name, const std::string& value) {
        const char* old = getenv(name.c_str());
        if (old) saved.emplace_back(name, old);
        else unset.push_back(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    ~EnvironmentChange() {
        for (const auto& entry : saved) setenv(entry.first.c_str(), entry.second.c_str(), 1);
        for (const std::string& name : unset) unsetenv(name.c_str());
    }
};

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

    // Starts a private X server that opens a session for an unlimited child
    // on its socket file. False when it can't: with the reason in `missing`
    // when Xvfb isn't installed, else with a failure added.
    bool start_x_server(XServer* server) {
        std::string log = folder.file("xvfb.log");
        for (int display = 60; display < 100; display++) {
            std::string n = std::to_string(display);
            std::string socket_file = "/tmp/.X11-unix/X" + n;
            struct stat st;
            if (stat(("/tmp/.X" + n + "-lock").c_str(), &st) == 0 || stat(socket_file.c_str(), &st) == 0) continue;
            std::string name = ":" + n;
            const char* args[] = {"Xvfb", name.c_str(), "-listen", "tcp"};
            char* text = nullptr;
            server->process = process_start(args, 4, log.c_str(), &text);
            std::string why = text ? text : "";
            mem_release(text);
            if (!server->process) {
                if (why.find("(Windows error 2)") != std::string::npos) {
                    missing = "Xvfb isn't installed: " + why;
                } else {
                    ADD_FAILURE() << why;
                }
                return false;
            }
            server->display = display;
            double deadline = clock_seconds() + 10;
            while (clock_seconds() < deadline && !process_wait(server->process, 0, nullptr)) {
                ChildProcess* probe = start({"x11", socket_file}, false);
                int32_t code = -1;
                bool answered = probe && process_wait(probe, 10000, &code) && code == 0;
                process_free(probe);
                if (answered) return true;
                sleep_ms(50);
            }
            bool ended = process_wait(server->process, 0, nullptr);
            server->stop();
            // Ended: the number was taken meanwhile, or its port is. Else it hangs.
            if (!ended) {
                ADD_FAILURE() << "Xvfb on " << name << " opened no session in 10 s: " << folder.read("xvfb.log");
                return false;
            }
        }
        ADD_FAILURE() << "Xvfb could take no display number from 60 to 99: " << folder.read("xvfb.log");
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

TEST_F(ProcessTest, LimitedChildReadsOfEtcOnlyWhatProgramsNeed) {
    if (!limits_here()) GTEST_SKIP() << missing;
    // The probe is linked dynamically, so every limited run also shows that
    // the loader finds what it needs.
    struct EtcCase {
        const char* path;
        bool granted;
    };
    const EtcCase cases[] = {
        {"/etc/ld.so.cache", true}, {"/etc/passwd", true}, {"/etc/group", true},
        {"/etc/nsswitch.conf", true}, {"/etc/shadow", false}, {"/etc/gshadow", false},
        {"/etc/hostname", false},
    };
    int32_t refused_though_readable = 0;
    for (const EtcCase& c : cases) {
        struct stat st;
        if (stat(c.path, &st) != 0) continue;  // not on this system
        bool readable = access(c.path, R_OK) == 0;
        EXPECT_EQ(run({"read", c.path}, false), readable ? 0 : EACCES) << c.path;
        EXPECT_EQ(run({"read", c.path}, true), c.granted && readable ? 0 : EACCES) << c.path << " (limited)";
        if (!c.granted && readable) refused_though_readable++;
    }
    // As root /etc/shadow shows it; as anyone /etc/hostname does.
    EXPECT_GT(refused_though_readable, 0) << "no file here shows that the rest of /etc is out of reach";
}

TEST_F(ProcessTest, LimitedChildReachesNoOtherProgramsSocket) {
    if (!limits_here()) GTEST_SKIP() << missing;
    TempDir other{"qor_process_sockets"};
    std::string stream_file = other.file("stream"), datagram_file = other.file("datagram");
    std::string abstract = "@qor_process_test_" + std::to_string(getpid());
    int stream = unix_socket_at(stream_file, SOCK_STREAM);
    int named = unix_socket_at(abstract, SOCK_STREAM);
    int datagram = unix_socket_at(datagram_file, SOCK_DGRAM);
    uint32_t port = 0;
    NetSocket tcp = net_listen(0, &port);
    ASSERT_GE(stream, 0);
    ASSERT_GE(named, 0);
    ASSERT_GE(datagram, 0);
    ASSERT_NE(tcp, NET_NONE);
    const ProbeCase cases[] = {
        {{"connect", stream_file}, 0, EACCES},
        {{"connect", abstract}, 0, EACCES},
        {{"connect", "tcp:" + std::to_string(port)}, 0, EACCES},
        {{"dgram", datagram_file}, 0, EACCES},  // from a socketpair, the one socket it may make
        {{"pair"}, 0, 0},
    };
    for (const ProbeCase& c : cases) {
        std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(run(c.args, false), c.unlimited) << what;
        EXPECT_EQ(run(c.args, true), c.limited) << what << " (limited)";
    }
    // io_uring makes and connects sockets past any system-call filter.
    if (run({"uring"}, false) == 0) {
        EXPECT_EQ(run({"uring"}, true), EPERM) << "io_uring (limited)";
    }
    close(stream);
    close(named);
    close(datagram);
    net_close(tcp);
}

TEST_F(ProcessTest, LimitedChildOpensNoSessionWithAPrivateXServer) {
    if (!limits_here()) GTEST_SKIP() << missing;
    XServer server;
    if (!start_x_server(&server)) {
        if (!HasFailure()) GTEST_SKIP() << missing;
        return;
    }
    std::string n = std::to_string(server.display);
    const ProbeCase cases[] = {
        {{"x11", "/tmp/.X11-unix/X" + n}, 0, EACCES},
        {{"x11", "@/tmp/.X11-unix/X" + n}, 0, EACCES},
        {{"x11", "tcp:" + std::to_string(6000 + server.display)}, 0, EACCES},
    };
    for (const ProbeCase& c : cases) {
        EXPECT_EQ(run(c.args, false), c.unlimited) << c.args[1];
        EXPECT_EQ(run(c.args, true), c.limited) << c.args[1] << " (limited)";
    }
}

TEST_F(ProcessTest, LimitedChildIsNotToldWhereTheDisplayOrTheSessionsSocketsAre) {
    if (!limits_here()) GTEST_SKIP() << missing;
    const char* const removed[] = {
        "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS",
        "XDG_RUNTIME_DIR", "SSH_AUTH_SOCK", "GPG_AGENT_INFO", "PULSE_SERVER",
    };
    // Only those names: one that merely starts like them stays.
    const char* const kept[] = {"QOR_PROBE_KEPT", "DISPLAY_SCALE"};
    EnvironmentChange change;
    std::vector<std::string> args = {"env"};
    std::string all, limited;
    for (const char* name : removed) {
        change.set(name, std::string("qor-") + name);
        args.push_back(name);
        all += std::string(name) + "=qor-" + name + "\n";
    }
    for (const char* name : kept) {
        change.set(name, std::string("qor-") + name);
        args.push_back(name);
        all += std::string(name) + "=qor-" + name + "\n";
        limited += std::string(name) + "=qor-" + name + "\n";
    }
    std::string out = folder.file("env.txt");
    EXPECT_EQ(run(args, false, out.c_str()), 0);
    EXPECT_EQ(folder.read("env.txt"), all);
    EXPECT_EQ(run(args, true, out.c_str()), 0);
    EXPECT_EQ(folder.read("env.txt"), limited);
}

TEST_F(ProcessTest, LimitedChildHasFixedLimitsAndNoPrivilegesToGain) {
    if (!limits_here()) GTEST_SKIP() << missing;
    // An ignored signal stays ignored across exec; the child starts with none
    // ignored and none blocked all the same.
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    std::string out = folder.file("limits.txt");
    int32_t code = run({"limits"}, true, out.c_str());
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_EQ(code, 0);
    std::string files = std::to_string(k_process_limited_files);
    EXPECT_EQ(folder.read("limits.txt"),
              "files " + files + "/" + files +
                  " core 0/0 raised 0 lowered 1 capabilities 0 no_new_privs 1 seccomp 2 session 1"
                  " blocked 0 ignored 0\n");
}

TEST_F(ProcessTest, LimitedChildOutlivesTheThreadThatStartedItButNotItsRecord) {
    if (!limits_here()) GTEST_SKIP() << missing;
    ChildProcess* child = nullptr;
    std::thread starter([&]() { child = start({"sleep", "30000"}, true); });
    starter.join();
    ASSERT_NE(child, nullptr) << error;
    uint32_t pid = process_pid(child);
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

TEST_F(ProcessTest, LimitedChildDiesWithTheProcessThatStartedIt) {
    if (!limits_here()) GTEST_SKIP() << missing;
    // Started here first, so the copy below begins with this process's
    // spawning machinery already in use.
    ASSERT_EQ(run({"exit", "0"}, true), 0);
    // A forked copy of this process starts the child, reports its pid and ends.
    std::string said = in_forked_copy([this]() {
        ChildProcess* child = start({"sleep", "30000"}, true);
        return child ? std::to_string(process_pid(child)) : "failed: " + error;
    });
    ASSERT_EQ(said.find("failed"), std::string::npos) << said;
    ASSERT_FALSE(said.empty());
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
