// qor mcp: the commands of the session serving this folder, offered as MCP
// tools over JSON-RPC 2.0 on the standard streams.
//
// The bridge keeps no connection between calls: each call finds the session
// file again, connects, sends one request and closes, so a session that
// restarted (or started late) is simply the one the next call reaches. The
// tools come from the `ops` of whichever session last answered, read again
// whenever a different session answers; before any has, from the headless
// session's own table.
#include "tools/qor/mcp.h"

#include "agent/agent.h"
#include "command/command.h"
#include "core/files.h"
#include "core/net.h"
#include "core/runtime.h"
#include "editor/editor.h"
#include "json/json.h"

#include <errno.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

// The protocol revisions spoken, newest first. A client asking for another
// one is offered the newest and decides itself whether to go on.
static const char* const k_mcp_versions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

static constexpr int k_rpc_parse_error = -32700;
static constexpr int k_rpc_invalid_request = -32600;
static constexpr int k_rpc_method_not_found = -32601;
static constexpr int k_rpc_invalid_params = -32602;

// Text content past this many bytes is cut at a line: an agent's context is
// small, and a whole tree of a big scene is rarely what it wanted.
static constexpr size_t k_mcp_text_limit = 100000;
// A picture file past this is not sent (base64 makes it a third larger);
// the note asks for a smaller one instead.
static constexpr size_t k_mcp_image_limit = 8u * 1024u * 1024u;
// A session's answer past this is given up on rather than held in memory.
static constexpr size_t k_mcp_answer_limit = 256u * 1024u * 1024u;
// How long one request may take before the session counts as stuck: room for
// a large screenshot under the sanitizers, and within the 60 s a client
// usually gives a request.
static constexpr double k_mcp_call_seconds = 30.0;
// wait_for_changes: its default and longest wait, and how often it asks.
static constexpr int32_t k_wait_default_ms = 30000;
static constexpr int32_t k_wait_max_ms = 60000;
static constexpr int32_t k_wait_poll_ms = 200;
// A message line may grow to this many bytes, as on the agent link.
static constexpr size_t k_mcp_line_limit = SESSION_LINE_LIMIT;
// How often a quiet bridge looks whether another session came up.
static constexpr int k_mcp_idle_ms = 1000;

static const char* const k_wait_tool = "wait_for_changes";

struct McpBridge {
    char* folder;       // where the search for the session starts; absent: none is ever found
    JsonValue* tools;   // the tool list as tools/list gives it (owned)
    char* session_key;  // "port:token" of the session the tools came from, or absent
    char* idle_key;     // the last session the idle look tried, so a stuck one isn't asked every second
    bool initialized;   // initialize was answered: notifications may go out
};

// ---------------------------------------------------------------------------
// Tools from commands

struct McpKindName {
    const char* name;  // as `ops` shows it
    ArgKind kind;
};

static const McpKindName k_mcp_kind_names[] = {
    {"string", ARG_STRING}, {"number", ARG_NUMBER}, {"int", ARG_INT},   {"bool", ARG_BOOL},
    {"vec2", ARG_VEC2},     {"object", ARG_OBJECT}, {"list", ARG_LIST}, {"any", ARG_ANY},
};

static ArgKind mcp_kind_from_name(const char* name) {
    for (const McpKindName& entry : k_mcp_kind_names)
        if (name && strcmp(entry.name, name) == 0) return entry.kind;
    return ARG_ANY;  // a kind this bridge doesn't know is left for the session to check
}

// The JSON Schema of one input: the type its kind accepts ("any" gives none).
static JsonValue* mcp_input_schema(ArgKind kind, const char* doc) {
    JsonValue* schema = json_new_object();
    switch (kind) {
    case ARG_STRING: json_set_string(schema, "type", "string"); break;
    case ARG_NUMBER: json_set_string(schema, "type", "number"); break;
    case ARG_INT: json_set_string(schema, "type", "integer"); break;
    case ARG_BOOL: json_set_string(schema, "type", "boolean"); break;
    case ARG_VEC2: {
        json_set_string(schema, "type", "array");
        JsonValue* items = json_new_object();
        json_set_string(items, "type", "number");
        json_set(schema, "items", items);
        json_set_number(schema, "minItems", 2);
        json_set_number(schema, "maxItems", 2);
        break;
    }
    case ARG_OBJECT: json_set_string(schema, "type", "object"); break;
    case ARG_LIST: json_set_string(schema, "type", "array"); break;
    default: break;
    }
    if (doc && doc[0]) json_set_string(schema, "description", doc);
    return schema;
}

