// Clock, random bytes, process id, standard streams, sleeping and the
// signals of failed writes on POSIX.
#include "core/runtime.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

double clock_seconds(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

void random_fill(void* buffer, uint32_t count) {
    unsigned char* at = (unsigned char*)buffer;
    size_t left = count;
    while (left > 0) {
        // getrandom may return fewer bytes than asked (above 256 bytes) or be
        // interrupted by a signal before the pool is ready; both just retry.
        ssize_t got = getrandom(at, left, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            fputs("qor: the system gave no random bytes\n", stderr);
            abort();
        }
        at += got;
        left -= (size_t)got;
    }
}

uint32_t process_id(void) {
    return (uint32_t)getpid();
}

// POSIX streams never translate line ends, so there is nothing to switch.
void stdio_binary(void) {}

void sleep_ms(int32_t ms) {
    if (ms <= 0) return;
    struct timespec want;
    want.tv_sec = ms / 1000;
    want.tv_nsec = (long)(ms % 1000) * 1000000L;
    // Resume after signals so the caller gets the whole pause it asked for.
    while (nanosleep(&want, &want) != 0 && errno == EINTR) {
    }
}

static volatile sig_atomic_t g_runtime_stop = 0;

static void runtime_on_stop(int) {
    g_runtime_stop = 1;
}

void runtime_catch_stop(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = runtime_on_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool runtime_stop_asked(void) {
    return g_runtime_stop != 0;
}

// Wine runs Windows programs only.
bool runtime_under_wine(void) {
    return false;
}

void runtime_ignore_broken_writes(void) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

StdinWait stdin_wait(int32_t ms) {
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    // A hang-up or a closed descriptor also wakes poll: the read after it
    // gives the end.
    int ready = poll(&input, 1, ms < 0 ? 0 : ms);
    if (ready > 0) return STDIN_READY;
    if (ready == 0 || errno == EINTR) return STDIN_TIMEOUT;
    return STDIN_FAILED;
}

int64_t stdin_read(void* buffer, size_t size) {
    for (;;) {
        ssize_t got = read(STDIN_FILENO, buffer, size);
        if (got >= 0) return (int64_t)got;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? -1 : 0;
    }
}
