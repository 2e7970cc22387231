/* A small program the process tests start as a child. Each run does one
 * thing and reports by its exit code: 0 when the attempt worked, otherwise
 * the errno that refused it (so 13 is EACCES, 1 is EPERM). Built without
 * sanitizers: their runtimes read /proc and clone helper processes, which a
 * limited child may not.
 *
 *   child_probe exit N           exits with N
 *   child_probe sleep MS         sleeps, then exits 0
 *   child_probe say OUT ERR      writes OUT to stdout and ERR to stderr
 *   child_probe read PATH        opens PATH for reading and reads it
 *   child_probe write PATH TEXT  creates PATH holding TEXT
 *   child_probe fork             forks; the new process exits at once
 *   child_probe thread           starts a thread and joins it
 *   child_probe exec PATH        runs PATH in its place, every way it knows;
 *                                100 when all were refused
 *   child_probe stdin            0 when standard input is at its end
 *   child_probe fds              the number of open descriptors above 2
 *   child_probe limits           prints its limits and sandbox states */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int failed(const char* what) {
    int err = errno;
    fprintf(stderr, "child_probe: %s: %s\n", what, strerror(err));
    return err ? err : 255;
}

static void* thread_body(void* arg) {
    return arg;
}

static int probe_exec(const char* path) {
    char* argv[] = {(char*)path, NULL};
    execv(path, argv);
    int fd = open(path, O_PATH | O_CLOEXEC);
    if (fd >= 0) {
        syscall(SYS_execveat, fd, "", argv, environ, AT_EMPTY_PATH);
        /* A descriptor number as high as the kernel allows. */
        if (dup2(fd, 4000) == 4000) syscall(SYS_execveat, 4000, "", argv, environ, AT_EMPTY_PATH);
    }
    return 100;
}

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    const char* what = argv[1];
    if (strcmp(what, "exit") == 0 && argc > 2) return atoi(argv[2]);
    if (strcmp(what, "sleep") == 0 && argc > 2) {
        long ms = atol(argv[2]);
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        return 0;
    }
    if (strcmp(what, "say") == 0 && argc > 3) {
        fputs(argv[2], stdout);
        fflush(stdout);
        fputs(argv[3], stderr);
        return 0;
    }
    if (strcmp(what, "read") == 0 && argc > 2) {
        int fd = open(argv[2], O_RDONLY);
        if (fd < 0) return failed("open");
        char buffer[256];
        if (read(fd, buffer, sizeof buffer) < 0) return failed("read");
        close(fd);
        return 0;
    }
    if (strcmp(what, "write") == 0 && argc > 3) {
        int fd = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return failed("open");
        size_t length = strlen(argv[3]);
        if (write(fd, argv[3], length) != (ssize_t)length) return failed("write");
        close(fd);
        return 0;
    }
    if (strcmp(what, "fork") == 0) {
        pid_t pid = fork();
        if (pid < 0) return failed("fork");
        if (pid == 0) _exit(0);
        waitpid(pid, NULL, 0);
        return 0;
    }
    if (strcmp(what, "thread") == 0) {
        pthread_t thread;
        int err = pthread_create(&thread, NULL, thread_body, NULL);
        if (err) {
            errno = err;
            return failed("pthread_create");
        }
        pthread_join(thread, NULL);
        return 0;
    }
    if (strcmp(what, "exec") == 0 && argc > 2) return probe_exec(argv[2]);
    if (strcmp(what, "stdin") == 0) {
        char c;
        ssize_t got = read(0, &c, 1);
        if (got < 0) return failed("read");
        return got == 0 ? 0 : 99;
    }
    if (strcmp(what, "fds") == 0) {
        int open_fds = 0;
        for (int fd = 3; fd < 65536; fd++) {
            if (fcntl(fd, F_GETFD) >= 0) open_fds++;
        }
        return open_fds;
    }
    if (strcmp(what, "limits") == 0) {
        struct rlimit files, core;
        getrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_CORE, &core);
        /* Raising them must not work; lowering may. */
        struct rlimit more = {files.rlim_cur + 1, files.rlim_max + 1};
        int raised = setrlimit(RLIMIT_NOFILE, &more) == 0;
        struct rlimit less = {files.rlim_cur / 2, files.rlim_max};
        int lowered = setrlimit(RLIMIT_NOFILE, &less) == 0;
        struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
        struct __user_cap_data_struct caps[2];
        memset(caps, 0, sizeof caps);
        int capabilities = syscall(SYS_capget, &header, caps) != 0 ||
                           (caps[0].effective | caps[1].effective | caps[0].permitted | caps[1].permitted) != 0;
        printf("files %llu/%llu core %llu/%llu raised %d lowered %d capabilities %d no_new_privs %d "
               "seccomp %d session %d\n",
               (unsigned long long)files.rlim_cur, (unsigned long long)files.rlim_max,
               (unsigned long long)core.rlim_cur, (unsigned long long)core.rlim_max, raised, lowered,
               capabilities, prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0), prctl(PR_GET_SECCOMP, 0, 0, 0, 0),
               getsid(0) == getpid());
        return 0;
    }
    return 64;
}
