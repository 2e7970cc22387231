// The request path every caller goes through (a line, a request object, or a
// command by name), the input checks, the responses, the change log and the
// changes command.
#include "command/command.h"

#include <string.h>

static const char* const k_request_fix =
    "A request is {\"op\": \"name\", \"args\": {...}}, with id and actor if wanted.";
static const char* const k_no_reason = "It failed without saying why.";

enum { ACTOR_MAX_BYTES = 40, LOG_ARGS_LIMIT = 2000, LOG_ARGS_KEEP = 1990 };

// ---------------------------------------------------------------------------
// Responses

// {"ok":false,"error":{"code","message"[,"path"][,"fix"]}}.
static JsonValue* response_error(const char* code, const char* message, const char* path, const char* fix) {
    JsonValue* response = json_new_object();
    json_set_bool(response, "ok", false);
    JsonValue* error = json_new_object();
    json_set_string(error, "code", code);
    json_set_string(error, "message", message);
    if (path) json_set_string(error, "path", path);
    if (fix) json_set_string(error, "fix", fix);
    json_set(response, "error", error);
    return response;
}

JsonValue* response_refusal(const char* code, const char* message, const char* fix) {
    return response_error(code, message, nullptr, fix);
}

// ---------------------------------------------------------------------------
// Change log

void change_entry_free(ChangeEntry* entry) {
    mem_release(entry->actor);
    mem_release(entry->op);
    mem_release(entry->args);
    mem_release(entry->said);
    *entry = ChangeEntry{};
}

void session_log(Session* session, const char* actor, const char* op, const char* args_text, bool ok,
                 const char* said) {
    ChangeEntry* entry = command_push_slot(&session->log, &session->log_count, &session->log_capacity,
                                           CHANGE_LOG_MAX, change_entry_free);
    entry->seq = ++session->last_seq;
    entry->actor = text_dup(actor ? actor : "");
    entry->op = text_dup(op ? op : "");
    entry->args = command_clip_text(args_text ? args_text : "{}", LOG_ARGS_LIMIT, LOG_ARGS_KEEP);
    entry->ok = ok;
    entry->said = text_dup(said ? said : "");
}

void session_log_note(Session* session, const char* actor, const char* text) {
    session_log(session, actor, "note", "{}", true, text);
}

// ---------------------------------------------------------------------------
// Input checks

static const ArgSpec* find_input(const OpSpec* opspec, const char* name) {
    for (int i = 0; i < OP_MAX_INPUTS && opspec->input[i].name; i++) {
        if (text_same(opspec->input[i].name, name)) return &opspec->input[i];
    }
    return nullptr;
}

// "nothing", or the input names joined by ", ". A new text.
static char* input_names(const OpSpec* opspec) {
    if (!opspec->input[0].name) return text_dup("nothing");
    StrBuf buf = {};
    for (int i = 0; i < OP_MAX_INPUTS && opspec->input[i].name; i++) {
        if (i > 0) strbuf_append_text(&buf, ", ");
        strbuf_append_text(&buf, opspec->input[i].name);
    }
    return strbuf_take(&buf);
}

JsonValue* session_check_and_run(Session* session, const OpSpec* opspec, const JsonValue* args, Refusal* refusal) {
    if (!args || args->kind != JSON_OBJECT) {  // the request path never gets here without an object
        refusal_set(refusal, "bad_input", nullptr, nullptr, "args is an object of the command's inputs.");
        return nullptr;
    }
    for (int32_t i = 0; i < args->count; i++) {
        const char* key = args->keys[i];
        const JsonValue* value = args->items[i];
        const ArgSpec* input = find_input(opspec, key);
        if (!input) {
            char* names = input_names(opspec);
            refusal_set(refusal, "bad_input", nullptr, "Run ops to see what each command takes.",
                        "%s takes no input called %s. It takes %s.", opspec->name, key, names);
            mem_release(names);
            return nullptr;
        }
        if (!arg_kind_accepts(input->kind, value)) {
            char* shown = json_write(value);
            refusal_set(refusal, "bad_input", nullptr, nullptr, "%s's %s should be %s, and is %s.", opspec->name,
                        input->name, arg_kind_description(input->kind), shown);
            mem_release(shown);
            return nullptr;
        }
    }
    for (int i = 0; i < OP_MAX_INPUTS && opspec->input[i].name; i++) {
        const ArgSpec* input = &opspec->input[i];
        if (input->required && !json_get(args, input->name)) {
            refusal_set(refusal, "bad_input", nullptr, nullptr, "%s needs %s: %s", opspec->name, input->name,
                        input->doc ? input->doc : "");
            return nullptr;
        }
    }
    if (!opspec->run) return nullptr;
    return opspec->run(session, args, refusal, opspec->user);
}

// ---------------------------------------------------------------------------
// Dispatch

