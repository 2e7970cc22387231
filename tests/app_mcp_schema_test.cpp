// What `qor mcp` tells a host about each tool, held against what the
// sessions do: hand-made calls, good and bad, are judged by each tool's
// input schema and sent through a real bridge to a real `qor serve` and a
// real `Quenby --serve`, and the two verdicts must be the same for every
// call. Also each tool's title and hints.
#include "tests/app_test_support.h"

#include <math.h>
#include <stdio.h>

using namespace app_test;

namespace {

// ---------------------------------------------------------------------------
// A JSON Schema (2020-12) checker for the keywords the bridge writes. A
// keyword it doesn't know is noted and fails the check, so that nothing a
// schema says is passed over.

struct SchemaChecker {
    std::string unknown;  // keywords met that it doesn't know

    // A boolean schema accepts everything or nothing. In an object schema every keyword is judged
    // even after one fails, so each unknown keyword is added to unknown rather than hidden behind
    // an earlier failure.
    bool accepts(const JsonValue* schema, const JsonValue* value) {
        if (schema->kind == JSON_BOOL) return schema->flag != 0;
        if (schema->kind != JSON_OBJECT) {
            unknown += " (a schema that is no object)";
            return false;
        }
        bool ok = true;
        for (int32_t i = 0; i < schema->count; i++) {
            if (!keyword(schema, schema->keys[i], schema->items[i], value)) ok = false;
        }
        return ok;
    }

private:
    static bool has_type(const char* type, const JsonValue* value) {
        if (strcmp(type, "object") == 0) return value->kind == JSON_OBJECT;
        if (strcmp(type, "array") == 0) return value->kind == JSON_LIST;
        if (strcmp(type, "string") == 0) return value->kind == JSON_STRING;
        if (strcmp(type, "boolean") == 0) return value->kind == JSON_BOOL;
        if (strcmp(type, "null") == 0) return value->kind == JSON_NULL;
        if (strcmp(type, "number") == 0) return value->kind == JSON_NUMBER;
        // integer means a number with no fractional part, so 1.0 counts and 0.5 does not; a type
        // name not listed here matches nothing.
        if (strcmp(type, "integer") == 0) return value->kind == JSON_NUMBER && floor(value->number) == value->number;
        return false;
    }