// A tool being built: the tool object and the names of its required inputs.
struct McpToolDraft {
    JsonValue* tool;
    JsonValue* properties;  // borrowed from tool
    JsonValue* required;    // owned until mcp_tool_finish
};

static McpToolDraft mcp_tool_begin(const char* name, const char* doc) {
    McpToolDraft draft;
    draft.tool = json_new_object();
    json_set_string(draft.tool, "name", name);
    json_set_string(draft.tool, "description", doc ? doc : "");
    JsonValue* schema = json_new_object();
    json_set_string(schema, "type", "object");
    draft.properties = json_new_object();
    json_set(schema, "properties", draft.properties);
    json_set(draft.tool, "inputSchema", schema);
    draft.required = json_new_list();
    return draft;
}

static void mcp_tool_input(McpToolDraft* draft, const char* name, JsonValue* schema, bool required) {
    if (json_get(draft->properties, name)) {  // a repeated name: the first stands, as in the session
        json_free(schema);
        return;
    }
    json_set(draft->properties, name, schema);
    if (required) json_push(draft->required, json_new_string(name));
}

// The session refuses inputs a command doesn't take, so the schema says so.
static JsonValue* mcp_tool_finish(McpToolDraft* draft) {
    JsonValue* schema = json_get(draft->tool, "inputSchema");
    if (draft->required->count > 0) {
        json_set(schema, "required", draft->required);
    } else {
        json_free(draft->required);
    }
    json_set_bool(schema, "additionalProperties", false);
    return draft->tool;
}

static bool mcp_tools_has(const JsonValue* tools, const char* name) {
    for (int32_t i = 0; tools && i < tools->count; i++)
        if (text_same(json_get_string(tools->items[i], "name"), name)) return true;
    return false;
}

// The bridge's own tool, added to every list.
static JsonValue* mcp_wait_tool(void) {
    McpToolDraft draft = mcp_tool_begin(
        k_wait_tool,
        "Waits until the session's change log has entries after `since`, then returns them (as the changes "
        "command does), so you can follow what a person or another agent does. Bounded by timeout_ms.");
    JsonValue* since = mcp_input_schema(ARG_INT, "Only entries after this seq, as changes gives it. Without it, "
                                                 "whatever happens from now on.");
    json_set_number(since, "minimum", 0);
    mcp_tool_input(&draft, "since", since, false);
    JsonValue* timeout = mcp_input_schema(ARG_INT, "How long to wait at most, in milliseconds. Default 30000.");
    json_set_number(timeout, "minimum", 0);
    json_set_number(timeout, "maximum", k_wait_max_ms);
    mcp_tool_input(&draft, "timeout_ms", timeout, false);
    JsonValue* tool = mcp_tool_finish(&draft);
    JsonValue* annotations = json_new_object();
    json_set_bool(annotations, "readOnlyHint", true);
    json_set(tool, "annotations", annotations);
    return tool;
}

// Adds the tool unless one of its name is there; the bridge's own name is
// kept for its own tool, which comes last.
static void mcp_tools_push(JsonValue* tools, JsonValue* tool) {
    const char* name = json_get_string(tool, "name");
    if (mcp_tools_has(tools, name) || strcmp(name, k_wait_tool) == 0) {
        json_free(tool);
        return;
    }
    json_push(tools, tool);
}

// The headless session's commands, from the editor table itself.
static JsonValue* mcp_tools_from_table(void) {
    JsonValue* tools = json_new_list();
    for (int32_t i = 0; i < editor_op_count(); i++) {
        const OpSpec* op = editor_op_at(i);
        McpToolDraft draft = mcp_tool_begin(op->name, op->doc);
        for (int32_t k = 0; k < OP_MAX_INPUTS && op->input[k].name; k++) {
            const ArgSpec* input = &op->input[k];
            mcp_tool_input(&draft, input->name, mcp_input_schema(input->kind, input->doc), input->required);
        }
        mcp_tools_push(tools, mcp_tool_finish(&draft));
    }
    json_push(tools, mcp_wait_tool());
    return tools;
}

