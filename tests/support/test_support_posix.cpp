// The test support on POSIX: plain system calls, so that a fault in core/
// can't hide itself behind the fixtures that check it.
#include "tests/support/test_support.h"

#include "core/runtime.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

// Exit codes of a child that couldn't become the program asked for.
static const int k_child_setup_failed = 126;  // its folder, streams or limits
// Set apart from 126 and 127 so that a test can tell, from the code test_process_wait gives, a
// gate that broke from a child that couldn't be set up or couldn't run its program.
static const int k_child_gate_failed = 125;   // the gate broke instead of opening
static const int k_child_exec_failed = 127;   // no such program, or not runnable

// --- Files and folders ------------------------------------------------------

std::string test_temp_dir_make(const char* prefix) {
    // mkdtemp replaces the six trailing X's in place, so the pattern must end in exactly them and
    // live in writable memory; a null prefix falls back to "qor-test", giving "/tmp/qor-test-" and
    // six random characters.
    std::string pattern = std::string("/tmp/") + (prefix ? prefix : "qor-test") + "-XXXXXX";
    // Writes into the string's own buffer, and on success returns a pointer to that same buffer.
    const char* made = mkdtemp(&pattern[0]);
    return made ? std::string(made) : std::string();
}

// First walk, before each folder is entered: gives the owner every right on each folder, including
// ones nftw reports as unreadable (FTW_DNR), so the second walk can list and empty them; returning
// 0 keeps the walk going whatever chmod does.
static int support_open_folder(const char* entry, const struct stat*, int type, struct FTW*) {
    if (type == FTW_D || type == FTW_DNR) chmod(entry, 0700);
    return 0;
}

// remove deletes a file, a link or an empty folder; a nonzero return stops the walk and makes
// test_tree_remove false.
static int support_remove_entry(const char* entry, const struct stat*, int, struct FTW*) {
    return remove(entry);
}

bool test_tree_remove(const std::string& path) {
    if (path.empty()) return false;
    // Opens every folder first (before it is walked), then removes the
    // entries from the deepest up.
    nftw(path.c_str(), support_open_folder, 16, FTW_PHYS);
    // FTW_DEPTH reaches a folder after everything in it, so it is empty by the time remove gets to
    // it; FTW_PHYS reports a link as a link, so the link goes and not what it points at; 16 caps
    // the descriptors nftw holds open at once.
    return nftw(path.c_str(), support_remove_entry, 16, FTW_DEPTH | FTW_PHYS) == 0;
}

bool test_dir_make(const std::string& path, uint32_t mode) {
    // The mode is reduced by the process's umask, so 0755 under umask 077 gives 0700.
    return mkdir(path.c_str(), (mode_t)mode) == 0;
}

// write may take fewer bytes than asked, so the loop keeps going until all are out; EINTR retries,
// and a return of 0 counts as failure so the loop can't spin forever.
static bool support_write_whole(int fd, const void* bytes, size_t count) {
    const char* at = (const char*)bytes;
    while (count > 0) {
        ssize_t done = write(fd, at, count);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        count -= (size_t)done;
    }
    return true;
}

bool test_file_write(const std::string& path, const std::string& bytes, int32_t mode) {
    // The open mode only applies when the file is created, and even then the umask cuts it down,
    // which is why chmod follows; O_CLOEXEC keeps a child started meanwhile from inheriting the
    // descriptor.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode >= 0 ? (mode_t)mode : 0644);
    if (fd < 0) return false;
    bool written = support_write_whole(fd, bytes.data(), bytes.size());
    close(fd);
    // An existing file keeps its old mode through O_TRUNC, and a new one is masked, e.g. 0666
    // under umask 022 would be 0644; chmod makes it exactly `mode`.
    if (mode >= 0 && chmod(path.c_str(), (mode_t)mode) != 0) return false;
    return written;
}

bool test_file_read(const std::string& path, std::string* out) {
    out->clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    char chunk[65536];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, got);
    fclose(f);
    return true;
}

bool test_file_resize(const std::string& path, uint64_t size) {
    // Shrinking cuts the tail off; growing leaves a hole that reads as zeros.
    return truncate(path.c_str(), (off_t)size) == 0;
}

bool test_set_mode(const std::string& path, uint32_t mode) {
    return chmod(path.c_str(), (mode_t)mode) == 0;
}

