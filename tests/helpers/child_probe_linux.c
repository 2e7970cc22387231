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
 *   child_probe limits           prints its limits, sandbox states and the
 *                                signals it holds blocked or ignores
 *   child_probe env NAME...      prints NAME=value for each NAME it was given
 *   child_probe connect ADDRESS  connects a stream socket to ADDRESS: @name
 *                                (abstract), /path (a socket file) or
 *                                tcp:PORT (on 127.0.0.1)
 *   child_probe x11 ADDRESS      connects so and opens an X11 session; 98
 *                                when the server answered but refused it
 *   child_probe dgram PATH       sends a datagram to the socket file PATH
 *                                from one of a socketpair
 *   child_probe pair             sends a byte across a stream socketpair
 *   child_probe uring            sets up an io_uring */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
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

/* A connected stream socket to `address` (see above), or -1 with errno. */
static int probe_connect(const char* address) {
    struct sockaddr_storage where;
    socklen_t length;
    int family = AF_UNIX;
    memset(&where, 0, sizeof where);
    if (strncmp(address, "tcp:", 4) == 0) {
        struct sockaddr_in* in = (struct sockaddr_in*)&where;
        family = AF_INET;
        in->sin_family = AF_INET;
        in->sin_port = htons((unsigned short)atoi(address + 4));
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    } else {
        struct sockaddr_un* un = (struct sockaddr_un*)&where;
        size_t name = strlen(address);
        if (name >= sizeof un->sun_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        un->sun_family = AF_UNIX;
        memcpy(un->sun_path, address, name);
        /* An abstract name starts with a zero byte and has no end mark. */
        if (address[0] == '@') un->sun_path[0] = '\0';
        length = (socklen_t)(offsetof(struct sockaddr_un, sun_path) + name + (address[0] == '@' ? 0 : 1));
    }
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, (struct sockaddr*)&where, length) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

/* Opens an X11 session without credentials: the server answers 1 when it
 * accepts, which a server for this user on this machine does. */
static int probe_x11(const char* address) {
    int fd = probe_connect(address);
    if (fd < 0) return failed("connect");
    const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (write(fd, setup, sizeof setup) != (ssize_t)sizeof setup) return failed("write");
    unsigned char answer = 0;
    ssize_t got = read(fd, &answer, 1);
    if (got < 0) return failed("read");
    close(fd);
    return got == 1 && answer == 1 ? 0 : 98;
}

static int probe_dgram(const char* path) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return failed("socketpair");
    struct sockaddr_un to;
    memset(&to, 0, sizeof to);
    to.sun_family = AF_UNIX;
    strncpy(to.sun_path, path, sizeof to.sun_path - 1);
    if (sendto(pair[0], "x", 1, 0, (struct sockaddr*)&to, sizeof to) != 1) return failed("sendto");
    return 0;
}

static int probe_pair(void) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return failed("socketpair");
    char c = 0;
    if (write(pair[0], "p", 1) != 1 || read(pair[1], &c, 1) != 1) return failed("pair");
    return c == 'p' ? 0 : 97;
}

#ifndef SYS_io_uring_setup
#define SYS_io_uring_setup 425
#endif

static int probe_uring(void) {
    unsigned char params[120]; /* struct io_uring_params, zero: the defaults */
    memset(params, 0, sizeof params);
    int fd = (int)syscall(SYS_io_uring_setup, 4, params);
    if (fd < 0) return failed("io_uring_setup");
    close(fd);
    return 0;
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
        sigset_t mask;
        sigemptyset(&mask);
        sigprocmask(SIG_SETMASK, NULL, &mask);
        int blocked = 0, ignored = 0;
        for (int sig = 1; sig < NSIG; sig++) {
            struct sigaction action;
            blocked += sigismember(&mask, sig) == 1;
            ignored += sigaction(sig, NULL, &action) == 0 && action.sa_handler == SIG_IGN;
        }
        printf("files %llu/%llu core %llu/%llu raised %d lowered %d capabilities %d no_new_privs %d "
               "seccomp %d session %d blocked %d ignored %d\n",
               (unsigned long long)files.rlim_cur, (unsigned long long)files.rlim_max,
               (unsigned long long)core.rlim_cur, (unsigned long long)core.rlim_max, raised, lowered,
               capabilities, prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0), prctl(PR_GET_SECCOMP, 0, 0, 0, 0),
               getsid(0) == getpid(), blocked, ignored);
        return 0;
    }
    if (strcmp(what, "env") == 0) {
        for (int i = 2; i < argc; i++) {
            const char* value = getenv(argv[i]);
            if (value) printf("%s=%s\n", argv[i], value);
        }
        return 0;
    }
    if (strcmp(what, "connect") == 0 && argc > 2) {
        int fd = probe_connect(argv[2]);
        if (fd < 0) return failed("connect");
        close(fd);
        return 0;
    }
    if (strcmp(what, "x11") == 0 && argc > 2) return probe_x11(argv[2]);
    if (strcmp(what, "dgram") == 0 && argc > 2) return probe_dgram(argv[2]);
    if (strcmp(what, "pair") == 0) return probe_pair();
    if (strcmp(what, "uring") == 0) return probe_uring();
    return 64;
}