// A running session's commands, from its `ops` list. Entries without a name
// are passed over.
static JsonValue* mcp_tools_from_ops(const JsonValue* ops) {
    JsonValue* tools = json_new_list();
    for (int32_t i = 0; i < ops->count; i++) {
        const JsonValue* op = ops->items[i];
        const char* name = json_get_string(op, "name");
        if (!name || !name[0]) continue;
        McpToolDraft draft = mcp_tool_begin(name, json_get_string(op, "doc"));
        const JsonValue* inputs = json_get(op, "input");
        for (int32_t k = 0; inputs && inputs->kind == JSON_LIST && k < inputs->count; k++) {
            const JsonValue* input = inputs->items[k];
            const char* input_name = json_get_string(input, "name");
            if (!input_name || !input_name[0]) continue;
            ArgKind kind = mcp_kind_from_name(json_get_string(input, "kind"));
            mcp_tool_input(&draft, input_name, mcp_input_schema(kind, json_get_string(input, "doc")),
                           json_get_bool(input, "required"));
        }
        mcp_tools_push(tools, mcp_tool_finish(&draft));
    }
    json_push(tools, mcp_wait_tool());
    return tools;
}

// ---------------------------------------------------------------------------
// The session behind the bridge

// One request's connection to the session, found anew each time.
struct McpLink {
    SessionClient* client;
    uint32_t port;
    char* token;
    char* folder;  // the session's folder: where its relative paths start
    uint32_t pid;  // the process that announced it
};

static void mcp_link_close(McpLink* link) {
    session_client_close(link->client);
    mem_release(link->token);
    mem_release(link->folder);
    memset(link, 0, sizeof *link);
}

// The search of session_find, keeping the folder where the file was found.
static bool mcp_find(const McpBridge* bridge, McpLink* link) {
    if (!bridge->folder) return false;
    SessionFile file = {};
    if (!session_locate(bridge->folder, &file, nullptr)) return false;
    link->port = file.port;
    link->pid = file.pid;
    link->token = file.token;
    link->folder = file.folder;
    return true;
}

static const char* const k_mcp_how_to_start =
    "Start one there: `Quenby --agent` opens the app and takes commands, `Quenby --serve` the same with no window, "
    "and `qor serve FILE` (or plain `qor serve`) serves a headless scene-editing session. Then call again: the "
    "bridge finds it by itself.";

static char* mcp_key(const McpLink* link) {
    return text_printf("%u:%s", (unsigned)link->port, link->token ? link->token : "");
}

// Connects to a session found with mcp_find; false with a new text saying why.
static bool mcp_link_connect(McpLink* link, char** out_error) {
    char* error = nullptr;
    SessionFile file = {link->folder, link->token, link->port, link->pid};
    link->client = session_client_open(&file, &error);
    if (!link->client && error && !strstr(error, "Nothing is listening")) {
        // Someone else holds the port: say so, rather than that it ended.
        *out_error = text_printf("%s %s", error, k_mcp_how_to_start);
        mem_release(error);
        mcp_link_close(link);
        return false;
    }
    mem_release(error);
    if (!link->client) {
        *out_error = text_printf("The session announced in %s/.qor/session.json isn't answering on port %u; it has "
                                 "ended. %s",
                                 link->folder, (unsigned)link->port, k_mcp_how_to_start);
        mcp_link_close(link);
        return false;
    }
    // Reads wait in net_wait with a deadline, never in recv.
    net_set_blocking(link->client->socket, false);
    return true;
}

// Finds and connects to the session; false with a new text that says how to
// start one.
static bool mcp_link_open(const McpBridge* bridge, McpLink* link, char** out_error) {
    memset(link, 0, sizeof *link);
    if (!mcp_find(bridge, link)) {
        *out_error = text_printf("No session is running in %s or a folder above it. %s",
                                 bridge->folder ? bridge->folder : "this folder", k_mcp_how_to_start);
        return false;
    }
    return mcp_link_connect(link, out_error);
}