bool test_set_mtime(const std::string& path, double seconds) {
    struct timespec at;
    at.tv_sec = (time_t)seconds;
    // The fraction is rounded to the nearest nanosecond: 1.9999999999 gives tv_sec 1 and
    // 999999999.9 + 0.5, i.e. tv_nsec 1000000000, which the next line carries into tv_sec 2,
    // tv_nsec 0.
    at.tv_nsec = (long)((seconds - (double)at.tv_sec) * 1e9 + 0.5);
    if (at.tv_nsec >= 1000000000L) at.tv_sec++, at.tv_nsec -= 1000000000L;
    struct timespec times[2] = {at, at};
    // Flags 0 follow a link to its target; the same time goes to both slots, accessed and
    // modified.
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

bool test_make_link(const std::string& target, const std::string& path) {
    return symlink(target.c_str(), path.c_str()) == 0;
}

bool test_make_fifo(const std::string& path) {
    // 0600 is still reduced by the umask.
    return mkfifo(path.c_str(), 0600) == 0;
}

bool test_make_socket(const std::string& path) {
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path is a fixed array that must hold the path and its terminating NUL, hence >= rather
    // than >.
    if (path.size() >= sizeof address.sun_path) return false;
    memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool made = fd >= 0 && bind(fd, (struct sockaddr*)&address, sizeof address) == 0;
    // Closing the socket leaves its bound name on the disk as a socket file.
    if (fd >= 0) close(fd);  // the socket's file stays
    return made;
}

std::string test_make_device(const std::string& path) {
    // Making a character device needs root, so mknod succeeds only then; the numbers are the null
    // device's, giving a copy that behaves like it at `path`.
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return path;
    // As root a failed mknod gives "" rather than the real /dev/null.
    return geteuid() == 0 ? std::string() : std::string("/dev/null");
}

std::string test_real_path(const std::string& path) {
    char resolved[PATH_MAX];
    // Fails, giving "", when any part of the path is missing.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

std::vector<std::string> test_dir_names(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir))
            if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
        closedir(dir);
    }
    // std::string compares as unsigned bytes, so the order is readdir's arbitrary order made
    // stable; a folder that can't be opened sorts an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

static TestFileKind support_kind_of(mode_t mode) {
    if (S_ISREG(mode)) return TEST_FILE_PLAIN;
    if (S_ISDIR(mode)) return TEST_FILE_FOLDER;
    // Only lstat can report a link, so this case arises only without `follow`.
    if (S_ISLNK(mode)) return TEST_FILE_LINK;
    if (S_ISFIFO(mode)) return TEST_FILE_FIFO;
    if (S_ISSOCK(mode)) return TEST_FILE_SOCKET;
    if (S_ISCHR(mode) || S_ISBLK(mode)) return TEST_FILE_DEVICE;
    return TEST_FILE_OTHER;
}

TestFileInfo test_file_info(const std::string& path, bool follow) {
    // Zeroing makes kind TEST_FILE_MISSING, the enum's first value, and every other field 0 when
    // the path can't be looked at.
    TestFileInfo info = {};
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return info;
    info.kind = support_kind_of(st.st_mode);
    info.id = (uint64_t)st.st_ino;
    info.size = (uint64_t)st.st_size;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type.
    info.mode = (uint32_t)(st.st_mode & 07777);
    info.owner = (uint32_t)st.st_uid;
    info.group = (uint32_t)st.st_gid;
    return info;
}

std::string test_owner_only_problem(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "it isn't there";
    // Compared with the effective user, the one whose rights the process uses.
    if (st.st_uid != geteuid()) return "another user owns it";
    unsigned wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    unsigned mode = (unsigned)(st.st_mode & 07777);
    // The mode must match exactly, so a stricter 0400 file is reported as well; a 0640 file gives
    // "its mode is 0640, not 0600".
    if (mode == wanted) return "";
    char text[64];
    snprintf(text, sizeof text, "its mode is %04o, not %04o", mode, wanted);
    return text;
}

bool test_null_device_intact(void) {
    struct stat st;
    return stat("/dev/null", &st) == 0 && S_ISCHR(st.st_mode);
}

const char* test_endless_device(void) {
    return "/dev/zero";
}

