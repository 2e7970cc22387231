// `qor mcp` spoken to line by line: a real bridge process on pipes, with no
// session, with a session living in this test process (so its commands and
// its pictures can be whatever a case needs), and with real `qor serve`
// processes that end and start again under it.
#include "tests/agent_test_support.h"
#include "tests/json_text.h"

#include "command/command.h"
#include "scene/node_types.h"
#include "scene/scene.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

using namespace agent_test;

namespace {

// A `qor mcp` process whose standard input and output are pipes held here.
struct Bridge {
    // The value -1 means no process is held. The destructor ends the process only when this is
    // positive, so tests that have already waited for the exit set it back to -1.
    TestPid pid = -1;
    TestPipe in = -1;   // its standard input
    TestPipe out = -1;  // its standard output
    // The bridge's standard error goes to this file, so diagnostics never mix with the protocol
    // lines read from `out`.
    std::string err_path;
    // A single read may bring several lines, or part of one. next_line keeps whatever follows the
    // first line feed here so nothing is lost, and rest() begins with these bytes.
    std::string pending;  // bytes read past the last line taken

    // Only launches `QOR_TOOL_PATH mcp` in `cwd`, with both pipes and the error file. Saying
    // initialize is left to McpTest::start. Returns true only for a positive pid.
    bool start(const std::string& cwd, const std::string& err_file) {
        err_path = err_file;
        TestLaunch launch;
        launch.args = {QOR_TOOL_PATH, "mcp"};
        launch.cwd = cwd;
        launch.err_path = err_path;
        launch.in_pipe = &in;
        launch.out_pipe = &out;
        pid = test_process_start(launch);
        return pid > 0;
    }
    // Writes the bytes exactly as given and adds no line feed. request() and call() end their text
    // with one, and a few cases leave it off on purpose.
    void send(const std::string& bytes) { test_pipe_write_all(in, bytes.data(), bytes.size()); }
    // Closing its standard input is how the bridge learns the input has ended. Afterwards `in` is
    // set to -1, so it no longer names the closed pipe.
    void close_input() {
        test_pipe_close(in);
        in = -1;
    }
    // The next line it writes, without its line feed; false when none came
    // within `seconds` or the output ended.
    bool next_line(std::string* line, double seconds = 30.0) {
        // The deadline is fixed once, so `seconds` limits the whole search across many reads
        // rather than each read.
        double end = clock_seconds() + seconds;
        for (;;) {
            // Lines already buffered are handed out first, without waiting on the pipe.
            size_t feed = pending.find('\n');
            if (feed != std::string::npos) {
                *line = pending.substr(0, feed);
                pending.erase(0, feed + 1);
                return true;
            }
            // Milliseconds left before the deadline. With the default of 30 s, the first read may
            // wait up to 30000 ms. A partial line stays in `pending` when time runs out.
            int left = (int)((end - clock_seconds()) * 1000);
            if (left <= 0) return false;
            char chunk[65536];
            int64_t n = test_pipe_read(out, chunk, sizeof chunk, left);
            // A zero count means the read waited and got nothing. The loop goes back to recompute
            // the time left and to give up once it reaches zero.
            if (n == 0) continue;
            // A negative count ends the search, treated as the output having ended.
            if (n < 0) return false;
            pending.append(chunk, (size_t)n);
        }
    }
    // Everything left on its output until it closes.
    std::string rest(double seconds = 20.0) {
        std::string all = pending;
        pending.clear();
        double end = clock_seconds() + seconds;
        while (clock_seconds() < end) {
            char chunk[65536];
            int64_t n = test_pipe_read(out, chunk, sizeof chunk, 100);
            if (n == 0) continue;
            if (n < 0) break;
            all.append(chunk, (size_t)n);
        }
        return all;
    }
    // The input is closed first so the bridge sees the end of input and can exit by itself. After
    // that comes the output, and last end_process with up to 5 s.
    ~Bridge() {
        close_input();
        test_pipe_close(out);
        if (pid > 0) end_process(pid, 5.0);
    }
};

// Builds one JSON-RPC request line. `params` is pasted in as raw JSON text, and an empty one
// leaves the member out. For example, request(11, "ping") gives
// {"jsonrpc":"2.0","id":11,"method":"ping"} and a line feed. The method name is not escaped.
std::string request(int id, const std::string& method, const std::string& params = "") {
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\"";
    if (!params.empty()) line += ",\"params\":" + params;
    return line + "}\n";
}

// Wraps a tool call. call(5, "status") sends the method "tools/call" with params
// {"name":"status","arguments":{}}. `arguments` must itself be JSON text.
std::string call(int id, const std::string& tool, const std::string& arguments = "{}") {
    return request(id, "tools/call", "{\"name\":\"" + tool + "\",\"arguments\":" + arguments + "}");
}

// A missing value turns into the text "(absent)", so string comparisons still show what came back.
std::string compact(const JsonValue* value) {
    return value ? json_text(value) : "(absent)";
}

// Keeps the bridge's own order of tools. An entry without a name counts as "(none)", so the size
// still matches the list.
std::vector<std::string> tool_names(const Json& answer) {
    std::vector<std::string> names;
    const JsonValue* tools = json_get(answer.get("result"), "tools");
    for (int32_t i = 0; tools && i < tools->count; i++) {
        const char* name = json_get_string(tools->items[i], "name");
        names.push_back(name ? name : "(none)");
    }
    return names;
}

// Returns the first tool whose name matches, or nullptr when there is none or the answer has no
// tools list.
const JsonValue* find_tool(const Json& answer, const char* name) {
    const JsonValue* tools = json_get(answer.get("result"), "tools");
    for (int32_t i = 0; tools && i < tools->count; i++)
        if (text_same(json_get_string(tools->items[i], "name"), name)) return tools->items[i];
    return nullptr;
}

// The text of a tool result's first content item.
std::string first_text(const Json& answer) {
    // A missing or empty content list, or a first item without text, gives a placeholder string
    // instead of null, so callers can search the result directly.
    const JsonValue* content = json_get(answer.get("result"), "content");
    if (!content || content->kind != JSON_LIST || content->count == 0) return "(no content)";
    const char* text = json_get_string(content->items[0], "text");
    return text ? text : "(no text)";
}

// Reads the isError flag inside the answer's result member, which marks a tool-level failure
// rather than a protocol error.
bool is_error(const Json& answer) {
    return json_get_bool(answer.get("result"), "isError");
}

// Decodes with the standard base64 alphabet. Each digit adds 6 bits, and once 8 or more are held,
// the top 8 come out as a byte. Four digits give 24 bits, which is three bytes. Two digits
// followed by "=" give 12 bits, which is one byte, and the last 4 bits are dropped. Decoding stops
// at the first "=". Any character outside the alphabet, a line feed included, gives "(not
// base64)".
std::string base64_decode(const std::string& text) {
    static const std::string k_digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t bits = 0;
    int held = 0;
    for (char c : text) {
        if (c == '=') break;
        size_t v = k_digits.find(c);
        if (v == std::string::npos) return "(not base64)";
        bits = (bits << 6) | (uint32_t)v;
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back((char)((bits >> held) & 0xFF));
        }
    }
    return out;
}