// One request and its response, waiting k_mcp_call_seconds at most. A new
// response value, or absent with a new error text.
static JsonValue* mcp_link_call(McpLink* link, const char* op, const JsonValue* args, char** out_error) {
    JsonValue* request = json_new_object();
    json_set_string(request, "op", op);
    json_set(request, "args", args ? json_copy(args) : json_new_object());
    json_set_string(request, "actor", "agent");
    StrBuf line = {};
    session_request_write(&line, request, link->token);
    strbuf_append_char(&line, '\n');
    json_free(request);
    bool sent = net_send_all(link->client->socket, line.data, (size_t)line.length);
    strbuf_release(&line);
    if (!sent) {
        *out_error = text_dup("The session stopped taking requests; it may have ended. Call again to reach the one "
                              "running now.");
        return nullptr;
    }
    StrBuf* got = &link->client->received;
    double deadline = clock_seconds() + k_mcp_call_seconds;
    size_t scanned = 0;
    char chunk[SESSION_READ_CHUNK];
    for (;;) {
        const char* feed =
            got->length > scanned ? (const char*)memchr(got->data + scanned, '\n', (size_t)got->length - scanned)
                                  : nullptr;
        if (feed) {
            size_t length = (size_t)(feed - got->data);
            char* error = nullptr;
            JsonValue* response = json_parse(got->data, length, &error);
            // Whatever follows the line stays for the next call on this link.
            size_t rest = (size_t)got->length - length - 1;
            memmove(got->data, feed + 1, rest);
            got->length = rest;
            got->data[rest] = '\0';
            if (!response || response->kind != JSON_OBJECT) {
                *out_error = text_printf("The session's answer wasn't a JSON object (%s).", error ? error : "");
                mem_release(error);
                json_free(response);
                return nullptr;
            }
            return response;
        }
        scanned = (size_t)got->length;
        if (got->length > k_mcp_answer_limit) {
            *out_error = text_printf("The session's answer to %s was over %u MB, more than the bridge holds. Ask "
                                     "for less.",
                                     op, (unsigned)(k_mcp_answer_limit >> 20));
            return nullptr;
        }
        double left = deadline - clock_seconds();
        if (left <= 0) {
            *out_error = text_printf("The session didn't answer %s within %d seconds; it may be stuck.", op,
                                     (int)k_mcp_call_seconds);
            return nullptr;
        }
        net_wait(&link->client->socket, 1, (int32_t)(left * 1000.0) + 1);
        int64_t n = net_recv(link->client->socket, chunk, sizeof chunk);
        if (n < 0) {
            *out_error = text_printf("The session closed the connection before answering %s; it may have ended.",
                                     op);
            return nullptr;
        }
        if (n > 0) strbuf_append_bytes(got, chunk, (size_t)n);
    }
}

static void mcp_notify(StrBuf* out, const char* method) {
    JsonValue* message = json_new_object();
    json_set_string(message, "jsonrpc", "2.0");
    json_set_string(message, "method", method);
    json_write_into(out, message);
    strbuf_append_char(out, '\n');
    json_free(message);
}

// Reads the commands of the session behind `link` when it isn't the one the
// tools came from. True when that changed the tools. When the session gave
// no answer at all, *out_error (optional) gets a new text saying why, so
// that the caller doesn't wait for it a second time.
static bool mcp_refresh(McpBridge* bridge, McpLink* link, char** out_error) {
    char* key = mcp_key(link);
    if (bridge->session_key && strcmp(key, bridge->session_key) == 0) {
        mem_release(key);
        return false;
    }
    char* error = nullptr;
    JsonValue* response = mcp_link_call(link, "ops", nullptr, &error);
    const JsonValue* result = json_get_bool(response, "ok") ? json_get(response, "result") : nullptr;
    const JsonValue* ops = result ? json_get(result, "ops") : nullptr;
    bool changed = false;
    if (ops && ops->kind == JSON_LIST) {
        JsonValue* tools = mcp_tools_from_ops(ops);
        changed = !json_equal(tools, bridge->tools);
        json_free(bridge->tools);
        bridge->tools = tools;
        mem_release(bridge->session_key);
        bridge->session_key = key;
        key = nullptr;
        fprintf(stderr, "qor: mcp: the session in %s (port %u) answers, with %d commands.\n", link->folder,
                (unsigned)link->port, (int)ops->count);
    } else {
        fprintf(stderr, "qor: mcp: the session in %s didn't list its commands. %s\n", link->folder,
                error ? error : "");
    }
    if (error && out_error) {
        *out_error = error;
        error = nullptr;
    }
    mem_release(error);
    mem_release(key);
    json_free(response);
    return changed;
}

