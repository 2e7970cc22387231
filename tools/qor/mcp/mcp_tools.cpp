// qor mcp: the tools made from the session's commands. Plain JSON building:
// nothing here reaches a session.
#include "tools/qor/mcp/mcp_internal.h"

#include "command/command.h"
#include "core/files.h"
#include "editor/editor.h"
#include "json/json.h"

#include <string.h>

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