// A session served from this process in a folder, on a thread of its own:
// the generic commands plus the test's own.
struct LiveSession {
    // Created by start() and freed by end(). A non-null value is what end() checks before doing
    // anything.
    Session* session = nullptr;
    SessionServer* server = nullptr;
    std::string folder;
    // Set only by fake_screenshot when it is given an absolute path that does not exist yet.
    std::string written;         // the absolute path the last screenshot wrote to
    std::string folder_problem;  // what lets others into its folder, "" for nothing
    // Set by the test thread and read by the poll thread, hence atomic.
    std::atomic<bool> stop{false};
    std::thread thread;

    // Creates an "app" session whose scene root is a Node2D named Main. It registers the ops,
    // changes and quit commands, then each extra OpSpec with `user` pointing here, so the handlers
    // can reach this LiveSession. Finally it serves the session from `where` on a poll thread.
    bool start(const std::string& where, const std::vector<OpSpec>& extra) {
        folder = where;
        session = session_create("app", node_new(node_class_find("Node2D"), "Main"));
        const OpSpec* generic[] = {&op_spec_ops, &op_spec_changes, &op_spec_quit};
        for (const OpSpec* opspec : generic) session_register(session, opspec);
        for (OpSpec opspec : extra) {
            opspec.user = this;
            session_register(session, &opspec);
        }
        char* error = nullptr;
        // On failure, the error text is printed through the expectation and then released. start()
        // returns false before any thread is started.
        server = session_server_start(session, 0, folder.c_str(), &error);
        EXPECT_NE(server, nullptr) << (error ? error : "");
        mem_release(error);
        if (!server) return false;
        stop = false;
        // The thread polls every 20 ms until `stop` is set. The lambda captures `this`, so a
        // LiveSession must stay where it is while its thread runs.
        thread = std::thread([this] {
            while (!stop) session_server_poll(server, 20);
        });
        return true;
    }
    // Joins the poll thread before stopping the server, so the server is never polled while it is
    // being stopped. Clearing the pointers makes a second call, such as the destructor after an
    // explicit end(), return at once.
    void end() {
        if (!session) return;
        stop = true;
        if (thread.joinable()) thread.join();
        session_server_stop(server);
        session_free(session);
        session = nullptr;
        server = nullptr;
    }
    ~LiveSession() { end(); }
};

// screenshot as the app has it: writes the picture relative to the
// session's folder and names the file. A "png": false writes other bytes.
const char k_png_bytes[] = "\x89PNG\r\n\x1a\n and the rest of a picture";

// Stands in for the app's screenshot. A relative `file` is written under the session's folder,
// whose subfolders are made as needed. An absolute path that already exists is named back without
// being touched. A new absolute path is recorded in `written`, along with whether its folder is
// open to others. The reply names `file` exactly as it was given.
JsonValue* fake_screenshot(Session*, const JsonValue* args, Refusal*, void* user) {
    LiveSession* live = (LiveSession*)user;
    const char* file = json_get_string(args, "file");
    // A path counts as absolute if it starts with "/" or its second character is ":", as in a
    // drive-letter path.
    bool absolute = file[0] == '/' || (file[0] && file[1] == ':');
    // This is the case of the device and the fifo. Because nothing is written, only the bridge's
    // own check of the file's type can turn these paths away.
    if (absolute && exists(file)) {
        // Named as it is, written by no one: what a forged answer would say.
        JsonValue* result = json_new_object();
        json_set_string(result, "file", file);
        return result;
    }
    const JsonValue* png = json_get(args, "png");
    // When the "png" argument is absent, real picture bytes are written. When it is present, its
    // flag decides.
    bool as_png = !png || png->flag;
    std::string path = absolute ? std::string(file) : live->folder + "/" + file;
    // The folder is everything before the last "/". A relative path always has one, because the
    // session folder is joined with "/".
    std::string folder = path.substr(0, path.rfind('/'));
    if (absolute) {
        // The bridge's own folder, made for this picture.
        live->written = path;
        // Gives "" when only the owner can enter the folder. The inline-screenshot test checks
        // this.
        live->folder_problem = test_owner_only_problem(folder);
    } else {
        test_dir_make(folder);
    }
    FILE* f = fopen(path.c_str(), "wb");
    if (f) {
        // The "- 1" leaves out the string literal's terminating NUL, matching the bytes the tests
        // compare the decoded image against.
        if (as_png) fwrite(k_png_bytes, 1, sizeof k_png_bytes - 1, f);
        else fputs("not a picture", f);
        fclose(f);
    }
    JsonValue* result = json_new_object();
    json_set_string(result, "file", file);
    return result;
}

// Only the schema of "kinds" matters. Its answer is an empty object, which the reconnect case
// expects as "{}".
JsonValue* fake_kinds(Session*, const JsonValue*, Refusal*, void*) {
    return json_new_object();
}

// "screenshot" needs a file and may take png. "kinds" has one argument of each ARG_ kind, with
// only "s" required, which is where the schema's required list ["s"] comes from.
const OpSpec k_fake_ops[] = {
    op_reads("screenshot", "Writes a picture.", fake_screenshot,
             {arg_required("file", ARG_STRING, "Where."), arg_optional("png", ARG_BOOL, "Whether it is one.")}),
    op_reads("kinds", "Takes one input of every kind.", fake_kinds,
             {arg_required("s", ARG_STRING, "A string."), arg_optional("n", ARG_NUMBER, "A number."),
              arg_optional("i", ARG_INT, "A whole number."), arg_optional("b", ARG_BOOL, "A truth."),
              arg_optional("v", ARG_VEC2, "A point."), arg_optional("o", ARG_OBJECT, "An object."),
              arg_optional("l", ARG_LIST, "A list."), arg_optional("a", ARG_ANY, "Anything.")}),
};

class McpTest : public ::testing::Test {
protected:
    TempDir dir{"qor-mcp"};
    void SetUp() override {
        // Called before any bridge is started, because every case writes into pipes whose reader
        // may already have ended.
        runtime_ignore_broken_writes();
        ASSERT_FALSE(dir.path.empty());
        // The search goes up to /tmp: a session there would answer for every
        // case that needs none.
        if (exists("/tmp/.qor/session.json")) GTEST_SKIP() << "a session is announced in /tmp itself";
    }
    // Starts the bridge in `sub` (a folder inside the temporary one, made
    // here) and says initialize.
    void start(Bridge* bridge, const std::string& sub = "") {
        // The bridge starts in the temporary folder itself unless `sub` names a folder below it.
        std::string cwd = dir.path;
        if (!sub.empty()) {
            cwd = dir.file(sub);
            test_dir_make(cwd);
        }
        ASSERT_TRUE(bridge->start(cwd, dir.file("mcp_err.txt")));
        // The initialize answer is the only line awaited. The initialized notification that
        // follows gets no reply, so the next line read belongs to the test.
        bridge->send(request(0, "initialize", "{\"protocolVersion\":\"2025-06-18\",\"capabilities\":{},"
                                              "\"clientInfo\":{\"name\":\"test\",\"version\":\"1\"}}"));
        std::string line;
        ASSERT_TRUE(bridge->next_line(&line));
        bridge->send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    }
    // Takes exactly one line after sending. It is used only where no notification can come first,
    // unlike ask_for.
    std::string ask(Bridge* bridge, const std::string& message) {
        bridge->send(message);
        std::string line;
        EXPECT_TRUE(bridge->next_line(&line)) << "no answer to " << message;
        return line;
    }
};