// ---------------------------------------------------------------------------
// Tool results

// Appends the text, cut at the last whole line within k_mcp_text_limit with a
// note when it is longer. True when it was cut.
static bool mcp_cut_text(const char* text, size_t length, StrBuf* out) {
    if (length <= k_mcp_text_limit) {
        strbuf_append_bytes(out, text, length);
        return false;
    }
    size_t keep = k_mcp_text_limit;
    while (keep > 0 && text[keep - 1] != '\n') keep--;
    // One line longer than the limit: cut inside it, never inside a character.
    if (keep == 0) keep = text_utf8_cut(text, length, k_mcp_text_limit);
    size_t lines = 0, kept_lines = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] != '\n') continue;
        lines++;
        if (i < keep) kept_lines++;
    }
    if (length > 0 && text[length - 1] != '\n') lines++;
    strbuf_append_bytes(out, text, keep);
    if (keep > 0 && text[keep - 1] != '\n') strbuf_append_char(out, '\n');
    strbuf_printf(out,
                  "[Cut here: the answer was %zu bytes in %zu lines, and only the first %zu bytes (%zu whole lines) "
                  "are shown. Ask for less: tree with a path and a small depth, find with a pattern, or get for one "
                  "node.]",
                  length, lines, keep, kept_lines);
    return true;
}

static JsonValue* mcp_text_item(const char* text, size_t length, bool* out_cut) {
    StrBuf bounded = {};
    bool cut = mcp_cut_text(text, length, &bounded);
    if (out_cut) *out_cut = cut;
    JsonValue* item = json_new_object();
    json_set_string(item, "type", "text");
    json_set_string(item, "text", bounded.data ? bounded.data : "");
    strbuf_release(&bounded);
    return item;
}

// A tool error: one text, isError true.
static JsonValue* mcp_tool_error(const char* text) {
    JsonValue* result = json_new_object();
    JsonValue* content = json_new_list();
    json_push(content, mcp_text_item(text, strlen(text), nullptr));
    json_set(result, "content", content);
    json_set_bool(result, "isError", true);
    return result;
}

static const char k_base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

static void mcp_base64(const unsigned char* bytes, size_t count, StrBuf* out) {
    size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        uint32_t v = ((uint32_t)bytes[i] << 16) | ((uint32_t)bytes[i + 1] << 8) | bytes[i + 2];
        char quad[4] = {k_base64[v >> 18], k_base64[(v >> 12) & 63], k_base64[(v >> 6) & 63], k_base64[v & 63]};
        strbuf_append_bytes(out, quad, 4);
    }
    size_t rest = count - i;
    if (rest == 0) return;
    uint32_t v = (uint32_t)bytes[i] << 16;
    if (rest == 2) v |= (uint32_t)bytes[i + 1] << 8;
    char quad[4] = {k_base64[v >> 18], k_base64[(v >> 12) & 63], rest == 2 ? k_base64[(v >> 6) & 63] : '=', '='};
    strbuf_append_bytes(out, quad, 4);
}

// The picture a screenshot wrote, as image content; the path is the
// session's, relative to its folder. A note instead when it can't be sent.
static void mcp_add_picture(JsonValue* content, const McpLink* link, const JsonValue* response) {
    const char* file = json_get_string(json_get(response, "result"), "file");
    if (!file || !file[0]) return;
    char* path = file[0] == '/' ? text_dup(file) : text_printf("%s/%s", link->folder, file);
    size_t length = 0;
    char* error = nullptr;
    // Bounded, and only a regular file: the path comes from the session's
    // answer, and a pipe or a device there must not hold or flood the bridge.
    char* bytes = file_read_regular(path, k_mcp_image_limit, &length, &error);
    static const unsigned char k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    char* note = nullptr;
    if (!bytes) {
        // Past the limit the reader says so; the fix is a smaller picture.
        note = text_printf("The picture couldn't be read back from %s: %s. A picture over 8 MiB isn't sent: ask for "
                           "a smaller width and height.",
                           path, error ? error : "");
    } else if (length < 8 || memcmp(bytes, k_png_signature, 8) != 0) {
        note = text_printf("%s isn't a PNG file, so it isn't shown.", path);
    } else {
        StrBuf data = {};
        mcp_base64((const unsigned char*)bytes, length, &data);
        JsonValue* item = json_new_object();
        json_set_string(item, "type", "image");
        json_set_string(item, "data", data.data ? data.data : "");
        json_set_string(item, "mimeType", "image/png");
        json_push(content, item);
        strbuf_release(&data);
    }
    if (note) json_push(content, mcp_text_item(note, strlen(note), nullptr));
    mem_release(note);
    mem_release(error);
    mem_release(bytes);
    mem_release(path);
}

