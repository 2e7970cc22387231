// What the tests and benchmarks ask of the system beyond what core/ offers:
// temporary folders and the odd things a test plants in them, our own
// programs run as real child processes, raw loopback connections, and a
// look at sockets and processes from outside. Every call into the
// system lives in tests/support/test_support_posix.cpp (and _linux.cpp for
// what only Linux tells), so a port replaces those files and nothing else.
//
//   std::string dir = test_temp_dir_make("qor-test");
//   TestLaunch launch;
//   launch.args = {QOR_TOOL_PATH, "serve"};
//   launch.cwd = dir;
//   TestPid pid = test_process_start(launch);
//   int code = test_process_wait(pid, 10.0);   // -1 while it runs
//   test_process_end(pid, 0);                  // killed unless it ended
//   test_tree_remove(dir);
//
// No GoogleTest here: the benchmarks use it too. Failures are returned
// values ("" for a path, -1 for a handle, false), never a test failure.
// Permission bits (`mode`) are the POSIX ones; a system without them maps
// onto them as best it can.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

// --- Files and folders ------------------------------------------------------

// A new folder "<system temporary folder>/<prefix>-XXXXXX", or "".
std::string test_temp_dir_make(const char* prefix);
// Removes `path` and everything in it, read-only folders included, without
// following links. True when nothing is left.
bool test_tree_remove(const std::string& path);
// One new folder (not the ones above it); false when it can't be made or
// something is there already.
bool test_dir_make(const std::string& path, uint32_t mode = 0755);
// Creates or empties the file and writes `bytes`. With a mode (not -1) the
// file gets exactly that mode afterwards; else 0644 less the process's mask.
bool test_file_write(const std::string& path, const std::string& bytes, int32_t mode = -1);
// The file's bytes, read whole; false (and *out empty) when it can't be read.
bool test_file_read(const std::string& path, std::string* out);
// Makes the file `size` bytes long; growth takes no room on the disk.
bool test_file_resize(const std::string& path, uint64_t size);
bool test_set_mode(const std::string& path, uint32_t mode);
// Sets the modified (and accessed) time, in seconds since 1970 with fractions.
bool test_set_mtime(const std::string& path, double seconds);
// A symbolic link at `path` holding `target` as given. False where this
// machine can't make one (Windows without the right, or wine, which only
// says it did).
bool test_make_link(const std::string& target, const std::string& path);
// Things at a path that are not files, for writers that must refuse them.
// False when this machine can't make one.
bool test_make_fifo(const std::string& path);
bool test_make_socket(const std::string& path);
// A device to write to: a copy of the null device made at `path` when the
// system lets us (as root), else the real null device for a user who can't
// replace anything there; "" when neither is safe. Never the real one as
// root, where a write that wrongly renamed over it would break the machine.
std::string test_make_device(const std::string& path);
// The path with every link and "." / ".." resolved, or "" when it can't be.
std::string test_real_path(const std::string& path);
// The names in a folder, dot files and folders included ("." and ".." left
// out), sorted by bytes; empty when it can't be read.
std::vector<std::string> test_dir_names(const std::string& folder);

enum TestFileKind {
    TEST_FILE_MISSING,
    TEST_FILE_PLAIN,
    TEST_FILE_FOLDER,
    TEST_FILE_LINK,
    TEST_FILE_FIFO,
    TEST_FILE_SOCKET,
    TEST_FILE_DEVICE,
    TEST_FILE_OTHER,
};

struct TestFileInfo {
    TestFileKind kind;  // TEST_FILE_MISSING when nothing is there
    uint64_t id;        // the file's number on its device: equal for one file
    uint64_t size;      // bytes
    uint32_t mode;      // permission bits (07777)
    uint32_t owner;     // user and group ids
    uint32_t group;
};

