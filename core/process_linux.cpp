// Child processes and libraries on Linux. A child is forked and exec'd; a
// limited one is fenced in by the kernel between the two: no new privileges,
// a Landlock ruleset for the files, a seccomp filter (written by hand) for new
// processes, and resource limits. Everything that needs memory or may fail is
// prepared before fork, so the child only makes system calls before its exec.
#include "core/memory.h"
#include "core/process.h"
#include "core/runtime.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// Older system headers lack the newer kernel interfaces; the numbers are
// the kernel's own and the same on every architecture.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_close_range
#define SYS_close_range 436
#endif
#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif
#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif
#ifndef LANDLOCK_ACCESS_FS_REFER
#define LANDLOCK_ACCESS_FS_REFER (1ULL << 13)
#endif
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif
#ifndef LANDLOCK_ACCESS_FS_IOCTL_DEV
#define LANDLOCK_ACCESS_FS_IOCTL_DEV (1ULL << 15)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif

#if defined(__x86_64__)
#define PROCESS_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define PROCESS_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__i386__)
#define PROCESS_AUDIT_ARCH AUDIT_ARCH_I386
#endif

struct ChildProcess {
    int process;  // a pidfd to wait on; -1 where the kernel has none (waits then poll)
    bool job;     // limited: ended when its record is freed
    uint32_t pid;
    bool ended;   // reaped; exit_code holds its end
    bool killed;  // process_kill sent the signal that may end it
    int32_t exit_code;
};

struct Library;  // a dlopen handle, never dereferenced

// How long process_kill waits for the child to be gone.
static const int32_t k_kill_wait_ms = 5000;
// Wait step where there is no pidfd to sleep on.
static const int32_t k_poll_step_ms = 5;
// A limited child whose open-file limit can't even reach this is refused:
// below it the dynamic loader alone may run out.
static const int32_t k_limited_files_least = 16;
// Room for the seccomp filter below (it needs about 40).
static const int k_filter_room = 64;

// --- What the child needs, all made before fork ------------------------------

struct ProcessPlan {
    const char* program;  // resolved path (unlimited) or the name given
    char** argv;
    char** envp;
    int null_fd;          // /dev/null: standard input, and output when none
    int out_fd;           // standard output and error; -1 keeps the parent's
    int error_pipe[2];    // the child writes its errno here when it can't exec
    pid_t parent;
    bool limited;
    bool drop_capabilities;  // the parent has some, or is root and could regain them
    int ruleset_fd;       // Landlock
    int program_fd;       // the program, at a number the child can never reach again
    rlim_t files;         // RLIMIT_NOFILE of a limited child
    struct sock_filter filter[k_filter_room];
    struct sock_fprog filter_program;
};

static void process_close(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

static void process_plan_close(ProcessPlan* plan) {
    process_close(&plan->null_fd);
    process_close(&plan->out_fd);
    process_close(&plan->error_pipe[0]);
    process_close(&plan->error_pipe[1]);
    process_close(&plan->ruleset_fd);
    process_close(&plan->program_fd);
    mem_release(plan->argv);
    plan->argv = nullptr;
}

// --- Landlock ---------------------------------------------------------------

// Rights that apply to a file (the rest only to folders).
static const uint64_t k_landlock_file_rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                               LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                               LANDLOCK_ACCESS_FS_IOCTL_DEV;
static const uint64_t k_landlock_run = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE |
                                       LANDLOCK_ACCESS_FS_READ_DIR;
// Everything in its own folder but executing what it wrote there (and
// device nodes, which need rights it doesn't have anyway).
static const uint64_t k_landlock_own_folder =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_WRITE_FILE |
    LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR |
    LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_MAKE_FIFO |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_REFER | LANDLOCK_ACCESS_FS_TRUNCATE;

// What a dynamically linked program reads to start and run: itself, its
// loader and libraries, and the settings under /etc (locale, resolver,
// ld.so.cache). Missing ones are skipped.
struct ProcessGrant {
    const char* path;
    uint64_t access;
};
static const ProcessGrant k_system_grants[] = {
    {"/usr", k_landlock_run},
    {"/lib", k_landlock_run},
    {"/lib64", k_landlock_run},
    {"/lib32", k_landlock_run},
    {"/bin", k_landlock_run},
    {"/sbin", k_landlock_run},
    {"/etc", k_landlock_run},
    {"/dev/null", LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_TRUNCATE},
    {"/dev/zero", LANDLOCK_ACCESS_FS_READ_FILE},
    {"/dev/random", LANDLOCK_ACCESS_FS_READ_FILE},
    {"/dev/urandom", LANDLOCK_ACCESS_FS_READ_FILE},
};

// The kernel's ruleset record as of ABI 6; older kernels take it as long as
// the fields they don't know stay zero.
struct ProcessRulesetAttr {
    uint64_t handled_access_fs;
    uint64_t handled_access_net;
    uint64_t scoped;
};

// Allows `access` beneath `fd` (or on it, for a file). 0 or an errno.
static int process_landlock_allow_fd(int ruleset, int fd, uint64_t access, uint64_t handled) {
    struct stat st;
    if (fstat(fd, &st) != 0) return errno;
    if (!S_ISDIR(st.st_mode)) access &= k_landlock_file_rights;
    struct landlock_path_beneath_attr beneath = {};
    beneath.allowed_access = access & handled;
    beneath.parent_fd = fd;
    if (syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &beneath, 0) != 0) return errno;
    return 0;
}

