// Undo steps as whole-scene snapshots: the wrap the request path puts around
// editing commands, reading a step back, and moving one step across the
// stacks. Calls session.cpp, undo_pack.cpp and inputs.cpp.
//
// The records on the stacks, oldest undo to oldest redo, are the scene's
// history in order with the present between the two newest. Each record's
// snapshot is packed against its neighbour towards the present, the newest
// of each stack against the session's undo_base: the snapshot text of the
// step the present came from. Undo unpacks the newest record against the
// base, packs the present's snapshot against it for redo, and that unpacked
// text becomes the base, which the next record down was packed against.
#include "command/command_internal.h"
#include "scene/scene_file.h"

#include <stdio.h>
#include <string.h>

// The session as it is now, as a record: the scene, the selection, and with
// `replaces_scene` the file and saved text. Label and actor are left absent.
// With `base_current` the snapshot is left absent too: undo_base is it.
static UndoRecord record_present(const Session* session, bool replaces_scene, bool base_current) {
    UndoRecord record = {};
    if (!base_current) record.snapshot = session_write_snapshot(session);
    record.selection = text_dup(session->selection);
    record.replaces_scene = replaces_scene;
    if (replaces_scene) {
        record.file = text_dup(session->scene_file);
        record.saved = text_dup(session->saved_text);
    }
    return record;
}

// True when undo_base is the snapshot of the scene as it is now: nothing has
// changed the tree since the base was written from it or read into it.
static bool base_current(const Session* session) {
    return session->scene && session->undo_base && session->undo_base_stamp != 0 &&
           session->undo_base_stamp == node_stamp(session->scene);
}

// Selection, file and saved text from the record; the scene is left alone.
static void restore_document_fields(Session* session, const UndoRecord* record) {
    session_set_selection(session, record->selection);
    if (session->selection && !node_find_path(session->scene, session->selection)) {
        session_set_selection(session, nullptr);
    }
    if (record->replaces_scene) {
        char* file = text_dup(record->file);
        mem_release(session->scene_file);
        session->scene_file = file;
        // A record lent the session's own text has nothing to put back.
        if (record->saved != session->saved_text)
            session_set_saved_text(session, text_dup(record->saved ? record->saved : ""));
    }
}

// The snapshot a stack record stands for: its plain text when it has one,
// else unpacked against `base`, the snapshot of its newer neighbour. A block
// that doesn't unpack gives "", which read back refuses and reports.
static char* record_text(const UndoRecord* record, const char* base, size_t base_length, size_t* out_length) {
    const char* plain = record->snapshot;
    if (!plain && record->packed) {
        char* text = undo_unpack(record->packed, base, base_length, out_length);
        if (text) return text;
        plain = "";
    }
    if (!plain) plain = "";
    *out_length = strlen(plain);
    return text_dup_n(plain, *out_length);
}

static bool base_is(const Session* session, const char* text, size_t length) {
    if (session->undo_base == text) return true;
    return session->undo_base && session->undo_base_length == length &&
           memcmp(session->undo_base, text, length) == 0;
}

// The newest record of `stack` is about to have `text` as its newer
// neighbour instead of the base: pack it against that text, unless the two
// are the same already (the usual case).
static void repack_newest(Session* session, UndoStack* stack, const char* text, size_t length) {
    if (stack->count == 0 || base_is(session, text, length)) return;
    UndoRecord* newest = &stack->records[stack->count - 1];
    if (!newest->packed) return;
    size_t old_length;
    char* old = record_text(newest, session->undo_base, session->undo_base_length, &old_length);
    mem_release(newest->packed);
    newest->packed = undo_pack(old, old_length, text, length);
    mem_release(old);
}

// Packs `text`, the snapshot `record` stands for (its own or the base),
// against `neighbour` and pushes the record without a plain snapshot.
static void push_packed(UndoStack* stack, UndoRecord* record, const char* text, size_t length,
                        const char* neighbour, size_t neighbour_length) {
    record->packed = undo_pack(text, length, neighbour, neighbour_length);
    mem_release(record->snapshot);
    record->snapshot = nullptr;
    undo_push(stack, record);
}

