// The agent link end to end: real `qor serve` processes in temporary
// folders, spoken to over real loopback sockets and with `qor call`.
#include "tests/agent_test_support.h"

#include "core/files.h"

#include <thread>

using namespace agent_test;

namespace {

class ToolTest : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        runtime_ignore_broken_writes();
        ASSERT_FALSE(dir.path.empty());
    }
};

// A port that nothing listens on (bound, read back and closed again).
uint32_t free_port() {
    uint32_t port = 0;
    NetSocket s = net_listen(0, &port);
    net_close(s);
    return port;
}

TEST_F(ToolTest, ServeAnnouncesItselfInTheSessionFile) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"})) << server.stderr_text();
    std::string text = read_text(session_file_in(dir));
    char expected[256];
    snprintf(expected, sizeof expected, "{\n  \"port\": %u,\n  \"token\": \"%s\",\n  \"pid\": %d,\n  \"mode\": \"headless\"\n}\n",
             server.info.port, server.info.token.c_str(), (int)test_process_id(server.pid));
    EXPECT_EQ(text, expected);
    ASSERT_EQ(server.info.token.size(), 32u);
    EXPECT_EQ(server.info.token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Bound to 127.0.0.1 alone: another loopback address finds nothing.
    EXPECT_GE(Raw(server.info.port).fd, 0);
    EXPECT_LT(Raw(server.info.port, 0x7f000002u).fd, 0);
    // No temporary file is left next to it, only the lock file that claims
    // the folder.
    int32_t count = 0;
    char** names = dir_list(dir.file(".qor").c_str(), nullptr, &count);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(names[0], "session.json");
    EXPECT_STREQ(names[1], "session.lock");
    dir_list_free(names, count);

    std::string err = server.stderr_first_line();
    EXPECT_EQ(err.rfind("qor: serving ", 0), 0u) << err;
    EXPECT_NE(err.find("port " + std::to_string(server.info.port)), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
}

TEST_F(ToolTest, SecondStartInTheSameFolderIsRefused) {
    Server first;
    ASSERT_TRUE(first.start(dir.path, {"serve"}));
    ToolResult second = run_tool(dir.path, {"serve"});
    EXPECT_EQ(second.code, 2);
    EXPECT_EQ(second.err, "qor: A session is already running in this folder, on port " +
                              std::to_string(first.info.port) +
                              ". Send it commands with `qor call`, or end it with `qor call quit`.\n");
    // The first one still owns the file and still answers.
    SessionInfo now;
    ASSERT_TRUE(read_session(session_file_in(dir), &now));
    EXPECT_EQ(now.token, first.info.token);
    Raw raw(first.info.port);
    EXPECT_TRUE(Json(raw.send_text(request("status", first.info.token)) ? raw.line() : "").ok());
}

TEST_F(ToolTest, StaleFileIsOverwrittenWithANewToken) {
    test_dir_make(dir.file(".qor"), 0700);
    std::string stale_token = "0123456789abcdef0123456789abcdef";
    write_text(session_file_in(dir), "{\"port\": " + std::to_string(free_port()) + ", \"token\": \"" + stale_token +
                                       "\", \"pid\": 1, \"mode\": \"headless\"}\n");
    test_set_mode(session_file_in(dir), 0644);
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"})) << server.stderr_text();
    EXPECT_NE(server.info.token, stale_token);
    ToolResult status = run_tool(dir.path, {"call", "status"});
    EXPECT_EQ(status.code, 0) << status.err;
}

// The folder, the file that carries the token and the lock file are the
// user's alone from the start; a stale session file that others could read
// is replaced, not rewritten in place, so its permissions go with it.
TEST_F(ToolTest, SessionFilesAreTheUsersAlone) {
    if (runtime_under_wine()) {
        GTEST_SKIP() << "wine keeps no access list that a program sets on a file: it shows one made from the Unix "
                        "mode, and makes an owner-only list mode 0750 (the group may read)";
    }
    {
        Server server;
        ASSERT_TRUE(server.start(dir.path, {"serve"})) << server.stderr_text();
        for (const char* name : {".qor", ".qor/session.json", ".qor/session.lock"}) {
            EXPECT_EQ(test_owner_only_problem(dir.file(name)), "") << name;
        }
        Raw raw(server.info.port);
        ASSERT_TRUE(raw.send_text(request("quit", server.info.token)));
        EXPECT_TRUE(Json(raw.line()).ok());
        EXPECT_EQ(server.wait(10.0), 0);
    }
    write_text(session_file_in(dir), "{\"port\": " + std::to_string(free_port()) +
                                       ", \"token\": \"0123456789abcdef0123456789abcdef\", \"pid\": 1}\n");
    test_set_mode(session_file_in(dir), 0644);
    ASSERT_NE(test_owner_only_problem(session_file_in(dir)), "");
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"})) << server.stderr_text();
    EXPECT_EQ(test_owner_only_problem(session_file_in(dir)), "");
}

// The line protocol over one raw connection: each case sends bytes and
// expects the listed answers, in order; every answer is checked by its
// "ok", its error code and (when named) its id.
TEST_F(ToolTest, LineProtocolCases) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    const std::string t = server.info.token;
    struct Case {
        const char* name;
        std::vector<std::string> pieces;  // sent one by one with a pause between
        std::vector<std::string> codes;   // "" for ok
        std::vector<std::string> ids;     // the "id" each answer carries, "" for none
    };
    const std::string ok_line = request("status", t, ",\"id\":7");
    const Case cases[] = {
        {"no token, id kept", {"{\"op\":\"status\",\"id\":\"a1\"}\n"}, {"bad_token"}, {"\"a1\""}},
        {"wrong token", {request("status", "ffffffffffffffffffffffffffffffff", ",\"id\":1")}, {"bad_token"}, {"1"}},
        {"token prefix", {request("status", t.substr(0, 31), ",\"id\":2")}, {"bad_token"}, {"2"}},
        {"token longer", {request("status", t + "0", ",\"id\":3")}, {"bad_token"}, {"3"}},
        {"token a number", {"{\"op\":\"status\",\"token\":5,\"id\":4}\n"}, {"bad_token"}, {"4"}},
        {"token check before the request's shape", {"{\"bogus\":1,\"id\":5}\n"}, {"bad_token"}, {"5"}},
        {"not an object", {"[1,2]\n"}, {"bad_token"}, {""}},
        {"not JSON", {"hello\n"}, {"bad_request"}, {""}},
        {"binary bytes", {std::string("\x00\xff\xfe{\x01\n", 6)}, {"bad_request"}, {""}},
        {"good after bad", {"nope\n" + ok_line}, {"bad_request", ""}, {"", "7"}},
        {"two in one packet", {request("ops", t, ",\"id\":1") + ok_line}, {"", ""}, {"1", "7"}},
        {"split across packets", {ok_line.substr(0, 9), ok_line.substr(9, 20), ok_line.substr(29)}, {""}, {"7"}},
        {"CR LF", {ok_line.substr(0, ok_line.size() - 1) + "\r\n"}, {""}, {"7"}},
        {"blank lines skipped", {"\n\r\n\n" + ok_line}, {""}, {"7"}},
        {"request shape refused after the token", {request("status", t, ",\"extra\":1,\"id\":9")},
         {"bad_request"}, {"9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw raw(server.info.port);
        ASSERT_GE(raw.fd, 0);
        for (size_t i = 0; i < c.pieces.size(); i++) {
            ASSERT_TRUE(raw.send_text(c.pieces[i]));
            if (i + 1 < c.pieces.size()) {
                // Nothing is answered before the line is complete.
                EXPECT_TRUE(raw.silent_for(60));
            }
        }
        for (size_t i = 0; i < c.codes.size(); i++) {
            std::string line = raw.line();
            Json answer(line);
            ASSERT_NE(answer.value, nullptr) << line;
            EXPECT_EQ(answer.ok(), c.codes[i].empty()) << line;
            EXPECT_EQ(answer.code(), c.codes[i]) << line;
            const JsonValue* id = answer.get("id");
            char* id_text = id ? json_write(id) : nullptr;
            EXPECT_EQ(std::string(id_text ? id_text : ""), c.ids[i]) << line;
            mem_release(id_text);
            if (c.codes[i] == "bad_token") {
                EXPECT_EQ(answer.message(), "The request's token is missing or wrong.");
            }
        }
        // The connection stays open and nothing more is said.
        EXPECT_TRUE(raw.silent_for(30));
        ASSERT_TRUE(raw.send_text(ok_line));
        EXPECT_TRUE(Json(raw.line()).ok());
    }
}

TEST_F(ToolTest, ConnectionsOverSixteenAreClosedAtOnce) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    std::vector<Raw*> held;
    for (int i = 0; i < 16; i++) {
        held.push_back(new Raw(server.info.port));
        ASSERT_TRUE(held.back()->send_text(request("status", server.info.token)));
        ASSERT_TRUE(Json(held.back()->line()).ok()) << "connection " << i;
    }
    {
        Raw extra(server.info.port);
        EXPECT_TRUE(extra.closed_within(5000));
    }
    // qor call as the 17th: turned away unanswered, which it says.
    ToolResult turned_away = run_tool(dir.path, {"call", "status"});
    EXPECT_EQ(turned_away.code, 2);
    EXPECT_EQ(turned_away.out, "");
    EXPECT_EQ(turned_away.err, "qor: The session didn't answer; it may have ended.\n");
    // A client that closes and at once connects again gets the freed slot,
    // also while the session is still busy turning a newcomer away: its
    // hang-up came before it connected again, so it is heard first. Rounds
    // of it, the newcomer each time a raw one seen closed first.
    for (int round = 0; round < 24; round++) {
        SCOPED_TRACE(round);
        Raw turned(server.info.port);
        ASSERT_TRUE(turned.closed_within(5000));
        Raw*& slot = held[round % held.size()];
        delete slot;
        slot = new Raw(server.info.port);
        ASSERT_TRUE(slot->send_text(request("status", server.info.token)));
        ASSERT_TRUE(Json(slot->line()).ok());
    }
    Raw one_more(server.info.port);
    EXPECT_TRUE(one_more.closed_within(5000));
    for (Raw* r : held) delete r;
}

TEST_F(ToolTest, QuitAnswersThenEndsAndTakesTheFileAway) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    Raw raw(server.info.port);
    ASSERT_TRUE(raw.send_text(request("quit", server.info.token, ",\"id\":\"bye\"")));
    Json answer(raw.line());
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(server.wait(10.0), 0);
    EXPECT_FALSE(exists(session_file_in(dir)));
    EXPECT_EQ(raw.line(), "<closed>");
}