static int process_landlock_allow(int ruleset, const char* path, uint64_t access, uint64_t handled, bool required) {
    int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return (!required && errno == ENOENT) ? 0 : errno;
    int err = process_landlock_allow_fd(ruleset, fd, access, handled);
    close(fd);
    return err;
}

// A ruleset handling every file right this kernel knows, with the system
// folders and `folder` allowed. 0 or an errno (ENOSYS, EOPNOTSUPP: no Landlock).
static int process_landlock_ruleset(const char* folder, int* out_fd, uint64_t* out_handled) {
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return abi < 0 ? errno : EOPNOTSUPP;
    // ABI 1 knows the rights up to MAKE_SYM; later ones add one each.
    uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5) handled |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    ProcessRulesetAttr attr = {};
    attr.handled_access_fs = handled;
    // No signals to, and no abstract sockets of, processes outside the sandbox.
    if (abi >= 6) attr.scoped = LANDLOCK_SCOPE_SIGNAL | LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET;
    int ruleset = (int)syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0);
    if (ruleset < 0) return errno;

    int err = 0;
    for (const ProcessGrant& grant : k_system_grants) {
        err = process_landlock_allow(ruleset, grant.path, grant.access, handled, false);
        if (err) break;
    }
    if (!err) {
        struct stat st;
        if (!folder || stat(folder, &st) != 0) err = folder ? errno : EINVAL;
        else if (!S_ISDIR(st.st_mode)) err = ENOTDIR;
    }
    if (!err) err = process_landlock_allow(ruleset, folder, k_landlock_own_folder, handled, true);
    if (err) {
        close(ruleset);
        return err;
    }
    *out_fd = ruleset;
    *out_handled = handled;
    return 0;
}

// --- seccomp ----------------------------------------------------------------

#ifdef PROCESS_AUDIT_ARCH
// Offset of the low (or high) 32 bits of system-call argument `i`.
static uint32_t process_arg_word(int i, bool high) {
    bool little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
    return (uint32_t)(offsetof(struct seccomp_data, args) + 8 * (size_t)i + ((high == little) ? 4 : 0));
}

struct ProcessFilter {
    struct sock_filter* code;
    int count;
};

static void process_emit(ProcessFilter* f, uint16_t op, uint32_t k, uint8_t jt = 0, uint8_t jf = 0) {
    if (f->count < k_filter_room) f->code[f->count] = BPF_JUMP(op, k, jt, jf);
    f->count++;
}

static const uint32_t k_refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);

// "nr == `nr`: return `action`", with the system-call number loaded.
static void process_emit_return_if(ProcessFilter* f, uint32_t nr, uint32_t action) {
    process_emit(f, BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
    process_emit(f, BPF_RET | BPF_K, action);
}

// The filter of a limited child: no new processes, threads allowed, exec
// only of the descriptor `program_fd`, and no changing of others' limits.
static int process_build_filter(ProcessPlan* plan) {
    ProcessFilter f = {plan->filter, 0};
    process_emit(&f, BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch));
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, PROCESS_AUDIT_ARCH, 1, 0);
    process_emit(&f, BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS);  // another ABI: another table
    process_emit(&f, BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr));