// Takes `text` as the new base; `stamp` is the scene's when it is the
// scene's snapshot, else 0.
static void set_base(Session* session, char* text, size_t length, uint64_t stamp) {
    if (!session->undo_base_shared) mem_release(session->undo_base);
    session->undo_base_shared = false;
    session->undo_base = text;
    session->undo_base_length = length;
    session->undo_base_room = length + 1;
    session->undo_base_stamp = stamp;
}

// Replaces the base's bytes [at, end) with `bytes`, in its own block: a large
// scene's base is then never copied whole, nor its pages touched anew, for a
// change of a few bytes. A block that must grow gets room to spare.
static void splice_base(Session* session, size_t at, size_t end, const char* bytes, size_t n, uint64_t stamp) {
    size_t length = session->undo_base_length - (end - at) + n;
    session_base_own(session);  // the saved text stays as it is
    if (length + 1 > session->undo_base_room) {
        size_t room = length + length / 16 + 4096;
        session->undo_base = (char*)mem_resize(session->undo_base, room);
        session->undo_base_room = room;
    }
    char* base = session->undo_base;
    if (n != end - at) memmove(base + at + n, base + end, session->undo_base_length - end + 1);  // with its 0
    memcpy(base + at, bytes, n);
    session->undo_base_length = length;
    session->undo_base_stamp = stamp;
}

