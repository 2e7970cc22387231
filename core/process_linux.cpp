// Child processes and libraries on Linux: starting, waiting and ending. A
// child is forked and exec'd; a limited one is forked by one long-lived
// thread and fenced in between the two (process_limits_linux.cpp).
// Everything that needs memory or may fail is prepared before fork, so the
// child only makes system calls before its exec.
#include "core/memory.h"
#include "core/process.h"
#include "core/process_internal.h"
#include "core/runtime.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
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

// --- What the child needs, all made before fork ------------------------------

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
    mem_release(plan->limited_envp);
    plan->limited_envp = nullptr;
}

// --- Starting ---------------------------------------------------------------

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

// A limited child comes from the spawning thread with every signal blocked:
// it starts its program with all of them at their defaults and none blocked.
// Handlers go first, so a signal that arrives meanwhile can't run one of the
// parent's.
static void process_child_default_signals(void) {
    struct sigaction default_action;
    memset(&default_action, 0, sizeof default_action);
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig = 1; sig < NSIG; sig++) sigaction(sig, &default_action, nullptr);  // some can't: fine
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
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
    process_child_default_signals();
    int err = process_child_limit(plan);
    if (err) process_child_fail(plan, err);
    syscall(SYS_execveat, plan->program_fd, "", plan->argv, plan->envp, AT_EMPTY_PATH);
    process_child_fail(plan, errno);
}

// --- The spawning thread ----------------------------------------------------

// A limited child is tied to its parent by PR_SET_PDEATHSIG, which fires when
// the *thread* that forked it ends, not the process. So limited children are
// forked by one thread that lives as long as the process: started on first
// use with every signal blocked (they stay the other threads' to take), it
// waits for a plan, forks it, and hands back the id to the caller's thread,
// which waits for that. One plan at a time.
struct ProcessSpawner {
    pthread_mutex_t lock;
    pthread_cond_t changed;   // a plan was handed over, answered, or taken back
    bool running;
    const ProcessPlan* plan;  // the plan being forked; absent while free
    bool answered;            // pid and err hold the plan's answer
    pid_t pid;
    int err;
};
static ProcessSpawner g_spawner = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, false, nullptr, false, -1, 0};
static pthread_once_t g_spawner_once = PTHREAD_ONCE_INIT;

// In a fork of the whole process only the forking thread lives on: there is
// no spawning thread, and nobody else holds the lock. The next limited start
// there starts a new one.
static void process_spawner_after_fork(void) {
    pthread_mutex_init(&g_spawner.lock, nullptr);
    pthread_cond_init(&g_spawner.changed, nullptr);
    g_spawner.running = false;
    g_spawner.plan = nullptr;
    g_spawner.answered = false;
}

static void process_spawner_register(void) {
    pthread_atfork(nullptr, nullptr, process_spawner_after_fork);
}

static void* process_spawner_main(void*) {
    prctl(PR_SET_NAME, "qor-spawner", 0, 0, 0);
    pthread_mutex_lock(&g_spawner.lock);
    for (;;) {
        while (!g_spawner.plan || g_spawner.answered) pthread_cond_wait(&g_spawner.changed, &g_spawner.lock);
        const ProcessPlan* plan = g_spawner.plan;
        pthread_mutex_unlock(&g_spawner.lock);
        pid_t pid = fork();
        if (pid == 0) process_child(plan);
        int err = pid < 0 ? errno : 0;
        pthread_mutex_lock(&g_spawner.lock);
        g_spawner.pid = pid;
        g_spawner.err = err;
        g_spawner.answered = true;
        pthread_cond_broadcast(&g_spawner.changed);
    }
    return nullptr;
}

// Forks `plan` on the spawning thread, starting that first if need be. The
// child's id, or -1 with errno set.
static pid_t process_spawn_limited(const ProcessPlan* plan) {
    pthread_once(&g_spawner_once, process_spawner_register);
    pthread_mutex_lock(&g_spawner.lock);
    int err = 0;
    if (!g_spawner.running) {
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        err = pthread_create(&thread, &attr, process_spawner_main, nullptr);
        pthread_attr_destroy(&attr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        g_spawner.running = err == 0;
    }
    pid_t pid = -1;
    if (!err) {
        while (g_spawner.plan) pthread_cond_wait(&g_spawner.changed, &g_spawner.lock);
        g_spawner.plan = plan;
        g_spawner.answered = false;
        pthread_cond_broadcast(&g_spawner.changed);
        while (!g_spawner.answered) pthread_cond_wait(&g_spawner.changed, &g_spawner.lock);
        pid = g_spawner.pid;
        err = g_spawner.err;
        g_spawner.plan = nullptr;
        g_spawner.answered = false;
        pthread_cond_broadcast(&g_spawner.changed);
    }
    pthread_mutex_unlock(&g_spawner.lock);
    errno = err;
    return pid;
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
    plan.envp = environ;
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
    }

    pid_t pid = -1;
    if (!err && limited) {
        pid = process_spawn_limited(&plan);
        if (pid < 0) err = errno;
    } else if (!err) {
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