// A request to stop (SIGTERM; on Windows a WM_CLOSE to the program's hidden
// window, as taskkill sends) ends the serve as quit does. Ctrl+C is in
// agent_fault_posix_test.cpp: Windows sends it only to every process of a
// console at once.
TEST_F(ToolTest, StopRequestLeavesNoSessionFile) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    Raw idle(server.info.port);  // an open connection must not hold it up
    bool asked = test_process_signal(server.pid, TEST_SIGNAL_TERMINATE);
    if (!asked && runtime_under_wine()) {
        GTEST_SKIP() << "wine without an X display makes no windows, and this process has no console: nothing can "
                        "ask the serve to stop (make test-windows runs the tests under xvfb-run)";
    }
    ASSERT_TRUE(asked);
    EXPECT_EQ(server.wait(10.0), 0);
    EXPECT_FALSE(exists(session_file_in(dir)));
}

TEST_F(ToolTest, AnAgentEditsUndoesSavesAndQuitsWithCall) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    std::string deep = dir.file("src");
    test_dir_make(deep, 0700);
    deep += "/game";
    test_dir_make(deep, 0700);

    ToolResult ops = run_tool(deep, {"call", "ops"});
    ASSERT_EQ(ops.code, 0) << ops.err;
    Json listed(ops.out);
    const JsonValue* result = listed.get("result");
    const JsonValue* names = result ? json_get(result, "ops") : nullptr;
    ASSERT_TRUE(names && names->kind == JSON_LIST);
    EXPECT_EQ(names->count, 23);
    EXPECT_EQ(ops.out.back(), '\n');
    EXPECT_EQ(ops.out.find('\n'), ops.out.size() - 1);

    ToolResult add = run_tool(deep, {"call", "add", "{\"type\":\"Sprite2D\",\"name\":\"Hero\"}"});
    EXPECT_EQ(add.code, 0) << add.out << add.err;
    ToolResult add2 = run_tool(deep, {"call", "{\"op\":\"add\",\"args\":{\"type\":\"Node2D\",\"name\":\"Extra\"},\"actor\":\"claude\"}"});
    EXPECT_EQ(add2.code, 0) << add2.out << add2.err;
    ToolResult undo = run_tool(deep, {"call", "undo"});
    EXPECT_EQ(undo.code, 0) << undo.out;
    ToolResult quit_unsaved = run_tool(deep, {"call", "quit"});
    EXPECT_EQ(quit_unsaved.code, 1) << quit_unsaved.out;
    EXPECT_EQ(Json(quit_unsaved.out).code(), "unsaved");
    ToolResult save = run_tool(deep, {"call", "save", "{\"file\":\"main.qor\"}"});
    EXPECT_EQ(save.code, 0) << save.out;

    ToolResult changes = run_tool(dir.path, {"call", "changes"});
    EXPECT_EQ(changes.code, 0);
    EXPECT_NE(changes.out.find("\"actor\":\"claude\""), std::string::npos) << changes.out;
    EXPECT_NE(changes.out.find("\"actor\":\"agent\""), std::string::npos) << changes.out;

    ToolResult quit = run_tool(deep, {"call", "quit"});
    EXPECT_EQ(quit.code, 0) << quit.out;
    EXPECT_EQ(server.wait(10.0), 0);
    EXPECT_FALSE(exists(session_file_in(dir)));

    // The saved scene holds Hero and not the undone Extra; edit opens it.
    std::string saved = read_text(dir.file("main.qor"));
    EXPECT_NE(saved.find("Hero"), std::string::npos);
    EXPECT_EQ(saved.find("Extra"), std::string::npos);
    Server editor;
    ASSERT_TRUE(editor.start(dir.path, {"edit", "main.qor"})) << editor.stderr_text();
    // What edit did with the file is the session's to tell, asked over one
    // connection (qor call's part is above).
    Raw raw(editor.info.port);
    auto ask = [&](const char* op, const std::string& more = "") {
        EXPECT_TRUE(raw.send_text(request(op, editor.info.token, more)));
        return raw.line();
    };
    std::string status = ask("status");
    EXPECT_NE(status.find("\"file\":\"main.qor\",\"unsaved\":false"), std::string::npos) << status;
    EXPECT_NE(status.find("\"nodes\":2"), std::string::npos) << status;
    // The file was opened by the open command, as a script would ask: it is
    // in the change log as that open, but it is where the session starts, so
    // an agent's first undo can't unload it.
    std::string opened = ask("changes");
    EXPECT_NE(opened.find("{\"entries\":[{\"seq\":1,\"actor\":\"script\",\"op\":\"open\",\"args\":{\"file\":"
                          "\"main.qor\"},\"ok\":true,\"said\":\"opened main.qor\"}],\"seq\":1}"),
              std::string::npos)
        << opened;
    Json first_undo(ask("undo"));
    EXPECT_EQ(first_undo.code(), "nothing_to_undo");
    EXPECT_NE(ask("status").find("\"file\":\"main.qor\",\"unsaved\":false"), std::string::npos);
    // Its own edits still undo back to it, and no further.
    EXPECT_TRUE(Json(ask("add", ",\"args\":{\"type\":\"Node2D\",\"name\":\"Later\"}")).ok());
    EXPECT_TRUE(Json(ask("undo")).ok());
    EXPECT_FALSE(Json(ask("undo")).ok());
    std::string back = ask("status");
    EXPECT_NE(back.find("\"nodes\":2"), std::string::npos) << back;
    EXPECT_NE(back.find("\"unsaved\":false"), std::string::npos) << back;
    EXPECT_TRUE(Json(ask("quit", ",\"args\":{\"discard\":true}")).ok());
    EXPECT_EQ(editor.wait(10.0), 0);
}

