// The agent link's parts inside one process: the session file, the search
// for it, line handling and answers, the server's start and stop, and the
// client against a hand-driven peer.
#include "tests/agent_link_fixture.h"

#include "command/command.h"
#include "core/files.h"
#include "scene/node_types.h"
#include "scene/scene.h"

#include <atomic>
#include <thread>

using namespace agent_test;

namespace {

// A session with the generic commands only, which is all the link needs.
struct BareSession {
    Session* session;
    explicit BareSession(const char* mode = "headless") {
        session = session_create(mode, node_new(node_class_find("Node2D"), "Main"));
        const OpSpec* opspecs[] = {&op_spec_ops, &op_spec_changes, &op_spec_batch,
                                 &op_spec_undo, &op_spec_redo, &op_spec_quit};
        for (const OpSpec* opspec : opspecs) session_register(session, opspec);
    }
    ~BareSession() { session_free(session); }
};

TEST_F(LinkTest, SessionFileReadCases) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t port;
        const char* token;
    };
    const Case cases[] = {
        {"{\"port\": 4100, \"token\": \"ab\", \"pid\": 3, \"mode\": \"app\"}", true, 4100, "ab"},
        {"{\"token\": \"ab\", \"port\": 4100.9}", true, 4100, "ab"},
        {"{\"port\": 4100}", false, 0, nullptr},
        {"{\"port\": \"4100\", \"token\": \"ab\"}", false, 0, nullptr},
        {"{\"port\": 4100, \"token\": 7}", false, 0, nullptr},
        {"{\"port\": -1, \"token\": \"ab\"}", false, 0, nullptr},
        {"{\"port\": 0, \"token\": \"ab\"}", false, 0, nullptr},
        {"{\"port\": 1e300, \"token\": \"ab\"}", false, 0, nullptr},
        {"{\"port\": 65536, \"token\": \"ab\"}", false, 0, nullptr},
        {"[4100, \"ab\"]", false, 0, nullptr},
        {"{\"port\": 4100, \"token\": \"ab\"", false, 0, nullptr},
        {"", false, 0, nullptr},
    };
    std::string path = dir.file("session.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(path, c.text);
        uint32_t port = 0;
        char* token = nullptr;
        EXPECT_EQ(session_file_read(path.c_str(), &port, &token), c.ok);
        if (c.ok) {
            EXPECT_EQ(port, c.port);
            ASSERT_NE(token, nullptr);
            EXPECT_STREQ(token, c.token);
        } else {
            EXPECT_EQ(token, nullptr);
        }
        mem_release(token);
    }
    EXPECT_FALSE(session_file_read(dir.file("missing.json").c_str(), nullptr, nullptr));
}

// Whatever is planted where the session file goes, the reader neither waits
// nor takes a port and token from anything but a regular file of this
// user's own: a pipe nobody writes, a link (to a good file or to a device
// that never ends), a file of someone else's.
TEST_F(LinkTest, SessionFileIsReadOnlyAsARegularFileOfOurOwn) {
    const std::string good = "{\"port\": 4100, \"token\": \"ab\"}";
    write_text(dir.file("real.json"), good);
    test_make_fifo(dir.file("pipe.json"));
    test_make_link(dir.file("real.json"), dir.file("link.json"));
    test_make_link(test_endless_device(), dir.file("zero.json"));
    write_text(dir.file("big.json"), std::string(SESSION_FILE_LIMIT, ' ') + good);
    write_text(dir.file("theirs.json"), good);
    // Given away as root, else a file of the system's, which is not this user's.
    std::string theirs = test_other_users_file(dir.file("theirs.json"));
    ASSERT_FALSE(theirs.empty());
    EXPECT_TRUE(session_file_read(dir.file("real.json").c_str(), nullptr, nullptr));
    for (const std::string& path : {dir.file("pipe.json"), dir.file("link.json"), dir.file("zero.json"),
                                    dir.file("big.json"), theirs, dir.path}) {
        SCOPED_TRACE(path);
        double start = clock_seconds();
        uint32_t port = 0;
        char* token = nullptr;
        EXPECT_FALSE(session_file_read(path.c_str(), &port, &token));
        EXPECT_EQ(token, nullptr);
        EXPECT_LT(clock_seconds() - start, 1.0);
    }

    // The search passes over such a file to the real one above it, and a
    // server starting there replaces it (the link itself, not what it
    // leads to) instead of waiting on it.
    std::string top = dir.file("top"), low = top + "/low";
    for (const std::string& d : {top, top + "/.qor", low, low + "/.qor"}) test_dir_make(d, 0700);
    write_text(top + "/.qor/session.json", good);
    test_make_fifo(low + "/.qor/session.json");
    uint32_t port = 0;
    char* token = nullptr;
    char* error = nullptr;
    ASSERT_TRUE(session_find_from(low.c_str(), &port, &token, &error));
    EXPECT_EQ(port, 4100u);
    mem_release(token);

    BareSession bare;
    for (const char* planted : {"pipe", "link"}) {
        SCOPED_TRACE(planted);
        std::string file = low + "/.qor/session.json";
        remove(file.c_str());
        if (planted[0] == 'p') {
            test_make_fifo(file);
        } else {
            test_make_link(dir.file("real.json"), file);
        }
        SessionServer* server = session_server_start(bare.session, 0, low.c_str(), &error);
        ASSERT_NE(server, nullptr) << error;
        EXPECT_EQ(test_file_info(file).kind, TEST_FILE_PLAIN);
        SessionInfo info;
        ASSERT_TRUE(read_session(file, &info));
        EXPECT_EQ(info.token, session_server_token(server));
        EXPECT_EQ(read_text(dir.file("real.json")), good);
        session_server_stop(server);
    }
}

