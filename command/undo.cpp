// Undo steps as whole-scene snapshots: the stacks, the wrap the request path
// puts around editing commands, reading a step back, and the undo, redo and
// batch commands.
#include "command/command.h"
#include "scene/scene_file.h"

#include <stdio.h>
#include <string.h>

static const char* const k_no_reason = "It failed without saying why.";

enum { BATCH_SUMMARY_LIMIT = 400, BATCH_SUMMARY_KEEP = 390 };

// ---------------------------------------------------------------------------
// Stacks

void undo_record_free(UndoRecord* record) {
    if (!record) return;
    mem_release(record->snapshot);
    mem_release(record->selection);
    mem_release(record->file);
    mem_release(record->saved);
    mem_release(record->label);
    mem_release(record->actor);
    *record = UndoRecord{};
}

void undo_push(UndoStack* stack, UndoRecord* record) {
    *command_push_slot(&stack->records, &stack->count, &stack->capacity, UNDO_MAX, undo_record_free) = *record;
    *record = UndoRecord{};
}

void undo_clear(UndoStack* stack) {
    for (uint32_t i = 0; i < stack->count; i++) undo_record_free(&stack->records[i]);
    stack->count = 0;
}

// The session as it is now, as a record: the scene, the selection, and with
// `replaces_scene` the file and saved text. Label and actor are left absent.
static UndoRecord record_present(const Session* session, bool replaces_scene) {
    UndoRecord record = {};
    record.snapshot = scene_write_snapshot(session->scene);
    record.selection = text_dup(session->selection);
    record.replaces_scene = replaces_scene;
    if (replaces_scene) {
        record.file = text_dup(session->scene_file);
        record.saved = text_dup(session->saved_text);
    }
    return record;
}

// Selection, file and saved text from the record; the scene is left alone.
static void restore_document_fields(Session* session, const UndoRecord* record) {
    session_set_selection(session, record->selection);
    if (session->selection && !node_find_path(session->scene, session->selection)) {
        session_set_selection(session, nullptr);
    }
    if (record->replaces_scene) {
        char* file = text_dup(record->file);
        char* saved = text_dup(record->saved ? record->saved : "");
        mem_release(session->scene_file);
        mem_release(session->saved_text);
        session->scene_file = file;
        session->saved_text = saved;
    }
}

void session_read_back(Session* session, const UndoRecord* record) {
    Refusal refusal = {};
    const char* text = record->snapshot ? record->snapshot : "";
    SceneNode* tree = scene_read_snapshot(text, strlen(text), &refusal);
    if (!tree) {
        fprintf(stderr, "qor: couldn't read back a scene it wrote: %s\n",
                refusal.message ? refusal.message : k_no_reason);
        refusal_clear(&refusal);
        return;
    }
    node_free(session->scene);
    session->scene = tree;
    restore_document_fields(session, record);
}

bool session_step(Session* session, UndoDirection direction, char** out_label, char** out_actor) {
    UndoStack* from = direction == UNDO_BACK ? &session->undo : &session->redo;
    UndoStack* to = direction == UNDO_BACK ? &session->redo : &session->undo;
    if (from->count == 0) return false;
    UndoRecord taken = from->records[--from->count];
    from->records[from->count] = UndoRecord{};

    UndoRecord present = record_present(session, taken.replaces_scene);
    present.label = text_dup(taken.label ? taken.label : "");
    present.actor = text_dup(taken.actor ? taken.actor : "");
    undo_push(to, &present);

    session_read_back(session, &taken);
    if (out_label) {
        *out_label = taken.label ? taken.label : text_dup("");
        taken.label = nullptr;
    }
    if (out_actor) {
        *out_actor = taken.actor ? taken.actor : text_dup("");
        taken.actor = nullptr;
    }
    undo_record_free(&taken);
    return true;
}

// ---------------------------------------------------------------------------
// The wrap around editing commands

JsonValue* session_run_edit(Session* session, const OpSpec* opspec, const JsonValue* args, Refusal* refusal) {
    // File and saved text are always kept for a refusal to put back; the
    // step itself keeps them only for a command that replaces the scene.
    UndoRecord before = record_present(session, true);
    JsonValue* result = session_check_and_run(session, opspec, args, refusal);
    bool changed = !scene_snapshot_matches(session->scene, before.snapshot);

    if (result) {
        if (changed || opspec->replaces_scene) {
            if (!opspec->replaces_scene) {
                before.replaces_scene = false;
                mem_release(before.file);
                mem_release(before.saved);
                before.file = before.saved = nullptr;
            }
            before.label = text_dup(session->last_message ? session->last_message : opspec->name);
            before.actor = text_dup(session->actor ? session->actor : "someone");
            undo_push(&session->undo, &before);
            undo_clear(&session->redo);
        }
    } else if (changed) {
        session_read_back(session, &before);
    } else {
        // The tree is as it was; still put back whatever else a refusing
        // command may have touched, so a refusal leaves no trace at all.
        restore_document_fields(session, &before);
    }
    undo_record_free(&before);
    return result;
}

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

const OpSpec op_spec_undo = {
    "undo", "Undoes the last change to the scene, whoever made it.", false, false, false, {}, undo_run, nullptr,
};

const OpSpec op_spec_redo = {
    "redo", "Does again what was last undone.", false, false, false, {}, redo_run, nullptr,
};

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

static bool batch_allows(const OpSpec* opspec) {
    if (opspec->replaces_scene || opspec->run == batch_run) return false;
    return opspec->edits || opspec->read_only || text_same(opspec->name, "select");
}

// Runs the steps; true when all succeeded. Fills `refusal` for the first that
// doesn't, with the step's number in its message.
static bool batch_run_steps(Session* session, const JsonValue* ops, JsonValue* results, StrBuf* summary,
                            Refusal* refusal) {
    for (int32_t i = 0; i < ops->count; i++) {
        int n = (int)i + 1;
        const JsonValue* step = ops->items[i];
        if (!batch_step_shaped(step)) {
            refusal_set(refusal, "bad_input", nullptr, nullptr,
                        "Step %d of the batch should be {\"op\": \"name\", \"args\": {...}}.", n);
            return false;
        }
        const char* name = json_get_string(step, "op");
        const OpSpec* found = session_find_op(session, name);
        if (!found) {
            refusal_set(refusal, "unknown_op", nullptr, "Run ops to see every command and what it takes.",
                        "Step %d of the batch: there's no command called %s.", n, name);
            return false;
        }
        OpSpec opspec = *found;  // a handler may change the registry
        if (!batch_allows(&opspec)) {
            refusal_set(refusal, "cant_batch", nullptr, "Run it on its own.",
                        "Step %d of the batch: %s can't be part of a batch. A batch holds commands that edit "
                        "or read the scene.", n, opspec.name);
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
            char* message = text_printf("Step %d of the batch (%s): %s Nothing in the batch was kept.", n,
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
        char* note = summary.length ? command_clip_text(summary.data, BATCH_SUMMARY_LIMIT, BATCH_SUMMARY_KEEP)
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

const OpSpec op_spec_batch = {
    "batch",
    "Runs several commands as one undo step. If any is refused, none of them is kept, and the refusal says "
    "which step it was.",
    true, false, false,
    {{"ops", ARG_LIST, true, "The commands in order, each as {\"op\": \"name\", \"args\": {...}}."}},
    batch_run,
    nullptr,
};
