// The request path every entry goes through: a line, a request object, or a
// command by name, with the responses and the change log entry each one
// makes. Calls session.cpp, inputs.cpp and undo.cpp.
#include "command/command_internal.h"

#include <string.h>

// The fix attached to every bad_request refusal about a request's shape.
static const char* const k_request_fix =
    "A request is {\"op\": \"name\", \"args\": {...}}, with id and actor if wanted.";

// An actor is a short name for who asks, shown in the change log.
static constexpr size_t k_actor_max_bytes = 40;

// ---------------------------------------------------------------------------
// Responses

// {"ok":false,"error":{"code","message"[,"path"][,"fix"]}}.
static JsonValue* response_error(const char* code, const char* message, const char* path, const char* fix) {
    // Path and fix are left out of the error object when null, not set empty.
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
// Dispatch

JsonValue* session_dispatch(Session* session, const char* actor, const char* op, const JsonValue* args) {
    // Args may be null; an empty object stands in and is freed at the end.
    JsonValue* made_args = nullptr;
    if (!args) args = made_args = json_new_object();

    Refusal refusal = {};
    // A copy: a handler may change the registry while it runs.
    const OpSpec* found = session_find_op(session, op);
    // The copy keeps name, handler and flags usable even if the handler unregisters ops, which
    // moves later registry entries with memmove.
    OpSpec opspec = found ? *found : OpSpec{};
    // Restored at the end, so a handler that dispatches a nested command gets its own actor back
    // afterwards.
    const char* outer_actor = session->actor;
    session->actor = (actor && actor[0]) ? actor : "someone";
    // Cleared so that only a session_note made by this command becomes its log text.
    mem_release(session->last_message);
    session->last_message = nullptr;

    JsonValue* result = nullptr;
    // Args are checked before the op is looked up, so an unknown op with non-object args is
    // refused as bad_input, not unknown_op.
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
    // A handler that returns null without setting a refusal still gets a message, with code
    // "failed" below.
    const char* message = refusal.message ? refusal.message : k_no_reason;

    // Every request is logged except a found read-only one, so unknown ops and refused edits
    // appear in the change log.
    if (!(found && opspec.read_only)) {
        char* args_text = json_write(args);
        // On success the log shows the command's note, else its name. On refusal it shows
        // "refused:" and the message.
        char* said = ok ? text_dup(session->last_message ? session->last_message : opspec.name)
                        : text_printf("refused: %s", message);
        // Logged under the op name as asked, which may not match any spec.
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
    // session_log bumps last_seq, so seq is this request's log entry. A read-only response carries
    // the seq of the last logged entry.
    json_set_number(response, "seq", (double)session->last_seq);

    // The refusal is cleared only after its strings have gone into the response.
    refusal_clear(&refusal);
    json_free(made_args);
    session->actor = outer_actor;
    return response;
}

// ---------------------------------------------------------------------------
// Requests

static bool request_key_known(const char* key) {
    // token passes the shape check but is not read on this path.
    static const char* const known[] = {"op", "args", "id", "actor", "token"};
    for (const char* name : known) {
        if (text_same(key, name)) return true;
    }
    return false;
}

// The refusal of a request that is not shaped as one, or absent when it is.
static JsonValue* request_shape_refusal(const JsonValue* request) {
    // Checks run in order: an object, then no unknown key, then op a string, then actor. The first
    // failure is the one reported.
    if (!request || request->kind != JSON_OBJECT) {
        return response_refusal("bad_request", "A request is a JSON object.", k_request_fix);
    }
    for (int32_t i = 0; i < request->count; i++) {
        if (!request_key_known(request->keys[i])) {
            char* message = text_printf("A request has no part called %s.", request->keys[i]);
            JsonValue* response = response_refusal("bad_request", message, k_request_fix);
            mem_release(message);
            return response;
        }
    }
    const JsonValue* op = json_get(request, "op");
    if (!op || op->kind != JSON_STRING) {
        return response_refusal("bad_request", "A request needs op, the command's name, as a string.",
                                k_request_fix);
    }
    const JsonValue* actor = json_get(request, "actor");
    if (actor) {
        // Measured in bytes: "" and a 41-byte name are refused, and so is a non-string actor,
        // whose length counts as 0.
        size_t length = actor->kind == JSON_STRING && actor->text ? strlen(actor->text) : 0;
        if (length == 0 || length > k_actor_max_bytes) {
            return response_refusal("bad_request", "actor is a short name for who's asking, such as \"claude\".",
                                    nullptr);
        }
    }
    return nullptr;
}

// A shape refusal never reaches dispatch, so it is neither logged nor given a seq.
JsonValue* session_handle_request(Session* session, const char* default_actor, const JsonValue* request) {
    JsonValue* response = request_shape_refusal(request);
    if (!response) {
        const JsonValue* actor = json_get(request, "actor");
        // The shape check has already ensured op is a string and any actor a non-empty string.
        response = session_dispatch(session, actor ? actor->text : default_actor, json_get_string(request, "op"),
                                    json_get(request, "args"));
    }
    const JsonValue* id = json_get(request, "id");
    // Any id, of any JSON kind, is copied onto the response whether or not the request was
    // refused.
    if (id) json_set(response, "id", json_copy(id));
    return response;
}

// ---------------------------------------------------------------------------
// Lines

bool session_answer_line(Session* session, const RequestEntry* entry, const char* line, size_t length,
                         StrBuf* out) {
    // A null line is read as empty.
    if (!line) length = 0;
    if (entry->stream) {
        // On a stream, one trailing \r of a CRLF ending is dropped. A line that is then empty gets
        // no response, and false tells the caller so.
        if (length > 0 && line[length - 1] == '\r') length--;
        if (length == 0) return false;
    }
    char* error = nullptr;
    // Parsed with an explicit length, so the line need not end in a 0.
    JsonValue* request = json_parse(line ? line : "", length, &error);
    JsonValue* response = nullptr;
    if (!request) {
        char* message = text_printf("This line isn't JSON. At %s.",
                                    error ? error : (entry->unknown_place ? entry->unknown_place : "?"));
        response = response_refusal("bad_request", message, entry->not_json_fix);
        mem_release(message);
    } else {
        // A gate may answer the request itself. Only when it returns null does the request go on
        // to dispatch.
        if (entry->gate) response = entry->gate(request, entry->gate_user);
        if (!response) response = session_handle_request(session, entry->default_actor, request);
        json_free(request);
    }
    mem_release(error);
    // Exactly one response is appended per answered line; no separator is added here.
    json_write_into(out, response);
    json_free(response);
    return true;
}

// The entry is not a stream, so empty text is answered with a not-JSON refusal rather than
// nothing.
char* session_run_line(Session* session, const char* default_actor, const char* text, size_t length) {
    RequestEntry entry = {};
    entry.default_actor = default_actor;
    entry.unknown_place = "?";
    entry.not_json_fix = k_request_fix;
    StrBuf out = {};
    session_answer_line(session, &entry, text, length, &out);
    return strbuf_take(&out);
}