#ifdef __x86_64__
    // x32 calls share the architecture but not the numbers.
    process_emit(&f, BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1);
    process_emit(&f, BPF_RET | BPF_K, k_refuse);
#endif
#ifdef __NR_fork
    process_emit_return_if(&f, __NR_fork, k_refuse);
#endif
#ifdef __NR_vfork
    process_emit_return_if(&f, __NR_vfork, k_refuse);
#endif
    process_emit_return_if(&f, __NR_execve, k_refuse);
#ifdef __NR_clone3
    // Its flags sit in memory the filter can't read; "not here" makes the
    // C library fall back to clone, whose flags it can.
    process_emit_return_if(&f, __NR_clone3, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA));
#endif
    // clone: only threads of this process.
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 4);
    process_emit(&f, BPF_LD | BPF_W | BPF_ABS, process_arg_word(0, false));
    process_emit(&f, BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1);
    process_emit(&f, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    process_emit(&f, BPF_RET | BPF_K, k_refuse);
    // execveat: only of the program's descriptor, which closes at that exec
    // and whose number lies beyond the child's open-file limit for good.
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 0, 4);
    process_emit(&f, BPF_LD | BPF_W | BPF_ABS, process_arg_word(0, false));
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)plan->program_fd, 0, 1);
    process_emit(&f, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    process_emit(&f, BPF_RET | BPF_K, k_refuse);
    // prlimit64: its own limits (which it can only lower, having no
    // capabilities) or reading another's, never lowering its parent's.
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, __NR_prlimit64, 0, 8);
    process_emit(&f, BPF_LD | BPF_W | BPF_ABS, process_arg_word(0, false));
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, 0, 4, 0);
    process_emit(&f, BPF_LD | BPF_W | BPF_ABS, process_arg_word(2, false));
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 3);
    process_emit(&f, BPF_LD | BPF_W | BPF_ABS, process_arg_word(2, true));
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1);
    process_emit(&f, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    process_emit(&f, BPF_RET | BPF_K, k_refuse);
    process_emit(&f, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    if (f.count > k_filter_room) return E2BIG;
    plan->filter_program.len = (unsigned short)f.count;
    plan->filter_program.filter = plan->filter;
    return 0;
}
#endif

// 0 when this kernel filters system calls and can answer with an errno.
static int process_seccomp_available(void) {
#ifdef PROCESS_AUDIT_ARCH
    uint32_t action = SECCOMP_RET_ERRNO;
    if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0) return errno;
    return 0;
#else
    return ENOSYS;
#endif
}

// --- Capabilities -----------------------------------------------------------

// True when a child of this process could hold capabilities: it has some,
// or runs as root, which regains them all at exec unless told otherwise.
static bool process_may_hold_capabilities(void) {
    if (getuid() == 0 || geteuid() == 0) return true;
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return true;
    return (data[0].permitted | data[1].permitted | data[0].inheritable | data[1].inheritable) != 0;
}

// In the child: no capabilities now, and none from being root at exec, for
// good. Root-only ones need CAP_SETPCAP, so a parent holding some but not
// that one can't start limited children. 0 or an errno.
static int process_child_drop_capabilities(void) {
    unsigned long bits = SECBIT_NOROOT | SECBIT_NOROOT_LOCKED | SECBIT_NO_SETUID_FIXUP |
                         SECBIT_NO_SETUID_FIXUP_LOCKED | SECBIT_KEEP_CAPS_LOCKED | SECBIT_NO_CAP_AMBIENT_RAISE |
                         SECBIT_NO_CAP_AMBIENT_RAISE_LOCKED;
    if (prctl(PR_SET_SECUREBITS, bits, 0, 0, 0) != 0) return errno;
    for (unsigned long cap = 0; cap < 64; cap++) {
        if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            if (errno == EINVAL) break;  // past the last one this kernel knows
            return errno;
        }
    }
    struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    struct __user_cap_data_struct none[2] = {};
    if (syscall(SYS_capset, &header, none) != 0) return errno;
    return 0;
}

// --- Starting ---------------------------------------------------------------

