// Undo steps as whole-scene snapshots: the wrap the request path puts around
// editing commands, reading a step back, and moving one step across the
// stacks. Calls session.cpp and inputs.cpp.
#include "command/command_internal.h"
#include "scene/scene_file.h"

#include <stdio.h>
#include <string.h>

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