// What is at `path`: the link itself, or with `follow` what it leads to.
TestFileInfo test_file_info(const std::string& path, bool follow = false);
// Whether only this user may get at what is at `path`, as a secret's file
// or folder must be: "" when so, else what lets someone else in. A file
// its owner may read and write and nobody else anything (POSIX: mode 0600
// and this user's), a folder likewise to enter (0700); on Windows an
// access list of its own (nothing inherited) whose every entry gives this
// user all rights and no one else any.
std::string test_owner_only_problem(const std::string& path);
// True while the system's null device is still a device (writers under test
// must never replace it).
bool test_null_device_intact(void);
// A device that reads endlessly (/dev/zero), for readers that must not wait
// on it.
const char* test_endless_device(void);
// A file that this user doesn't own, for readers of secrets: `own_path`
// (written by the test) given to another user when this one may do that
// (root), else a file of the system's own.
std::string test_other_users_file(const std::string& own_path);
// Whether the tests run with the rights to ignore permissions (root).
bool test_user_is_root(void);
// Whether a folder that test_set_mode made read-only (0500) stops this
// process from making files in it: not for root, and not on Windows, where
// folders have no such bit (an access list closes them: the system's own
// tests do that).
bool test_folder_modes_hold(void);

// CPU time this thread has used, in seconds: a benchmark's measure that
// time the machine gives to others doesn't inflate.
double test_thread_cpu_seconds(void);

// Sets an environment variable of this process ("" is a value like any
// other); an absent value removes it.
bool test_env_set(const char* name, const char* value);

// A place of this test's own where the system's font lookup (core/fonts.h)
// looks instead of the system's fonts: the face `bytes` is written into
// `folder` as the file the system would keep `family` in, and once
// `variable` is set to `value` the lookup sees that face and no other (none
// at all when `bytes` is empty). Linux points fontconfig at a configuration
// of its own (FONTCONFIG_FILE); Windows at a font folder (WINDIR). Asked
// again for the same folder, it writes the face again. Empty fields when the
// files can't be written.
struct TestFontPlace {
    std::string variable, value;
    std::string file;  // where the face is; "" when there is none
};
TestFontPlace test_font_place(const std::string& folder, const std::string& family, const std::string& bytes);

// A PNG file read back as RGBA pixels (4 bytes a pixel, rows top down) by an
// outside reader; false, with nothing out, when it can't be read.
bool test_png_read(const std::string& path, int* width, int* height, std::vector<uint8_t>* rgba);

// --- Processes --------------------------------------------------------------

// A child process started here; -1 for none.
typedef int64_t TestPid;
// One end of a pipe to a child's standard input or output; -1 for none.
typedef int64_t TestPipe;

// Children started with a gate wait at it, their program not yet run,
// until the gate opens: for several to start at the same instant.
struct TestGate {
    int64_t wait_end = -1;  // what the held children wait on
    int64_t open_end = -1;  // what opening it closes
};

// What test_process_start runs and how. Zero (or empty) fields are defaults.
struct TestLaunch {
    std::vector<std::string> args;  // args[0] the program, looked up in PATH when it has no "/"
    std::string cwd;                // "": this process's current folder
    std::vector<std::pair<std::string, std::string>> env;  // set in the child; a "" value removes the name
    std::string in_path;   // the standard input's file; "": the null device
    std::string out_path;  // the standard output's file, created or emptied (0600); "": the null device
    std::string err_path;  // the standard error's likewise
    TestPipe* in_pipe = nullptr;   // given: the standard input is a pipe whose writing end goes here
    TestPipe* out_pipe = nullptr;  // given: the standard output is a pipe whose reading end goes here
    // Above 0: the largest file the child may write, in bytes, with the
    // signal for writing past it at its default, which ends the process.
    uint64_t file_size_limit = 0;
    const TestGate* gate = nullptr;  // given: the child waits for test_gate_open
};

// The child, or -1 when it couldn't be started. A program that can't be run
// ends the child with 127 (126 when its folder or files can't be had). The
// child keeps no descriptor of ours but its three streams.
TestPid test_process_start(const TestLaunch& launch);
// Waits up to `seconds` for the child's end: its exit code, 128 + the
// signal that ended it, or -1 while it runs (-2: ended, no code known).
// Once it gave a code, the child is gone and is not asked about again.
int test_process_wait(TestPid pid, double seconds);
// Gives the child `seconds` to end by itself, then kills it; either way it
// is gone afterwards. Ignores -1.
void test_process_end(TestPid pid, double seconds);