std::string test_other_users_file(const std::string& own_path) {
    // As root a file is given away (to nobody); otherwise one of root's own will do.
    if (geteuid() != 0) return "/etc/passwd";
    // Only root may give a file away; when chown fails, "" tells the test no such file could be
    // had.
    return chown(own_path.c_str(), 65534, 65534) == 0 ? own_path : std::string();
}

bool test_user_is_root(void) {
    return geteuid() == 0;
}

bool test_folder_modes_hold(void) {
    // Root ignores permission bits, so a 0500 folder stops only other users.
    return geteuid() != 0;
}

double test_thread_cpu_seconds(void) {
    struct timespec t;
    // Counts only this thread's time on a CPU: sleeping, waiting and other processes add nothing.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

bool test_env_set(const char* name, const char* value) {
    // Only a null value removes the variable; "" sets it to an empty value.
    return (value ? setenv(name, value, 1) : unsetenv(name)) == 0;
}

// --- Processes --------------------------------------------------------------

// In the child: `fd` becomes descriptor `target`, or the child ends.
static void support_child_stream(int fd, int target) {
    // A negative descriptor means the stream's open failed; _exit skips the parent's atexit
    // handlers and leaves the copied stdio buffers unflushed.
    if (fd < 0) _exit(k_child_setup_failed);
    if (fd != target) {
        if (dup2(fd, target) < 0) _exit(k_child_setup_failed);
        // The copy made by dup2 has no close-on-exec flag, so it survives exec while the original
        // is closed here.
        close(fd);
    }
}

static int support_open_stream(const std::string& path, bool input) {
    // One descriptor opened read-write serves as either an input or an output.
    if (path.empty()) return open("/dev/null", O_RDWR);
    return input ? open(path.c_str(), O_RDONLY) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

TestPid test_process_start(const TestLaunch& launch) {
    if (launch.args.empty()) return -1;
    std::vector<char*> argv;
    // execvp takes non-const pointers; the strings stay valid because `launch` outlives the call,
    // and the child has its own copy of the memory.
    for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Close-on-exec on both ends: only the ends the child takes as its
    // streams reach it, so the parent's close of the other is the end of input.
    int in_ends[2] = {-1, -1}, out_ends[2] = {-1, -1};
    // When the second pipe fails the first one's ends are closed too, so nothing leaks.
    if ((launch.in_pipe && pipe2(in_ends, O_CLOEXEC) != 0) || (launch.out_pipe && pipe2(out_ends, O_CLOEXEC) != 0)) {
        for (int fd : {in_ends[0], in_ends[1], out_ends[0], out_ends[1]})
            if (fd >= 0) close(fd);
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        // The folder changes first, so relative stream paths open inside launch.cwd.
        if (!launch.cwd.empty() && chdir(launch.cwd.c_str()) != 0) _exit(k_child_setup_failed);
        // Set before execvp, so a PATH given here is the one its lookup searches.
        for (const auto& e : launch.env) {
            if (e.second.empty()) unsetenv(e.first.c_str());
            else setenv(e.first.c_str(), e.second.c_str(), 1);
        }
        // Standard input, output and error are set in that order onto descriptors 0, 1 and 2.
        support_child_stream(launch.in_pipe ? in_ends[0] : support_open_stream(launch.in_path, true), 0);
        support_child_stream(launch.out_pipe ? out_ends[1] : support_open_stream(launch.out_path, false), 1);
        support_child_stream(support_open_stream(launch.err_path, false), 2);
        if (launch.file_size_limit > 0) {
            // A write past the limit raises SIGXFSZ, whose default ends the
            // process; a program that ignores it sees its write fail with
            // EFBIG instead, as a full disk's fails with ENOSPC.
            signal(SIGXFSZ, SIG_DFL);
            // Soft and hard limits are equal, so the child can't raise its own limit.
            struct rlimit limit = {(rlim_t)launch.file_size_limit, (rlim_t)launch.file_size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(k_child_setup_failed);
        }
        if (launch.gate) {
            // Its own copy of the opening end would keep the gate shut.
            close((int)launch.gate->open_end);
            char go;
            ssize_t got;
            // Blocks until the gate opens; EINTR retries, 0 (end of file) or a byte lets the child
            // go, and any other error ends it with 125.
            while ((got = read((int)launch.gate->wait_end, &go, 1)) < 0 && errno == EINTR) {
            }
            if (got < 0) _exit(k_child_gate_failed);
        }
        // Closes every descriptor from 3 upward, wait_end and anything inherited included, so the
        // program starts with only its three streams.
        close_range(3, ~0u, 0);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed.
        _exit(k_child_exec_failed);
    }
    // The parent closes the ends the child took; if fork failed it closes its own end as well and
    // hands back -1.
    if (launch.in_pipe) {
        close(in_ends[0]);
        *launch.in_pipe = pid > 0 ? in_ends[1] : (close(in_ends[1]), -1);
    }
    if (launch.out_pipe) {
        close(out_ends[1]);
        *launch.out_pipe = pid > 0 ? out_ends[0] : (close(out_ends[0]), -1);
    }
    return pid > 0 ? (TestPid)pid : -1;
}

int test_process_wait(TestPid pid, double seconds) {
    // A pid of -1 or 0 reads as ended with no code.
    if (pid <= 0) return -2;
    double end = clock_seconds() + seconds;
    for (;;) {
        int status = 0;
        // WNOHANG polls every 5 ms until the deadline; once it reaps the child, a later call gets
        // ECHILD and so -2.
        pid_t done = waitpid((pid_t)pid, &status, WNOHANG);
        if (done == (pid_t)pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            // e.g. a child ended by SIGKILL (9) gives 137.
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -2;
        }
        if (done < 0 && errno != EINTR) return -2;  // not ours, or taken already
        // With seconds 0 the child is still checked once before -1.
        if (clock_seconds() > end) return -1;
        sleep_ms(5);
    }
}

void test_process_end(TestPid pid, double seconds) {
    if (pid <= 0) return;
    // Any result but -1 means the child has already been reaped or can't be asked about.
    if (test_process_wait(pid, seconds) != -1) return;
    kill((pid_t)pid, SIGKILL);
    // The blocking wait reaps the killed child so it doesn't linger as a zombie.
    waitpid((pid_t)pid, nullptr, 0);
}

bool test_process_signal(TestPid pid, TestSignal signal) {
    if (pid <= 0) return false;
    // Every value besides terminate and interrupt maps to SIGKILL.
    int number = signal == TEST_SIGNAL_TERMINATE ? SIGTERM : signal == TEST_SIGNAL_INTERRUPT ? SIGINT : SIGKILL;
    return kill((pid_t)pid, number) == 0;
}

uint32_t test_process_id(TestPid pid) {
    // On POSIX the handle is the system's process id itself.
    return pid > 0 ? (uint32_t)pid : 0;
}

int test_killed_exit_code(void) {
    // Matches the 128 + signal that test_process_wait gives.
    return 128 + SIGKILL;
}

bool test_gate_make(TestGate* gate) {
    int ends[2];
    // Close-on-exec keeps open_end out of programs other processes run, any of which holding it
    // would keep the gate shut; gated children clear their copies before exec anyway.
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    gate->wait_end = ends[0];
    gate->open_end = ends[1];
    return true;
}

void test_gate_open(TestGate* gate) {
    // Every held child reads the end of the pipe at once.
    if (gate->open_end >= 0) close((int)gate->open_end);
    // The children hold their own copies of wait_end, so closing the parent's frees the gate
    // without disturbing them.
    if (gate->wait_end >= 0) close((int)gate->wait_end);
    gate->open_end = gate->wait_end = -1;
}

bool test_pipe_write_all(TestPipe pipe, const void* bytes, size_t count) {
    return pipe >= 0 && support_write_whole((int)pipe, bytes, count);
}

int64_t test_pipe_read(TestPipe pipe, void* buffer, size_t size, int timeout_ms) {
    if (pipe < 0) return -1;
    struct pollfd p = {(int)pipe, POLLIN, 0};
    // A timeout and a poll error both give 0, "nothing came"; a hang-up also wakes poll, and the
    // read then returns 0.
    if (poll(&p, 1, timeout_ms) <= 0) return 0;
    ssize_t n = read((int)pipe, buffer, size);
    // End of file (0) and an error both become -1.
    return n > 0 ? (int64_t)n : -1;
}

void test_pipe_close(TestPipe pipe) {
    if (pipe >= 0) close((int)pipe);
}

int64_t test_own_peak_kib(void) {
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is already in KiB.
    return (int64_t)usage.ru_maxrss;
}

uint32_t test_own_pid(void) {
    return (uint32_t)getpid();
}

uint32_t test_parent_pid(void) {
    return (uint32_t)getppid();
}

void test_pid_kill(uint32_t pid) {
    if (pid == 0) return;
    kill((pid_t)pid, SIGKILL);
    // Only a child of this process can be reaped, so the blocking wait suits processes started
    // from within it.
    waitpid((pid_t)pid, nullptr, 0);
}

int64_t test_stray_handle_open(const std::string& folder) {
    // No O_CLOEXEC: this is the descriptor that must not reach a child.
    return open(folder.c_str(), O_RDONLY | O_DIRECTORY);
}

void test_stray_handle_close(int64_t handle) {
    if (handle >= 0) close((int)handle);
}

// --- Raw loopback connections -----------------------------------------------

TestSocket test_tcp_connect(uint32_t port, uint32_t host) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(host);
    // A blocking connect; refused or unreachable both close the socket and give -1.
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    // The result is ignored; the connection works without it.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

int64_t test_tcp_send_some(TestSocket socket, const void* bytes, size_t count) {
    if (socket < 0) return -1;
    // MSG_NOSIGNAL turns a gone peer into an EPIPE failure instead of a SIGPIPE that would end the
    // process; a 0 return also counts as failure.
    ssize_t n = send((int)socket, bytes, count, MSG_NOSIGNAL);
    return n > 0 ? (int64_t)n : -1;
}

bool test_tcp_send_all(TestSocket socket, const void* bytes, size_t count) {
    const char* at = (const char*)bytes;
    while (count > 0) {
        int64_t n = test_tcp_send_some(socket, at, count);
        if (n <= 0) return false;
        at += n;
        count -= (size_t)n;
    }
    return true;
}

bool test_tcp_readable(TestSocket socket, int timeout_ms) {
    // A socket of -1 is left out by poll, which then only waits.
    struct pollfd p = {(int)socket, POLLIN, 0};
    // poll also returns for POLLHUP and POLLERR, so a closed or broken connection counts as
    // readable.
    return poll(&p, 1, timeout_ms) > 0;
}

int64_t test_tcp_recv(TestSocket socket, void* buffer, size_t size) {
    if (socket < 0) return -1;
    // recv returns 0 at the peer's orderly close and -1 on an error.
    return (int64_t)recv((int)socket, buffer, size, 0);
}

void test_tcp_shutdown(TestSocket socket) {
    // Unlike close, shutdown wakes a recv blocked in another thread.
    if (socket >= 0) shutdown((int)socket, SHUT_RDWR);
}

void test_tcp_close(TestSocket socket) {
    if (socket >= 0) close((int)socket);
}

// --- core's sockets seen from outside ---------------------------------------

bool test_net_options(uint64_t socket, TestNetOptions* out) {
    int fd = (int)socket;
    // O_NONBLOCK lives in the status flags (F_GETFL), FD_CLOEXEC in the descriptor flags
    // (F_GETFD).
    int status = fcntl(fd, F_GETFL), descriptor = fcntl(fd, F_GETFD);
    if (status < 0 || descriptor < 0) return false;
    int on = 0;
    socklen_t length = sizeof on;
    out->nonblocking = (status & O_NONBLOCK) != 0;
    out->inherited = (descriptor & FD_CLOEXEC) == 0;
    // When the option can't be read, as on a socket that isn't TCP, nodelay reads as false.
    out->nodelay = getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
    return true;
}

bool test_net_local_address(uint64_t socket, uint32_t* out_host, uint32_t* out_port) {
    struct sockaddr_in addr;
    socklen_t length = sizeof addr;
    // Only IPv4 addresses are accepted; address and port come back from network order.
    if (getsockname((int)socket, (struct sockaddr*)&addr, &length) != 0 || addr.sin_family != AF_INET) return false;
    *out_host = ntohl(addr.sin_addr.s_addr);
    *out_port = ntohs(addr.sin_port);
    return true;
}

void test_net_shrink_buffers(uint64_t sender, uint64_t receiver, int32_t bytes) {
    int size = bytes;
    // The system may round or adjust the size it is given, hence only about `bytes`; failures are
    // ignored.
    setsockopt((int)sender, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt((int)receiver, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}
