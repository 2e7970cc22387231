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

static JsonValue* batch_run(Session* session, const JsonValue* args, Refusal* refusal, void*);

// What a batch says of itself before the list of what it takes, where none
// of the commands it takes changes anything (as on the app, whose commands
// that change windows are no undo steps): one undo step would mislead.
static const char* const k_batch_doc_reading =
    "Runs several commands in order and gives their results together. If any is refused, the batch is "
    "refused, and the refusal says which step it was.";

static JsonValue* ops_describe_input(const ArgSpec* arg) {
    JsonValue* one = json_new_object();
    json_set_string(one, "name", arg->name);
    json_set_string(one, "kind", arg_kind_name(arg->kind));
    json_set_bool(one, "required", arg->required);
    json_set_string(one, "doc", arg->doc ? arg->doc : "");
    if (arg->has_min) json_set_number(one, "min", arg->min);
    if (arg->has_max) json_set_number(one, "max", arg->max);
    if (arg->items) {
        JsonValue* items = json_new_list();
        for (const ArgSpec* item = arg->items; item->name; item++) json_push(items, ops_describe_input(item));
        json_set(one, "items", items);
    }
    return one;
}

// [["prop", "value"], ["props"]]: each alternative's inputs, by number;
// absent for a command without alternatives.
static JsonValue* ops_describe_alternatives(const OpSpec* opspec) {
    JsonValue* list = json_new_list();
    for (int32_t number = 1; number <= OP_MAX_INPUTS; number++) {
        JsonValue* names = json_new_list();
        for (int i = 0; i < OP_MAX_INPUTS && opspec->input[i].name; i++)
            if (opspec->input[i].alternative == number) json_push(names, json_new_string(opspec->input[i].name));
        if (names->count > 0)
            json_push(list, names);
        else
            json_free(names);
    }
    if (list->count > 0) return list;
    json_free(list);
    return nullptr;
}

// Whether the record is the first of its name among the session's: the one
// a lookup finds, and so a batch step.
static bool ops_first_of_name(const OpSpec* records, uint32_t at) {
    for (uint32_t i = 0; i < at; i++)
        if (text_same(records[i].name, records[at].name)) return false;
    return true;
}

// batch's doc in a session: which of the session's commands it takes, so
// that a caller needn't learn it from refusals. A new text.
static char* batch_doc(const OpSpec* records, uint32_t count) {
    uint32_t taken = 0, shown = 0;
    bool changing = false;
    for (uint32_t i = 0; i < count; i++) {
        if (!ops_first_of_name(records, i) || !op_batch_takes(&records[i])) continue;
        taken++;
        changing = changing || !records[i].read_only;
    }
    StrBuf doc = {};
    strbuf_append_text(&doc, changing ? op_spec_batch.doc : k_batch_doc_reading);
    strbuf_append_text(&doc, " Here a batch takes ");
    if (taken == 0) strbuf_append_text(&doc, "no command");
    for (uint32_t i = 0; i < count; i++) {
        if (!ops_first_of_name(records, i) || !op_batch_takes(&records[i])) continue;
        shown++;
        if (shown > 1) strbuf_append_text(&doc, shown == taken ? " and " : ", ");
        strbuf_append_text(&doc, records[i].name);
    }
    strbuf_append_text(&doc, !changing && taken > 0 ? ", which change nothing" : "");
    strbuf_append_text(&doc, "; every other command runs on its own.");
    return strbuf_take(&doc);
}

static JsonValue* ops_describe(const OpSpec* records, uint32_t count, const OpSpec* opspec) {
    JsonValue* item = json_new_object();
    json_set_string(item, "name", opspec->name);
    if (opspec->run == batch_run) {
        char* doc = batch_doc(records, count);
        json_set_string(item, "doc", doc);
        mem_release(doc);
    } else {
        json_set_string(item, "doc", opspec->doc ? opspec->doc : "");
    }
    json_set_bool(item, "edits", opspec->edits);
    JsonValue* input = json_new_list();
    for (int i = 0; i < OP_MAX_INPUTS && opspec->input[i].name; i++)
        json_push(input, ops_describe_input(&opspec->input[i]));
    json_set(item, "input", input);
    // Added after what ops has always given, for hosts that check a call
    // before making it and tell people what a command does.
    if (opspec->title) json_set_string(item, "title", opspec->title);
    json_set_bool(item, "read_only", opspec->read_only);
    json_set_bool(item, "writes_files", opspec->writes_files);
    json_set_bool(item, "destructive", opspec->destructive);
    json_set_bool(item, "idempotent", opspec->idempotent);
    json_set_bool(item, "batch", op_batch_takes(opspec));
    if (JsonValue* alternatives = ops_describe_alternatives(opspec)) json_set(item, "one_of", alternatives);
    return item;
}