// The file execve would run for `name`: itself when it holds a "/", else
// the first executable file of that name in PATH. A new text, or absent with
// ENOENT.
static char* process_find_program(const char* name) {
    if (name[0] == '\0') {
        errno = ENOENT;
        return nullptr;
    }
    if (strchr(name, '/')) return text_dup(name);
    const char* path = getenv("PATH");
    if (!path) path = "/usr/local/bin:/usr/bin:/bin";
    for (const char* at = path;;) {
        const char* end = strchr(at, ':');
        size_t length = end ? (size_t)(end - at) : strlen(at);
        char* candidate = length ? text_printf("%.*s/%s", (int)length, at, name) : text_printf("./%s", name);
        struct stat st;
        if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0) return candidate;
        mem_release(candidate);
        if (!end) break;
        at = end + 1;
    }
    errno = ENOENT;
    return nullptr;
}

// Reports the child's failure to its parent and ends it; the parent reaps it.
[[noreturn]] static void process_child_fail(const ProcessPlan* plan, int err) {
    ssize_t ignored = write(plan->error_pipe[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
}

// Makes `fd` the child's descriptor `target`, kept across exec.
static bool process_child_place(int fd, int target) {
    if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) == target;
}

// Runs in the forked child: system calls only, nothing allocated, then exec.
[[noreturn]] static void process_child(const ProcessPlan* plan) {
    if (plan->limited) {
        // Tied to the parent first, so no failure below leaves an orphan.
        if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) process_child_fail(plan, errno);
        if (getppid() != plan->parent) _exit(127);
        // No controlling terminal to type into.
        if (setsid() < 0) process_child_fail(plan, errno);
    }
    if (!process_child_place(plan->null_fd, 0)) process_child_fail(plan, errno);
    if (plan->out_fd >= 0) {
        if (!process_child_place(plan->out_fd, 1) || !process_child_place(plan->out_fd, 2))
            process_child_fail(plan, errno);
    }
    // Whoever opened the rest, and however: they close at exec.
    if (syscall(SYS_close_range, 3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        struct rlimit open_files;
        rlim_t last = getrlimit(RLIMIT_NOFILE, &open_files) == 0 ? open_files.rlim_cur : 1024;
        for (rlim_t fd = 3; fd < last && fd < (rlim_t)INT_MAX; fd++) fcntl((int)fd, F_SETFD, FD_CLOEXEC);
    }
    if (!plan->limited) {
        execve(plan->program, plan->argv, plan->envp);
        process_child_fail(plan, errno);
    }
#ifdef PROCESS_AUDIT_ARCH
    if (plan->drop_capabilities) {
        int err = process_child_drop_capabilities();
        if (err) process_child_fail(plan, err);
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) process_child_fail(plan, errno);
    struct rlimit no_core = {0, 0};
    struct rlimit files = {plan->files, plan->files};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0 || setrlimit(RLIMIT_NOFILE, &files) != 0)
        process_child_fail(plan, errno);
    if (syscall(SYS_landlock_restrict_self, plan->ruleset_fd, 0) != 0) process_child_fail(plan, errno);
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &plan->filter_program) != 0)
        process_child_fail(plan, errno);
    syscall(SYS_execveat, plan->program_fd, "", plan->argv, plan->envp, AT_EMPTY_PATH);
#endif
    process_child_fail(plan, errno);
}

// The limited child's fences, made in the parent. 0 or an errno.
static int process_prepare_limits(ProcessPlan* plan, const char* folder) {
    int err = process_seccomp_available();
    if (err) return err;
    plan->drop_capabilities = process_may_hold_capabilities();
    uint64_t handled = 0;
    err = process_landlock_ruleset(folder, &plan->ruleset_fd, &handled);
    if (err) return err;

    char* program = process_find_program(plan->program);
    if (!program) return errno;
    int fd = open(program, O_PATH | O_CLOEXEC);
    err = fd < 0 ? errno : 0;
    mem_release(program);
    if (err) return err;
    err = process_landlock_allow_fd(plan->ruleset_fd, fd, LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE,
                                    handled);

    // The program's descriptor gets a number at or above the child's open-file
    // limit, so once exec has closed it no descriptor can take that number.
    struct rlimit open_files;
    if (!err && getrlimit(RLIMIT_NOFILE, &open_files) != 0) err = errno;
    if (!err) {
        rlim_t files = (rlim_t)k_process_limited_files;
        if (open_files.rlim_cur != RLIM_INFINITY && open_files.rlim_cur <= files) files = open_files.rlim_cur - 1;
        if (files < (rlim_t)k_limited_files_least) err = EMFILE;
        plan->files = files;
    }
    if (!err) {
        plan->program_fd = fcntl(fd, F_DUPFD_CLOEXEC, (int)plan->files);
        if (plan->program_fd < 0) err = errno;
    }
    close(fd);
    if (err) return err;
#ifdef PROCESS_AUDIT_ARCH
    return process_build_filter(plan);
#else
    return ENOSYS;
#endif
}