// Undo or redo of a step that changed one node's own part: the part is read
// into the tree and the base changed where it differs, the present packed
// from the two middles; no whole scene is written, read or copied. False,
// with nothing done, when the step isn't such a one.
static bool step_in_place(Session* session, UndoStack* to, UndoRecord* taken) {
    if (!base_current(session) || taken->snapshot || !taken->packed || taken->replaces_scene) return false;
    size_t head, tail, middle_n;
    const char* base = session->undo_base;
    size_t length = session->undo_base_length;
    char* middle = undo_unpack_middle(taken->packed, base, length, &head, &tail, &middle_n);
    if (!middle) return false;
    if (!scene_snapshot_apply_own(session->scene, base, length, head, middle, middle_n, tail)) {
        mem_release(middle);
        return false;
    }
    UndoRecord present = record_present(session, false, true);
    present.label = text_dup(taken->label ? taken->label : "");
    present.actor = text_dup(taken->actor ? taken->actor : "");
    present.packed = undo_pack_middle(length, head, tail, base + head, length - head - tail, middle, middle_n,
                                      head + middle_n + tail);
    undo_push(to, &present);
    splice_base(session, head, length - tail, middle, middle_n, node_stamp(session->scene));
    mem_release(middle);
    restore_document_fields(session, taken);
    return true;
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

// Hands the step's label and actor to the caller, where asked.
static void step_labels(UndoRecord* taken, char** out_label, char** out_actor) {
    if (out_label) {
        *out_label = taken->label ? taken->label : text_dup("");
        taken->label = nullptr;
    }
    if (out_actor) {
        *out_actor = taken->actor ? taken->actor : text_dup("");
        taken->actor = nullptr;
    }
}

bool session_step(Session* session, UndoDirection direction, char** out_label, char** out_actor) {
    UndoStack* from = direction == UNDO_BACK ? &session->undo : &session->redo;
    UndoStack* to = direction == UNDO_BACK ? &session->redo : &session->undo;
    if (from->count == 0) return false;
    UndoRecord taken = from->records[--from->count];
    from->records[from->count] = UndoRecord{};
    if (step_in_place(session, to, &taken)) {
        step_labels(&taken, out_label, out_actor);
        undo_record_free(&taken);
        return true;
    }
    size_t taken_length;
    char* taken_text = record_text(&taken, session->undo_base, session->undo_base_length, &taken_length);

    bool reuse = base_current(session);
    UndoRecord present = record_present(session, taken.replaces_scene, reuse);
    present.label = text_dup(taken.label ? taken.label : "");
    present.actor = text_dup(taken.actor ? taken.actor : "");
    const char* present_text = reuse ? session->undo_base : present.snapshot;
    size_t present_length = reuse ? session->undo_base_length : strlen(present.snapshot);
    repack_newest(session, to, present_text, present_length);
    push_packed(to, &present, present_text, present_length, taken_text, taken_length);

    mem_release(taken.snapshot);
    taken.snapshot = taken_text;
    uint64_t stamp = node_stamp(session->scene);
    session_read_back(session, &taken);
    // The next record of `from` was packed against this very text, and the
    // scene now is what it reads back as, unless it didn't read.
    uint64_t read = node_stamp(session->scene);
    set_base(session, taken_text, taken_length, read != stamp ? read : 0);
    taken.snapshot = nullptr;
    step_labels(&taken, out_label, out_actor);
    undo_record_free(&taken);
    return true;
}

// After an edit that changed one node's own fields alone, with the base
// the snapshot from before it: the node's part is written, the step packed
// from the part before and after, and the base changed in place. False, with
// nothing done, when some other change was made too.
// Readies `before` to be pushed as the edit's step: its label and actor, and
// without `keeps_document` no file or saved text (the saved text still lent
// to it is the session's, not freed).
static void label_step(const Session* session, UndoRecord* before, const OpSpec* opspec, bool keeps_document) {
    if (!keeps_document) {
        before->replaces_scene = false;
        mem_release(before->file);
        if (before->saved != session->saved_text) mem_release(before->saved);
        before->file = before->saved = nullptr;
    }
    before->label = text_dup(session->last_message ? session->last_message : opspec->name);
    before->actor = text_dup(session->actor ? session->actor : "someone");
}

// Frees what is left of `before`, but for a saved text still lent to it.
static void free_before(const Session* session, UndoRecord* before) {
    if (before->saved == session->saved_text) before->saved = nullptr;
    undo_record_free(before);
}

static bool edit_in_place(Session* session, UndoRecord* before, const OpSpec* opspec, uint64_t stamp) {
    SceneNode* alone = node_changed_alone(session->scene, stamp);
    size_t at, end;
    const char* base = session->undo_base;
    size_t length = session->undo_base_length;
    if (!alone || !scene_snapshot_find_own(base, length, alone, &at, &end)) return false;
    size_t part_n;
    char* part = scene_snapshot_write_own(alone, &part_n);
    size_t h, t;
    undo_pack_trim(base + at, end - at, part, part_n, &h, &t);
    if (end - at == part_n && h == part_n) {
        // Set to what it was: no step, and the base is the scene's still.
        session->undo_base_stamp = node_stamp(session->scene);
        mem_release(part);
        return true;
    }
    size_t head = at + h, tail = length - end + t;
    const char* middle = part + h;
    size_t middle_n = part_n - h - t;
    label_step(session, before, opspec, false);
    before->packed = undo_pack_middle(length, head, tail, base + head, length - head - tail, middle, middle_n,
                                      head + middle_n + tail);
    undo_push(&session->undo, before);
    undo_clear(&session->redo);
    splice_base(session, head, length - tail, middle, middle_n, node_stamp(session->scene));
    mem_release(part);
    return true;
}

// An edit run from inside another (a command that dispatches one) is part
// of the outer edit's step, which holds the base and its place on the
// stacks meanwhile: it makes no step of its own, and a refusal puts back
// only what it did itself.
static JsonValue* run_inner_edit(Session* session, const OpSpec* opspec, const JsonValue* args, Refusal* refusal) {
    UndoRecord before = record_present(session, true, false);
    uint64_t stamp = node_stamp(session->scene);
    JsonValue* result = session_check_and_run(session, opspec, args, refusal);
    if (!result) {
        if (node_stamp(session->scene) != stamp) session_read_back(session, &before);
        else restore_document_fields(session, &before);
    }
    undo_record_free(&before);
    return result;
}

static JsonValue* run_edit(Session* session, const OpSpec* opspec, const JsonValue* args, Refusal* refusal);

JsonValue* session_run_edit(Session* session, const OpSpec* opspec, const JsonValue* args, Refusal* refusal) {
    if (session->editing > 0) return run_inner_edit(session, opspec, args, refusal);
    session->editing++;
    JsonValue* result = run_edit(session, opspec, args, refusal);
    session->editing--;
    return result;
}

static JsonValue* run_edit(Session* session, const OpSpec* opspec, const JsonValue* args, Refusal* refusal) {
    // File and saved text are always kept for a refusal to put back; the
    // step itself keeps them only for a command that replaces the scene.
    // The snapshot before is the base when that is current (the usual case
    // after an edit, undo or redo), so it isn't written again.
    bool reuse = base_current(session);
    UndoRecord before = record_present(session, false, reuse);
    before.replaces_scene = true;
    before.file = text_dup(session->scene_file);
    // The saved text is lent rather than copied: it is the file form of the
    // whole scene, and few edits change it.
    before.saved = session->saved_text;
    session->saved_lent = session->saved_text;
    const char* before_text = reuse ? session->undo_base : before.snapshot;
    size_t before_length = reuse ? session->undo_base_length : strlen(before.snapshot);
    uint64_t stamp = node_stamp(session->scene);
    JsonValue* result = session_check_and_run(session, opspec, args, refusal);
    session->saved_lent = nullptr;
    // Still the session's: the step keeps a copy only if it needs one, and
    // otherwise hands it back at the end.
    bool saved_kept = session->saved_text == before.saved;
    // The step keeps the file and saved text for a command that replaces
    // the scene, and for any that changed them (as one run inside may).
    bool keeps_document = opspec->replaces_scene || !saved_kept || !text_same(before.file, session->scene_file);
    if (result && reuse && !keeps_document && node_stamp(session->scene) != stamp &&
        edit_in_place(session, &before, opspec, stamp)) {
        free_before(session, &before);
        return result;
    }
    // A tree whose stamp hasn't moved is the one written before. Otherwise
    // written whole rather than compared: a step is packed against it. A
    // snapshot that is the saved text (after an open or a new) is that very
    // block, and becomes the base shared with it rather than a copy.
    char* after = nullptr;
    size_t after_length = before_length;
    bool changed = false;
    bool after_saved = false;
    if (node_stamp(session->scene) != stamp) {
        after_saved = session_snapshot_is_saved(session);
        after = after_saved ? session->saved_text : session_write_snapshot(session);
        after_length = strlen(after);
        changed = after_length != before_length || memcmp(after, before_text, after_length) != 0;
    }

    if (result) {
        if (changed || keeps_document) {
            if (!after) after = text_dup_n(before_text, before_length);
            if (keeps_document && saved_kept) before.saved = text_dup(session->saved_text);
            label_step(session, &before, opspec, keeps_document);
            repack_newest(session, &session->undo, before_text, before_length);
            push_packed(&session->undo, &before, before_text, before_length, after, after_length);
            undo_clear(&session->redo);
            set_base(session, after, after_length, node_stamp(session->scene));
            session->undo_base_shared = after_saved;
            after = nullptr;
        } else if (base_is(session, before_text, before_length)) {
            session->undo_base_stamp = node_stamp(session->scene);
        }
    } else if (changed) {
        if (!before.snapshot) before.snapshot = text_dup_n(before_text, before_length);
        uint64_t changed_stamp = node_stamp(session->scene);
        session_read_back(session, &before);
        uint64_t read = node_stamp(session->scene);
        if (read != changed_stamp && base_is(session, before.snapshot, before_length)) session->undo_base_stamp = read;
    } else {
        // The tree is as it was; still put back whatever else a refusing
        // command may have touched, so a refusal leaves no trace at all.
        restore_document_fields(session, &before);
        if (base_is(session, before_text, before_length)) session->undo_base_stamp = node_stamp(session->scene);
    }
    if (!after_saved) mem_release(after);
    free_before(session, &before);
    return result;
}

void session_forget_undo(Session* session) {
    undo_clear(&session->undo);
    undo_clear(&session->redo);
}