// The JSON-RPC standard codes: -32700 for text that is not JSON (including a truncated object or a
// duplicated key), -32600 for an invalid request, -32601 for an unknown method, and -32602 for bad
// params. The id is echoed when it is a number or a string, and is null otherwise.
TEST_F(McpTest, MalformedMessagesGetTheStandardErrors) {
    struct Case {
        const char* line;
        int code;
        const char* id;  // the answer's id in compact JSON
    };
    const Case cases[] = {
        {"hello", -32700, "null"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"", -32700, "null"},
        {"{\"jsonrpc\":\"2.0\",\"id\":1,\"id\":2,\"method\":\"ping\"}", -32700, "null"},
        {"5", -32600, "null"},
        {"[]", -32600, "null"},
        {"{\"id\":2,\"method\":\"ping\"}", -32600, "2"},
        {"{\"jsonrpc\":\"1.0\",\"id\":3,\"method\":\"ping\"}", -32600, "3"},
        {"{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":5}", -32600, "4"},
        {"{\"jsonrpc\":\"2.0\",\"id\":null,\"method\":\"ping\"}", -32600, "null"},
        {"{\"jsonrpc\":\"2.0\",\"id\":{\"a\":1},\"method\":\"ping\"}", -32600, "null"},
        {"{\"jsonrpc\":\"2.0\",\"id\":\"x\",\"method\":\"resources/list\"}", -32601, "\"x\""},
        {"{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"initialize\",\"params\":{}}", -32602, "6"},
        {"{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\",\"params\":[1]}", -32602, "7"},
        {"{\"jsonrpc\":\"2.0\",\"id\":8,\"method\":\"tools/call\",\"params\":{}}", -32602, "8"},
        {"{\"jsonrpc\":\"2.0\",\"id\":9,\"method\":\"tools/call\",\"params\":{\"name\":\"status\",\"arguments\":[]}}",
         -32602, "9"},
        {"{\"jsonrpc\":\"2.0\",\"id\":10,\"method\":\"tools/call\",\"params\":{\"name\":\"nosuch\"}}", -32602, "10"},
    };
    Bridge bridge;
    start(&bridge);
    // All cases go to one bridge, which shows that no malformed line ends it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Json answer(ask(&bridge, std::string(c.line) + "\n"));
        ASSERT_NE(answer.value, nullptr);
        EXPECT_STREQ(json_get_string(answer.value, "jsonrpc"), "2.0");
        EXPECT_EQ(compact(answer.get("id")), c.id);
        const JsonValue* error = answer.get("error");
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(compact(json_get(error, "code")), std::to_string(c.code));
        const char* message = json_get_string(error, "message");
        EXPECT_TRUE(message && message[0]);
    }
    // None of that ended it; a notification gets nothing, so the next line
    // is the ping's.
    bridge.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":3}}\n");
    bridge.send("{\"jsonrpc\":\"2.0\",\"method\":\"no/such/notification\"}\n");
    // Checks the exact compact text: members in this order and no spaces.
    EXPECT_EQ(ask(&bridge, request(11, "ping")), "{\"jsonrpc\":\"2.0\",\"id\":11,\"result\":{}}");
}

// Known versions are echoed back. An unknown or empty one gets 2025-11-25. This bridge is started
// directly, so initialize can be sent again each time with a new id.
TEST_F(McpTest, InitializeAgreesOnAVersionItSpeaks) {
    const std::pair<const char*, const char*> cases[] = {
        {"2025-11-25", "2025-11-25"}, {"2025-06-18", "2025-06-18"}, {"2025-03-26", "2025-03-26"},
        {"2024-11-05", "2024-11-05"}, {"2023-01-01", "2025-11-25"}, {"", "2025-11-25"},
    };
    Bridge bridge;
    ASSERT_TRUE(bridge.start(dir.path, dir.file("mcp_err.txt")));
    int id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        Json answer(ask(&bridge, request(id++, "initialize",
                                         std::string("{\"protocolVersion\":\"") + c.first + "\",\"capabilities\":{}}")));
        const JsonValue* result = answer.get("result");
        EXPECT_STREQ(json_get_string(result, "protocolVersion"), c.second);
        // listChanged is what permits the notifications/tools/list_changed line in the session
        // case.
        EXPECT_EQ(compact(json_get(result, "capabilities")), "{\"tools\":{\"listChanged\":true}}");
        EXPECT_STREQ(json_get_string(json_get(result, "serverInfo"), "name"), "qor");
    }
}

