// The agent link where the holder of a port is told by Linux's /proc: a
// Windows program under Wine writes its Windows pid, which names no process
// here, and its listener is held by Wine's server process. The server is
// recognised by its program's name, so a copy of qor named so stands in
// for it.
#include "tests/agent_link_fixture.h"

#include "agent/agent.h"

namespace {

// A copy of the qor program named `name` in `folder`, runnable.
std::string copy_tool(const std::string& folder, const std::string& name) {
    std::string bytes;
    std::string path = folder + "/" + name;
    if (!test_file_read(QOR_TOOL_PATH, &bytes) || !test_file_write(path, bytes, 0755)) return "";
    return path;
}

// The same program serving under two names, the file naming another
// process (this test's parent, which holds nothing): only the one named
// as Wine's server is opened, and a pid that names nothing here changes
// nothing.
TEST_F(LinkTest, ClientOpensAPortThatAWineServerOfThisUserHolds) {
    TempDir bin("qor-wine-bin");
    struct Case {
        const char* name;
        long pid;
        bool opens;
    } cases[] = {
        {"wineserver64", (long)test_parent_pid(), true},
        {"wineserver", 32, true},
        {"qor", (long)test_parent_pid(), false},
        {"wineserver64.sh", 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string program = copy_tool(bin.path, c.name);
        ASSERT_FALSE(program.empty());
        TempDir served("qor-wine-served");
        agent_test::Server server;
        server.pid = agent_test::spawn(served.path, {program, "serve"});
        ASSERT_GT(server.pid, 0);
        int exit_code = -1;
        ASSERT_EQ(agent_test::wait_session(served.path, server.pid, 20.0, &server.info, &exit_code), 1) << exit_code;

        write_session_file(dir.path, server.info.port, c.pid);
        SessionFile file = {};
        char* error = nullptr;
        ASSERT_TRUE(session_locate(dir.path.c_str(), &file, &error));
        SessionClient* client = session_client_open(&file, &error);
        EXPECT_EQ(client != nullptr, c.opens) << (error ? error : "");
        if (!c.opens) {
            EXPECT_NE(std::string(error ? error : "").find("is held by another program"), std::string::npos);
        }
        session_client_close(client);
        mem_release(error);
        session_file_clear(&file);
    }
}

} // namespace
