// Sessions, the command registry, notes, input kinds, and the ops and quit
// commands.
#include "command/command.h"
#include "scene/scene_file.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

// ---------------------------------------------------------------------------
// Input kinds

struct ArgKindInfo {
    const char* name;
    const char* description;
};

static constexpr ArgKindInfo k_arg_kinds[] = {
    {"string", "a string"},
    {"number", "a number"},
    {"int", "a whole number"},
    {"bool", "true or false"},
    {"vec2", "a list of two numbers"},
    {"object", "an object"},
    {"list", "a list"},
    {"any", "any value"},
};
static constexpr uint32_t k_arg_kind_count = sizeof(k_arg_kinds) / sizeof(k_arg_kinds[0]);

const char* arg_kind_name(ArgKind kind) {
    return kind < k_arg_kind_count ? k_arg_kinds[kind].name : "?";
}

const char* arg_kind_description(ArgKind kind) {
    return kind < k_arg_kind_count ? k_arg_kinds[kind].description : "?";
}

bool arg_kind_accepts(ArgKind kind, const JsonValue* value) {
    if (!value) return false;
    switch (kind) {
    case ARG_STRING: return value->kind == JSON_STRING;
    case ARG_NUMBER: return value->kind == JSON_NUMBER;
    case ARG_INT:
        return value->kind == JSON_NUMBER && floor(value->number) == value->number &&
               fabs(value->number) < 9e15;
    case ARG_BOOL: return value->kind == JSON_BOOL;
    case ARG_VEC2:
        return value->kind == JSON_LIST && value->count == 2 && value->items[0]->kind == JSON_NUMBER &&
               value->items[1]->kind == JSON_NUMBER;
    case ARG_OBJECT: return value->kind == JSON_OBJECT;
    case ARG_LIST: return value->kind == JSON_LIST;
    case ARG_ANY: return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------
// Making and freeing

Session* session_create(const char* mode, SceneNode* scene) {
    Session* session = (Session*)mem_zalloc(sizeof(Session));
    session->scene = scene;
    session->saved_text = scene_write_file_form(scene);
    session->mode = mode;
    return session;
}

void session_free(Session* session) {
    if (!session) return;
    node_free(session->scene);
    mem_release(session->scene_file);
    mem_release(session->saved_text);
    mem_release(session->selection);
    undo_clear(&session->undo);
    undo_clear(&session->redo);
    mem_release(session->undo.records);
    mem_release(session->redo.records);
    for (uint32_t i = 0; i < session->log_count; i++) change_entry_free(&session->log[i]);
    mem_release(session->log);
    mem_release(session->registry);
    mem_release(session->last_message);
    mem_release(session);
}

// ---------------------------------------------------------------------------
// Registry

void session_register(Session* session, const OpSpec* opspec) {
    if (!session || !opspec) return;
    // No limit: nothing is ever dropped from the registry.
    *command_push_slot<OpSpec>(&session->registry, &session->registry_count, &session->registry_capacity,
                               UINT32_MAX, nullptr) = *opspec;
}

void session_unregister(Session* session, const char* name) {
    if (!session || !name) return;
    for (uint32_t i = 0; i < session->registry_count; i++) {
        if (text_same(session->registry[i].name, name)) {
            memmove(&session->registry[i], &session->registry[i + 1],
                    sizeof(OpSpec) * (session->registry_count - i - 1));
            session->registry_count--;
            return;
        }
    }
}

const OpSpec* session_find_op(const Session* session, const char* name) {
    if (!session || !name) return nullptr;
    for (uint32_t i = 0; i < session->registry_count; i++) {
        if (text_same(session->registry[i].name, name)) return &session->registry[i];
    }
    return nullptr;
}

void session_add_status_hook(Session* session, SessionStatusHook fn, void* user) {
    if (!session || !fn || session->status_hook_count >= SESSION_MAX_STATUS_HOOKS) return;
    session->status_hooks[session->status_hook_count].fn = fn;
    session->status_hooks[session->status_hook_count].user = user;
    session->status_hook_count++;
}

void session_run_status_hooks(Session* session, JsonValue* status) {
    if (!session) return;
    for (uint32_t i = 0; i < session->status_hook_count; i++) {
        session->status_hooks[i].fn(session, status, session->status_hooks[i].user);
    }
}

void session_note(Session* session, const char* fmt, ...) {
    if (!session) return;
    va_list args;
    va_start(args, fmt);
    char* text = text_vprintf(fmt, args);
    va_end(args);
    mem_release(session->last_message);
    session->last_message = text;
}

// ---------------------------------------------------------------------------
// Document helpers

bool session_unsaved(const Session* session) {
    return scene_unsaved(session->scene, session->saved_text);
}

void session_set_selection(Session* session, const char* path) {
    char* copy = text_dup(path);  // path may be the selection itself
    mem_release(session->selection);
    session->selection = copy;
}

void session_replace_scene(Session* session, SceneNode* root, const char* file) {
    char* file_copy = text_dup(file);
    node_free(session->scene);
    session->scene = root;
    mem_release(session->scene_file);
    session->scene_file = file_copy;
    mem_release(session->saved_text);
    session->saved_text = scene_write_file_form(root);
    session_set_selection(session, nullptr);
}

const char* session_undo_next(const Session* session) {
    if (!session || session->undo.count == 0) return nullptr;
    return session->undo.records[session->undo.count - 1].label;
}

char* command_clip_text(const char* text, size_t limit, size_t keep) {
    size_t length = strlen(text);
    if (length <= limit) return text_dup_n(text, length);
    if (keep > length) keep = length;
    // Never end inside a character: back off over UTF-8 continuation bytes.
    size_t cut = keep;
    while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80) cut--;
    StrBuf buf = {};
    strbuf_append_bytes(&buf, text, cut);
    strbuf_append_text(&buf, "...");
    return strbuf_take(&buf);
}

// ---------------------------------------------------------------------------
// ops

static JsonValue* ops_describe(const OpSpec* opspec) {
    JsonValue* item = json_new_object();
    json_set_string(item, "name", opspec->name);
    json_set_string(item, "doc", opspec->doc ? opspec->doc : "");
    json_set_bool(item, "edits", opspec->edits);
    JsonValue* input = json_new_list();
    for (int i = 0; i < OP_MAX_INPUTS && opspec->input[i].name; i++) {
        const ArgSpec* arg = &opspec->input[i];
        JsonValue* one = json_new_object();
        json_set_string(one, "name", arg->name);
        json_set_string(one, "kind", arg_kind_name(arg->kind));
        json_set_bool(one, "required", arg->required);
        json_set_string(one, "doc", arg->doc ? arg->doc : "");
        json_push(input, one);
    }
    json_set(item, "input", input);
    return item;
}

static JsonValue* ops_run(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    const char* only = json_get_string(args, "op");
    if (only && !session_find_op(session, only)) {
        refusal_set(refusal, "unknown_op", nullptr, "Run ops with no input to see them all.",
                    "There's no command called %s.", only);
        return nullptr;
    }
    JsonValue* list = json_new_list();
    for (uint32_t i = 0; i < session->registry_count; i++) {
        const OpSpec* opspec = &session->registry[i];
        if (only && !text_same(opspec->name, only)) continue;
        json_push(list, ops_describe(opspec));
        if (only) break;  // just the first of that name, as the lookup finds
    }
    JsonValue* result = json_new_object();
    json_set(result, "ops", list);
    return result;
}

const OpSpec op_spec_ops = {
    "ops",
    "Lists every command: what it does and what it takes. Start here.",
    false, false, true,
    {{"op", ARG_STRING, false, "Just this command."}},
    ops_run,
    nullptr,
};

// ---------------------------------------------------------------------------
// quit

static JsonValue* quit_run(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    const JsonValue* discard = json_get(args, "discard");
    bool discarding = discard && discard->kind == JSON_BOOL && discard->flag;
    if (!discarding && session_unsaved(session)) {
        refusal_set(refusal, "unsaved", nullptr, "Run save first, or quit with discard true to lose the changes.",
                    "The scene has unsaved changes.");
        return nullptr;
    }
    session->quit = true;
    session_note(session, "quitting");
    return json_new_object();
}

const OpSpec op_spec_quit = {
    "quit",
    "Ends the session, closing the editor if it's open. Refused while there are unsaved changes, "
    "unless told to discard them.",
    false, false, false,
    {{"discard", ARG_BOOL, false, "True to quit even with unsaved changes, losing them."}},
    quit_run,
    nullptr,
};
