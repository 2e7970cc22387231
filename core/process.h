// Child processes, optionally with limited rights, and shared libraries.
//
//   const char* args[] = {"tool", "--check", "a b.txt"};
//   char* error = nullptr;
//   ChildProcess* child = process_start(args, 3, "out.txt", &error);
//   int32_t code = 0;
//   if (child && process_wait(child, 10000, &code)) ...;   // ended, code set
//   process_free(child);
//   mem_release(error);
//
// A start either gives a running child or none with a new heap error text
// (the caller's): "can't write %s" for the output file, "can't start %s%s
// (Windows error %lu)" with the program, " with limited rights" for a limited
// start, and the system's error number (errno here: 2 for a missing program).
// Nothing is printed.
//
// The child gets the argument list itself (nothing is re-parsed), the
// parent's current folder and environment (a limited one less some names,
// below), /dev/null as its standard input, and the output file (created or
// emptied) as its standard output and error. Without an output file an
// unlimited child writes where its parent does; a limited one writes nowhere
// (a terminal would let it type into the parent's). No other descriptor
// reaches it. A program named without a "/" is looked up in PATH.
//
// process_start_limited promises, or refuses to start (same message, with the
// errno of the step that failed, such as 38 or 95 when the kernel has no
// Landlock or seccomp):
//   - no new privileges and no capabilities (a child of root holds none and
//     regains none at exec), no controlling terminal, no core dumps, at most
//     k_process_limited_files open files, and limits it may lower, not raise;
//     every signal at its default and none blocked when its program starts;
//   - it dies when this process ends and when its record is freed
//     (process_free), whichever thread started it: limited children are
//     forked by one thread kept for that, started on first use and never
//     ended, and the calling thread waits for it (starts from many threads
//     take turns). A fork of this whole process gets its own such thread;
//   - it starts no other process: fork, vfork and clone without CLONE_THREAD
//     are refused with EPERM (threads are fine), and it cannot exec again;
//   - it reads and executes only the system folders (/usr /lib /lib64 /lib32
//     /bin /sbin), reads of /etc only ld.so.cache, ld.so.preload, localtime,
//     locale.alias, nsswitch.conf, passwd and group (not shadow, nor the
//     rest), and /dev/null, /dev/zero, the random devices and the program
//     itself, and reads and writes only inside `folder` (so not an agent
//     session file of another folder, nor /proc or /tmp);
//   - it reaches no other program's socket and no network: socket() is
//     refused with EACCES for every family (so no display server, message
//     bus, agent or port on 127.0.0.1), as is io_uring (EPERM); socketpair
//     gives it only a connected unix stream or seqpacket pair (a datagram
//     one, which could send to socket files, is refused with EACCES). Where
//     the kernel can, Landlock adds that it signals no process and reaches no
//     abstract socket outside its own sandbox (ABI 6) nor any socket file
//     (ABI 9);
//   - its environment names none of those sockets: DISPLAY, WAYLAND_DISPLAY,
//     WAYLAND_SOCKET, XAUTHORITY, XAUTHLOCALHOSTNAME, DBUS_SESSION_BUS_ADDRESS,
//     DBUS_SYSTEM_BUS_ADDRESS, DBUS_STARTER_ADDRESS, DBUS_STARTER_BUS_TYPE,
//     AT_SPI_BUS_ADDRESS, XDG_RUNTIME_DIR, SESSION_MANAGER, ICEAUTHORITY,
//     SSH_AUTH_SOCK, SSH_AGENT_PID, GPG_AGENT_INFO, GNOME_KEYRING_CONTROL,
//     KRB5CCNAME, PULSE_SERVER, PULSE_COOKIE, PIPEWIRE_REMOTE, TMUX, STY,
//     SWAYSOCK, I3SOCK, KITTY_LISTEN_ON, NOTIFY_SOCKET, LISTEN_FDS, LISTEN_PID
//     and LISTEN_FDNAMES are gone.
// Limited programs must be binaries: a script is refused (error 2), since its
// interpreter would need the program's descriptor, which the child may not keep.
#pragma once
#include <stdint.h>

// Open files a limited child may hold: plenty for a tool, few enough that a
// runaway child can't exhaust the system's table.
static const int32_t k_process_limited_files = 256;

// What process_wait reports for a child that process_kill ended.
static const int32_t k_process_killed_code = 1;

// The process (a pidfd where the kernel has them), whether it is bound to its
// record (limited), its id and, once it ended, its exit code.
struct ChildProcess;

// `args[0]` is the program; `count` >= 1. `output_path` may be absent.
ChildProcess* process_start(const char* const* args, int32_t count, const char* output_path, char** out_error);
// As process_start, with the limits above; `folder` must exist.
ChildProcess* process_start_limited(const char* const* args, int32_t count, const char* output_path,
                                    const char* folder, char** out_error);
// Waits up to `timeout_ms` (below 0 counts as 0). True once the child has
// ended, with its exit code in *out_code (when given): the code it exited
// with, 128 + the signal that ended it, or k_process_killed_code after
// process_kill. Can be asked again after it ended.
bool process_wait(ChildProcess* child, int32_t timeout_ms, int32_t* out_code);
// Ends a running child (SIGKILL) and waits up to 5,000 ms for it.
void process_kill(ChildProcess* child);
// Frees the record. A limited child that still runs is ended first; an
// unlimited one runs on (and stays this process's child until it ends).
void process_free(ChildProcess* child);
uint32_t process_pid(const ChildProcess* child);
// True while a process with that id runs (one that ended but wasn't waited
// for yet is not running).
bool pid_alive(uint32_t pid);

// The command line a Windows child's runtime splits back into `args`:
// joined with single spaces; an argument that is empty or holds a space, tab,
// line feed, vertical tab or double quote goes in double quotes, where n
// backslashes before a quote become 2n + 1 and before the closing quote 2n.
// A new text.
char* process_command_line(const char* const* args, int32_t count);

// --- Shared libraries --------------------------------------------------------

// A loaded library (dlopen with RTLD_NOW | RTLD_LOCAL).
struct Library;

// Absent on failure with "can't load %s (Windows error %lu): %s": the path
// given, the errno (the loader's, else why the file can't be read, else
// ENOEXEC: not a library) and the loader's own description. *out_error is
// set absent first.
Library* library_load(const char* path, char** out_error);
// The address of `name` in the library; absent when it has none.
void* library_symbol(Library* library, const char* name);
// Ignores an absent library.
void library_free(Library* library);
