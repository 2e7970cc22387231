// qor mcp: the tools made from the session's commands. Plain JSON building:
// nothing here reaches a session.
//
// Both lists come from `ops` as a session gives it: a running session's own
// answer, or for the headless session what ops gives for the editor table.
// So the schemas say what the command records say the session holds its
// inputs to: kinds, bounds, a list's items, which inputs are a command's
// alternatives, and which commands a batch takes. What only the session can
// know (whether a node is there, whether an app is open) it still says itself.
#include "tools/qor/mcp/mcp_internal.h"

#include "command/command.h"
#include "core/files.h"
#include "editor/editor.h"
#include "json/json.h"

#include <string.h>

// ---------------------------------------------------------------------------
// Inputs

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

// A number of an ops entry, or absent.
static const JsonValue* mcp_number_of(const JsonValue* entry, const char* key) {
    const JsonValue* value = json_get(entry, key);
    return value && value->kind == JSON_NUMBER ? value : nullptr;
}

// The JSON Schema of one input: the type its kind accepts ("any" gives
// none), held to `low` and `high` when given. An int's own limit (below 9e15
// in magnitude) goes unsaid: no call a model makes comes near it, and every
// integer would carry it.
static JsonValue* mcp_input_schema(ArgKind kind, const char* doc, const JsonValue* low, const JsonValue* high) {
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
    if (low) json_set_number(schema, "minimum", low->number);
    if (high) json_set_number(schema, "maximum", high->number);
    if (doc && doc[0]) json_set_string(schema, "description", doc);
    return schema;
}

// An object schema being built: its properties and the names of its
// required ones.
struct McpObjectDraft {
    JsonValue* schema;      // owned until mcp_object_finish
    JsonValue* properties;  // borrowed from schema
    JsonValue* required;    // owned until mcp_object_finish
};

static McpObjectDraft mcp_object_begin(void) {
    McpObjectDraft draft;
    draft.schema = json_new_object();
    json_set_string(draft.schema, "type", "object");
    draft.properties = json_new_object();
    json_set(draft.schema, "properties", draft.properties);
    draft.required = json_new_list();
    return draft;
}

static void mcp_object_input(McpObjectDraft* draft, const char* name, JsonValue* schema, bool required) {
    if (json_get(draft->properties, name)) {  // a repeated name: the first stands, as in the session
        json_free(schema);
        return;
    }
    json_set(draft->properties, name, schema);
    if (required) json_push(draft->required, json_new_string(name));
}

// The session refuses inputs a command doesn't take, so the schema says so.
static JsonValue* mcp_object_finish(McpObjectDraft* draft) {
    if (draft->required->count > 0) {
        json_set(draft->schema, "required", draft->required);
    } else {
        json_free(draft->required);
    }
    json_set_bool(draft->schema, "additionalProperties", false);
    return draft->schema;
}

static JsonValue* mcp_object_from_ops(const JsonValue* inputs, const JsonValue* step_names, bool steps);

// The JSON Schema of one input from its entry in ops. `step_names`
// (optional) is what a list's items may name as their "op": the commands a
// batch takes.
static JsonValue* mcp_input_from_ops(const JsonValue* input, const JsonValue* step_names) {
    ArgKind kind = mcp_kind_from_name(json_get_string(input, "kind"));
    JsonValue* schema = mcp_input_schema(kind, json_get_string(input, "doc"), mcp_number_of(input, "min"),
                                         mcp_number_of(input, "max"));
    const JsonValue* items = json_get(input, "items");
    if (kind == ARG_LIST && items && items->kind == JSON_LIST)
        json_set(schema, "items", mcp_object_from_ops(items, step_names, true));
    return schema;
}

// The object schema of a list of ops inputs. Where the object is a list's
// item and `step_names` is given, its "op" input is one of them.
static JsonValue* mcp_object_from_ops(const JsonValue* inputs, const JsonValue* step_names, bool steps) {
    McpObjectDraft draft = mcp_object_begin();
    for (int32_t k = 0; k < inputs->count; k++) {
        const JsonValue* input = inputs->items[k];
        const char* name = json_get_string(input, "name");
        if (!name || !name[0]) continue;
        JsonValue* schema = mcp_input_from_ops(input, steps ? nullptr : step_names);
        if (steps && step_names && strcmp(name, "op") == 0) json_set(schema, "enum", json_copy(step_names));
        mcp_object_input(&draft, name, schema, json_get_bool(input, "required"));
    }
    return mcp_object_finish(&draft);
}