// Everything is sent at once and the input is closed. The whole output is read until the bridge
// closes it, and the bridge must exit with 0.
TEST_F(McpTest, OnlyProtocolLinesGoOutAndTheEndOfInputEndsIt) {
    Bridge bridge;
    ASSERT_TRUE(bridge.start(dir.path, dir.file("mcp_err.txt")));
    bridge.send(request(1, "initialize", "{\"protocolVersion\":\"2025-06-18\"}"));
    bridge.send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
    bridge.send("\n\r\n   \n");                                          // blank lines: nothing
    bridge.send("{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"ping\"}\r\n");  // a carriage return is dropped
    // A batch of two requests and one notification yields one list holding two answers.
    bridge.send("[{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"},{\"jsonrpc\":\"2.0\",\"method\":\"x\"},"
                "{\"jsonrpc\":\"2.0\",\"id\":4,\"method\":\"nope\"}]\n");
    bridge.send("[{\"jsonrpc\":\"2.0\",\"method\":\"x\"}]\n");  // a batch of notifications: nothing
    bridge.send(call(5, "status"));
    bridge.send("{\"jsonrpc\":\"2.0\",\"id\":6,\"method\":\"ping\"}");  // the last line has no line feed
    bridge.close_input();
    std::string all = bridge.rest();
    EXPECT_EQ(wait_exit(bridge.pid, 20.0), 0);
    // The exit has already been waited for, so the destructor must not end the process again.
    bridge.pid = -1;

    std::vector<std::string> lines;
    // Splits on line feeds. A final piece without one would be dropped, which is why the last
    // character is checked separately.
    for (size_t at = 0, feed; (feed = all.find('\n', at)) != std::string::npos; at = feed + 1)
        lines.push_back(all.substr(at, feed - at));
    // The five lines are the initialize answer, ping 2, the batch, status 5 and ping 6.
    ASSERT_EQ(lines.size(), 5u) << all;
    EXPECT_EQ(all.back(), '\n');
    for (const std::string& line : lines) {
        Json message(line);
        ASSERT_NE(message.value, nullptr) << line;
        bool batch = message.value->kind == JSON_LIST;
        // A batch line has each of its items checked; any other line is checked as one message.
        for (int32_t i = 0; i < (batch ? message.value->count : 1); i++)
            EXPECT_STREQ(json_get_string(batch ? message.value->items[i] : message.value, "jsonrpc"), "2.0") << line;
    }
    EXPECT_EQ(lines[1], "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}");
    Json batch(lines[2]);
    ASSERT_TRUE(batch.value && batch.value->kind == JSON_LIST) << lines[2];
    ASSERT_EQ(batch.value->count, 2);
    EXPECT_EQ(compact(json_get(batch.value->items[0], "id")), "3");
    EXPECT_EQ(compact(json_get(json_get(batch.value->items[1], "error"), "code")), "-32601");
    // A ping needs no session, so it may come back before the call sent
    // ahead of it.
    bool ping_first = lines[3].find("\"id\":6") != std::string::npos;
    Json status(lines[ping_first ? 4 : 3]);
    // With no session running, status is a tool error rather than a protocol error.
    EXPECT_TRUE(is_error(status)) << lines[ping_first ? 4 : 3];
    EXPECT_EQ(compact(status.get("id")), "5");
    EXPECT_EQ(lines[ping_first ? 3 : 4], "{\"jsonrpc\":\"2.0\",\"id\":6,\"result\":{}}");
    // Diagnostics went to the standard error.
    EXPECT_EQ(read_text(dir.file("mcp_err.txt")).rfind("qor: mcp: ", 0), 0u);
}

TEST_F(McpTest, WithNoSessionCallsSayHowToStartOneAndTheListStillAnswers) {
    Bridge bridge;
    start(&bridge);
    // Without a session, the bridge still lists its built-in table of tools, and wait_for_changes
    // comes last.
    Json list(ask(&bridge, request(1, "tools/list")));
    std::vector<std::string> names = tool_names(list);
    ASSERT_EQ(names.size(), 24u) << "the headless table and wait_for_changes";
    EXPECT_EQ(names.front(), "ops");
    EXPECT_EQ(names.back(), "wait_for_changes");
    const JsonValue* tree = find_tool(list, "tree");
    ASSERT_NE(tree, nullptr);
    EXPECT_TRUE(json_get_string(tree, "description") && json_get_string(tree, "description")[0]);
    const JsonValue* schema = json_get(tree, "inputSchema");
    EXPECT_STREQ(json_get_string(json_get(json_get(schema, "properties"), "depth"), "type"), "integer");
    EXPECT_STREQ(json_get_string(json_get(json_get(schema, "properties"), "path"), "type"), "string");
    // rename has name as its one required argument, while status has no required list at all.
    EXPECT_EQ(compact(json_get(json_get(find_tool(list, "rename"), "inputSchema"), "required")), "[\"name\"]");
    EXPECT_EQ(json_get(json_get(find_tool(list, "status"), "inputSchema"), "required"), nullptr);

    // Both tools must fail fast with directions naming the folder. wait_for_changes does not wait
    // when there is no session.
    for (const char* tool : {"status", "wait_for_changes"}) {
        SCOPED_TRACE(tool);
        double started = clock_seconds();
        Json answer(ask(&bridge, call(2, tool)));
        EXPECT_TRUE(is_error(answer));
        std::string text = first_text(answer);
        EXPECT_NE(text.find("No session is running in " + dir.path), std::string::npos) << text;
        EXPECT_NE(text.find("`Quenby --agent`"), std::string::npos) << text;
        EXPECT_NE(text.find("`qor serve FILE`"), std::string::npos) << text;
        EXPECT_LT(clock_seconds() - started, 5.0) << "nothing to wait for";
    }
}