static ChildProcess* process_start_with(const char* const* args, int32_t count, const char* output_path,
                                        const char* folder, bool limited, char** out_error) {
    if (out_error) *out_error = nullptr;
    const char* program = (args && count > 0 && args[0]) ? args[0] : "";
    const char* how = limited ? " with limited rights" : "";

    ProcessPlan plan;
    memset(&plan, 0, sizeof plan);
    plan.null_fd = plan.out_fd = plan.ruleset_fd = plan.program_fd = -1;
    plan.error_pipe[0] = plan.error_pipe[1] = -1;
    plan.program = program;
    plan.limited = limited;
    plan.parent = getpid();

    int err = program[0] ? 0 : ENOENT;
    if (!err && limited) err = process_prepare_limits(&plan, folder);
    if (err) {
        process_plan_close(&plan);
        if (out_error)
            *out_error = text_printf("can't start %s%s (Windows error %lu)", program, how, (unsigned long)err);
        return nullptr;
    }

    if (output_path) {
        plan.out_fd = open(output_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (plan.out_fd < 0) {
            process_plan_close(&plan);
            if (out_error) *out_error = text_printf("can't write %s", output_path);
            return nullptr;
        }
    }

    char* resolved = nullptr;
    if (!limited) {
        resolved = process_find_program(program);
        if (!resolved) err = errno;
        plan.program = resolved;
    }
    if (!err) {
        plan.null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (plan.null_fd < 0) err = errno;
    }
    if (!err && limited && plan.out_fd < 0) {
        plan.out_fd = fcntl(plan.null_fd, F_DUPFD_CLOEXEC, 3);
        if (plan.out_fd < 0) err = errno;
    }
    if (!err && pipe2(plan.error_pipe, O_CLOEXEC) != 0) err = errno;
    if (!err) {
        plan.argv = (char**)mem_zalloc(sizeof(char*) * ((size_t)count + 1));
        for (int32_t i = 0; i < count; i++) plan.argv[i] = const_cast<char*>(args[i] ? args[i] : "");
        plan.envp = environ;
    }

    pid_t pid = -1;
    if (!err) {
        pid = fork();
        if (pid == 0) process_child(&plan);
        if (pid < 0) err = errno;
    }
    if (pid > 0) {
        // The child's errno when it couldn't exec; end of file once it did.
        process_close(&plan.error_pipe[1]);
        int child_err = 0;
        ssize_t got;
        do {
            got = read(plan.error_pipe[0], &child_err, sizeof child_err);
        } while (got < 0 && errno == EINTR);
        if (got == (ssize_t)sizeof child_err) {
            err = child_err ? child_err : ECHILD;
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    process_plan_close(&plan);
    mem_release(resolved);
    if (err) {
        if (out_error)
            *out_error = text_printf("can't start %s%s (Windows error %lu)", program, how, (unsigned long)err);
        return nullptr;
    }

    ChildProcess* child = (ChildProcess*)mem_zalloc(sizeof(ChildProcess));
    child->process = (int)syscall(SYS_pidfd_open, pid, 0);
    child->job = limited;
    child->pid = (uint32_t)pid;
    return child;
}

ChildProcess* process_start(const char* const* args, int32_t count, const char* output_path, char** out_error) {
    return process_start_with(args, count, output_path, nullptr, false, out_error);
}

ChildProcess* process_start_limited(const char* const* args, int32_t count, const char* output_path,
                                    const char* folder, char** out_error) {
    return process_start_with(args, count, output_path, folder, true, out_error);
}

// --- Waiting and ending -----------------------------------------------------

static void process_record_end(ChildProcess* child, int status) {
    child->ended = true;
    if (WIFEXITED(status)) {
        child->exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        child->exit_code = (child->killed && sig == SIGKILL) ? k_process_killed_code : 128 + sig;
    } else {
        child->exit_code = -1;
    }
}

// Reaps the child when it ends within `timeout_ms`.
static void process_reap(ChildProcess* child, int32_t timeout_ms) {
    double end = clock_seconds() + (double)timeout_ms / 1000.0;
    for (;;) {
        int status = 0;
        pid_t got = waitpid((pid_t)child->pid, &status, WNOHANG);
        if (got == (pid_t)child->pid) {
            process_record_end(child, status);
            return;
        }
        if (got < 0 && errno != EINTR) {
            // Reaped elsewhere (SIGCHLD ignored, say): ended, code unknown.
            child->ended = true;
            child->exit_code = -1;
            return;
        }
        double left_ms = (end - clock_seconds()) * 1000.0;
        if (left_ms <= 0) return;
        int step = left_ms > (double)INT_MAX ? INT_MAX : (int)left_ms + 1;
        if (child->process >= 0) {
            struct pollfd ready = {child->process, POLLIN, 0};
            poll(&ready, 1, step);
        } else {
            sleep_ms(step < k_poll_step_ms ? step : k_poll_step_ms);
        }
    }
}

bool process_wait(ChildProcess* child, int32_t timeout_ms, int32_t* out_code) {
    if (!child) return false;
    if (!child->ended) process_reap(child, timeout_ms < 0 ? 0 : timeout_ms);
    if (!child->ended) return false;
    if (out_code) *out_code = child->exit_code;
    return true;
}

void process_kill(ChildProcess* child) {
    if (!child || child->ended) return;
    // Unreaped, the id can't have passed to another process.
    if (kill((pid_t)child->pid, SIGKILL) == 0) child->killed = true;
    process_reap(child, k_kill_wait_ms);
}

void process_free(ChildProcess* child) {
    if (!child) return;
    if (child->job) process_kill(child);
    if (child->process >= 0) close(child->process);
    mem_release(child);
}

uint32_t process_pid(const ChildProcess* child) {
    return child ? child->pid : 0;
}

bool pid_alive(uint32_t pid) {
    if (pid == 0 || pid > (uint32_t)INT_MAX) return false;
    if (kill((pid_t)pid, 0) != 0 && errno != EPERM) return false;
    // A zombie has ended; only its exit status waits to be collected.
    char path[32];
    snprintf(path, sizeof path, "/proc/%u/stat", pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    char stat_line[512];
    ssize_t got = read(fd, stat_line, sizeof stat_line - 1);
    close(fd);
    if (got <= 0) return true;
    stat_line[got] = '\0';
    // "pid (name) S ...": the name may hold anything, so read after its last ')'.
    const char* after = strrchr(stat_line, ')');
    if (!after || after[1] != ' ') return true;
    char state = after[2];
    return state != 'Z' && state != 'X';
}

// --- Libraries --------------------------------------------------------------

Library* library_load(const char* path, char** out_error) {
    if (out_error) *out_error = nullptr;
    const char* shown = path ? path : "";
    // dlopen of "" would hand back the program itself.
    if (shown[0] == '\0') {
        if (out_error)
            *out_error = text_printf("can't load %s (Windows error %lu): no path given", shown, (unsigned long)ENOENT);
        return nullptr;
    }
    errno = 0;
    void* handle = dlopen(shown, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        // The loader doesn't promise an errno: then a path that can't be
        // read gives the system's reason, and one that can is no library.
        int err = errno;
        if (err == 0) err = access(shown, R_OK) != 0 ? errno : ENOEXEC;
        if (out_error)
            *out_error = text_printf("can't load %s (Windows error %lu): %s", shown, (unsigned long)err,
                                     why ? why : "the loader gave no reason");
        return nullptr;
    }
    return (Library*)handle;
}

void* library_symbol(Library* library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym((void*)library, name);
}

void library_free(Library* library) {
    if (library) dlclose((void*)library);
}
