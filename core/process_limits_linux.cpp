// The fences of a limited child on Linux, made in the parent and put up by
// the child between fork and exec: no new privileges and no capabilities, a
// Landlock ruleset for the files and for abstract sockets and signals, a
// seccomp filter (written by hand) for new processes and sockets, resource
// limits, and an environment that names no other program's socket.
#include "core/memory.h"
#include "core/process.h"
#include "core/process_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <linux/securebits.h>
#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Older system headers lack the newer kernel interfaces; the numbers are
// the kernel's own and the same on every architecture.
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
#ifndef LANDLOCK_ACCESS_FS_RESOLVE_UNIX
#define LANDLOCK_ACCESS_FS_RESOLVE_UNIX (1ULL << 16)
#endif
#ifndef LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET
#define LANDLOCK_SCOPE_ABSTRACT_UNIX_SOCKET (1ULL << 0)
#endif
#ifndef LANDLOCK_SCOPE_SIGNAL
#define LANDLOCK_SCOPE_SIGNAL (1ULL << 1)
#endif
#ifndef __NR_io_uring_setup
#define __NR_io_uring_setup 425
#endif

#if defined(__x86_64__)
#define PROCESS_AUDIT_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define PROCESS_AUDIT_ARCH AUDIT_ARCH_AARCH64
#elif defined(__i386__)
#define PROCESS_AUDIT_ARCH AUDIT_ARCH_I386
#endif

// A limited child whose open-file limit can't even reach this is refused:
// below it the dynamic loader alone may run out.
static const int32_t k_limited_files_least = 16;

// --- Landlock ---------------------------------------------------------------

// Rights that apply to a file (the rest only to folders).
static const uint64_t k_landlock_file_rights = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_WRITE_FILE |
                                               LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_TRUNCATE |
                                               LANDLOCK_ACCESS_FS_IOCTL_DEV;
static const uint64_t k_landlock_run = LANDLOCK_ACCESS_FS_EXECUTE | LANDLOCK_ACCESS_FS_READ_FILE |
                                       LANDLOCK_ACCESS_FS_READ_DIR;
static const uint64_t k_landlock_read = LANDLOCK_ACCESS_FS_READ_FILE;
// Everything in its own folder but executing what it wrote there (and
// device nodes, which need rights it doesn't have anyway).
static const uint64_t k_landlock_own_folder =
    LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR | LANDLOCK_ACCESS_FS_WRITE_FILE |
    LANDLOCK_ACCESS_FS_REMOVE_DIR | LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_DIR |
    LANDLOCK_ACCESS_FS_MAKE_REG | LANDLOCK_ACCESS_FS_MAKE_SYM | LANDLOCK_ACCESS_FS_MAKE_FIFO |
    LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_REFER | LANDLOCK_ACCESS_FS_TRUNCATE;