TEST_F(LinkTest, FindWalksUpAndPassesOverFilesWithoutToken) {
    std::string a = dir.file("a"), b = a + "/b", c = b + "/c";
    for (const std::string& d : {a, b, c, a + "/.qor", b + "/.qor", c + "/.qor"}) test_dir_make(d, 0700);
    write_text(a + "/.qor/session.json", "{\"port\": 4242, \"token\": \"top\"}");
    write_text(b + "/.qor/session.json", "{\"port\": 4343}");
    uint32_t port = 0;
    char* token = nullptr;
    char* error = nullptr;
    ASSERT_TRUE(session_find_from(c.c_str(), &port, &token, &error));
    EXPECT_EQ(port, 4242u);
    EXPECT_STREQ(token, "top");
    EXPECT_EQ(error, nullptr);
    mem_release(token);

    // From the current folder, as the tool does.
    char* here = cwd_path();
    ASSERT_TRUE(cwd_change(c.c_str()));
    ASSERT_TRUE(session_find(&port, &token, &error));
    EXPECT_STREQ(token, "top");
    mem_release(token);
    ASSERT_TRUE(cwd_change(here));
    mem_release(here);

    token = nullptr;
    EXPECT_FALSE(session_find_from(dir.file("nothing").c_str(), &port, &token, &error));
    EXPECT_EQ(token, nullptr);
    EXPECT_STREQ(error,
                 "No session is running in this folder or one above it. Start one with `qor edit` or `qor serve`.");
    mem_release(error);
}

TEST_F(LinkTest, StartWritesTheFileAndStopTakesAwayOnlyItsOwn) {
    BareSession bare;
    char* error = nullptr;
    SessionServer* first = session_server_start(bare.session, 0, dir.path.c_str(), &error);
    ASSERT_NE(first, nullptr) << error;
    EXPECT_NE(session_server_port(first), 0u);
    SessionInfo info;
    ASSERT_TRUE(read_session(session_file_in(dir), &info));
    EXPECT_EQ(info.port, session_server_port(first));
    EXPECT_EQ(info.token, session_server_token(first));
    EXPECT_EQ(info.pid, (double)process_id());

    SessionServer* second = session_server_start(bare.session, 0, dir.path.c_str(), &error);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(std::string(error), "A session is already running in this folder, on port " +
                                      std::to_string(session_server_port(first)) +
                                      ". Send it commands with `qor call`, or end it with `qor call quit`.");
    mem_release(error);
    session_server_poll(first, 0);  // takes in the probe connection and its close
    session_server_stop(first);
    EXPECT_FALSE(exists(session_file_in(dir)));

    // A file that some later session wrote in its place is not ours to delete.
    // The file names the session's own mode.
    BareSession app("app");
    SessionServer* again = session_server_start(app.session, 0, dir.path.c_str(), &error);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(std::string(session_server_token(again)), info.token);
    EXPECT_STREQ(json_get_string(Json(read_text(session_file_in(dir))).value, "mode"), "app");
    write_text(session_file_in(dir), "{\"port\": 1, \"token\": \"someone else's\"}");
    session_server_stop(again);
    EXPECT_TRUE(exists(session_file_in(dir)));
}