// The bridge runs in "sub" and the session in the parent folder, so the bridge must find a session
// announced above its own folder.
TEST_F(McpTest, TheToolsFollowTheSessionAndTheBridgeSaysWhenTheyChange) {
    Bridge bridge;
    start(&bridge, "sub");
    Json before(ask(&bridge, request(1, "tools/list")));
    EXPECT_EQ(tool_names(before).size(), 24u);

    LiveSession live;
    ASSERT_TRUE(live.start(dir.path, {k_fake_ops[0], k_fake_ops[1]}));
    // Nobody asked, yet the bridge notices the new session while idle.
    std::string line;
    // The session starts after the bridge, and the bridge announces the changed list without being
    // asked, within 10 s.
    ASSERT_TRUE(bridge.next_line(&line, 10.0));
    EXPECT_EQ(line, "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}");
    Json after(ask(&bridge, request(2, "tools/list")));
    // The three generic commands, then the extras in the order they were registered, then the
    // bridge's own wait_for_changes.
    EXPECT_EQ(tool_names(after),
              (std::vector<std::string>{"ops", "changes", "quit", "screenshot", "kinds", "wait_for_changes"}));

    // Every kind of input as JSON Schema; "any" has no type.
    const JsonValue* kinds = json_get(find_tool(after, "kinds"), "inputSchema");
    // ARG_VEC2 becomes an array of exactly two numbers. ARG_ANY has only a description. Unlisted
    // arguments are refused through additionalProperties false.
    EXPECT_EQ(compact(kinds),
              "{\"type\":\"object\",\"properties\":{"
              "\"s\":{\"type\":\"string\",\"description\":\"A string.\"},"
              "\"n\":{\"type\":\"number\",\"description\":\"A number.\"},"
              "\"i\":{\"type\":\"integer\",\"description\":\"A whole number.\"},"
              "\"b\":{\"type\":\"boolean\",\"description\":\"A truth.\"},"
              "\"v\":{\"type\":\"array\",\"items\":{\"type\":\"number\"},\"minItems\":2,\"maxItems\":2,"
              "\"description\":\"A point.\"},"
              "\"o\":{\"type\":\"object\",\"description\":\"An object.\"},"
              "\"l\":{\"type\":\"array\",\"description\":\"A list.\"},"
              "\"a\":{\"description\":\"Anything.\"}},"
              "\"required\":[\"s\"],\"additionalProperties\":false}");

    // The picture comes back whole, read from the session's folder although
    // the bridge runs in a folder below it.
    Json shot(ask(&bridge, call(3, "screenshot", "{\"file\":\"shots/a.png\"}")));
    EXPECT_FALSE(is_error(shot));
    const JsonValue* content = json_get(shot.get("result"), "content");
    ASSERT_TRUE(content && content->count == 2) << compact(shot.value);
    EXPECT_STREQ(json_get_string(content->items[1], "type"), "image");
    EXPECT_STREQ(json_get_string(content->items[1], "mimeType"), "image/png");
    const char* data = json_get_string(content->items[1], "data");
    EXPECT_EQ(base64_decode(data ? data : ""), std::string(k_png_bytes, sizeof k_png_bytes - 1));
    EXPECT_EQ(compact(json_get(json_get(shot.get("result"), "structuredContent"), "result")),
              "{\"file\":\"shots/a.png\"}");

    // Bytes that are not a PNG come back as a text item instead of an image.
    Json not_png(ask(&bridge, call(4, "screenshot", "{\"file\":\"shots/b.png\",\"png\":false}")));
    content = json_get(not_png.get("result"), "content");
    ASSERT_TRUE(content && content->count == 2) << compact(not_png.value);
    EXPECT_STREQ(json_get_string(content->items[1], "type"), "text");
    EXPECT_NE(std::string(json_get_string(content->items[1], "text")).find("isn't a PNG"), std::string::npos);

    // A path that is a device or a pipe is refused at once, never read. (A
    // Windows pipe lives only under \\.\pipe\, never at a path like this.)
    std::vector<std::string> odd_paths = {test_endless_device()};
    std::string pipe_path = dir.file("shots/pipe.png");
    // The fifo joins the list only if one could be made.
    if (test_make_fifo(pipe_path)) odd_paths.push_back(pipe_path);
    // Ids from 40 upward stay clear of the other requests in this case.
    int id = 40;
    for (const std::string& odd : odd_paths) {
        double asked = clock_seconds();
        // fake_screenshot leaves these existing paths untouched. The answer within 5 s shows the
        // bridge checked the file's type and never began reading it.
        Json odd_shot(ask(&bridge, call(id++, "screenshot", "{\"file\":\"" + odd + "\"}")));
        EXPECT_LT(clock_seconds() - asked, 5.0) << odd;
        content = json_get(odd_shot.get("result"), "content");
        ASSERT_TRUE(content && content->count == 2) << compact(odd_shot.value);
        EXPECT_STREQ(json_get_string(content->items[1], "type"), "text");
        EXPECT_NE(std::string(json_get_string(content->items[1], "text")).find("not a regular file"), std::string::npos)
            << compact(odd_shot.value);
    }

    // The session ends: the known tools are still listed and a call says
    // how to start one; a new session is reached by the next call, and with
    // the same commands the list hasn't changed.
    live.end();
    Json gone(ask(&bridge, call(5, "kinds", "{\"s\":\"x\"}")));
    EXPECT_TRUE(is_error(gone));
    EXPECT_NE(first_text(gone).find("No session is running"), std::string::npos);
    EXPECT_EQ(tool_names(Json(ask(&bridge, request(6, "tools/list")))).size(), 6u);
    LiveSession again;
    ASSERT_TRUE(again.start(dir.path, {k_fake_ops[0], k_fake_ops[1]}));
    Json back(ask(&bridge, call(7, "kinds", "{\"s\":\"x\"}")));
    EXPECT_FALSE(is_error(back)) << compact(back.value);
    EXPECT_EQ(compact(json_get(json_get(back.get("result"), "structuredContent"), "result")), "{}");
}

// Uses real `qor serve` processes. Adding a node leaves the scene unsaved, so quit is refused with
// the code "unsaved" and a second line on how to proceed. quit with discard true ends the first
// serve.
TEST_F(McpTest, ARestartedServeIsReachedAndRefusalsCarryTheFix) {
    Bridge bridge;
    start(&bridge);
    {
        Server first;
        ASSERT_TRUE(first.start(dir.path, {"serve"})) << first.stderr_text();
        Json added(ask(&bridge, call(1, "add", "{\"type\":\"Node2D\",\"name\":\"Player\"}")));
        EXPECT_FALSE(is_error(added)) << compact(added.value);
        Json refused(ask(&bridge, call(2, "quit")));
        EXPECT_TRUE(is_error(refused));
        EXPECT_EQ(first_text(refused),
                  "quit refused (unsaved): The scene has unsaved changes.\nFix: Run save first, or quit with discard "
                  "true to lose the changes.");
        const JsonValue* structured = json_get(refused.get("result"), "structuredContent");
        EXPECT_STREQ(json_get_string(json_get(structured, "error"), "code"), "unsaved");
        Json quit(ask(&bridge, call(3, "quit", "{\"discard\":true}")));
        EXPECT_FALSE(is_error(quit));
        EXPECT_EQ(first.wait(20.0), 0);
    }
    // A second serve in the same folder gives a fresh scene, which the bridge must reach without
    // being restarted.
    Server second;
    ASSERT_TRUE(second.start(dir.path, {"serve"})) << second.stderr_text();
    Json tree(ask(&bridge, call(4, "tree")));
    EXPECT_FALSE(is_error(tree));
    EXPECT_EQ(first_text(tree).find("Player"), std::string::npos) << "the new session's scene is a fresh one";
    // The changes the bridge made are logged as the agent's.
    Json added(ask(&bridge, call(5, "add", "{\"type\":\"Node2D\",\"name\":\"Enemy\"}")));
    Json log(ask(&bridge, call(6, "changes")));
    const JsonValue* entries =
        json_get(json_get(json_get(log.get("result"), "structuredContent"), "result"), "entries");
    // The only entry is the add of Enemy, because the second session's log starts empty.
    ASSERT_TRUE(entries && entries->count == 1) << compact(log.value);
    EXPECT_STREQ(json_get_string(entries->items[0], "actor"), "agent");
    // Waiting from a seq of the session before: the new one's log is behind
    // it, which is news at once rather than a wait for the time to run out.
    double started = clock_seconds();
    // A since of 50 lies ahead of the new session's log. The bridge reports a newer session at
    // once instead of waiting out the 20000 ms.
    Json waited(ask(&bridge, call(7, "wait_for_changes", "{\"since\":50,\"timeout_ms\":20000}")));
    EXPECT_LT(clock_seconds() - started, 10.0);
    EXPECT_FALSE(is_error(waited));
    EXPECT_NE(compact(waited.value).find("a session that started since"), std::string::npos) << compact(waited.value);
    // Ends the second serve through the tool itself. Its scene holds the unsaved Enemy, so discard
    // is needed.
    run_tool(dir.path, {"call", "quit", "{\"discard\":true}"});
}

// ---------------------------------------------------------------------------
// Never frozen, and honest about what happened

JsonValue* fake_poke(Session*, const JsonValue*, Refusal*, void*) {
    // Registered with op_acts, so each call is logged as a change and ends a pending wait.
    return json_new_object();
}

// Answers as large as a case needs: a list of nodes, a batch's results, one
// long string.
const int k_many = 3000;