    // Judges one keyword against value. The whole schema is passed in so that additionalProperties
    // can read the sibling properties and if can reach then and else.
    bool keyword(const JsonValue* schema, const char* key, const JsonValue* rule, const JsonValue* value) {
        bool object = value->kind == JSON_OBJECT, list = value->kind == JSON_LIST, number = value->kind == JSON_NUMBER;
        if (strcmp(key, "description") == 0 || strcmp(key, "title") == 0) return true;
        // then and else pass on their own; their rule is judged only where the sibling if is met.
        if (strcmp(key, "then") == 0 || strcmp(key, "else") == 0) return true;  // with "if"
        if (strcmp(key, "type") == 0) {
            // Only a single type name is handled; a list of types is noted as unknown and fails.
            if (rule->kind == JSON_STRING) return has_type(rule->text, value);
            unknown += " type(not one name)";
            return false;
        }
        if (strcmp(key, "properties") == 0) {
            // Only members the value has are judged, each by its own subschema; a member with no
            // entry is left to additionalProperties, and a value that is not an object passes.
            for (int32_t i = 0; object && i < value->count; i++) {
                const JsonValue* sub = json_get(rule, value->keys[i]);
                if (sub && !accepts(sub, value->items[i])) return false;
            }
            return true;
        }
        if (strcmp(key, "required") == 0) {
            // Each listed name must be a member; a value that is not an object passes.
            for (int32_t i = 0; object && i < rule->count; i++)
                if (!json_get(value, rule->items[i]->text)) return false;
            return true;
        }
        if (strcmp(key, "additionalProperties") == 0) {
            // Members named in the sibling properties are exempt; every other member is judged by
            // rule, so additionalProperties false refuses any extra member.
            const JsonValue* named = json_get(schema, "properties");
            for (int32_t i = 0; object && i < value->count; i++) {
                if (named && json_get(named, value->keys[i])) continue;
                if (!accepts(rule, value->items[i])) return false;
            }
            return true;
        }
        // Numeric bounds pass any value that is not a number, as JSON Schema asks; type is what
        // refuses a wrong kind.
        if (strcmp(key, "minimum") == 0) return !number || value->number >= rule->number;
        if (strcmp(key, "maximum") == 0) return !number || value->number <= rule->number;
        if (strcmp(key, "exclusiveMinimum") == 0) return !number || value->number > rule->number;
        if (strcmp(key, "exclusiveMaximum") == 0) return !number || value->number < rule->number;
        // The item count is compared with the rule's number, and a value that is not a list
        // passes.
        if (strcmp(key, "minItems") == 0) return !list || value->count >= rule->number;
        if (strcmp(key, "maxItems") == 0) return !list || value->count <= rule->number;
        if (strcmp(key, "items") == 0) {
            for (int32_t i = 0; list && i < value->count; i++)
                if (!accepts(rule, value->items[i])) return false;
            return true;
        }
        // json_equal compares any kind of value; an empty enum accepts nothing.
        if (strcmp(key, "enum") == 0) {
            for (int32_t i = 0; i < rule->count; i++)
                if (json_equal(rule->items[i], value)) return true;
            return false;
        }
        if (strcmp(key, "not") == 0) return !accepts(rule, value);
        // The three share one count of branches met. They are told apart by their first letters,
        // since allOf also starts with a: "an" for anyOf, "o" for oneOf, otherwise allOf. A value
        // meeting 2 of 3 branches passes anyOf and fails both oneOf and allOf.
        if (strcmp(key, "anyOf") == 0 || strcmp(key, "oneOf") == 0 || strcmp(key, "allOf") == 0) {
            int32_t met = 0;
            for (int32_t i = 0; i < rule->count; i++) met += accepts(rule->items[i], value) ? 1 : 0;
            if (key[0] == 'a' && key[1] == 'n') return met > 0;
            if (key[0] == 'o') return met == 1;
            return met == rule->count;
        }
        if (strcmp(key, "if") == 0) {
            // The if rule picks then or else from the same schema; a missing branch accepts.
            const JsonValue* branch = json_get(schema, accepts(rule, value) ? "then" : "else");
            return !branch || accepts(branch, value);
        }
        // Any other keyword is recorded and fails, so a keyword the bridge starts writing shows up
        // in the empty-unknown check instead of being passed over.
        unknown += std::string(" ") + key;
        return false;
    }
};

// ---------------------------------------------------------------------------
// `qor mcp` on pipes

struct Bridge {
    // -1 until start() launches the process; the destructor ends it only when pid is above 0.
    TestPid pid = -1;
    TestPipe in = -1, out = -1;
    // Bytes read past the last whole line, kept for the next ask().
    std::string pending;
    // Each request takes the next id, starting with 1 for initialize, so every answer can be told
    // apart by id.
    int next_id = 1;

