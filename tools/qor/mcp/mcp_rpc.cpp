// qor mcp: the commands of the session serving this folder, offered as MCP
// tools over JSON-RPC 2.0 on the standard streams. This part reads and
// answers the messages; mcp_link.cpp reaches the session, mcp_tools.cpp
// builds the tools and their results.
//
// Before any session has answered, the tools come from the headless
// session's own table.
#include "tools/qor/mcp/mcp_internal.h"

#include "agent/agent.h"
#include "command/command.h"
#include "core/files.h"
#include "core/runtime.h"
#include "json/json.h"

#include <stdio.h>
#include <string.h>

// The protocol revisions spoken, newest first. A client asking for another
// one is offered the newest and decides itself whether to go on.
static const char* const k_mcp_versions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

static constexpr int k_rpc_parse_error = -32700;
static constexpr int k_rpc_invalid_request = -32600;
static constexpr int k_rpc_method_not_found = -32601;
static constexpr int k_rpc_invalid_params = -32602;

// A message line may grow to this many bytes, as on the agent link.
static constexpr size_t k_mcp_line_limit = SESSION_LINE_LIMIT;
// How often a quiet bridge looks whether another session came up.
static constexpr int32_t k_mcp_idle_ms = 1000;

// ---------------------------------------------------------------------------
// JSON-RPC

static JsonValue* mcp_message(const JsonValue* id) {
    JsonValue* message = json_new_object();
    json_set_string(message, "jsonrpc", "2.0");
    json_set(message, "id", id ? json_copy(id) : json_new_null());
    return message;
}

static JsonValue* mcp_result(const JsonValue* id, JsonValue* result) {
    JsonValue* message = mcp_message(id);
    json_set(message, "result", result);
    return message;
}

static JsonValue* mcp_error(const JsonValue* id, int code, const char* text) {
    JsonValue* message = mcp_message(id);
    JsonValue* error = json_new_object();
    json_set_number(error, "code", code);
    json_set_string(error, "message", text);
    json_set(message, "error", error);
    return message;
}

static JsonValue* mcp_initialize(McpBridge* bridge, const JsonValue* id, const JsonValue* params) {
    const char* asked = json_get_string(params, "protocolVersion");
    if (!asked) return mcp_error(id, k_rpc_invalid_params, "initialize needs protocolVersion, a string.");
    const char* version = k_mcp_versions[0];
    for (const char* known : k_mcp_versions)
        if (strcmp(known, asked) == 0) version = known;
    JsonValue* result = json_new_object();
    json_set_string(result, "protocolVersion", version);
    JsonValue* capabilities = json_new_object();
    JsonValue* tools = json_new_object();
    json_set_bool(tools, "listChanged", true);
    json_set(capabilities, "tools", tools);
    json_set(result, "capabilities", capabilities);
    JsonValue* info = json_new_object();
    json_set_string(info, "name", "qor");
    json_set_string(info, "version", k_qor_version);
    json_set(result, "serverInfo", info);
    json_set_string(result, "instructions",
                    "Each tool is a command of the Quenby app or `qor serve` session running in this folder (found "
                    "again for every call, so a restarted session is picked up). Start with status, or ops to see "
                    "every command. Scene edits are undone with undo. wait_for_changes follows what a person or "
                    "another agent does.");
    bridge->initialized = true;
    return mcp_result(id, result);
}

static JsonValue* mcp_tools_list(McpBridge* bridge, const JsonValue* id) {
    McpLink link;
    char* error = nullptr;
    if (mcp_link_open(bridge, &link, &error)) {
        // The list is being sent: no need to say it changed.
        mcp_link_refresh(bridge, &link, nullptr);
        mcp_link_close(&link);
    }
    mem_release(error);
    JsonValue* result = json_new_object();
    json_set(result, "tools", json_copy(bridge->tools));
    return mcp_result(id, result);
}