// Paths are zero-padded to four digits, Main/Node0000 to Main/Node2999. That lets the cut test
// rebuild the last kept path from the kept count.
JsonValue* fake_nodes(const char* key) {
    JsonValue* list = json_new_list();
    for (int i = 0; i < k_many; i++) {
        JsonValue* node = json_new_object();
        char path[64];
        snprintf(path, sizeof path, "Main/Node%04d", i);
        json_set_string(node, "path", path);
        json_set_string(node, "type", "Node2D");
        json_set_number(node, "children", 0);
        json_push(list, node);
    }
    JsonValue* result = json_new_object();
    json_set(result, key, list);
    return result;
}

JsonValue* fake_tree(Session*, const JsonValue*, Refusal*, void*) { return fake_nodes("nodes"); }
JsonValue* fake_batch(Session*, const JsonValue*, Refusal*, void*) { return fake_nodes("results"); }

std::string long_text() {
    std::string text;
    // Builds lines until the text reaches at least 250000 bytes. Each line holds quotes that need
    // escaping and two-byte UTF-8 sequences, so a cut must land between whole characters.
    for (int i = 0; text.size() < 250000; i++) text += "line " + std::to_string(i) + " says \"\xc3\xa9t\xc3\xa9\"\n";
    return text;
}

JsonValue* fake_text(Session*, const JsonValue*, Refusal*, void*) {
    JsonValue* result = json_new_object();
    json_set_string(result, "text", long_text().c_str());
    return result;
}

// "poke" acts; the other three only read, and their results are large.
const OpSpec k_flow_ops[] = {
    op_acts("poke", "Changes nothing, and is logged.", fake_poke),
    op_reads("tree", "A large list of nodes.", fake_tree),
    op_reads("batch", "A large list of results.", fake_batch),
    op_reads("text", "A long text.", fake_text),
};

std::string id_of(const std::string& line) {
    Json message(line);
    // Gives the compact id, "(absent)" for a notification, and "(none)" for a batch list or
    // unparsable text.
    return message.value && message.value->kind == JSON_OBJECT ? compact(message.get("id")) : "(none)";
}

// Reads lines until the answer to `id` (in compact JSON) comes; the lines
// before it go to `others`. "" when none came within `seconds`.
std::string answer_to(Bridge* bridge, const std::string& id, std::vector<std::string>* others,
                      double seconds = 30.0) {
    // One deadline covers every line read. Once it passes, next_line gets a time of zero or less
    // and returns false.
    double end = clock_seconds() + seconds;
    std::string line;
    while (bridge->next_line(&line, end - clock_seconds())) {
        if (id_of(line) == id) return line;
        // `others` may be null, in which case the lines passed over are dropped.
        if (others) others->push_back(line);
    }
    return "";
}

// Sends a request and gives its answer, passing over notifications.
std::string ask_for(Bridge* bridge, int id, const std::string& message) {
    bridge->send(message);
    std::string line = answer_to(bridge, std::to_string(id), nullptr);
    EXPECT_NE(line, "") << "no answer to " << message;
    return line;
}

std::string cancel(int id) {
    // The cancel notification's requestId is a number, matching ids made by request().
    return "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/cancelled\",\"params\":{\"requestId\":" +
           std::to_string(id) + ",\"reason\":\"test\"}}\n";
}

TEST_F(McpTest, PingsAndCallsAreAnsweredWhileAWaitRunsAndACancelledWaitNeverIs) {
    LiveSession live;
    ASSERT_TRUE(live.start(dir.path, {k_flow_ops[0]}));
    Bridge bridge;
    start(&bridge);
    // This wait stays open while the pings are sent. The 300 ms pause lets it get under way before
    // they go.
    bridge.send(call(1, "wait_for_changes", "{\"timeout_ms\":20000}"));
    sleep_ms(300);
    std::vector<double> took;
    for (int i = 0; i < 5; i++) {
        double asked = clock_seconds();
        EXPECT_EQ(ask_for(&bridge, 10 + i, request(10 + i, "ping")), "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(10 + i) +
                                                             ",\"result\":{}}");
        took.push_back(clock_seconds() - asked);
    }
    // After sorting five times, took[2] is the median.
    std::sort(took.begin(), took.end());
    EXPECT_LT(took[2], 0.1) << "the median ping";
    EXPECT_LT(took.back(), 1.0) << "the slowest ping";
    printf("[ measured ] pings during a wait: median %.1f ms, slowest %.1f ms\n", took[2] * 1000.0,
           took.back() * 1000.0);
    double asked = clock_seconds();
    // A call to the session must also be answered while the wait is holding on to it.
    Json log(ask_for(&bridge, 20, call(20, "changes")));
    EXPECT_FALSE(is_error(log)) << compact(log.value);
    EXPECT_LT(clock_seconds() - asked, 5.0);

    // A change ends the wait with it.
    bridge.send(call(21, "poke"));
    std::vector<std::string> others;
    Json seen(answer_to(&bridge, "1", &others));
    EXPECT_FALSE(is_error(seen)) << compact(seen.value);
    const JsonValue* entries = json_get(json_get(json_get(seen.get("result"), "structuredContent"), "result"), "entries");
    ASSERT_TRUE(entries && entries->count == 1) << compact(seen.value);
    EXPECT_STREQ(json_get_string(entries->items[0], "op"), "poke");
    if (std::find_if(others.begin(), others.end(), [](const std::string& l) { return id_of(l) == "21"; }) ==
        others.end()) {
        EXPECT_NE(answer_to(&bridge, "21", nullptr), "");
    }

    // A cancelled wait is stopped: the change that would have ended it gets
    // no answer to it.
    bridge.send(call(2, "wait_for_changes", "{\"timeout_ms\":20000}"));
    sleep_ms(300);
    bridge.send(cancel(2));
    others.clear();
    bridge.send(call(22, "poke"));
    EXPECT_NE(answer_to(&bridge, "22", &others, 10.0), "") << "poke answered";
    sleep_ms(700);
    bridge.send(request(23, "ping"));
    EXPECT_NE(answer_to(&bridge, "23", &others, 10.0), "");
    for (const std::string& line : others) EXPECT_NE(id_of(line), "2") << line;
}

TEST_F(McpTest, ASessionKilledDuringAWaitIsAToolErrorAtOnce) {
    Server server;
    ASSERT_TRUE(server.start(dir.path, {"serve"})) << server.stderr_text();
    Bridge bridge;
    start(&bridge);
    bridge.send(call(1, "wait_for_changes", "{\"timeout_ms\":20000}"));
    // It is following the session when it dies.
    Json status(ask_for(&bridge, 2, call(2, "status")));
    EXPECT_FALSE(is_error(status)) << compact(status.value);
    sleep_ms(300);
    double killed = clock_seconds();
    // A timeout of 0 kills the serve at once rather than letting it quit.
    end_process(server.pid, 0);
    server.pid = -1;
    Json ended(answer_to(&bridge, "1", nullptr, 20.0));
    double took = clock_seconds() - killed;
    // The open wait must turn into a tool error that mentions "ended" within 1.5 s.
    EXPECT_LT(took, 1.5) << "poll, see it gone, say so";
    EXPECT_TRUE(is_error(ended)) << compact(ended.value);
    EXPECT_NE(first_text(ended).find("ended"), std::string::npos) << first_text(ended);
    printf("[ measured ] a killed session's wait answered %.0f ms after the kill\n", took * 1000.0);
}