    // Launches the bridge with the MCP subcommand in cwd and its error output in err_path, then
    // does the MCP handshake: initialize, then the initialized notification, which must follow the
    // answer. It succeeds only when that answer has a result member.
    bool start(const std::string& cwd, const std::string& err_path) {
        TestLaunch launch;
        launch.args = {QOR_TOOL_PATH, "mcp"};
        launch.cwd = cwd;
        launch.err_path = err_path;
        launch.in_pipe = &in;
        launch.out_pipe = &out;
        pid = test_process_start(launch);
        if (pid < 0) return false;
        std::string answer = ask("initialize", R"({"protocolVersion":"2025-06-18","capabilities":{},)"
                                               R"("clientInfo":{"name":"schema-test","version":"1"}})");
        send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
        return answer.find("\"result\"") != std::string::npos;
    }
    void send(const std::string& bytes) { test_pipe_write_all(in, bytes.data(), bytes.size()); }
    // The answer to a request, passing over notifications; "" when none came.
    std::string ask(const std::string& method, const std::string& params) {
        int id = next_id++;
        send("{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" +
             params + "}\n");
        // The id must be followed by a comma or a closing brace, so id 1 does not match a line
        // carrying id 12.
        std::string id_member = "\"id\":" + std::to_string(id) + ",";
        std::string id_last = "\"id\":" + std::to_string(id) + "}";
        // A 60-second limit on the whole wait; each read below waits at most 1000.
        double end = clock_seconds() + 60;
        while (clock_seconds() < end) {
            size_t feed = pending.find('\n');
            if (feed != std::string::npos) {
                std::string line = pending.substr(0, feed);
                pending.erase(0, feed + 1);
                // Lines that are not this answer, such as notifications or answers to other ids,
                // are dropped.
                if (line.find(id_member) != std::string::npos || line.find(id_last) != std::string::npos) return line;
                continue;
            }
            char chunk[65536];
            // A negative count ends the wait with ""; any other count, zero included, is appended
            // and the loop checks the limit again.
            int64_t n = test_pipe_read(out, chunk, sizeof chunk, 1000);
            if (n < 0) break;
            pending.append(chunk, (size_t)n);
        }
        return "";
    }
    // Both pipes are closed before the process is ended, and only a started process is ended.
    ~Bridge() {
        test_pipe_close(in);
        test_pipe_close(out);
        if (pid > 0) agent_test::end_process(pid, 5.0);
    }
};

// ---------------------------------------------------------------------------
// The calls

struct Call {
    const char* tool;
    const char* arguments;
    // The table's expected verdict; check_calls compares both the schema's verdict and the
    // session's verdict with it.
    const char* refusal;  // absent: the call succeeds; otherwise the session's code ("": the bridge's own)
};

// A plain search by name; a null list or no match gives nullptr.
const JsonValue* tool_named(const JsonValue* tools, const char* name) {
    for (int32_t i = 0; tools && i < tools->count; i++)
        if (text_same(json_get_string(tools->items[i], "name"), name)) return tools->items[i];
    return nullptr;
}

class McpSchemas : public ::testing::Test {
protected:
    // dir is the folder the session runs in and the bridge is started in; io holds the
    // error-output files, so they stay out of dir.
    TempDir dir{"qor-mcp-schema"};
    TempDir io{"qor-mcp-schema-io"};

    void SetUp() override {
        ASSERT_FALSE(dir.path.empty());
        ASSERT_FALSE(io.path.empty());
        // The bridge looks for a session up to the root: one announced in
        // the temporary folder itself would answer in place of ours.
        if (file_exists("/tmp/.qor/session.json")) GTEST_SKIP() << "a session is announced in /tmp itself";
    }

    // The tools the bridge lists, as a parsed answer.
    std::string tools_list(Bridge* bridge) { return bridge->ask("tools/list", "{}"); }

    // Sends every call through the bridge and judges it by the tool's schema;
    // both verdicts must match the one the table expects.
    void check_calls(Bridge* bridge, const JsonValue* tools, const std::vector<Call>& calls, const char* session) {
        // For each call: judge the arguments by the tool's inputSchema, send the same call through
        // the bridge, and require that the two verdicts agree with each other and with the table.
        int agreed = 0;
        for (const Call& call : calls) {
            std::string shown = std::string(call.tool) + " " + call.arguments;
            const JsonValue* tool = tool_named(tools, call.tool);
            // ASSERT failures return from check_calls, so the calls after a missing tool or
            // unreadable arguments are not tried.
            ASSERT_NE(tool, nullptr) << shown;
            Json arguments(call.arguments);
            ASSERT_NE(arguments.value, nullptr) << shown;
            SchemaChecker checker;
            bool schema_ok = checker.accepts(json_get(tool, "inputSchema"), arguments.value);
            // Any keyword the checker does not model fails here, even if both verdicts agree.
            EXPECT_EQ(checker.unknown, "") << shown;

            std::string line = bridge->ask(
                "tools/call", std::string("{\"name\":\"") + call.tool + "\",\"arguments\":" + call.arguments + "}");
            Json answer(line);
            const JsonValue* result = answer.result();
            ASSERT_NE(result, nullptr) << shown << " -> " << line;
            // An absent or false isError counts as success.
            bool session_ok = !json_get_bool(result, "isError");
            const JsonValue* content = json_get(result, "content");
            // The first content item's text is taken as what the session said; it is empty when
            // there is none.
            const char* text = content && content->count > 0 ? json_get_string(content->items[0], "text") : nullptr;
            std::string said = text ? text : "";

            EXPECT_EQ(schema_ok, session_ok) << session << ": " << shown << "\nthe session said: " << said;
            EXPECT_EQ(session_ok, call.refusal == nullptr) << session << ": " << shown << " -> " << said;
            // A non-empty code must appear as "<tool> refused (<code>)"; an empty one, the
            // bridge's own refusal, is checked for failure only.
            if (call.refusal && call.refusal[0]) {
                EXPECT_NE(said.find(std::string(call.tool) + " refused (" + call.refusal + ")"), std::string::npos)
                    << shown << " -> " << said;
            }
            if (schema_ok == session_ok) agreed++;
        }
        // Reports how many calls agreed; the failures themselves are already reported by the
        // checks above.
        printf("[ measured ] %s: the schema and the session agree on %d of %d calls\n", session, agreed,
               (int)calls.size());
    }