// What a child can be asked or made to do.
enum TestSignal {
    TEST_SIGNAL_TERMINATE,  // asked to stop (SIGTERM; on Windows a break event and a WM_CLOSE to its windows)
    TEST_SIGNAL_INTERRUPT,  // interrupted, as by Ctrl+C (SIGINT)
    TEST_SIGNAL_KILL,       // ended at once, no clean-up (SIGKILL)
};
bool test_process_signal(TestPid pid, TestSignal signal);
// The system's number for a running child, as it names itself (in a session
// file, say); 0 when it can't be had.
uint32_t test_process_id(TestPid pid);
// What test_process_wait gives for a child that TEST_SIGNAL_KILL ended.
int test_killed_exit_code(void);
// Resident memory of a running process in KiB, now and at its peak; 0 when
// the system doesn't say.
int64_t test_process_resident_kib(TestPid pid);
int64_t test_process_peak_kib(TestPid pid);
// The most memory this process has held so far, in KiB.
int64_t test_own_peak_kib(void);

// Opens a gate for test_process_start; false when it can't be made.
bool test_gate_make(TestGate* gate);
// Lets every child held at the gate go at once, and frees it.
void test_gate_open(TestGate* gate);

// Writes everything; false when the reader has gone.
bool test_pipe_write_all(TestPipe pipe, const void* bytes, size_t count);
// > 0 bytes read; 0 when nothing came within `timeout_ms`; -1 at the end.
int64_t test_pipe_read(TestPipe pipe, void* buffer, size_t size, int timeout_ms);
void test_pipe_close(TestPipe pipe);

// This process's id and its parent's, asked of the system directly.
uint32_t test_own_pid(void);
uint32_t test_parent_pid(void);
// Kills a child that someone else (core's process_start) started and takes
// its exit, so it lingers nowhere.
void test_pid_kill(uint32_t pid);
// A handle that a child would inherit (a folder opened without
// close-on-exec), as code elsewhere in a process might leave open; -1 when
// it can't be had.
int64_t test_stray_handle_open(const std::string& folder);
void test_stray_handle_close(int64_t handle);
// Why this system can't give a limited child (process_start_limited) what
// is promised; "" when it can.
std::string test_limited_children_missing(void);

// --- Raw loopback connections -----------------------------------------------

// A plain TCP connection, blocking, without Nagle's delay; -1 for none.
typedef int64_t TestSocket;
static const uint32_t k_test_loopback = 0x7F000001;  // 127.0.0.1

// Connects to `host` (an IPv4 address in host order) at `port`; -1 when refused.
TestSocket test_tcp_connect(uint32_t port, uint32_t host = k_test_loopback);
// Sends everything, waiting as long as it takes; false when the peer has
// gone (no signal ends the process for it).
bool test_tcp_send_all(TestSocket socket, const void* bytes, size_t count);
// Sends what the socket takes in one go: the count, or -1 when it failed.
int64_t test_tcp_send_some(TestSocket socket, const void* bytes, size_t count);
// True once something can be read (bytes or the peer's close) within the time.
bool test_tcp_readable(TestSocket socket, int timeout_ms);
// > 0 bytes read, waiting for them; 0 or -1 once the peer closed or it failed.
int64_t test_tcp_recv(TestSocket socket, void* buffer, size_t size);
// True when the peer has hung up (closed its side, or the connection broke),
// seen at once and without reading what it sent before.
bool test_tcp_hung_up(TestSocket socket);
// Ends both directions, waking a thread blocked on the socket.
void test_tcp_shutdown(TestSocket socket);
void test_tcp_close(TestSocket socket);

// --- core's sockets seen from outside ---------------------------------------

// How a socket of core/net.h is set up; false when it can't be asked.
struct TestNetOptions {
    bool nonblocking;  // calls return at once instead of waiting
    bool inherited;    // a child process would get it
    bool nodelay;      // small writes go out at once (TCP_NODELAY)
};
bool test_net_options(uint64_t socket, TestNetOptions* out);
// The address (host order) and port the socket is bound to.
bool test_net_local_address(uint64_t socket, uint32_t* out_host, uint32_t* out_port);
// Shrinks the system's send buffer of `sender` and receive buffer of
// `receiver` to about `bytes`, so that a peer that never reads fills them fast.
void test_net_shrink_buffers(uint64_t sender, uint64_t receiver, int32_t bytes);
