// The runtime on POSIX, in forked children whose signals and streams can be
// set up at will: failed writes come back as errors instead of signals, and
// the standard input is waited on with a limit and read to its end.
#include "core/runtime.h"

#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

TEST(Runtime, BrokenWritesFailInsteadOfEndingTheProcess) {
    // In a child with both signals at their defaults, which end a process:
    // a write past the file-size limit and one to a pipe nobody reads must
    // come back as EFBIG and EPIPE. Exit codes 1 to 4 say which went wrong.
    char folder[] = "/tmp/qor-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string file = std::string(folder) + "/big.bin";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        runtime_ignore_broken_writes();
        struct rlimit limit = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(1);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        static char block[8192];
        ssize_t first = write(fd, block, sizeof block);  // cut at the limit
        ssize_t second = write(fd, block, sizeof block);
        if (first != 4096 || second != -1 || errno != EFBIG) _exit(2);
        close(fd);
        int ends[2];
        if (pipe(ends) != 0) _exit(3);
        close(ends[0]);
        if (write(ends[1], "x", 1) != -1 || errno != EPIPE) _exit(4);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    unlink(file.c_str());
    rmdir(folder);
}

static void runtime_test_on_alarm(int) {}

TEST(Runtime, StandardInputIsWaitedOnWithALimitAndReadToItsEnd) {
    // In a child whose standard input is a pipe: quiet, the wait times out,
    // and so does one a signal cuts short; non-blocking and empty, a read
    // says to wait again; with bytes, it is ready and reads them; once the
    // writers are gone, or with no descriptor at all, it is ready and reads
    // as the end. Exit codes 1 to 7 say which went wrong.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        char buffer[8];
        if (dup2(ends[0], STDIN_FILENO) < 0) _exit(1);
        close(ends[0]);
        if (stdin_wait(20) != STDIN_TIMEOUT) _exit(2);
        signal(SIGALRM, runtime_test_on_alarm);
        alarm(1);
        if (stdin_wait(30000) != STDIN_TIMEOUT) _exit(3);
        fcntl(STDIN_FILENO, F_SETFL, O_NONBLOCK);
        if (stdin_read(buffer, sizeof buffer) != -1) _exit(4);
        fcntl(STDIN_FILENO, F_SETFL, 0);
        if (write(ends[1], "abc", 3) != 3 || stdin_wait(5000) != STDIN_READY) _exit(5);
        if (stdin_read(buffer, sizeof buffer) != 3 || memcmp(buffer, "abc", 3) != 0) _exit(5);
        close(ends[1]);
        if (stdin_wait(5000) != STDIN_READY || stdin_read(buffer, sizeof buffer) != 0) _exit(6);
        close(STDIN_FILENO);
        if (stdin_wait(5000) != STDIN_READY || stdin_read(buffer, sizeof buffer) != 0) _exit(7);
        _exit(0);
    }
    close(ends[0]);
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

} // namespace