JsonValue* session_dispatch(Session* session, const char* actor, const char* op, const JsonValue* args) {
    JsonValue* made_args = nullptr;
    if (!args) args = made_args = json_new_object();

    Refusal refusal = {};
    // A copy: a handler may change the registry while it runs.
    const OpSpec* found = session_find_op(session, op);
    OpSpec opspec = found ? *found : OpSpec{};
    const char* outer_actor = session->actor;
    session->actor = (actor && actor[0]) ? actor : "someone";
    mem_release(session->last_message);
    session->last_message = nullptr;

    JsonValue* result = nullptr;
    if (args->kind != JSON_OBJECT) {
        refusal_set(&refusal, "bad_input", nullptr, nullptr, "args is an object of the command's inputs.");
    } else if (found) {
        result = opspec.edits ? session_run_edit(session, &opspec, args, &refusal)
                            : session_check_and_run(session, &opspec, args, &refusal);
    } else {
        refusal_set(&refusal, "unknown_op", nullptr, "Run ops to see every command and what it takes.",
                    "There's no command called %s.", op ? op : "(none)");
    }
    bool ok = result != nullptr;
    const char* message = refusal.message ? refusal.message : k_no_reason;

    if (!(found && opspec.read_only)) {
        char* args_text = json_write(args);
        char* said = ok ? text_dup(session->last_message ? session->last_message : opspec.name)
                        : text_printf("refused: %s", message);
        session_log(session, session->actor, op, args_text, ok, said);
        mem_release(said);
        mem_release(args_text);
    }

    JsonValue* response = nullptr;
    if (ok) {
        response = json_new_object();
        json_set_bool(response, "ok", true);
        json_set(response, "result", result);
    } else {
        response = response_error(refusal.code ? refusal.code : "failed", message, refusal.path, refusal.fix);
    }
    json_set_number(response, "seq", (double)session->last_seq);

    refusal_clear(&refusal);
    json_free(made_args);
    session->actor = outer_actor;
    return response;
}

// ---------------------------------------------------------------------------
// Requests

static bool request_key_known(const char* key) {
    static const char* const known[] = {"op", "args", "id", "actor", "token"};
    for (const char* name : known) {
        if (text_same(key, name)) return true;
    }
    return false;
}

JsonValue* session_handle_request(Session* session, const char* default_actor, const JsonValue* request) {
    if (!request || request->kind != JSON_OBJECT) {
        return response_refusal("bad_request", "A request is a JSON object.", k_request_fix);
    }
    JsonValue* response = nullptr;
    for (int32_t i = 0; i < request->count && !response; i++) {
        if (!request_key_known(request->keys[i])) {
            char* message = text_printf("A request has no part called %s.", request->keys[i]);
            response = response_refusal("bad_request", message, k_request_fix);
            mem_release(message);
        }
    }
    const JsonValue* op = json_get(request, "op");
    if (!response && (!op || op->kind != JSON_STRING)) {
        response = response_refusal("bad_request", "A request needs op, the command's name, as a string.",
                                    k_request_fix);
    }
    const JsonValue* actor = json_get(request, "actor");
    if (!response && actor) {
        size_t length = actor->kind == JSON_STRING && actor->text ? strlen(actor->text) : 0;
        if (length == 0 || length > ACTOR_MAX_BYTES) {
            response = response_refusal(
                "bad_request", "actor is a short name for who's asking, such as \"claude\".", nullptr);
        }
    }
    if (!response) {
        response = session_dispatch(session, actor ? actor->text : default_actor, op->text,
                                    json_get(request, "args"));
    }
    const JsonValue* id = json_get(request, "id");
    if (id) json_set(response, "id", json_copy(id));
    return response;
}

char* session_run_line(Session* session, const char* default_actor, const char* text, size_t length) {
    char* error = nullptr;
    JsonValue* request = json_parse(text ? text : "", text ? length : 0, &error);
    JsonValue* response = nullptr;
    if (!request) {
        char* message = text_printf("This line isn't JSON. At %s.", error ? error : "?");
        response = response_refusal("bad_request", message, k_request_fix);
        mem_release(message);
    } else {
        response = session_handle_request(session, default_actor, request);
    }
    char* line = json_write(response);
    json_free(response);
    json_free(request);
    mem_release(error);
    return line;
}

// ---------------------------------------------------------------------------
// changes

static JsonValue* changes_run(Session* session, const JsonValue* args, Refusal*, void*) {
    const JsonValue* since_value = json_get(args, "since");
    double since = since_value ? since_value->number : 0;
    JsonValue* entries = json_new_list();
    for (uint32_t i = 0; i < session->log_count; i++) {
        const ChangeEntry* entry = &session->log[i];
        if ((double)entry->seq <= since) continue;
        JsonValue* item = json_new_object();
        json_set_number(item, "seq", (double)entry->seq);
        json_set_string(item, "actor", entry->actor);
        json_set_string(item, "op", entry->op);
        char* error = nullptr;
        JsonValue* read = json_parse(entry->args, strlen(entry->args), &error);
        mem_release(error);
        json_set(item, "args", read ? read : json_new_string(entry->args));
        json_set_bool(item, "ok", entry->ok);
        json_set_string(item, "said", entry->said);
        json_push(entries, item);
    }
    JsonValue* result = json_new_object();
    json_set(result, "entries", entries);
    json_set_number(result, "seq", (double)session->last_seq);
    return result;
}

const OpSpec op_spec_changes = {
    "changes",
    "What's been done in this session, by anyone: each command, who ran it, and what came of it. "
    "Ask again with the last seq you saw to get only what's new. This is how to see what the other side did.",
    false, false, true,
    {{"since", ARG_INT, false, "Only entries after this seq. Without it, everything kept."}},
    changes_run,
    nullptr,
};