// What a dynamically linked program reads to start and run: itself (added
// apart), its loader and libraries, a few devices, and of /etc only what the
// loader and the C library read for ordinary work, never the folder (it
// holds shadow, gshadow, ssh host keys and more). Missing ones are skipped.
// Left out on purpose: ld.so.conf and ld.so.conf.d (only ldconfig reads them;
// the loader reads its cache), and the resolver's hosts, host.conf,
// resolv.conf, gai.conf, services and protocols (the child has no sockets).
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
    {"/etc/ld.so.cache", k_landlock_read},    // the loader finds libraries through it
    {"/etc/ld.so.preload", k_landlock_read},  // the loader loads what it names into every program
    {"/etc/localtime", k_landlock_read},      // localtime(): the machine's time zone
    {"/etc/locale.alias", k_landlock_read},   // setlocale() with a short name, such as "de"
    {"/etc/nsswitch.conf", k_landlock_read},  // where user and group names are looked up
    {"/etc/passwd", k_landlock_read},         // user names and home folders (no passwords)
    {"/etc/group", k_landlock_read},          // group names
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
// files and `folder` allowed. 0 or an errno (ENOSYS, EOPNOTSUPP: no Landlock).
static int process_landlock_ruleset(const char* folder, int* out_fd, uint64_t* out_handled) {
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return abi < 0 ? errno : EOPNOTSUPP;
    // ABI 1 knows the rights up to MAKE_SYM; later ones add one each.
    uint64_t handled = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1;
    if (abi >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
    if (abi >= 3) handled |= LANDLOCK_ACCESS_FS_TRUNCATE;
    if (abi >= 5) handled |= LANDLOCK_ACCESS_FS_IOCTL_DEV;
    // Connecting to a socket file made outside the sandbox, granted nowhere.
    // The seccomp filter already leaves the child no socket that could.
    if (abi >= 9) handled |= LANDLOCK_ACCESS_FS_RESOLVE_UNIX;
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
    if (f->count < k_process_filter_room) f->code[f->count] = BPF_JUMP(op, k, jt, jf);
    f->count++;
}

static const uint32_t k_refuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
// What a security module answers for a socket it won't make.
static const uint32_t k_refuse_socket = SECCOMP_RET_ERRNO | (EACCES & SECCOMP_RET_DATA);
// The type bits of socket()'s second argument (the rest are flags).
static const uint32_t k_socket_type_mask = 0xf;

// "nr == `nr`: return `action`", with the system-call number loaded.
static void process_emit_return_if(ProcessFilter* f, uint32_t nr, uint32_t action) {
    process_emit(f, BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1);
    process_emit(f, BPF_RET | BPF_K, action);
}

// The filter of a limited child: no new processes, threads allowed, exec
// only of the descriptor `program_fd`, no changing of others' limits, and no
// socket that could reach another program.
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
    // No socket of any family: a unix one reaches the display, the buses and
    // agents by their files, and one on loopback reaches the X server's and
    // agents' TCP ports. A tool run with limits has no business there.
    process_emit_return_if(&f, __NR_socket, k_refuse_socket);
#ifdef __NR_socketcall
    // The old multiplexer hides the call in memory the filter can't read.
    process_emit_return_if(&f, __NR_socketcall, k_refuse_socket);
#endif
    // io_uring makes and connects sockets without passing this filter.
    process_emit_return_if(&f, __NR_io_uring_setup, k_refuse);
    // socketpair: a connected unix pair, stream or seqpacket, which can talk
    // to nothing else. A datagram one (and raw, which unix makes datagram)
    // could send to, or connect to, any datagram socket file.
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, __NR_socketpair, 0, 8);
    process_emit(&f, BPF_LD | BPF_W | BPF_ABS, process_arg_word(0, false));
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 0, 4);
    process_emit(&f, BPF_LD | BPF_W | BPF_ABS, process_arg_word(1, false));
    process_emit(&f, BPF_ALU | BPF_AND | BPF_K, k_socket_type_mask);
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, SOCK_STREAM, 2, 0);
    process_emit(&f, BPF_JMP | BPF_JEQ | BPF_K, SOCK_SEQPACKET, 1, 0);
    process_emit(&f, BPF_RET | BPF_K, k_refuse_socket);
    process_emit(&f, BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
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
    if (f.count > k_process_filter_room) return E2BIG;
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

// --- Environment ------------------------------------------------------------

// Variables that lead a program to other programs' sockets, or hold the keys
// to them: the display, the message buses, the session's runtime folder and
// manager, key agents, sound servers, terminal multiplexers and window
// managers, and the service manager. The child couldn't connect anyway;
// without them it doesn't try, and learns nothing from them.
static const char* const k_limited_env_removed[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY", "XAUTHLOCALHOSTNAME",
    "DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "DBUS_STARTER_ADDRESS", "DBUS_STARTER_BUS_TYPE",
    "AT_SPI_BUS_ADDRESS",
    "XDG_RUNTIME_DIR", "SESSION_MANAGER", "ICEAUTHORITY",
    "SSH_AUTH_SOCK", "SSH_AGENT_PID", "GPG_AGENT_INFO", "GNOME_KEYRING_CONTROL", "KRB5CCNAME",
    "PULSE_SERVER", "PULSE_COOKIE", "PIPEWIRE_REMOTE",
    "TMUX", "STY", "SWAYSOCK", "I3SOCK", "KITTY_LISTEN_ON",
    "NOTIFY_SOCKET", "LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES",
};

static bool process_env_removed(const char* entry) {
    for (const char* name : k_limited_env_removed) {
        size_t length = strlen(name);
        if (strncmp(entry, name, length) == 0 && entry[length] == '=') return true;
    }
    return false;
}

// `env` less the variables above: a new array of its own texts (not copies).
static char** process_limited_environment(char* const* env) {
    size_t count = 0;
    while (env && env[count]) count++;
    char** kept = (char**)mem_zalloc(sizeof(char*) * (count + 1));
    size_t used = 0;
    for (size_t i = 0; i < count; i++) {
        if (!process_env_removed(env[i])) kept[used++] = env[i];
    }
    return kept;
}

// --- Both sides of fork -----------------------------------------------------

int process_prepare_limits(ProcessPlan* plan, const char* folder) {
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
    err = process_build_filter(plan);
    if (err) return err;
    plan->limited_envp = process_limited_environment(plan->envp);
    plan->envp = plan->limited_envp;
    return 0;
#else
    return ENOSYS;
#endif
}

int process_child_limit(const ProcessPlan* plan) {
#ifdef PROCESS_AUDIT_ARCH
    if (plan->drop_capabilities) {
        int err = process_child_drop_capabilities();
        if (err) return err;
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
    struct rlimit no_core = {0, 0};
    struct rlimit files = {plan->files, plan->files};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0 || setrlimit(RLIMIT_NOFILE, &files) != 0) return errno;
    if (syscall(SYS_landlock_restrict_self, plan->ruleset_fd, 0) != 0) return errno;
    if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &plan->filter_program) != 0) return errno;
    return 0;
#else
    (void)plan;
    return ENOSYS;
#endif
}
