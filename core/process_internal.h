// What the parts of child processes on Linux share: process_linux.cpp
// starts and waits for them, process_limits_linux.cpp fences a limited one
// in, and process_path_linux.cpp finds the program both of them need.
// Everything a child needs is planned before fork, so between fork and exec
// the child only makes system calls.
#pragma once
#include <linux/filter.h>
#include <sys/resource.h>
#include <sys/types.h>

// Room for the seccomp filter of a limited child (it needs about 50).
static const int k_process_filter_room = 96;

struct ProcessPlan {
    const char* program;  // resolved path (unlimited) or the name given
    char** argv;
    char** envp;          // environ, or limited_envp
    char** limited_envp;  // the parent's environment less what reaches other programs (limited)
    int null_fd;          // /dev/null: standard input, and output when none
    int out_fd;           // standard output and error; -1 keeps the parent's
    int error_pipe[2];    // the child writes its errno here when it can't exec
    pid_t parent;
    bool limited;
    bool drop_capabilities;  // the parent has some, or is root and could regain them
    int ruleset_fd;       // Landlock
    int program_fd;       // the program, at a number the child can never reach again
    rlim_t files;         // RLIMIT_NOFILE of a limited child
    struct sock_filter filter[k_process_filter_room];
    struct sock_fprog filter_program;
};

// The file execve would run for `name`: itself when it holds a "/", else
// the first executable file of that name in PATH. A new text, or absent with
// ENOENT.
char* process_find_program(const char* name);

// In the parent: the limited child's fences and environment, kept in `plan`
// (process_plan_close releases them). 0 or an errno (ENOSYS, EOPNOTSUPP:
// the kernel lacks Landlock or seccomp).
int process_prepare_limits(ProcessPlan* plan, const char* folder);
// In the forked child, last before its exec: puts the fences up. System
// calls only. 0 or an errno.
int process_child_limit(const ProcessPlan* plan);
