// The generic commands every session may carry: ops, changes, batch, undo,
// redo and quit. Handlers like any other command's; they reach the session
// through session.cpp, inputs.cpp and undo.cpp, never back through the
// request path.
#include "command/command_internal.h"

#include <string.h>

// A batch's undo label joins its steps' notes; a long one is cut to its
// first 390 bytes and "...", so that the label stays readable in a status.
static constexpr size_t k_batch_summary_limit = 400;
static constexpr size_t k_batch_summary_keep = 390;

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

constexpr OpSpec op_spec_ops = op_reads(
    "ops",
    "Lists every command: what it does and what it takes. Start here.",
    ops_run,
    {arg_optional("op", ARG_STRING, "Just this command.")});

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

constexpr OpSpec op_spec_changes = op_reads(
    "changes",
    "What's been done in this session, by anyone: each command, who ran it, and what came of it. "
    "Ask again with the last seq you saw to get only what's new. This is how to see what the other side did.",
    changes_run,
    {arg_optional("since", ARG_INT, "Only entries after this seq. Without it, everything kept.")});

// ---------------------------------------------------------------------------
// undo and redo

static JsonValue* step_command(Session* session, Refusal* refusal, UndoDirection direction) {
    bool back = direction == UNDO_BACK;
    char* label = nullptr;
    char* actor = nullptr;
    if (!session_step(session, direction, &label, &actor)) {
        refusal_set(refusal, back ? "nothing_to_undo" : "nothing_to_redo", nullptr, nullptr, "%s",
                    back ? "There's nothing to undo." : "There's nothing to redo.");
        return nullptr;
    }
    JsonValue* result = json_new_object();
    json_set_string(result, back ? "undid" : "redid", label);
    json_set_string(result, "by", actor);
    session_note(session, "%s %s's: %s", back ? "undid" : "redid", actor, label);
    mem_release(label);
    mem_release(actor);
    return result;
}

static JsonValue* undo_run(Session* session, const JsonValue*, Refusal* refusal, void*) {
    return step_command(session, refusal, UNDO_BACK);
}

static JsonValue* redo_run(Session* session, const JsonValue*, Refusal* refusal, void*) {
    return step_command(session, refusal, UNDO_FORWARD);
}

constexpr OpSpec op_spec_undo = op_acts("undo", "Undoes the last change to the scene, whoever made it.", undo_run);

constexpr OpSpec op_spec_redo = op_acts("redo", "Does again what was last undone.", redo_run);

// ---------------------------------------------------------------------------
// batch

static JsonValue* batch_run(Session* session, const JsonValue* args, Refusal* refusal, void*);

// A step is {"op": "name"} or {"op": "name", "args": {...}} and nothing else.
static bool batch_step_shaped(const JsonValue* step) {
    if (!step || step->kind != JSON_OBJECT) return false;
    const JsonValue* op = json_get(step, "op");
    if (!op || op->kind != JSON_STRING) return false;
    for (int32_t i = 0; i < step->count; i++) {
        if (text_same(step->keys[i], "op")) continue;
        if (text_same(step->keys[i], "args") && step->items[i]->kind == JSON_OBJECT) continue;
        return false;
    }
    return true;
}

// A batch is one undo step, so it holds what fits in one: edits and reads.
// select is the one command in between that belongs too: it is logged and
// not an undo step, yet a batch that picks a node and edits it by the
// selection is the common case, and the batch's step puts the selection back.
// It is named here because its record says nothing more than "acts", like
// save or quit, which must stay out.
static bool batch_allows(const OpSpec* opspec) {
    if (opspec->replaces_scene || opspec->run == batch_run) return false;
    return opspec->edits || opspec->read_only || text_same(opspec->name, "select");
}