TEST_F(ToolTest, CallExitCodes) {
    // Nothing serves this folder or any above it (unless /tmp itself had a
    // session file, which a test machine doesn't).
    ToolResult none = run_tool(dir.path, {"call", "status"});
    EXPECT_EQ(none.code, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err,
              "qor: No session is running in this folder or one above it. Start one with `qor edit` or `qor serve`.\n");

    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    ToolResult refused = run_tool(dir.path, {"call", "nosuch", "{}"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(Json(refused.out).code(), "unknown_op") << refused.out;
    ToolResult bad_args = run_tool(dir.path, {"call", "tree", "{\"depth\":"});
    EXPECT_EQ(bad_args.code, 2);
    EXPECT_EQ(bad_args.out, "");
    EXPECT_EQ(bad_args.err.rfind("qor: ARGS is a JSON object", 0), 0u) << bad_args.err;
    ToolResult list_args = run_tool(dir.path, {"call", "tree", "[]"});
    EXPECT_EQ(list_args.code, 1);
    EXPECT_EQ(Json(list_args.out).message(), "args is an object of the command's inputs.");

    // A session that died without cleaning up: the file is found, nobody answers.
    test_process_signal(server.pid, TEST_SIGNAL_KILL);
    server.wait(10.0);
    ASSERT_TRUE(exists(session_file_in(dir)));
    ToolResult dead = run_tool(dir.path, {"call", "status"});
    EXPECT_EQ(dead.code, 2);
    EXPECT_EQ(dead.err, "qor: Nothing is listening on port " + std::to_string(server.info.port) +
                            ". The session may have ended; start one with `qor edit` or `qor serve`.\n");
}

TEST_F(ToolTest, CallLinesFromStandardInput) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    std::string input =
        "{\"op\":\"status\",\"id\":1}\n"
        "\n"
        "\r\n"
        "not json\n"
        "{\"op\":\"add\",\"args\":{\"type\":\"Node2D\"},\"id\":2,\"token\":\"stale\"}\r\n"
        "{\"op\":\"tree\",\"id\":3}";  // no final line feed
    ToolResult lines = run_tool(dir.path, {"call", "-"}, input);
    EXPECT_EQ(lines.code, 1) << lines.err;  // one line was refused
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t feed; (feed = lines.out.find('\n', start)) != std::string::npos; start = feed + 1) {
        out.push_back(lines.out.substr(start, feed - start));
    }
    ASSERT_EQ(out.size(), 4u) << lines.out;
    EXPECT_TRUE(Json(out[0]).ok());
    EXPECT_EQ(Json(out[1]).code(), "bad_request");
    EXPECT_TRUE(Json(out[2]).ok()) << out[2];
    EXPECT_TRUE(Json(out[3]).ok());
    EXPECT_NE(out[3].find("\"id\":3"), std::string::npos);

    ToolResult all_ok = run_tool(dir.path, {"call", "-"}, "{\"op\":\"status\"}\n{\"op\":\"ops\"}\n");
    EXPECT_EQ(all_ok.code, 0);
}