// ---------------------------------------------------------------------------
// Alternatives: exactly one of them, whole, and nothing of the others
//
// Said with if/then/else at the top of the schema rather than oneOf: hosts
// that pass tools on to Anthropic's API have the whole list refused when a
// schema has oneOf, anyOf or allOf at its top.

// {"required": [names...]}.
static JsonValue* mcp_required_all(const JsonValue* names) {
    JsonValue* schema = json_new_object();
    json_set(schema, "required", json_copy(names));
    return schema;
}

// Any of the names is there: {"required": [a]}, or {"anyOf": [...]} of those.
static JsonValue* mcp_required_any(const JsonValue* names) {
    if (names->count == 1) return mcp_required_all(names);
    JsonValue* any = json_new_list();
    for (int32_t i = 0; i < names->count; i++) {
        JsonValue* one = json_new_list();
        json_push(one, json_copy(names->items[i]));
        JsonValue* schema = json_new_object();
        json_set(schema, "required", one);
        json_push(any, schema);
    }
    JsonValue* schema = json_new_object();
    json_set(schema, "anyOf", any);
    return schema;
}

// Whether the ops entry's "one_of" is a list of lists of names.
static bool mcp_alternatives_shaped(const JsonValue* one_of) {
    if (!one_of || one_of->kind != JSON_LIST || one_of->count < 2) return false;
    for (int32_t i = 0; i < one_of->count; i++) {
        const JsonValue* names = one_of->items[i];
        if (names->kind != JSON_LIST || names->count == 0) return false;
        for (int32_t k = 0; k < names->count; k++)
            if (names->items[k]->kind != JSON_STRING) return false;
    }
    return true;
}

// Puts the rule in `schema`: the last alternative any of whose inputs is
// there must be whole, with nothing of the others; with none of the later
// ones there, the first must be whole.
static void mcp_alternatives(JsonValue* schema, const JsonValue* one_of) {
    if (!mcp_alternatives_shaped(one_of)) return;
    JsonValue* rule = mcp_required_all(one_of->items[0]);
    for (int32_t k = 1; k < one_of->count; k++) {
        const JsonValue* chosen = one_of->items[k];
        JsonValue* others = json_new_list();
        for (int32_t i = 0; i < one_of->count; i++) {
            if (i == k) continue;
            const JsonValue* names = one_of->items[i];
            for (int32_t n = 0; n < names->count; n++) json_push(others, json_copy(names->items[n]));
        }
        JsonValue* then = mcp_required_all(chosen);
        json_set(then, "not", mcp_required_any(others));
        json_free(others);
        JsonValue* step = json_new_object();
        json_set(step, "if", mcp_required_any(chosen));
        json_set(step, "then", then);
        json_set(step, "else", rule);
        rule = step;
    }
    // The outermost step's keys go in the schema itself.
    for (int32_t i = 0; i < rule->count; i++) json_set(schema, rule->keys[i], json_copy(rule->items[i]));
    json_free(rule);
}

// ---------------------------------------------------------------------------
// Tools

// What a host is told of a tool beside its schema. A missing flag (a session
// older than these) is taken as the protocol's default, which promises
// nothing. No command reaches beyond this machine's session and files.
static JsonValue* mcp_annotations(const char* title, bool read_only, bool destructive, bool idempotent) {
    JsonValue* annotations = json_new_object();
    json_set_string(annotations, "title", title);
    json_set_bool(annotations, "readOnlyHint", read_only);
    json_set_bool(annotations, "destructiveHint", destructive);
    json_set_bool(annotations, "idempotentHint", idempotent);
    json_set_bool(annotations, "openWorldHint", false);
    return annotations;
}

static bool mcp_flag(const JsonValue* op, const char* key, bool otherwise) {
    const JsonValue* flag = json_get(op, key);
    return flag && flag->kind == JSON_BOOL ? flag->flag != 0 : otherwise;
}

static JsonValue* mcp_tool(const char* name, const char* title, const char* doc, JsonValue* schema,
                           JsonValue* annotations) {
    JsonValue* tool = json_new_object();
    json_set_string(tool, "name", name);
    json_set_string(tool, "title", title);
    json_set_string(tool, "description", doc ? doc : "");
    json_set(tool, "inputSchema", schema);
    json_set(tool, "annotations", annotations);
    return tool;
}

