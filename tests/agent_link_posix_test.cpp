// The agent link where only POSIX can set the scene: a listener held by
// another user, made by a forked copy of this process that becomes nobody.
#include "tests/agent_link_fixture.h"

#include "agent/agent.h"
#include "core/net.h"

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Root can be another user for a moment: a listener of that user on the
// port is never dialled, whatever pid the file names.
TEST_F(LinkTest, ClientOpensNoPortOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to listen as another user";
    int report[2], hold[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        close(hold[1]);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
        uint32_t port = 0;
        NetSocket other = net_listen(0, &port);
        if (write(report[1], &port, sizeof port) != (ssize_t)sizeof port) _exit(1);
        char c;
        // Holds the port, accepting nothing, until the test is done.
        if (read(hold[0], &c, 1) < 0) _exit(1);
        net_close(other);
        _exit(0);
    }
    close(report[1]);
    close(hold[0]);
    uint32_t port = 0;
    ASSERT_EQ(read(report[0], &port, sizeof port), (ssize_t)sizeof port);
    ASSERT_NE(port, 0u);
    for (long pid : {(long)child, 0L, (long)getpid()}) {
        write_session_file(dir.path, port, pid);
        SessionFile file = {};
        char* error = nullptr;
        ASSERT_TRUE(session_locate(dir.path.c_str(), &file, &error));
        EXPECT_EQ(session_client_open(&file, &error), nullptr) << pid;
        EXPECT_NE(std::string(error ? error : "").find("held by another program"), std::string::npos) << pid;
        mem_release(error);
        session_file_clear(&file);
    }
    close(hold[1]);
    close(report[0]);
    waitpid(child, nullptr, 0);
}

} // namespace