    // Every tool has a title, the same in its annotations, and all four hints.
    static void check_annotations(const JsonValue* tools) {
        // Every tool must have a non-empty title equal to its annotations' title, all four hints
        // as booleans, and openWorldHint false.
        ASSERT_NE(tools, nullptr);
        for (int32_t i = 0; i < tools->count; i++) {
            const JsonValue* tool = tools->items[i];
            const char* name = json_get_string(tool, "name");
            const char* title = json_get_string(tool, "title");
            const JsonValue* annotations = json_get(tool, "annotations");
            ASSERT_TRUE(title && title[0] && annotations) << name;
            EXPECT_STREQ(json_get_string(annotations, "title"), title) << name;
            for (const char* hint : {"readOnlyHint", "destructiveHint", "idempotentHint", "openWorldHint"}) {
                const JsonValue* flag = json_get(annotations, hint);
                EXPECT_TRUE(flag && flag->kind == JSON_BOOL) << name << " " << hint;
            }
            EXPECT_FALSE(json_get_bool(annotations, "openWorldHint")) << name;
        }
    }

    // "readOnly destructive idempotent" of one tool, each hint only when true.
    static std::string hints(const JsonValue* tools, const char* name) {
        // The hints are always listed in the order read-only, destructive, idempotent, joined by
        // single spaces; "" means none is true.
        const JsonValue* annotations = json_get(tool_named(tools, name), "annotations");
        std::string out;
        for (const char* hint : {"readOnlyHint", "destructiveHint", "idempotentHint"}) {
            if (json_get_bool(annotations, hint)) out += (out.empty() ? "" : " ") + std::string(hint);
        }
        return out;
    }
};

TEST_F(McpSchemas, TheHeadlessSessionAndItsSchemasJudgeEveryCallAlike) {
    // Without a session the list comes from the editor table; it is the one
    // the headless session's ops gives.
    std::string from_table;
    {
        // The inner scope ends this bridge before the headless session starts, and its folder has
        // no session, so its list can only come from the editor table.
        TempDir alone{"qor-mcp-schema-alone"};
        Bridge bridge;
        ASSERT_TRUE(bridge.start(alone.path, io.file("alone-err.txt")));
        from_table = tools_list(&bridge);
    }
    Child serve;
    serve.err_path = io.file("serve-err.txt");
    // The headless session runs in dir; up to 30 seconds are allowed for it to be announced before
    // a bridge is started there.
    serve.pid = spawn(dir.path, {QOR_TOOL_PATH, "serve"}, {}, nullptr, serve.err_path.c_str());
    ASSERT_TRUE(wait_session(serve, dir.path, 30)) << serve.err();
    Bridge bridge;
    ASSERT_TRUE(bridge.start(dir.path, io.file("bridge-err.txt")));
    std::string listed = tools_list(&bridge);
    Json list(listed);
    const JsonValue* tools = json_get(list.result(), "tools");
    ASSERT_NE(tools, nullptr) << listed;
    Json table(from_table);
    // The two lists must be equal as parsed JSON, so member order and spacing do not matter.
    EXPECT_TRUE(json_equal(json_get(table.result(), "tools"), tools)) << from_table << "\n" << listed;

    check_annotations(tools);
    EXPECT_EQ(hints(tools, "tree"), "readOnlyHint idempotentHint");
    EXPECT_EQ(hints(tools, "add"), "");
    EXPECT_EQ(hints(tools, "remove"), "idempotentHint");  // undo brings it back: not destructive
    EXPECT_EQ(hints(tools, "save"), "destructiveHint idempotentHint");
    EXPECT_EQ(hints(tools, "quit"), "destructiveHint idempotentHint");
    EXPECT_EQ(hints(tools, "wait_for_changes"), "readOnlyHint idempotentHint");

    const std::vector<Call> calls = {
        // add: type or scene, one of them; index from 0, whole.
        {"add", R"({"type":"Node2D","name":"A"})", nullptr},
        {"add", R"({"type":"Node2D","name":"B","index":0})", nullptr},
        {"add", R"({"type":"Node2D","name":"C","index":1.0})", nullptr},
        {"add", R"({"type":"Node2D","scene":"enemy.qor"})", "bad_input"},
        {"add", R"({"name":"D"})", "bad_input"},
        {"add", R"({})", "bad_input"},
        {"add", R"({"type":"Node2D","index":-1})", "bad_input"},
        {"add", R"({"type":"Node2D","index":0.5})", "bad_input"},
        {"add", R"({"type":"Node2D","index":"0"})", "bad_input"},
        {"add", R"({"type":5})", "bad_input"},
        {"add", R"({"type":"Node2D","colour":"red"})", "bad_input"},
        // set: prop with value, or props.
        {"set", R"({"path":"Main/A","prop":"z_index","value":3})", nullptr},
        {"set", R"({"path":"Main/A","props":{"visible":false,"z_index":2}})", nullptr},
        {"set", R"({"path":"Main/A","prop":"z_index"})", "bad_input"},
        {"set", R"({"path":"Main/A","value":3})", "bad_input"},
        {"set", R"({"path":"Main/A","prop":"z_index","value":3,"props":{"visible":true}})", "bad_input"},
        {"set", R"({"path":"Main/A","value":3,"props":{"visible":true}})", "bad_input"},
        {"set", R"({"path":"Main/A"})", "bad_input"},
        {"set", R"({"path":"Main/A","props":[1]})", "bad_input"},
        // tree: depth 0..1000000, whole.
        {"tree", R"({"depth":0})", nullptr},
        {"tree", R"({"depth":1000000})", nullptr},
        {"tree", R"({"depth":-1})", "bad_input"},
        {"tree", R"({"depth":1000001})", "bad_input"},
        {"tree", R"({"depth":1.5})", "bad_input"},
        // reparent: index from 0.
        {"reparent", R"({"path":"Main/B","parent":"Main","index":0})", nullptr},
        {"reparent", R"({"path":"Main/B","parent":"Main","index":-2})", "bad_input"},
        {"reparent", R"({"path":"Main/B"})", "bad_input"},
        // batch: a list of {"op", "args"} naming what a batch takes here.
        {"batch", R"({"ops":[]})", nullptr},
        {"batch", R"({"ops":[{"op":"add","args":{"type":"Node"}},{"op":"tree"},{"op":"select","args":{"path":""}}]})",
         nullptr},
        {"batch", R"({"ops":[{"op":"add","args":{"type":"Node"},"id":1}]})", "bad_input"},
        {"batch", R"({"ops":["tree"]})", "bad_input"},
        {"batch", R"({"ops":[{"args":{}}]})", "bad_input"},
        {"batch", R"({"ops":[{"op":"tree","args":[]}]})", "bad_input"},
        {"batch", R"({"ops":[{"op":"save","args":{"file":"x.qor"}}]})", "cant_batch"},
        {"batch", R"({"ops":[{"op":"undo"}]})", "cant_batch"},
        {"batch", R"({"ops":[{"op":"batch","args":{"ops":[]}}]})", "cant_batch"},
        {"batch", R"({"ops":[{"op":"nosuch"}]})", "unknown_op"},
        {"batch", R"({"ops":{"op":"tree"}})", "bad_input"},
        {"batch", R"({})", "bad_input"},
        // The rest: kinds, required inputs and inputs a command doesn't take.
        {"changes", R"({"since":2})", nullptr},
        {"changes", R"({"since":"2"})", "bad_input"},
        {"get", R"({"path":"Main/A"})", nullptr},
        {"get", R"({"path":5})", "bad_input"},
        {"select", R"({})", "bad_input"},
        {"group", R"({"path":"Main/A","name":"enemies"})", nullptr},
        {"group", R"({"path":"Main/A"})", "bad_input"},
        {"find", R"({"type":"Node2D","name":"a"})", nullptr},
        {"classes", R"({"class":"Sprite2D"})", nullptr},
        {"ops", R"({"op":"add"})", nullptr},
        {"ops", R"({"op":["add"]})", "bad_input"},
        {"save", R"({"file":"saved.qor"})", nullptr},
        {"save", R"({"file":1})", "bad_input"},
        {"new", R"({"kind":"Node"})", "bad_input"},
        {"quit", R"({"discard":"yes"})", "bad_input"},
        // The bridge's own tool.
        {"wait_for_changes", R"({"timeout_ms":0})", nullptr},
        {"wait_for_changes", R"({"since":0,"timeout_ms":60001})", ""},
        {"wait_for_changes", R"({"since":-1,"timeout_ms":0})", ""},
        {"wait_for_changes", R"({"since":0.5,"timeout_ms":0})", ""},
    };
    check_calls(&bridge, tools, calls, "headless");
}

TEST_F(McpSchemas, TheAppSessionAndItsSchemasJudgeEveryCallAlike) {
    Child app;
    // The app runs with --serve in dir; it is given up to 60 seconds to announce its session.
    start_quenby(&app, dir.path, {"--serve"});
    ASSERT_TRUE(wait_session(app, dir.path, 60)) << app.err();
    Bridge bridge;
    ASSERT_TRUE(bridge.start(dir.path, io.file("bridge-err.txt")));
    std::string listed = tools_list(&bridge);
    Json list(listed);
    const JsonValue* tools = json_get(list.result(), "tools");
    ASSERT_NE(tools, nullptr) << listed;

    check_annotations(tools);
    EXPECT_EQ(hints(tools, "status"), "readOnlyHint idempotentHint");
    EXPECT_EQ(hints(tools, "place"), "idempotentHint");
    EXPECT_EQ(hints(tools, "maximize"), "");
    // It writes a file where it is told to, replacing one of that name.
    EXPECT_EQ(hints(tools, "screenshot"), "destructiveHint idempotentHint");
    // Through MCP quit closes the person's app, and says so.
    const JsonValue* quit = tool_named(tools, "quit");
    EXPECT_EQ(hints(tools, "quit"), "destructiveHint idempotentHint");
    EXPECT_NE(std::string(json_get_string(quit, "description")).find("an app open on someone's screen closes"),
              std::string::npos);
    // batch says what it takes here, and its steps' schema names only those.
    const JsonValue* batch = tool_named(tools, "batch");
    std::string doc = json_get_string(batch, "description");
    EXPECT_EQ(doc.find("undo step"), std::string::npos) << doc;
    EXPECT_NE(doc.find("Here a batch takes ops, changes, status, apps and screenshot, which change nothing"),
              std::string::npos)
        << doc;
    // The schema for one batch step, at inputSchema.properties.ops.items; its op enum must name
    // exactly the five ops the description lists.
    const JsonValue* step = json_get(json_get(json_get(json_get(batch, "inputSchema"), "properties"), "ops"), "items");
    Json takes(R"(["ops","changes","status","apps","screenshot"])");
    EXPECT_TRUE(json_equal(json_get(json_get(json_get(step, "properties"), "op"), "enum"), takes.value));

    const std::vector<Call> calls = {
        {"open", R"({"app":"Engine"})", nullptr},
        {"open", R"({})", "bad_input"},
        {"open", R"({"app":["Engine"]})", "bad_input"},
        // place: x and y -4000..8000, width 200..8000, height 150..8000, on
        // what was given; a fraction is taken, and cut to the unit below.
        {"place", R"({"app":"Engine","x":1.5,"y":2.25})", nullptr},
        {"place", R"({"app":"Engine","x":-4000,"y":8000})", nullptr},
        {"place", R"({"app":"Engine","width":200,"height":150})", nullptr},
        {"place", R"({"app":"Engine","width":8000,"height":8000})", nullptr},
        {"place", R"({"app":"Engine","x":-4000.5})", "bad_input"},
        {"place", R"({"app":"Engine","x":8000.5})", "bad_input"},
        {"place", R"({"app":"Engine","y":-4001})", "bad_input"},
        {"place", R"({"app":"Engine","width":199.5})", "bad_input"},
        {"place", R"({"app":"Engine","width":8001})", "bad_input"},
        {"place", R"({"app":"Engine","height":149})", "bad_input"},
        {"place", R"({"app":"Engine","y":"10"})", "bad_input"},
        {"place", R"({"x":10})", "bad_input"},
        {"place", R"({"app":"Engine","z":1})", "bad_input"},
        // screenshot: sides 16..8192, whole; a file through the bridge is optional.
        {"screenshot", R"({"file":"shot.png","width":16,"height":16})", nullptr},
        {"screenshot", R"({"width":32,"height":17})", nullptr},
        {"screenshot", R"({"file":"shot.png","width":15,"height":16})", "bad_input"},
        {"screenshot", R"({"file":"shot.png","width":64,"height":8193})", "bad_input"},
        {"screenshot", R"({"file":"shot.png","width":16.5,"height":16})", "bad_input"},
        {"screenshot", R"({"file":"shot.png","width":"16"})", "bad_input"},
        // maximize and the other window commands.
        {"maximize", R"({"app":"Engine","on":true})", nullptr},
        {"maximize", R"({"app":"Engine","on":"yes"})", "bad_input"},
        {"focus", R"({})", "bad_input"},
        {"minimize", R"({"app":"Engine","now":true})", "bad_input"},
        // batch takes only what changes nothing here.
        {"batch", R"({"ops":[{"op":"status"},{"op":"apps"},{"op":"ops","args":{"op":"place"}}]})", nullptr},
        {"batch", R"({"ops":[{"op":"screenshot","args":{"file":"batch.png","width":16,"height":16}}]})", nullptr},
        {"batch", R"({"ops":[{"op":"open","args":{"app":"Learn"}}]})", "cant_batch"},
        {"batch", R"({"ops":[{"op":"status"},{"op":"place","args":{"app":"Engine","x":0}}]})", "cant_batch"},
        {"batch", R"({"ops":[{"op":"quit"}]})", "cant_batch"},
        {"batch", R"({"ops":[{"op":"tree"}]})", "unknown_op"},
        {"batch", R"({"ops":[{"op":"status","id":1}]})", "bad_input"},
        {"batch", R"({"ops":[7]})", "bad_input"},
        // The rest.
        {"status", R"({})", nullptr},
        {"status", R"({"verbose":true})", "bad_input"},
        {"apps", R"({})", nullptr},
        {"changes", R"({"since":0})", nullptr},
        {"changes", R"({"since":0.5})", "bad_input"},
        {"ops", R"({"op":3})", "bad_input"},
        {"quit", R"({"discard":1})", "bad_input"},
        {"close", R"({"app":"Engine"})", nullptr},
    };
    // The table ends with close, after the place calls above.
    check_calls(&bridge, tools, calls, "app");
    // place kept whole units: where the window is, status and the log agree.
    Ran changes = qor_call(dir.path, {"changes"});
    EXPECT_NE(changes.out.find("placed Engine at 1, 2, "), std::string::npos) << changes.out;
}

}  // namespace