TEST_F(LinkTest, StartWithoutAFolderOrWithABusyPort) {
    BareSession bare;
    char* error = nullptr;
    SessionServer* a = session_server_start(bare.session, 0, nullptr, &error);
    SessionServer* b = session_server_start(bare.session, 0, nullptr, &error);
    ASSERT_TRUE(a && b);
    EXPECT_STRNE(session_server_token(a), session_server_token(b));
    EXPECT_EQ(strlen(session_server_token(a)), 32u);
    EXPECT_EQ(a->file, nullptr);
    SessionServer* clash = session_server_start(bare.session, session_server_port(a), nullptr, &error);
    EXPECT_EQ(clash, nullptr);
    EXPECT_EQ(std::string(error), "Couldn't listen on 127.0.0.1 port " + std::to_string(session_server_port(a)) +
                                      ". Something else may be using it.");
    mem_release(error);
    session_server_stop(a);
    session_server_stop(b);
    session_server_stop(nullptr);
}

std::string answer(SessionServer* server, const std::string& line) {
    StrBuf out = {};
    bool answered = session_server_answer(server, line.data(), line.size(), &out);
    std::string text = answered ? std::string(out.data ? out.data : "", (size_t)out.length) : "<none>";
    strbuf_release(&out);
    return text;
}

// A stranger's long line is refused for its token before it is read as
// JSON: a long list costs one pass, not some 40 bytes a byte. The id still
// comes back when it is of a sane size; the right token lets it through.
TEST_F(LinkTest, LongLinesAreCheckedForTheTokenBeforeTheyAreRead) {
    BareSession bare;
    char* error = nullptr;
    SessionServer* server = session_server_start(bare.session, 0, nullptr, &error);
    ASSERT_NE(server, nullptr);
    const std::string t = session_server_token(server);
    std::string zeros = "[0";
    for (int i = 0; i < 400000; i++) zeros += ",0";
    zeros += "]";
    const std::string big_id = "\"" + std::string(8000, 'i') + "\"";
    struct Case {
        std::string line;
        const char* want;  // a piece of the answer
        bool has_id;
    } cases[] = {
        {zeros, "\"code\":\"bad_token\"", false},
        {"{\"id\":7,\"op\":\"ops\",\"args\":{\"pad\":" + zeros + "},\"token\":\"nope\"}", "\"code\":\"bad_token\"", true},
        {"{\"id\":" + big_id + ",\"op\":\"ops\",\"pad\":" + zeros + "}", "\"code\":\"bad_token\"", false},
        // Past the token check, the request path has its say.
        {"{\"id\":8,\"op\":\"changes\",\"pad\":" + zeros + ",\"token\":\"" + t + "\"}", "no part called pad", true},
        {"{\"id\":9,\"op\":\"changes\",\"pad\":" + zeros + ",\"token\":\"\\u0030" + t.substr(1) + "\"}",
         t[0] == '0' ? "no part called pad" : "\"code\":\"bad_token\"", true},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.line.size(), (size_t)SESSION_STRANGER_PARSE_LIMIT);
        double start = clock_seconds();
        std::string got = answer(server, c.line);
        EXPECT_NE(got.find(c.want), std::string::npos) << got.substr(0, 300);
        EXPECT_EQ(got.find("\"id\":") != std::string::npos, c.has_id) << got.substr(0, 300);
        EXPECT_LT(clock_seconds() - start, 5.0);
    }
    session_server_stop(server);
}