// One command's tool from its ops entry. `step_names`: the commands a batch
// takes, for batch's steps.
static JsonValue* mcp_tool_from_op(const JsonValue* op, const JsonValue* step_names) {
    const char* name = json_get_string(op, "name");
    const JsonValue* inputs = json_get(op, "input");
    JsonValue* empty = json_new_list();
    bool is_batch = strcmp(name, "batch") == 0;
    JsonValue* schema = mcp_object_from_ops(inputs && inputs->kind == JSON_LIST ? inputs : empty,
                                            is_batch ? step_names : nullptr, false);
    json_free(empty);
    mcp_alternatives(schema, json_get(op, "one_of"));
    const char* title = json_get_string(op, "title");
    if (!title || !title[0]) title = name;
    // A read-only command that writes a file (screenshot) is no read-only tool.
    bool read_only = mcp_flag(op, "read_only", false) && !mcp_flag(op, "writes_files", true);
    JsonValue* annotations = mcp_annotations(title, read_only, mcp_flag(op, "destructive", true),
                                             mcp_flag(op, "idempotent", false));
    return mcp_tool(name, title, json_get_string(op, "doc"), schema, annotations);
}

bool mcp_tools_has(const JsonValue* tools, const char* name) {
    for (int32_t i = 0; tools && i < tools->count; i++)
        if (text_same(json_get_string(tools->items[i], "name"), name)) return true;
    return false;
}

// The bridge's own tool, added to every list: it only reads the change log.
static JsonValue* mcp_wait_tool(void) {
    McpObjectDraft draft = mcp_object_begin();
    JsonValue* zero = json_new_number(0);
    JsonValue* longest = json_new_number(k_wait_max_ms);
    mcp_object_input(&draft, "since",
                     mcp_input_schema(ARG_INT, "Only entries after this seq, as changes gives it. Without it, "
                                               "whatever happens from now on.",
                                      zero, nullptr),
                     false);
    mcp_object_input(&draft, "timeout_ms",
                     mcp_input_schema(ARG_INT, "How long to wait at most, in milliseconds. Default 30000.", zero,
                                      longest),
                     false);
    json_free(zero);
    json_free(longest);
    const char* title = "Wait for changes";
    return mcp_tool(k_wait_tool, title,
                    "Waits until the session's change log has entries after `since`, then returns them (as the "
                    "changes command does), so you can follow what a person or another agent does. Bounded by "
                    "timeout_ms.",
                    mcp_object_finish(&draft), mcp_annotations(title, true, false, true));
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

// The headless session's commands: what its ops gives, from the editor
// table itself.
JsonValue* mcp_tools_from_table(void) {
    int32_t count = editor_op_count();
    OpSpec* records = (OpSpec*)mem_zalloc(sizeof(OpSpec) * (size_t)count);
    for (int32_t i = 0; i < count; i++) records[i] = *editor_op_at(i);
    JsonValue* described = ops_describe_records(records, (uint32_t)count, nullptr);
    mem_release(records);
    JsonValue* tools = mcp_tools_from_ops(json_get(described, "ops"));
    json_free(described);
    return tools;
}

// A running session's commands, from its `ops` list. Entries without a name
// are passed over.
JsonValue* mcp_tools_from_ops(const JsonValue* ops) {
    // What batch's steps may name: the commands the session says a batch
    // takes. A session that doesn't say leaves the steps' names open.
    JsonValue* step_names = json_new_list();
    bool said = false;
    for (int32_t i = 0; i < ops->count; i++) {
        const char* name = json_get_string(ops->items[i], "name");
        const JsonValue* flag = json_get(ops->items[i], "batch");
        if (!name || !name[0] || !flag || flag->kind != JSON_BOOL) continue;
        said = true;
        // A step runs the first command of its name.
        bool earlier = false;
        for (int32_t k = 0; k < i; k++) earlier = earlier || text_same(json_get_string(ops->items[k], "name"), name);
        if (flag->flag && !earlier) json_push(step_names, json_new_string(name));
    }
    JsonValue* tools = json_new_list();
    for (int32_t i = 0; i < ops->count; i++) {
        const JsonValue* op = ops->items[i];
        const char* name = json_get_string(op, "name");
        if (!name || !name[0]) continue;
        mcp_tools_push(tools, mcp_tool_from_op(op, said ? step_names : nullptr));
    }
    json_free(step_names);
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
