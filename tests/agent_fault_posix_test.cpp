// The agent link under what only POSIX can stage: a file-size limit with
// its signal at the default, which stands in for a disk that fills up, and
// an interrupt sent to one process.
#include "tests/agent_fault_fixture.h"

#include <unistd.h>

using namespace agent_test;

namespace {

// ---------------------------------------------------------------------------
// A disk that fills up: the session runs with a file-size limit and SIGXFSZ
// left as by default, which would end it; it ignores the signal itself, so
// its writes past the limit fail with EFBIG (as a full disk's fail with
// ENOSPC), a save of a large scene is refused with the write's message, the
// old file and its folder are as they were (no temporary left), and the
// session goes on. Likewise Quenby's screenshot.

TEST_F(FaultTest, FullDiskRefusesSavesAndKeepsTheOldFile) {
    dir.write("big.qor", big_scene(2000, "Main"));
    dir.write("main.qor", "{\"format\": \"qor.scene/1\", \"root\": {\"name\": \"Main\", \"type\": \"Node2D\"}}\n");
    const std::string old_main = dir.read("main.qor");
    TestLaunch l;
    l.cwd = dir.path;
    l.args = tool_argv({"serve", "main.qor"});
    l.err_path = logs.file("serve");
    l.file_size_limit = 64 * 1024;
    TestPid pid = test_process_start(l);
    ASSERT_GT(pid, 0);
    SessionInfo info;
    int exit_code = -1;
    ASSERT_EQ(wait_session(dir.path, pid, 20.0, &info, &exit_code), 1) << read_text(l.err_path);
    auto call = [&](const std::vector<std::string>& args) { return run_tool(dir.path, args); };
    ASSERT_EQ(call({"call", "open", "{\"file\":\"big.qor\"}"}).code, 0);
    for (const char* target : {"main.qor", "new.qor"}) {
        SCOPED_TRACE(target);
        ToolResult save = call({"call", "save", std::string("{\"file\":\"") + target + "\"}"});
        EXPECT_EQ(save.code, 1);
        Json answer(save.out);
        EXPECT_EQ(answer.code(), "io_error");
        EXPECT_EQ(answer.message(), std::string("can't write ") + target + ": File too large");
        ASSERT_EQ(wait_exit(pid, 0), -1) << "the session ended at the save: " << read_text(l.err_path);
    }
    EXPECT_EQ(dir.read("main.qor"), old_main);
    EXPECT_EQ(test_dir_names(dir.path), (std::vector<std::string>{".qor", "big.qor", "main.qor"}));
    // The session goes on: what fits is still saved.
    ToolResult status = call({"call", "status"});
    EXPECT_NE(status.out.find("\"file\":\"big.qor\""), std::string::npos) << status.out;
    EXPECT_EQ(call({"call", "new"}).code, 0);
    EXPECT_EQ(call({"call", "save", "{\"file\":\"main.qor\"}"}).code, 0);
    EXPECT_EQ(call({"call", "quit"}).code, 0);
    EXPECT_EQ(wait_exit(pid, 10.0), 0);

    // Quenby's screenshot, when the app is built beside qor.
    std::string quenby = QOR_TOOL_PATH;
    quenby = quenby.substr(0, quenby.rfind('/') + 1) + "Quenby";
    if (access(quenby.c_str(), X_OK) != 0) {
        printf("[ note     ] no Quenby beside qor; its screenshot was not tried\n");
        return;
    }
    TempDir app_dir{"qor-fault-app"};
    write_text(app_dir.file("shot.png"), "the old picture");
    TestLaunch app;
    app.cwd = app_dir.path;
    app.args = {quenby, "--serve"};
    app.err_path = logs.file("quenby");
    app.file_size_limit = 16 * 1024;
    // The app's libraries keep memory for the process's life; no leak report.
    app.env = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"SDL_VIDEODRIVER", "dummy"}};
    TestPid app_pid = test_process_start(app);
    ASSERT_GT(app_pid, 0);
    ASSERT_EQ(wait_session(app_dir.path, app_pid, 30.0, &info, &exit_code), 1) << read_text(app.err_path);
    ToolResult shot = run_tool(app_dir.path, {"call", "screenshot", "{\"file\":\"shot.png\",\"width\":800,\"height\":600}"});
    EXPECT_EQ(shot.code, 1) << shot.out;
    Json shot_answer(shot.out);
    EXPECT_EQ(shot_answer.code(), "io_error");
    EXPECT_EQ(shot_answer.message(), "can't write shot.png: File too large");
    EXPECT_EQ(read_text(app_dir.file("shot.png")), "the old picture");
    EXPECT_EQ(test_dir_names(app_dir.path), (std::vector<std::string>{".qor", "shot.png"}));
    // A picture small enough to fit is written.
    ToolResult small = run_tool(app_dir.path, {"call", "screenshot", "{\"file\":\"small.png\",\"width\":64,\"height\":64}"});
    EXPECT_EQ(small.code, 0) << small.out;
    EXPECT_EQ(run_tool(app_dir.path, {"call", "quit", "{\"discard\":true}"}).code, 0);
    EXPECT_EQ(wait_then_end(app_pid, 20.0), 0);
}

// ---------------------------------------------------------------------------
// Ctrl+C at the terminal (SIGINT) ends a serve as quit does, an idle client
// notwithstanding: the session file goes with it. Only POSIX can send it to
// one process; Windows sends Ctrl+C to every process of a console.

TEST_F(FaultTest, InterruptLeavesNoSessionFile) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    Raw idle(server.info.port);
    ASSERT_TRUE(test_process_signal(server.pid, TEST_SIGNAL_INTERRUPT));
    EXPECT_EQ(server.wait(10.0), 0);
    EXPECT_FALSE(exists(session_file_in(dir)));
}

} // namespace