TEST_F(McpTest, ClosingTheInputDuringAWaitEndsTheBridgeAtOnce) {
    LiveSession live;
    ASSERT_TRUE(live.start(dir.path, {}));
    Bridge bridge;
    start(&bridge);
    bridge.send(call(1, "wait_for_changes", "{\"timeout_ms\":20000}"));
    // The ping shows the bridge is reading input while the wait is open.
    EXPECT_EQ(ask_for(&bridge, 2, request(2, "ping")), "{\"jsonrpc\":\"2.0\",\"id\":2,\"result\":{}}");
    sleep_ms(300);
    double closed = clock_seconds();
    bridge.close_input();
    EXPECT_EQ(wait_exit(bridge.pid, 10.0), 0);
    double took = clock_seconds() - closed;
    bridge.pid = -1;
    // Nobody can ask for more, and closing is how a client ends: the wait
    // is stopped as if cancelled, with no answer (a notification may come).
    std::string rest = bridge.rest(2.0);
    // After the input closes, no answer with an id may appear, though a notification may.
    EXPECT_EQ(rest.find("\"id\""), std::string::npos) << rest;
    EXPECT_LT(took, 1.5);
    printf("[ measured ] the bridge ended %.0f ms after its input closed under a wait\n", took * 1000.0);
}

TEST_F(McpTest, ASessionThatNeverAnswersFreezesNothingAndTimeLimitsHold) {
    // A "session" that takes connections and never says a word: this test's
    // own listener, announced as the app.
    uint32_t port = 0;
    // A listener that accepts connections and never writes anything. Its port is announced as an
    // app session in the folder's session file.
    NetSocket silent = net_listen(0, &port);
    ASSERT_NE(silent, NET_NONE);
    // The .qor folder is made with mode 0700.
    test_dir_make(dir.file(".qor"), 0700);
    write_text(session_file_in(dir),
               "{\"port\": " + std::to_string(port) + ", \"token\": \"t\", \"mode\": \"app\"}");
    Bridge bridge;
    start(&bridge);
    // Gives the bridge's idle check time to connect to the silent listener and wait there.
    sleep_ms(1500);  // the idle look has connected and waits for its answer

    double asked = clock_seconds();
    EXPECT_EQ(ask_for(&bridge, 1, request(1, "ping")), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}");
    EXPECT_LT(clock_seconds() - asked, 1.0);

    double began = clock_seconds();
    // A 2 s wait, a list, and a status that is cancelled at once. The following ping must still be
    // answered within 1 s.
    bridge.send(call(2, "wait_for_changes", "{\"timeout_ms\":2000}"));
    bridge.send(request(3, "tools/list"));
    bridge.send(call(4, "status"));
    bridge.send(cancel(4));
    asked = clock_seconds();
    EXPECT_EQ(ask_for(&bridge, 5, request(5, "ping")), "{\"jsonrpc\":\"2.0\",\"id\":5,\"result\":{}}");
    EXPECT_LT(clock_seconds() - asked, 1.0);

    std::vector<std::string> others;
    Json waited(answer_to(&bridge, "2", &others));
    double wait_took = clock_seconds() - began;
    // The wait must end on its own 2 s limit, neither early nor long after.
    EXPECT_GE(wait_took, 1.9);
    EXPECT_LT(wait_took, 3.5) << "the wait's own 2 s, and a blink";
    printf("[ measured ] a 2 s wait on a silent session ended after %.0f ms\n", wait_took * 1000.0);
    EXPECT_TRUE(is_error(waited)) << compact(waited.value);
    EXPECT_NE(first_text(waited).find("didn't answer"), std::string::npos) << first_text(waited);

    // The list isn't the headless editor's: the file says this is the app,
    // and it doesn't answer.
    Json listed(answer_to(&bridge, "3", &others));
    EXPECT_LT(clock_seconds() - began, 10.0);
    const JsonValue* error = listed.get("error");
    ASSERT_NE(error, nullptr) << compact(listed.value);
    std::string message = json_get_string(error, "message") ? json_get_string(error, "message") : "";
    EXPECT_NE(message.find("The app session announced in"), std::string::npos) << message;
    EXPECT_NE(message.find("isn't answering"), std::string::npos) << message;

    // The cancelled status is never answered; the bridge goes on.
    bridge.send(request(6, "ping"));
    EXPECT_NE(answer_to(&bridge, "6", &others, 10.0), "");
    // The cancelled status, id 4, must never be answered.
    for (const std::string& line : others) EXPECT_NE(id_of(line), "4") << line;
    net_close(silent);
}

TEST_F(McpTest, PipelinedCallsAreAnsweredOnceEachAndInTheirOrder) {
    LiveSession live;
    ASSERT_TRUE(live.start(dir.path, {k_flow_ops[0]}));
    Bridge bridge;
    start(&bridge);
    // Under wine each call costs about 0.3 s (finding the port's holder), so
    // fewer there.
    const int count = runtime_under_wine() ? 40 : 200;
    std::string all;
    for (int i = 1; i <= count; i++) {
        // Odd ids poke and even ids ask for changes. Every fourth call is followed by a ping with
        // id 1000+i. With 200 calls that makes 250 answers.
        all += call(i, i % 2 ? "poke" : "changes");
        if (i % 4 == 0) all += request(1000 + i, "ping");
    }
    bridge.send(all);
    std::vector<int> calls;
    std::map<int, int> seen;
    std::string line;
    size_t expected = (size_t)(count + count / 4);
    while (seen.size() < expected && bridge.next_line(&line, 60.0)) {
        Json answer(line);
        const JsonValue* id = answer.get("id");
        // Skips notifications such as list_changed, which have a method but no id.
        if (!id && json_get(answer.value, "method")) continue;  // list_changed
        ASSERT_TRUE(id && id->kind == JSON_NUMBER) << line;
        // Counts answers per id. A count above 1 means an answer was sent twice.
        seen[(int)id->number]++;
        if (id->number < 1000) {
            calls.push_back((int)id->number);
            EXPECT_FALSE(is_error(answer)) << line;
        }
    }
    EXPECT_EQ(seen.size(), expected);
    for (const auto& entry : seen) EXPECT_EQ(entry.second, 1) << "id " << entry.first;
    // Ids below 1000 are the calls, sent in ascending order, and their answers must come back in
    // that order.
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end())) << "calls to the session keep their order";
    EXPECT_EQ(calls.size(), (size_t)count);

    // A batch's requests run where each would alone, and its answers come
    // back together in its order.
    bridge.send("[{\"jsonrpc\":\"2.0\",\"id\":301,\"method\":\"tools/call\",\"params\":{\"name\":"
                "\"wait_for_changes\",\"arguments\":{\"timeout_ms\":300}}},"
                "{\"jsonrpc\":\"2.0\",\"id\":302,\"method\":\"tools/call\",\"params\":{\"name\":\"changes\"}},"
                "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"},"
                "{\"jsonrpc\":\"2.0\",\"id\":303,\"method\":\"ping\"}]\n");
    while (bridge.next_line(&line, 30.0) && line[0] != '[') {
    }
    Json batch(line);
    ASSERT_TRUE(batch.value && batch.value->kind == JSON_LIST && batch.value->count == 3) << line;
    for (int i = 0; i < 3; i++) EXPECT_EQ(compact(json_get(batch.value->items[i], "id")), std::to_string(301 + i));
    // A wait that times out without changes is not an error.
    EXPECT_FALSE(json_get_bool(json_get(batch.value->items[0], "result"), "isError")) << line;
}