TEST_F(ToolTest, CommandLineAndVersion) {
    ToolResult version = run_tool(dir.path, {"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "0.1.0\n");
    struct Case {
        std::vector<std::string> args;
        const char* first_err;  // how the error stream starts
    };
    const Case refused[] = {
        {{}, "qor: usage: qor serve [FILE]"},
        {{"frob"}, "qor: There's no qor command called frob.\nqor: usage: "},
        {{"edit"}, "qor: usage: "},
        {{"serve", "a.qor", "b.qor"}, "qor: usage: "},
        {{"call"}, "qor: usage: "},
        {{"call", "status", "{}", "x"}, "qor: usage: "},
        {{"call", "{\"op\":"}, "qor: The request isn't JSON. At line 1"},
        {{"call", "{\"op\":\"status\"} [1]"}, "qor: The request isn't JSON."},
        {{"--version", "x"}, "qor: usage: "},
    };
    for (const Case& c : refused) {
        ToolResult r = run_tool(dir.path, c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.first_err, 0), 0u) << r.err;
        // Every line the tool writes of its own starts "qor: ", usage and all.
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.back(), '\n');
        for (size_t at = 0, feed; at < r.err.size(); at = feed + 1) {
            EXPECT_EQ(r.err.compare(at, 5, "qor: "), 0) << r.err.substr(at);
            feed = r.err.find('\n', at);
            if (feed == std::string::npos) break;
        }
    }
    ToolResult help = run_tool(dir.path, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("qor call OP [ARGS]"), std::string::npos);
}