TEST_F(LinkTest, AnswersLineByLine) {
    BareSession bare;
    char* error = nullptr;
    SessionServer* server = session_server_start(bare.session, 0, nullptr, &error);
    ASSERT_NE(server, nullptr);
    std::string t = session_server_token(server);
    const std::string bad_token_fix =
        "\"fix\":\"Send \\\"token\\\" with every request. It's in .qor/session.json, in the folder the session was "
        "started in.\"}";
    EXPECT_EQ(answer(server, ""), "<none>");
    EXPECT_EQ(answer(server, "\r"), "<none>");
    EXPECT_EQ(answer(server, "{\"op\":\"ops\",\"id\":[1,2]}"),
              "{\"ok\":false,\"error\":{\"code\":\"bad_token\",\"message\":\"The request's token is missing or "
              "wrong.\"," + bad_token_fix + ",\"id\":[1,2]}");
    std::string not_json = answer(server, "hello");
    EXPECT_EQ(not_json.rfind("{\"ok\":false,\"error\":{\"code\":\"bad_request\",\"message\":\"This line isn't JSON. At "
                             "line 1, column 1: ", 0),
              0u)
        << not_json;
    EXPECT_NE(not_json.find("\"fix\":\"Send one JSON object per line.\"}}"), std::string::npos) << not_json;
    EXPECT_EQ(answer(server, "{\"op\":\"ops\",\"args\":{\"op\":\"quit\"},\"token\":\"" + t + "\"}\r").rfind(
                  "{\"ok\":true,\"result\":{\"ops\":[{\"name\":\"quit\"", 0),
              0u);
    EXPECT_FALSE(bare.session->quit);
    EXPECT_EQ(answer(server, "{\"op\":\"quit\",\"token\":\"" + t + "\",\"id\":0}"),
              "{\"ok\":true,\"result\":{},\"seq\":1,\"id\":0}");
    EXPECT_TRUE(bare.session->quit);
    ASSERT_EQ(bare.session->log_count, 1u);
    EXPECT_STREQ(bare.session->log[0].actor, "agent");
    // Tokens that differ anywhere, or only in length, are all refused.
    for (size_t i = 0; i < t.size(); i += 7) {
        std::string wrong = t;
        wrong[i] = wrong[i] == '0' ? '1' : '0';
        EXPECT_NE(answer(server, "{\"op\":\"ops\",\"token\":\"" + wrong + "\"}").find("bad_token"), std::string::npos);
    }
    // A NUL can't hide a longer token: the reader refuses it outright.
    EXPECT_NE(answer(server, "{\"op\":\"ops\",\"token\":\"" + t + "\\u0000x\"}").find("\"ok\":false"),
              std::string::npos);
    EXPECT_NE(answer(server, "{\"op\":\"ops\",\"token\":\"\"}").find("bad_token"), std::string::npos);
    session_server_stop(server);
}

TEST_F(LinkTest, LineBufferTakesLinesAndKeepsTheRest) {
    SessionConn conn = {};
    conn.socket = NET_NONE;
    auto take = [&]() {
        const char* line = nullptr;
        size_t length = 0;
        if (!session_conn_next_line(&conn, &line, &length)) return std::string("<none>");
        return std::string(line, length);
    };
    EXPECT_EQ(take(), "<none>");
    strbuf_append_text(&conn.pending, "one\r\ntwo\n\nthr");
    EXPECT_EQ(take(), "one\r");
    EXPECT_EQ(take(), "two");
    EXPECT_EQ(take(), "");
    EXPECT_EQ(take(), "<none>");
    session_conn_compact(&conn);
    EXPECT_EQ(std::string(conn.pending.data, (size_t)conn.pending.length), "thr");
    EXPECT_EQ(conn.taken, 0u);
    strbuf_append_text(&conn.pending, "ee\nfo");
    EXPECT_EQ(take(), "three");
    session_conn_compact(&conn);
    EXPECT_EQ(std::string(conn.pending.data, (size_t)conn.pending.length), "fo");
    strbuf_append_text(&conn.pending, "ur\n");
    EXPECT_EQ(take(), "four");
    session_conn_compact(&conn);
    EXPECT_EQ(conn.pending.length, 0u);
    strbuf_release(&conn.pending);
}