// Runs the steps; true when all succeeded. Fills `refusal` for the first that
// doesn't, with the step's number in its message.
static bool batch_run_steps(Session* session, const JsonValue* ops, JsonValue* results, StrBuf* summary,
                            Refusal* refusal) {
    for (int32_t i = 0; i < ops->count; i++) {
        int number = (int)i + 1;
        const JsonValue* step = ops->items[i];
        if (!batch_step_shaped(step)) {
            refusal_set(refusal, "bad_input", nullptr, nullptr,
                        "Step %d of the batch should be {\"op\": \"name\", \"args\": {...}}.", number);
            return false;
        }
        const char* name = json_get_string(step, "op");
        const OpSpec* found = session_find_op(session, name);
        if (!found) {
            refusal_set(refusal, "unknown_op", nullptr, "Run ops to see every command and what it takes.",
                        "Step %d of the batch: there's no command called %s.", number, name);
            return false;
        }
        OpSpec opspec = *found;  // a handler may change the registry
        if (!batch_allows(&opspec)) {
            refusal_set(refusal, "cant_batch", nullptr, "Run it on its own.",
                        "Step %d of the batch: %s can't be part of a batch. A batch holds commands that edit "
                        "or read the scene.", number, opspec.name);
            return false;
        }
        const JsonValue* step_args = json_get(step, "args");
        JsonValue* made_args = step_args ? nullptr : json_new_object();
        // Each step's note is its own: one that notes nothing adds nothing.
        mem_release(session->last_message);
        session->last_message = nullptr;
        refusal_clear(refusal);
        JsonValue* result = session_check_and_run(session, &opspec, step_args ? step_args : made_args, refusal);
        json_free(made_args);
        if (!result) {
            char* message = text_printf("Step %d of the batch (%s): %s Nothing in the batch was kept.", number,
                                        opspec.name, refusal->message ? refusal->message : k_no_reason);
            mem_release(refusal->message);
            refusal->message = message;
            return false;
        }
        json_push(results, result);
        if (!opspec.read_only && session->last_message) {
            if (summary->length) strbuf_append_text(summary, "; ");
            strbuf_append_text(summary, session->last_message);
        }
    }
    return true;
}

static JsonValue* batch_run(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    if (session->in_batch) {
        refusal_set(refusal, "cant_batch", nullptr, nullptr, "A batch can't hold another batch.");
        return nullptr;
    }
    const JsonValue* ops = json_get(args, "ops");
    if (!ops || ops->kind != JSON_LIST) {  // only when run around the input checks
        refusal_set(refusal, "bad_input", nullptr, nullptr, "batch needs ops: %s", op_spec_batch.input[0].doc);
        return nullptr;
    }
    char* selection = text_dup(session->selection);
    session->in_batch = true;
    JsonValue* results = json_new_list();
    StrBuf summary = {};
    bool ok = batch_run_steps(session, ops, results, &summary, refusal);
    session->in_batch = false;

    JsonValue* result = nullptr;
    if (ok) {
        char* note = summary.length
                         ? command_clip_text(summary.data, k_batch_summary_limit, k_batch_summary_keep)
                         : text_dup("an empty batch");
        session_note(session, "%s", note);
        mem_release(note);
        result = json_new_object();
        json_set(result, "results", results);
    } else {
        json_free(results);
        session_set_selection(session, selection);
        mem_release(session->last_message);
        session->last_message = nullptr;
    }
    strbuf_release(&summary);
    mem_release(selection);
    return result;
}

constexpr OpSpec op_spec_batch = op_edits(
    "batch",
    "Runs several commands as one undo step. If any is refused, none of them is kept, and the refusal says "
    "which step it was.",
    batch_run,
    {arg_required("ops", ARG_LIST, "The commands in order, each as {\"op\": \"name\", \"args\": {...}}.")});

// ---------------------------------------------------------------------------
// quit

static JsonValue* quit_run(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    if (!json_get_bool(args, "discard") && session_unsaved(session)) {
        refusal_set(refusal, "unsaved", nullptr, "Run save first, or quit with discard true to lose the changes.",
                    "The scene has unsaved changes.");
        return nullptr;
    }
    session->quit = true;
    session_note(session, "quitting");
    return json_new_object();
}

constexpr OpSpec op_spec_quit = op_acts(
    "quit",
    "Ends the session, closing the editor if it's open. Refused while there are unsaved changes, "
    "unless told to discard them.",
    quit_run,
    {arg_optional("discard", ARG_BOOL, "True to quit even with unsaved changes, losing them.")});