TEST_F(ToolTest, ServeOfAFileThatWontOpen) {
    ToolResult missing = run_tool(dir.path, {"serve", "missing.qor"});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err.rfind("qor: ", 0), 0u);
    EXPECT_NE(missing.err.find("missing.qor"), std::string::npos) << missing.err;
    EXPECT_FALSE(exists(session_file_in(dir)));
    write_text(dir.file("broken.qor"), "{ not a scene");
    ToolResult broken = run_tool(dir.path, {"edit", "broken.qor"});
    EXPECT_EQ(broken.code, 1);
    EXPECT_FALSE(exists(session_file_in(dir)));
}

TEST_F(ToolTest, ServeWhereTheFileCantBeWritten) {
    // A plain file where the .qor folder should be: nothing can go in it,
    // whatever rights the test runs with.
    write_text(dir.file(".qor"), "in the way");
    ToolResult r = run_tool(dir.path, {"serve"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "qor: Couldn't write the session file, so `qor call` wouldn't find this session: can't write " +
                         session_file_in(dir) + ": Not a directory\n");
    EXPECT_EQ(read_text(dir.file(".qor")), "in the way");
}

// A peer that floods one endless line is cut off at 16 MB; meanwhile and
// afterwards everyone else is answered.
TEST_F(ToolTest, FloodingPeerIsCutOffAndOthersAreServed) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    Raw good(server.info.port);
    Raw flood(server.info.port);
    bool flood_cut = false;
    // Its complete line before the flood is still answered.
    ASSERT_TRUE(flood.send_text(request("status", server.info.token, ",\"id\":\"before\"")));
    std::thread flooder([&] {
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 64; i++) {
            size_t done = 0;
            while (done < block.size()) {
                int64_t n = test_tcp_send_some(flood.fd, block.data() + done, block.size() - done);
                if (n <= 0) {
                    flood_cut = true;
                    return;
                }
                done += (size_t)n;
            }
        }
    });
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(good.send_text(request("status", server.info.token)));
        ASSERT_TRUE(Json(good.line()).ok()) << i;
    }
    flooder.join();
    EXPECT_TRUE(flood_cut);
    std::string before = flood.line(10000);
    EXPECT_NE(before.find("\"id\":\"before\""), std::string::npos) << before;
    EXPECT_EQ(flood.line(10000), "<closed>");
    ASSERT_TRUE(good.send_text(request("status", server.info.token)));
    EXPECT_TRUE(Json(good.line()).ok());
}