// A session's response as a tool result: its indented text (bounded) and the
// response itself as structured content; a refusal is a tool error whose
// text is the message and the fix.
static JsonValue* mcp_response_result(const char* op, const McpLink* link, const JsonValue* response) {
    JsonValue* result = json_new_object();
    JsonValue* content = json_new_list();
    bool ok = json_get_bool(response, "ok");
    bool cut = false;
    StrBuf text = {};
    if (ok) {
        json_write_pretty_into(&text, response);
    } else {
        const JsonValue* error = json_get(response, "error");
        const char* message = json_get_string(error, "message");
        const char* code = json_get_string(error, "code");
        const char* path = json_get_string(error, "path");
        const char* fix = json_get_string(error, "fix");
        strbuf_printf(&text, "%s refused (%s): %s", op, code ? code : "failed",
                      message ? message : "It failed without saying why.");
        if (path) strbuf_printf(&text, "\nNode: %s", path);
        if (fix) strbuf_printf(&text, "\nFix: %s", fix);
    }
    json_push(content, mcp_text_item(text.data ? text.data : "", (size_t)text.length, &cut));
    if (ok && strcmp(op, "screenshot") == 0) mcp_add_picture(content, link, response);
    json_set(result, "content", content);
    if (!cut) {
        json_set(result, "structuredContent", json_copy(response));
    } else {
        // The whole of it would defeat the cut; what it was stays findable.
        JsonValue* brief = json_new_object();
        json_set_bool(brief, "ok", ok);
        json_set_bool(brief, "cut", true);
        json_set_number(brief, "bytes", (double)text.length);
        const JsonValue* seq = json_get(response, "seq");
        if (seq) json_set(brief, "seq", json_copy(seq));
        json_set(result, "structuredContent", brief);
    }
    if (!ok) json_set_bool(result, "isError", true);
    strbuf_release(&text);
    return result;
}

// Reads a whole number from the wait tool's arguments into *out; false with
// a message when it is there and isn't one within 0..max.
static bool mcp_wait_input(const JsonValue* args, const char* name, double max, double* out, char** out_error) {
    const JsonValue* value = json_get(args, name);
    if (!value) return true;
    if (value->kind != JSON_NUMBER || value->number != floor(value->number) || value->number < 0 ||
        value->number > max) {
        char* shown = json_write(value);
        *out_error = text_printf("%s's %s should be a whole number from 0 to %.0f, and is %s.", k_wait_tool, name,
                                 max, shown);
        mem_release(shown);
        return false;
    }
    *out = value->number;
    return true;
}

