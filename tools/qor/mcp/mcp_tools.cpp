// qor mcp: the tools made from the session's commands, and the tool results
// made from its answers. Plain JSON building: nothing here reaches a session.
#include "tools/qor/mcp/mcp_internal.h"

#include "command/command.h"
#include "core/files.h"
#include "editor/editor.h"
#include "json/json.h"

#include <string.h>

// Text content past this many bytes is cut at a line: an agent's context is
// small, and a whole tree of a big scene is rarely what it wanted.
static constexpr size_t k_mcp_text_limit = 100000;
// A picture file past this is not sent (base64 makes it a third larger);
// the note asks for a smaller one instead.
static constexpr size_t k_mcp_image_limit = 8u * 1024u * 1024u;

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

bool mcp_tools_has(const JsonValue* tools, const char* name) {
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
JsonValue* mcp_tools_from_table(void) {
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
JsonValue* mcp_tools_from_ops(const JsonValue* ops) {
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

// The notification that sends the client to tools/list again.
void mcp_tools_notify_changed(StrBuf* out) {
    JsonValue* message = json_new_object();
    json_set_string(message, "jsonrpc", "2.0");
    json_set_string(message, "method", "notifications/tools/list_changed");
    json_write_into(out, message);
    strbuf_append_char(out, '\n');
    json_free(message);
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

JsonValue* mcp_text_item(const char* text, size_t length, bool* out_cut) {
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
JsonValue* mcp_tool_error(const char* text) {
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
static void mcp_add_picture(JsonValue* content, const char* folder, const JsonValue* response) {
    const char* file = json_get_string(json_get(response, "result"), "file");
    if (!file || !file[0]) return;
    char* path = file[0] == '/' ? text_dup(file) : text_printf("%s/%s", folder, file);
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
JsonValue* mcp_response_result(const char* op, const char* folder, const JsonValue* response) {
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
    if (ok && strcmp(op, "screenshot") == 0) mcp_add_picture(content, folder, response);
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