// A peer that hangs up halfway through a line, or sends requests and never
// reads the answers, costs the others nothing: their answers come at once,
// and the stalled peer is dropped once it has taken nothing for 10 s.
TEST_F(ToolTest, StalledAndVanishingPeersDontStopTheServer) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"}));
    const std::string t = server.info.token;
    {
        Raw half(server.info.port);
        half.send_text("{\"op\":\"add\",\"args\":{\"type\":\"Node2D\"},\"tok");
    }
    // Many requests whose answers are never read: the answers fill both
    // socket buffers, and the connection's queue runs into its deadline.
    Raw stalled(server.info.port);
    std::string burst;
    for (int i = 0; i < 2000; i++) burst += request("ops", t);
    ASSERT_TRUE(stalled.send_text(burst));
    // The stalled peer reads nothing while another asks again and again:
    // each answer comes at once. Once the buffers are full (some seconds)
    // and the 10 s deadline has passed, the session hangs up on the stalled
    // one, which shows here without a byte of it being read.
    Raw good(server.info.port);
    double start = clock_seconds(), slowest = 0;
    int answered = 0;
    bool dropped = false;
    while (clock_seconds() - start < 60.0 && !(dropped && clock_seconds() - start > 12.0)) {
        double asked = clock_seconds();
        ASSERT_TRUE(good.send_text(request("status", t)));
        ASSERT_TRUE(Json(good.line(20000)).ok());
        answered++;
        if (clock_seconds() - asked > slowest) slowest = clock_seconds() - asked;
        if (test_tcp_hung_up(stalled.fd)) dropped = true;
        sleep_ms(200);
    }
    EXPECT_TRUE(dropped) << "the stalled peer was kept for a minute";
    EXPECT_LT(slowest, 1.0) << "a peer that doesn't read held up another";
    EXPECT_GE(answered, 20);
    // The stalled connection was dropped: what it holds ends in a close,
    // long before all 2000 answers.
    size_t drained = 0;
    bool closed = false;
    double end = clock_seconds() + 20.0;
    while (!closed && clock_seconds() < end) {
        if (!test_tcp_readable(stalled.fd, 1000)) continue;
        char chunk[65536];
        int64_t n = test_tcp_recv(stalled.fd, chunk, sizeof chunk);
        if (n <= 0) closed = true;
        else drained += (size_t)n;
    }
    EXPECT_TRUE(closed);
    ASSERT_TRUE(good.send_text(request("ops", t)));
    std::string one_ops = good.line();
    EXPECT_LT(drained, one_ops.size() * 1000) << "the stalled peer got most of its answers";
    // The half line was never run: the scene still has just its root.
    ASSERT_TRUE(good.send_text(request("status", t)));
    std::string status = good.line();
    EXPECT_NE(status.find("\"nodes\":1"), std::string::npos) << status;
}

} // namespace