TEST_F(McpTest, ACutAnswerIsCutAlikeInItsTextAndItsStructure) {
    struct Case {
        const char* tool;
        const char* where;   // what the note says was cut
        const char* advice;  // what it says to ask instead
    };
    // Each case has the text of its note: the member it cut and the advice it gives.
    const Case cases[] = {
        {"tree", "result.nodes keeps its first ", "Ask for less: tree with a path and a small depth"},
        {"batch", "result.results keeps its first ", "Ask for less: fewer commands in each batch"},
        {"text", "result.text keeps its first ", "Ask for less: tree with a path and a small depth, or get"},
    };
    LiveSession live;
    ASSERT_TRUE(live.start(dir.path, {k_flow_ops[1], k_flow_ops[2], k_flow_ops[3]}));
    Bridge bridge;
    start(&bridge);
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        Json answer(ask_for(&bridge, id, call(id, c.tool)));
        id++;
        EXPECT_FALSE(is_error(answer));
        std::string text = first_text(answer);
        // The text is held between 90000 and 100000 bytes.
        EXPECT_LE(text.size(), 100000u) << compact(answer.value).substr(0, 300);
        EXPECT_GT(text.size(), 90000u) << compact(answer.value).substr(0, 300);
        const JsonValue* structured = json_get(answer.get("result"), "structuredContent");
        // The text is the structured part, written out: the same data, the
        // same note.
        Json parsed(text);
        ASSERT_NE(parsed.value, nullptr) << text.substr(0, 200);
        EXPECT_TRUE(json_equal(parsed.value, structured));
        std::string note = json_get_string(structured, "cut") ? json_get_string(structured, "cut") : "";
        EXPECT_NE(note.find(c.where), std::string::npos) << note;
        EXPECT_NE(note.find(c.advice), std::string::npos) << note;
        // The note also states the answer's original size.
        EXPECT_NE(note.find("the answer was "), std::string::npos) << note;
        const JsonValue* result = json_get(structured, "result");
        if (strcmp(c.tool, "text") == 0) {
            std::string kept = json_get_string(result, "text");
            // The text that is kept must be a prefix of the full text.
            EXPECT_EQ(long_text().compare(0, kept.size(), kept), 0) << "the start of it, whole characters";
        } else {
            const JsonValue* list = json_get(result, strcmp(c.tool, "tree") == 0 ? "nodes" : "results");
            ASSERT_TRUE(list && list->kind == JSON_LIST);
            EXPECT_GT(list->count, 1000) << "compact JSON holds many";
            EXPECT_LT(list->count, k_many);
            char last[64];
            // The last kept path equals the count minus one, which shows the kept items are the
            // first ones, in order.
            snprintf(last, sizeof last, "Main/Node%04d", (int)list->count - 1);
            EXPECT_STREQ(json_get_string(list->items[list->count - 1], "path"), last) << "the first ones, in order";
            EXPECT_NE(note.find("of " + std::to_string(k_many) + " items"), std::string::npos) << note;
            printf("[ measured ] %s: %d of %d items in %zu bytes of compact JSON\n", c.tool, (int)list->count,
                   k_many, text.size());
        }
    }
    // An answer that fits is whole, its text the same JSON.
    Json small(ask_for(&bridge, id, call(id, "changes")));
    const JsonValue* structured = json_get(small.get("result"), "structuredContent");
    EXPECT_EQ(json_get(structured, "cut"), nullptr);
    EXPECT_EQ(first_text(small), compact(structured));
}

// Without a file, the bridge sends an absolute path in a folder of its own, which fake_screenshot
// records. Both the file and the folder must be gone after the answer, and the image still comes
// back inline.
TEST_F(McpTest, AScreenshotWithoutAFileComesBackInlineAndLeavesNothingBehind) {
    LiveSession live;
    ASSERT_TRUE(live.start(dir.path, {k_fake_ops[0]}));
    Bridge bridge;
    start(&bridge);
    Json list(ask_for(&bridge, 1, request(1, "tools/list")));
    const JsonValue* schema = json_get(find_tool(list, "screenshot"), "inputSchema");
    ASSERT_NE(schema, nullptr) << compact(list.value);
    EXPECT_EQ(json_get(schema, "required"), nullptr) << "file is optional through the bridge";
    const char* doc = json_get_string(json_get(json_get(schema, "properties"), "file"), "description");
    EXPECT_NE(std::string(doc ? doc : "").find("Optional here"), std::string::npos);

    Json shot(ask_for(&bridge, 2, call(2, "screenshot")));
    EXPECT_FALSE(is_error(shot)) << compact(shot.value);
    const JsonValue* content = json_get(shot.get("result"), "content");
    ASSERT_TRUE(content && content->count == 2) << compact(shot.value);
    EXPECT_STREQ(json_get_string(content->items[1], "type"), "image");
    const char* data = json_get_string(content->items[1], "data");
    EXPECT_EQ(base64_decode(data ? data : ""), std::string(k_png_bytes, sizeof k_png_bytes - 1));
    // The answer names no file: there is none any more.
    EXPECT_EQ(json_get(json_get(json_get(shot.get("result"), "structuredContent"), "result"), "file"), nullptr);
    ASSERT_FALSE(live.written.empty()) << "the session wrote the picture";
    std::string folder = live.written.substr(0, live.written.rfind('/'));
    EXPECT_FALSE(exists(live.written));
    EXPECT_FALSE(exists(folder)) << folder;
    EXPECT_NE(folder.find("qor-mcp-"), std::string::npos) << folder;
    // The owner-only check is skipped when runtime_under_wine() reports true.
    if (!runtime_under_wine()) {
        EXPECT_EQ(live.folder_problem, "") << "the bridge's folder was its user's alone";
    }

    // A file that is given is kept.
    Json kept(ask_for(&bridge, 3, call(3, "screenshot", "{\"file\":\"kept.png\"}")));
    EXPECT_FALSE(is_error(kept));
    EXPECT_TRUE(exists(dir.file("kept.png")));
}

} // namespace