JsonValue* ops_describe_records(const OpSpec* records, uint32_t count, const char* only) {
    JsonValue* list = json_new_list();
    for (uint32_t i = 0; i < count; i++) {
        const OpSpec* opspec = &records[i];
        if (only && !text_same(opspec->name, only)) continue;
        json_push(list, ops_describe(records, count, opspec));
        if (only) break;  // just the first of that name, as the lookup finds
    }
    JsonValue* result = json_new_object();
    json_set(result, "ops", list);
    return result;
}

static JsonValue* ops_run(Session* session, const JsonValue* args, Refusal* refusal, void*) {
    const char* only = json_get_string(args, "op");
    if (only && !session_find_op(session, only)) {
        refusal_set(refusal, "unknown_op", nullptr, "Run ops with no input to see them all.",
                    "There's no command called %s.", only);
        return nullptr;
    }
    return ops_describe_records(session->registry, session->registry_count, only);
}

constexpr OpSpec op_spec_ops = op_titled("List the commands", 0, op_reads(
    "ops",
    "Lists every command: what it does and what it takes. Start here.",
    ops_run,
    {arg_optional("op", ARG_STRING, "Just this command.")}));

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

constexpr OpSpec op_spec_changes = op_titled("Read the change log", 0, op_reads(
    "changes",
    "What's been done in this session, by anyone: each command, who ran it, and what came of it. "
    "Ask again with the last seq you saw to get only what's new. This is how to see what the other side did.",
    changes_run,
    {arg_optional("since", ARG_INT, "Only entries after this seq. Without it, everything kept.")}));

// ---------------------------------------------------------------------------
// undo and redo

static JsonValue* step_command(Session* session, Refusal* refusal, UndoDirection direction) {
    bool back = direction == UNDO_BACK;
    char* label = nullptr;
    char* actor = nullptr;
    if (session->editing > 0) {
        // The running edit holds the present as its step's start.
        refusal_set(refusal, "cant_nest", nullptr, "Run it on its own.", "%s can't run from inside an edit.",
                    back ? "undo" : "redo");
        return nullptr;
    }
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

constexpr OpSpec op_spec_undo =
    op_titled("Undo", 0, op_acts("undo", "Undoes the last change to the scene, whoever made it.", undo_run));

constexpr OpSpec op_spec_redo = op_titled("Redo", 0, op_acts("redo", "Does again what was last undone.", redo_run));

// ---------------------------------------------------------------------------
// batch

// A step is {"op": "name"} or {"op": "name", "args": {...}} and nothing else.
static constexpr ArgSpec k_batch_step_inputs[] = {
    arg_required("op", ARG_STRING, "The command's name, as ops lists it."),
    arg_optional("args", ARG_OBJECT, "Its inputs, as the command takes them. Without it, none."),
    {},
};

// A batch is one undo step, so it holds what fits in one: edits and reads.
// select is the one command in between that belongs too: it is logged and
// not an undo step, yet a batch that picks a node and edits it by the
// selection is the common case, and the batch's step puts the selection back.
// It is named here because its record says nothing more than "acts", like
// save or quit, which must stay out.
bool op_batch_takes(const OpSpec* opspec) {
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
        if (!arg_object_fits(k_batch_step_inputs, step)) {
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
        if (!op_batch_takes(&opspec)) {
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

constexpr OpSpec op_spec_batch = op_titled("Run a batch", 0, op_edits(
    "batch",
    "Runs several commands as one undo step. If any is refused, none of them is kept, and the refusal says "
    "which step it was.",
    batch_run,
    {arg_items(arg_required("ops", ARG_LIST, "The commands in order, each as {\"op\": \"name\", \"args\": {...}}."),
               k_batch_step_inputs)}));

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

// Ending the session ends the program that serves it, which for the app is
// the window a person has open: what undo can't take back.
constexpr OpSpec op_spec_quit = op_titled("Quit the session", OP_IDEMPOTENT | OP_DESTRUCTIVE, op_acts(
    "quit",
    "Ends the session and the program serving it: an app open on someone's screen closes. Refused while "
    "there are unsaved changes, unless told to discard them.",
    quit_run,
    {arg_optional("discard", ARG_BOOL, "True to quit even with unsaved changes, losing them.")}));
