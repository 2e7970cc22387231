// Quenby as a program: real processes in temporary folders, their output,
// exit codes, pictures and agent sessions. Nothing here needs a display.
#include "tests/app_test_support.h"

#include "app/app.h"
#include "editor/editor.h"
#include "shell/shell_internal.h"

using namespace app_test;

namespace {

class Modes : public ::testing::Test {
protected:
    TempDir dir{"quenby-test"};
    void SetUp() override { ASSERT_FALSE(dir.path.empty()); }
    // Prepends the program path, so callers pass only Quenby's own arguments; every run starts in
    // this test's temporary folder, with env passed along to the process.
    Ran quenby_run(const std::vector<std::string>& words, const Env& env = {}) {
        std::vector<std::string> args = {quenby()};
        args.insert(args.end(), words.begin(), words.end());
        return run(dir.path, args, env);
    }
};

TEST_F(Modes, VersionPrintsItAloneAndExits0) {
    // The second line has --version ahead of an unknown flag and is still answered with the
    // version alone. The refused-line test below has "nonsense" ahead of --version and gets 2, so
    // where --version sits on the line matters.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"--version"}, {"--serve", "--version", "--bogus"}}) {
        Ran r = quenby_run(words);
        EXPECT_EQ(r.code, 0);
        EXPECT_EQ(r.out, "0.1.0\n");
        EXPECT_EQ(r.err, "");
    }
    // No .qor folder shows that neither line started a session, even the one carrying --serve.
    EXPECT_FALSE(dir.exists(".qor"));
}

TEST_F(Modes, ARefusedCommandLinePrintsTheUsageAndMakesNothing) {
    // 33 --do requests, one more than the 32 the serve test below runs successfully.
    std::vector<std::string> many;
    for (int i = 0; i < 33; i++) {
        many.push_back("--do");
        many.push_back("{\"op\":\"screenshot\",\"args\":{\"file\":\"s" + std::to_string(i) + ".png\"}}");
    }
    // Each line is refused for its own reason: an unknown flag, a stray word, a size of 15x720, a
    // scale that isn't a number, --do with nothing after it, and too many requests.
    const std::vector<std::vector<std::string>> cases = {
        {"--bogus"},
        {"nonsense", "--version"},
        {"--size", "15x720", "--shot", "a.png"},
        {"--shot", "a.png", "--scale", "abc"},
        {"--serve", "--do"},
        many,
    };
    for (const auto& words : cases) {
        Ran r = quenby_run(words);
        // words[0] labels which case failed.
        EXPECT_EQ(r.code, 2) << words[0];
        EXPECT_EQ(r.err, app_usage_text) << words[0];
        EXPECT_EQ(r.out, "");
    }
    EXPECT_FALSE(dir.exists(".qor"));
    EXPECT_FALSE(dir.exists("a.png"));
    // s0.png is the first of the batch, so its absence shows the line is refused before any
    // request runs.
    EXPECT_FALSE(dir.exists("s0.png"));  // none of the 32 ran
}