static JsonValue* mcp_tools_call(McpBridge* bridge, const JsonValue* id, const JsonValue* params, StrBuf* out) {
    const char* name = json_get_string(params, "name");
    if (!name) return mcp_error(id, k_rpc_invalid_params, "tools/call needs name, the tool's name, as a string.");
    const JsonValue* args = json_get(params, "arguments");
    if (args && args->kind == JSON_NULL) args = nullptr;
    if (args && args->kind != JSON_OBJECT)
        return mcp_error(id, k_rpc_invalid_params, "tools/call's arguments is an object of the tool's inputs.");
    if (strcmp(name, k_wait_tool) == 0) return mcp_result(id, mcp_link_wait_for_changes(bridge, args, out));

    McpLink link;
    char* error = nullptr;
    if (!mcp_link_open(bridge, &link, &error)) {
        JsonValue* answer;
        if (mcp_tools_has(bridge->tools, name)) {
            answer = mcp_result(id, mcp_tool_error(error));
        } else {
            char* text = text_printf("There's no tool called %s. tools/list names them all.", name);
            answer = mcp_error(id, k_rpc_invalid_params, text);
            mem_release(text);
        }
        mem_release(error);
        return answer;
    }
    if (mcp_link_refresh(bridge, &link, &error) && bridge->initialized)
        mcp_tools_notify_changed(out);
    if (error) {
        mcp_link_close(&link);
        JsonValue* answer = mcp_result(id, mcp_tool_error(error));
        mem_release(error);
        return answer;
    }
    if (!mcp_tools_has(bridge->tools, name)) {
        mcp_link_close(&link);
        char* text = text_printf("There's no tool called %s. tools/list names them all.", name);
        JsonValue* answer = mcp_error(id, k_rpc_invalid_params, text);
        mem_release(text);
        return answer;
    }
    JsonValue* response = mcp_link_call(&link, name, args, &error);
    JsonValue* result = response ? mcp_response_result(name, link.folder, response) : mcp_tool_error(error);
    json_free(response);
    mem_release(error);
    mcp_link_close(&link);
    return mcp_result(id, result);
}

// One message: its response, or absent when it gets none.
static JsonValue* mcp_answer_message(McpBridge* bridge, const JsonValue* message, StrBuf* out) {
    if (message->kind != JSON_OBJECT)
        return mcp_error(nullptr, k_rpc_invalid_request, "A message is a JSON object with \"jsonrpc\": \"2.0\".");
    const JsonValue* id = json_get(message, "id");
    bool id_ok = id && (id->kind == JSON_STRING || id->kind == JSON_NUMBER);
    const JsonValue* method = json_get(message, "method");
    // A response from the client: the bridge asks nothing, so it has no use for one.
    if (!method && (json_get(message, "result") || json_get(message, "error"))) return nullptr;
    const char* version = json_get_string(message, "jsonrpc");
    if (!version || strcmp(version, "2.0") != 0)
        return mcp_error(id_ok ? id : nullptr, k_rpc_invalid_request, "A message needs \"jsonrpc\": \"2.0\".");
    if (!method || method->kind != JSON_STRING)
        return mcp_error(id_ok ? id : nullptr, k_rpc_invalid_request, "A message needs method, a string.");
    if (id && !id_ok)
        return mcp_error(nullptr, k_rpc_invalid_request, "A request's id is a string or a number, never null.");
    // Notifications (initialized, cancelled, ...) need nothing from the bridge.
    if (!id) return nullptr;
    const JsonValue* params = json_get(message, "params");
    if (params && params->kind != JSON_OBJECT)
        return mcp_error(id, k_rpc_invalid_params, "params is an object.");
    const char* name = method->text;
    if (strcmp(name, "initialize") == 0) return mcp_initialize(bridge, id, params);
    if (strcmp(name, "ping") == 0) return mcp_result(id, json_new_object());
    if (strcmp(name, "tools/list") == 0) return mcp_tools_list(bridge, id);
    if (strcmp(name, "tools/call") == 0) return mcp_tools_call(bridge, id, params, out);
    char* text = text_printf("There's no method called %s. This server answers initialize, ping, tools/list and "
                             "tools/call.",
                             name);
    JsonValue* answer = mcp_error(id, k_rpc_method_not_found, text);
    mem_release(text);
    return answer;
}

static void mcp_send(StrBuf* out, JsonValue* message) {
    json_write_into(out, message);
    strbuf_append_char(out, '\n');
    json_free(message);
}