// The client against a peer driven by hand on this thread.
TEST_F(LinkTest, ClientSendsLinesAndSplitsAnswers) {
    uint32_t port = 0;
    NetSocket listener = net_listen(0, &port);
    ASSERT_NE(listener, NET_NONE);
    char* error = nullptr;
    SessionClient* client = session_client_connect(port, &error);
    ASSERT_NE(client, nullptr) << error;
    NetSocket peer = NET_NONE;
    for (int i = 0; i < 200 && peer == NET_NONE; i++) {
        peer = net_accept(listener);
        if (peer == NET_NONE) sleep_ms(5);
    }
    ASSERT_NE(peer, NET_NONE);

    // Two answers in one packet, sent before either question.
    const char both[] = "{\"n\":1}\n{\"n\":2}\n{\"n\":";
    ASSERT_TRUE(net_send_all(peer, both, sizeof both - 1));
    char* first = session_client_call(client, "{\"q\":1}");
    char* second = session_client_call(client, "{\"q\":2}\n");
    EXPECT_STREQ(first, "{\"n\":1}");
    EXPECT_STREQ(second, "{\"n\":2}");
    mem_release(first);
    mem_release(second);
    std::string got;
    char chunk[256];
    for (int i = 0; i < 200 && got.size() < 16; i++) {
        int64_t n = net_recv(peer, chunk, sizeof chunk);
        if (n > 0) got.append(chunk, (size_t)n);
        if (n == 0) sleep_ms(5);
    }
    EXPECT_EQ(got, "{\"q\":1}\n{\"q\":2}\n");

    // The rest of a started answer is completed by a later packet, and a
    // close before the next line feed gives no answer.
    const char rest[] = "3}\n";
    ASSERT_TRUE(net_send_all(peer, rest, sizeof rest - 1));
    char* third = session_client_call(client, "{\"q\":3}");
    EXPECT_STREQ(third, "{\"n\":3}");
    mem_release(third);
    const char partial[] = "{\"n\":4";
    ASSERT_TRUE(net_send_all(peer, partial, sizeof partial - 1));
    net_close(peer);
    EXPECT_EQ(session_client_call(client, "{\"q\":4}"), nullptr);
    session_client_close(client);
    session_client_close(nullptr);
    net_close(listener);

    EXPECT_EQ(session_client_connect(port, &error), nullptr);
    EXPECT_EQ(std::string(error), "Nothing is listening on port " + std::to_string(port) +
                                      ". The session may have ended; start one with `qor edit` or `qor serve`.");
    mem_release(error);
}

// A session that ended leaves its port to be taken. The client opens a port
// only when the process the file names, running as this user, holds its
// listener, so the token never goes to whoever took the port.
NetSocket accepted_within(NetSocket listener, int ms) {
    NetSocket peer = NET_NONE;
    for (int i = 0; i < ms / 5 && peer == NET_NONE; i++) {
        peer = net_accept(listener);
        if (peer == NET_NONE) sleep_ms(5);
    }
    return peer;
}

// Opens the session file that `dir` holds, naming `port` and `pid`: the
// client, or absent with the refusal in *out_error.
SessionClient* open_named(const std::string& dir, uint32_t port, long pid, char** out_error) {
    write_session_file(dir, port, pid);
    SessionFile file = {};
    *out_error = nullptr;
    if (!session_locate(dir.c_str(), &file, out_error)) return nullptr;
    EXPECT_EQ(file.pid, (uint32_t)pid);
    SessionClient* client = session_client_open(&file, out_error);
    session_file_clear(&file);
    return client;
}

TEST_F(LinkTest, ClientOpensAPortHeldByTheSessionThatWroteTheFile) {
    uint32_t port = 0;
    NetSocket listener = net_listen(0, &port);
    ASSERT_NE(listener, NET_NONE);
    // This process holds it; a file without a pid is checked only for the user.
    for (long pid : {(long)process_id(), 0L}) {
        char* error = nullptr;
        SessionClient* client = open_named(dir.path, port, pid, &error);
        NetSocket peer = accepted_within(listener, 1000);
        EXPECT_NE(client, nullptr) << pid << ": " << (error ? error : "");
        EXPECT_NE(peer, NET_NONE) << pid;
        net_close(peer);
        session_client_close(client);
        mem_release(error);
    }
    net_close(listener);
}