TEST_F(Modes, ARefusedRequestStopsTheRestAndExits1) {
    // The requests run in order. The second names an app that doesn't exist, so the first has
    // already written its picture while the third, the --shot and the --serve never happen.
    Ran r = quenby_run({"--do", "{\"op\":\"screenshot\",\"args\":{\"file\":\"first.png\",\"width\":32,\"height\":32}}",
                        "--do", "{\"op\":\"open\",\"args\":{\"app\":\"Nowhere\"}}", "--do",
                        "{\"op\":\"screenshot\",\"args\":{\"file\":\"third.png\"}}", "--shot", "shot.png", "--serve"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(dir.exists("first.png"));
    EXPECT_FALSE(dir.exists("third.png"));
    EXPECT_FALSE(dir.exists("shot.png"));
    EXPECT_FALSE(dir.exists(".qor"));
    // "Quenby: " and the whole response on one line.
    ASSERT_EQ(r.err.rfind("Quenby: {\"ok\":false,\"error\":{\"code\":\"unknown_app\"", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // substr(8) drops the 8 characters of "Quenby: " and leaves only the response, which has to
    // parse as JSON.
    Json response(r.err.substr(8));
    EXPECT_NE(response.value, nullptr) << r.err;
    // Text that isn't JSON is refused the same way.
    Ran bad = quenby_run({"--do", "{nope", "--shot", "shot.png"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err.rfind("Quenby: {\"ok\":false", 0), 0u) << bad.err;
}

// Where the shell puts a window's title bar in a picture of this size, from
// the shell's own layout, after the same requests.
UiRect title_bar_in_picture(const char* request, int32_t width, int32_t height, float scale) {
    // Builds the same layout in-process: a session runs the request as actor "script", the scale
    // is set before one frame is laid out with blank input at the picture's size, and the focused
    // window's title bar is read off. The response text isn't needed and is released at once.
    Session* session = session_new_app();
    ShellState* shell = shell_create(session);
    char* response = session_run_line(session, "script", request, strlen(request));
    mem_release(response);
    shell->display_scale = scale;
    InputState blank = input_blank();
    shell_frame(shell, &blank, width, height);
    int32_t front = shell_focused_window(shell);
    UiRect bar = shell_window_parts(shell, &shell->windows[front], shell_workspace_rect(shell, width, height)).title_bar;
    shell_free(shell);
    session_free(session);
    return bar;
}

TEST_F(Modes, ShotWritesAPictureOfWhatTheRequestsOpened) {
    const char* open_engine = "{\"op\":\"open\",\"args\":{\"app\":\"Engine\"}}";
    // Nothing opened: the base picture to compare against. --agent beside --shot starts no
    // session.
    Ran plain = quenby_run({"--shot", "plain.png", "--size", "900x500", "--scale", "1.5", "--agent"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    EXPECT_EQ(plain.out, "");
    EXPECT_FALSE(dir.exists(".qor"));  // --agent is ignored by a picture

    Ran opened = quenby_run({"--do", open_engine, "--shot", "engine.png", "--size", "900x500", "--scale", "1.5"});
    ASSERT_EQ(opened.code, 0) << opened.err;
    Picture a, b;
    ASSERT_TRUE(a.load(dir.file("plain.png")));
    ASSERT_TRUE(b.load(dir.file("engine.png")));
    EXPECT_EQ(a.width, 900);
    EXPECT_EQ(a.height, 500);
    EXPECT_EQ(b.width, 900);
    // The Engine window's title bar (0xFF171717) is where the shell lays it
    // out at scale 1.5, and only in the picture taken after the request.
    UiRect bar = title_bar_in_picture(open_engine, 900, 500, 1.5f);
    // A point 60% across the bar and halfway down it; for example, a bar at x 100 and width 400
    // gives x 340.
    int32_t x = (int32_t)(bar.x + bar.w * 0.6f), y = (int32_t)(bar.y + bar.h / 2);
    // The point has to fall inside the 900x500 picture before at() reads it.
    ASSERT_TRUE(x >= 0 && x < 900 && y >= 0 && y < 500) << x << "," << y;
    EXPECT_EQ(b.at(x, y), 0xFF171717u);
    // The plain picture lacks that colour there, so the match comes from the opened Engine window.
    EXPECT_NE(a.at(x, y), 0xFF171717u);
}

TEST_F(Modes, AShotThatCantBeWrittenSaysWhyAndExits1) {
    // The folder doesn't exist. The message names the path and fits on one line.
    Ran r = quenby_run({"--shot", "missing/folder/shot.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Quenby: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("missing/folder/shot.png"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

    // Nothing is written into the folder where a session keeps its own files
    // (a named pipe in place of the picture: app_modes_posix_test.cpp).
    dir.write(".qor/session.json", "{}");
    // A path written as ./.qor/... is still recognised as inside .qor/.
    Ran refused = quenby_run({"--shot", "./.qor/session.json", "--size", "64x48"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err,
              "Quenby: ./.qor/session.json is inside .qor/, the folder where a session keeps its own files. Give "
              "--shot a file somewhere else.\n");
    EXPECT_EQ(dir.read(".qor/session.json"), "{}");
}

TEST_F(Modes, ServeTakesAgentsUntilQuitAndRecordsTheScriptsRequests) {
    std::vector<std::string> words = {"--serve"};
    // 32 requests, all run in order before the listener starts.
    const char* apps[] = {"Engine", "Learn", "Games", "Fjol"};
    // Even i opens an app and odd i closes it: 0 opens Engine, 1 closes Engine, 2 opens Learn, and
    // on up to 7, which closes Fjol, before the cycle repeats. Every app opened is closed again,
    // which is why Welcome has the focus afterwards.
    for (int i = 0; i < 32; i++) {
        words.push_back("--do");
        words.push_back(std::string("{\"op\":\"") + (i % 2 ? "close" : "open") + "\",\"args\":{\"app\":\"" +
                        apps[(i / 2) % 4] + "\"}}");
    }
    Child q;
    start_quenby(&q, dir.path, words);
    int code = -1;
    // When Quenby exits before a session appears, code receives its exit status for the message.
    ASSERT_TRUE(wait_session(q, dir.path, 30, &code)) << "exit " << code << ": " << q.err();

    APP_CALL_RESULT(changes, dir.path, {"changes"});
    const JsonValue* entries = json_get(changes.result(), "entries");
    ASSERT_TRUE(entries && entries->kind == JSON_LIST);
    // The change log holds exactly the 32 script requests, in the order given.
    ASSERT_EQ(entries->count, 32);
    for (int32_t i = 0; i < 32; i++) {
        const JsonValue* e = entries->items[i];
        EXPECT_STREQ(json_get_string(e, "actor"), "script") << i;
        EXPECT_STREQ(json_get_string(e, "op"), i % 2 ? "close" : "open") << i;
        EXPECT_STREQ(json_get_string(json_get(e, "args"), "app"), apps[(i / 2) % 4]) << i;
    }
    APP_CALL_RESULT(status, dir.path, {"status"});
    EXPECT_STREQ(json_get_string(status.result(), "focused"), "Welcome");

    // A quit sent through qor call ends the serving process with 0 and removes its session file.
    Ran quit = qor_call(dir.path, {"quit"});
    EXPECT_EQ(quit.code, 0) << quit.out << quit.err;
    EXPECT_EQ(q.wait(10), 0) << q.err();
    EXPECT_FALSE(dir.exists(".qor/session.json"));
}

TEST_F(Modes, AQuitRequestEndsServeAtOnce) {
    // A quit among the --do requests ends the run before any listener starts, so there is never a
    // session file.
    Ran r = quenby_run({"--do", "{\"op\":\"quit\"}", "--serve"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(dir.exists(".qor/session.json"));
}

// A plain request to end (SIGTERM; on Windows, where Quenby has no console,
// a WM_CLOSE to its windows). Ctrl+C: app_modes_posix_test.cpp.
TEST_F(Modes, AStopRequestEndsServeCleanly) {
    // Under wine a stop is heard through a hidden window, which needs an X display.
    if (runtime_under_wine() && !getenv("DISPLAY"))
        GTEST_SKIP() << "wine makes no windows without an X display, and Quenby --serve hears a stop through a "
                        "hidden window";
    Child q;
    start_quenby(&q, dir.path, {"--serve"});
    ASSERT_TRUE(wait_session(q, dir.path, 30)) << q.err();
    // A terminate signal is handled like quit: exit 0, session file removed.
    EXPECT_TRUE(test_process_signal(q.pid, TEST_SIGNAL_TERMINATE));
    EXPECT_EQ(q.wait(10), 0) << q.err();
    EXPECT_FALSE(dir.exists(".qor/session.json"));
}

TEST_F(Modes, ASecondSessionInTheFolderIsRefusedWith2) {
    Child first;
    start_quenby(&first, dir.path, {"--serve"});
    agent_test::SessionInfo info;
    int code = 0;
    // A result of 1 means the first session is up, and info carries its port.
    ASSERT_EQ(agent_test::wait_session(dir.path, first.pid, 30, &info, &code), 1) << first.err();
    Ran second = quenby_run({"--agent"});
    EXPECT_EQ(second.code, 2);
    // The refusal names the first session's port and how to reach it.
    EXPECT_EQ(second.err, "Quenby: A session is already running in this folder, on port " +
                              std::to_string(info.port) +
                              ". Send it commands with `qor call`, or end it with `qor call quit`.\n");
    // The first one is untouched.
    APP_CALL_RESULT(status, dir.path, {"status"});
    Ran quit = qor_call(dir.path, {"quit"});
    EXPECT_EQ(quit.code, 0) << quit.out << quit.err;
    EXPECT_EQ(first.wait(10), 0);
}

TEST_F(Modes, WithoutADisplayTheWindowModeSaysSoInOneLine) {
    // With both display variables empty and SDL held to x11, no display can be opened. With no
    // words, Quenby tries its window mode, and the failure is one line with exit 1.
    Ran r = quenby_run({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"SDL_VIDEODRIVER", "x11"}});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.rfind("Quenby: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

}  // namespace