void mcp_answer_line(McpBridge* bridge, const char* bytes, size_t length, StrBuf* out) {
    if (length > 0 && bytes[length - 1] == '\r') length--;
    size_t start = 0;
    while (start < length && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\r')) start++;
    if (start == length) return;
    char* error = nullptr;
    JsonValue* message = json_parse(bytes, length, &error);
    if (!message) {
        char* text = text_printf("Parse error: this line isn't JSON. At %s.", error ? error : "an unknown place");
        mcp_send(out, mcp_error(nullptr, k_rpc_parse_error, text));
        mem_release(text);
        mem_release(error);
        return;
    }
    if (message->kind == JSON_LIST) {
        // A batch (2025-03-26): one list of the answers, none when all were
        // notifications; an empty batch is itself invalid.
        if (message->count == 0) {
            mcp_send(out, mcp_error(nullptr, k_rpc_invalid_request, "A batch holds at least one message."));
        } else {
            JsonValue* answers = json_new_list();
            for (int32_t i = 0; i < message->count; i++) {
                JsonValue* answer = mcp_answer_message(bridge, message->items[i], out);
                if (answer) json_push(answers, answer);
            }
            if (answers->count > 0) {
                mcp_send(out, answers);
            } else {
                json_free(answers);
            }
        }
    } else {
        JsonValue* answer = mcp_answer_message(bridge, message, out);
        if (answer) mcp_send(out, answer);
    }
    json_free(message);
}

McpBridge* mcp_bridge_new(const char* folder) {
    McpBridge* bridge = (McpBridge*)mem_zalloc(sizeof *bridge);
    bridge->folder = folder ? text_dup(folder) : nullptr;
    bridge->tools = mcp_tools_from_table();
    return bridge;
}

void mcp_bridge_free(McpBridge* bridge) {
    if (!bridge) return;
    mem_release(bridge->folder);
    json_free(bridge->tools);
    mem_release(bridge->session_key);
    mem_release(bridge->idle_key);
    mem_release(bridge);
}

// ---------------------------------------------------------------------------
// The loop on the standard streams

// Writes what is waiting; false when the standard output is gone.
static bool mcp_flush(StrBuf* out) {
    if (out->length == 0) return true;
    size_t written = fwrite(out->data, 1, (size_t)out->length, stdout);
    bool ok = written == (size_t)out->length && fflush(stdout) == 0;
    out->length = 0;
    out->data[0] = '\0';
    return ok;
}

int mcp_run(void) {
    // A client that hangs up is the end of the input, not a reason to die.
    runtime_ignore_broken_writes();
    stdio_binary();
    char* folder = cwd_path();
    McpBridge* bridge = mcp_bridge_new(folder);
    fprintf(stderr, "qor: mcp: serving the session of %s (or a folder above it) to an MCP client on the standard "
                    "streams.\n",
            folder);
    mem_release(folder);

    StrBuf line = {};
    StrBuf out = {};
    bool overlong = false;  // dropping the rest of a line past k_mcp_line_limit
    bool open = true;
    static char chunk[65536];
    while (open) {
        StdinWait ready = stdin_wait(k_mcp_idle_ms);
        if (ready == STDIN_FAILED) break;
        if (ready == STDIN_TIMEOUT) {
            mcp_bridge_idle(bridge, &out);
            if (!mcp_flush(&out)) break;
            continue;
        }
        int64_t got = stdin_read(chunk, sizeof chunk);
        if (got < 0) continue;  // nothing there after all: wait again
        if (got == 0) {
            // The end of the input: a last line without its line feed is still a message.
            if (!overlong && line.length > 0) mcp_answer_line(bridge, line.data, (size_t)line.length, &out);
            mcp_flush(&out);
            break;
        }
        const char* at = chunk;
        size_t left = (size_t)got;
        while (left > 0 && open) {
            const char* feed = (const char*)memchr(at, '\n', left);
            size_t part = feed ? (size_t)(feed - at) : left;
            if (!overlong && line.length + part > k_mcp_line_limit) {
                overlong = true;
                line.length = 0;
            }
            if (!overlong) strbuf_append_bytes(&line, at, part);
            if (!feed) break;
            if (overlong) {
                JsonValue* answer = mcp_error(nullptr, k_rpc_parse_error,
                                              "Parse error: a message line was over 16 MB, so it was dropped.");
                mcp_send(&out, answer);
                overlong = false;
            } else {
                mcp_answer_line(bridge, line.data ? line.data : "", (size_t)line.length, &out);
            }
            line.length = 0;
            if (line.data) line.data[0] = '\0';
            at = feed + 1;
            left -= part + 1;
            open = mcp_flush(&out);
        }
    }
    strbuf_release(&line);
    strbuf_release(&out);
    mcp_bridge_free(bridge);
    return 0;
}
