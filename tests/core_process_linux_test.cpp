// Limited children on Linux, against what Landlock and seccomp promise: the
// probe program of tests/helpers/ tries one thing per run, plain and
// limited, and reports by its exit code (0 when it worked, else the errno
// that refused it). Unix sockets, a private X server, forked copies of this
// process and a filter that hides a system call set the scene.
#include "tests/core_process_fixture.h"

#include "core/net.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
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

namespace {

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

// Starts a private X server that opens a session for an unlimited child
// on its socket file. False when it can't: with the reason in `test->missing`
// when Xvfb isn't installed, else with a failure added.
bool start_x_server(ProcessTest* test, XServer* server) {
    std::string log = test->folder.file("xvfb.log");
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
                test->missing = "Xvfb isn't installed: " + why;
            } else {
                ADD_FAILURE() << why;
            }
            return false;
        }
        server->display = display;
        double deadline = clock_seconds() + 10;
        while (clock_seconds() < deadline && !process_wait(server->process, 0, nullptr)) {
            ChildProcess* probe = test->start({"x11", socket_file}, false);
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
            ADD_FAILURE() << "Xvfb on " << name << " opened no session in 10 s: " << test->folder.read("xvfb.log");
            return false;
        }
    }
    ADD_FAILURE() << "Xvfb could take no display number from 60 to 99: " << test->folder.read("xvfb.log");
    return false;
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
    if (!start_x_server(this, &server)) {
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

} // namespace

// --- Libraries ------------------------------------------------------------------

// dlopen's words: the errno's for a missing file; for a file that is no
// library, a description that names it.
std::vector<LibraryTest::Failure> library_failures_here(const TempDir& folder) {
    folder.write("not-a-library.so", "plain text, no ELF header\n");
    return {
        {folder.file("missing.so"), "2", "No such file or directory"},
        {folder.file("not-a-library.so"), nullptr, "not-a-library.so"},
    };
}