// wait_for_changes: polls `changes` until there is something after `since`,
// the time is up, or the session is a new one whose log restarted.
static JsonValue* mcp_wait_for_changes(McpBridge* bridge, const JsonValue* args, StrBuf* out) {
    for (int32_t i = 0; args && i < args->count; i++) {
        if (strcmp(args->keys[i], "since") != 0 && strcmp(args->keys[i], "timeout_ms") != 0) {
            char* message = text_printf("%s takes no input called %s. It takes since, timeout_ms.", k_wait_tool,
                                        args->keys[i]);
            JsonValue* result = mcp_tool_error(message);
            mem_release(message);
            return result;
        }
    }
    double since = -1, timeout_ms = k_wait_default_ms;
    char* error = nullptr;
    if (!mcp_wait_input(args, "since", 9e15, &since, &error) ||
        !mcp_wait_input(args, "timeout_ms", k_wait_max_ms, &timeout_ms, &error)) {
        JsonValue* result = mcp_tool_error(error);
        mem_release(error);
        return result;
    }
    double deadline = clock_seconds() + timeout_ms / 1000.0;
    JsonValue* last = nullptr;  // the latest answer to changes
    McpLink last_link = {};
    bool restarted = false;
    for (bool first = true;; first = false) {
        McpLink link;
        if (!mcp_link_open(bridge, &link, &error)) {
            if (first) {
                JsonValue* result = mcp_tool_error(error);
                mem_release(error);
                return result;
            }
            mem_release(error);  // gone for now; it may come back before the time is up
            error = nullptr;
        } else {
            if (mcp_refresh(bridge, &link, &error) && bridge->initialized)
                mcp_notify(out, "notifications/tools/list_changed");
            JsonValue* response = nullptr;
            if (!error) {
                JsonValue* query = json_new_object();
                if (since >= 0) json_set_number(query, "since", since);
                response = mcp_link_call(&link, "changes", query, &error);
                json_free(query);
            }
            if (!response || !json_get_bool(response, "ok")) {
                JsonValue* result = response ? mcp_response_result("changes", &link, response) : mcp_tool_error(error);
                mem_release(error);
                json_free(response);
                json_free(last);
                mcp_link_close(&last_link);
                mcp_link_close(&link);
                return result;
            }
            const JsonValue* body = json_get(response, "result");
            const JsonValue* entries = json_get(body, "entries");
            const JsonValue* seq = json_get(body, "seq");
            double now_seq = seq && seq->kind == JSON_NUMBER ? seq->number : 0;
            bool news = entries && entries->kind == JSON_LIST && entries->count > 0;
            json_free(last);
            last = response;
            mcp_link_close(&last_link);
            last_link = link;
            // Without since, what was there before the call isn't news.
            bool from_now = since < 0;
            if (from_now) {
                since = now_seq;
                news = false;
                json_set((JsonValue*)body, "entries", json_new_list());
            }
            if (now_seq < since) {
                restarted = true;
                break;
            }
            if (news) break;
        }
        double left = deadline - clock_seconds();
        if (left <= 0) break;
        sleep_ms(left * 1000.0 < k_wait_poll_ms ? (int32_t)(left * 1000.0) + 1 : k_wait_poll_ms);
    }
    if (!last) {
        mcp_link_close(&last_link);
        return mcp_tool_error("The session ended while waiting, and none has started since.");
    }
    JsonValue* result = mcp_response_result("changes", &last_link, last);
    if (restarted) {
        const char* note = "The session's change log is newer than `since`: this is a session that started "
                           "since. Ask again with since 0, or with the seq given here.";
        json_push(json_get(result, "content"), mcp_text_item(note, strlen(note), nullptr));
    }
    json_free(last);
    mcp_link_close(&last_link);
    return result;
}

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
        mcp_refresh(bridge, &link, nullptr);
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
    if (strcmp(name, k_wait_tool) == 0) return mcp_result(id, mcp_wait_for_changes(bridge, args, out));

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
    if (mcp_refresh(bridge, &link, &error) && bridge->initialized)
        mcp_notify(out, "notifications/tools/list_changed");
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
    JsonValue* result = response ? mcp_response_result(name, &link, response) : mcp_tool_error(error);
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

void mcp_bridge_idle(McpBridge* bridge, StrBuf* out) {
    if (!bridge->initialized) return;
    McpLink link;
    memset(&link, 0, sizeof link);
    if (!mcp_find(bridge, &link)) return;
    char* key = mcp_key(&link);
    bool known = text_same(key, bridge->session_key) || text_same(key, bridge->idle_key);
    mem_release(bridge->idle_key);
    bridge->idle_key = key;
    char* error = nullptr;
    if (known || !mcp_link_connect(&link, &error)) {
        mem_release(error);
        mcp_link_close(&link);
        return;
    }
    if (mcp_refresh(bridge, &link, nullptr)) mcp_notify(out, "notifications/tools/list_changed");
    mcp_link_close(&link);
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
        struct pollfd input = {0, POLLIN, 0};
        int ready = poll(&input, 1, k_mcp_idle_ms);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            mcp_bridge_idle(bridge, &out);
            if (!mcp_flush(&out)) break;
            continue;
        }
        ssize_t got = read(0, chunk, sizeof chunk);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) {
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