TEST_F(LinkTest, ClientRefusesAPortThatAnotherProcessHolds) {
    if (runtime_under_wine()) {
        GTEST_SKIP() << "Wine's server holds the sockets of all its programs, so which of them holds a port can't be "
                        "told there (tests/interop checks the refusal of a Linux program's port)";
    }
    uint32_t port = 0;
    NetSocket listener = net_listen(0, &port);
    ASSERT_NE(listener, NET_NONE);
    // The file names this test's parent, which holds nothing.
    char* error = nullptr;
    SessionClient* client = open_named(dir.path, port, (long)test_parent_pid(), &error);
    EXPECT_EQ(client, nullptr);
    EXPECT_EQ(accepted_within(listener, 200), NET_NONE) << "the port was dialled";
    EXPECT_EQ(std::string(error ? error : ""),
              "Port " + std::to_string(port) + ", named in " + dir.path +
                  "/.qor/session.json, is held by another program, not the session that wrote the file: that "
                  "session has ended, and its token wasn't sent. Start a new one with `qor edit` or `qor serve`.");
    // The command line says the same and sends nothing.
    ToolResult r = run_tool(dir.path, {"call", "status"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("is held by another program"), std::string::npos) << r.err;
    EXPECT_EQ(accepted_within(listener, 200), NET_NONE);
    session_client_close(client);
    mem_release(error);
    net_close(listener);
}

// Every wait for an answer is bounded: a peer that takes the request and
// says nothing gives absent after the client's timeout, marked as such, and
// the connection is given up (a late answer would belong to no call).
TEST_F(LinkTest, ClientGivesUpOnAPeerThatNeverAnswers) {
    uint32_t port = 0;
    NetSocket listener = net_listen(0, &port);
    ASSERT_NE(listener, NET_NONE);
    char* error = nullptr;
    SessionClient* client = session_client_connect(port, &error);
    ASSERT_NE(client, nullptr) << error;
    EXPECT_EQ(client->timeout_ms, SESSION_CLIENT_TIMEOUT_MS);
    client->timeout_ms = 300;
    double start = clock_seconds();
    EXPECT_EQ(session_client_call(client, "{\"op\":\"status\"}"), nullptr);
    double waited = clock_seconds() - start;
    EXPECT_TRUE(client->timed_out);
    EXPECT_GE(waited, 0.29);
    EXPECT_LT(waited, 5.0);
    EXPECT_EQ(client->socket, NET_NONE);
    EXPECT_EQ(session_client_call(client, "{\"op\":\"status\"}"), nullptr);
    session_client_close(client);
    net_close(listener);
}

// A quit with more requests behind it in one write, more than a round
// answers: every complete line that arrived before the end is answered, in
// order, the quit's included; the unfinished line after them is not.
TEST_F(LinkTest, StopAnswersEveryCompleteLineThatArrived) {
    BareSession bare;
    char* error = nullptr;
    SessionServer* server = session_server_start(bare.session, 0, nullptr, &error);
    ASSERT_NE(server, nullptr);
    std::string t = session_server_token(server);
    Raw first(session_server_port(server)), second(session_server_port(server));
    const int behind = SESSION_LINES_PER_ROUND * 3;
    std::string burst = request("changes", t, ",\"id\":0") + request("quit", t, ",\"id\":1");
    for (int i = 0; i < behind; i++) burst += request("ops", t, ",\"id\":" + std::to_string(i + 2));
    ASSERT_TRUE(first.send_text(burst + "{\"op\":\"ops\",\"tok"));
    ASSERT_TRUE(second.send_text(request("changes", t, ",\"id\":\"other\"")));
    sleep_ms(200);  // all of it in the server's socket buffers
    session_server_poll(server, 0);
    EXPECT_TRUE(bare.session->quit);
    session_server_stop(server);
    for (int i = 0; i < behind + 2; i++) {
        std::string got = first.line(5000);
        ASSERT_NE(got.find("\"id\":" + std::to_string(i) + "}"), std::string::npos) << i << ": " << got.substr(0, 100);
    }
    EXPECT_EQ(first.line(5000), "<closed>");
    EXPECT_NE(second.line(5000).find("\"id\":\"other\""), std::string::npos);
}

// The poll loop in one process: a client thread talks while this thread
// serves. Lines before a flood are answered; the flood is cut off.
TEST_F(LinkTest, PollServesThenCutsAnOverlongLine) {
    BareSession bare;
    char* error = nullptr;
    SessionServer* server = session_server_start(bare.session, 0, nullptr, &error);
    ASSERT_NE(server, nullptr);
    std::string t = session_server_token(server);
    uint32_t port = session_server_port(server);
    std::string first_answer, after;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        Raw raw(port);
        std::string lines = request("ops", t, ",\"id\":1") + std::string(SESSION_LINE_LIMIT + 100000, 'z');
        raw.send_text(lines);
        first_answer = raw.line(20000);
        after = raw.line(20000);
        done = true;
    });
    double end = clock_seconds() + 30.0;
    while (!done && clock_seconds() < end) session_server_poll(server, 20);
    peer.join();
    EXPECT_NE(first_answer.find("\"id\":1"), std::string::npos) << first_answer.substr(0, 200);
    EXPECT_EQ(after, "<closed>");
    for (const SessionConn& conn : server->conns) EXPECT_EQ(conn.socket, NET_NONE);
    session_server_stop(server);
}

} // namespace
