// Sessions and what they hold: making and freeing, the command registry,
// status hooks, notes, the document helpers, the change log and the undo
// stacks. Calls nothing else in command/.
#include "command/command_internal.h"
#include "scene/scene_file.h"

#include <stdarg.h>
#include <string.h>

// The change log keeps a long args text cut to its first 1990 bytes and
// "...", so that one huge request can't swell the log a thousand times over.
static constexpr size_t k_log_args_limit = 2000;
// Args up to 2000 bytes are kept whole. Args of 5000 bytes keep at most their first 1990 bytes
// plus "...", so they become at most 1993 bytes.
static constexpr size_t k_log_args_keep = 1990;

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
    // The log holds at most CHANGE_LOG_MAX entries, and change_entry_free is passed for the
    // entries it lets go.
    ChangeEntry* entry = command_push_slot(&session->log, &session->log_first, &session->log_count,
                                           &session->log_capacity, CHANGE_LOG_MAX, change_entry_free);
    // Every entry, refusals included, takes the next seq, which dispatch reports back.
    entry->seq = ++session->last_seq;
    entry->actor = text_dup(actor ? actor : "");
    entry->op = text_dup(op ? op : "");
    entry->args = command_clip_text(args_text ? args_text : "{}", k_log_args_limit, k_log_args_keep);
    entry->ok = ok;
    entry->said = text_dup(said ? said : "");
}

void session_log_note(Session* session, const char* actor, const char* text) {
    // A note is logged as a successful op "note" with empty args.
    session_log(session, actor, "note", "{}", true, text);
}

char* command_clip_text(const char* text, size_t limit, size_t keep) {
    size_t length = strlen(text);
    if (length <= limit) return text_dup_n(text, length);
    // The cut can be shorter than keep, so a multibyte character is never split before the "...".
    size_t cut = text_utf8_cut(text, length, keep);  // never inside a character
    StrBuf buf = {};
    strbuf_append_bytes(&buf, text, cut);
    strbuf_append_text(&buf, "...");
    return strbuf_take(&buf);
}

// ---------------------------------------------------------------------------
// Undo stacks

void undo_record_free(UndoRecord* record) {
    // Null is ignored, and the record is zeroed afterwards so a second free does nothing.
    if (!record) return;
    mem_release(record->snapshot);
    mem_release(record->selection);
    mem_release(record->file);
    mem_release(record->saved);
    mem_release(record->label);
    mem_release(record->actor);
    mem_release(record->packed);
    *record = UndoRecord{};
}

void undo_push(UndoStack* stack, UndoRecord* record) {
    *command_push_slot(&stack->records, &stack->first, &stack->count, &stack->capacity, UNDO_MAX, undo_record_free) =
        *record;
    *record = UndoRecord{};
}

void undo_clear(UndoStack* stack) {
    for (uint32_t i = 0; i < stack->count; i++) undo_record_free(&stack->records[i]);
    // Only the records are freed; the block stays for reuse and is released in session_free.
    stack->count = 0;
}

// ---------------------------------------------------------------------------
// Making and freeing

Session* session_create(const char* mode, SceneNode* scene) {
    // The session takes the scene, which session_free releases. mode is kept as the given pointer,
    // not copied.
    Session* session = (Session*)mem_zalloc(sizeof(Session));
    session->scene = scene;
    // The scene's file form is the saved text at first, so a new session starts with nothing
    // unsaved.
    session_set_saved_form(session, scene_write_file_form(scene));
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
    mem_release(command_array_block(session->undo.records, session->undo.first));
    mem_release(command_array_block(session->redo.records, session->redo.first));
    // A shared base is the saved text's block, released above, so freeing it again is skipped.
    if (!session->undo_base_shared) mem_release(session->undo_base);
    for (uint32_t i = 0; i < session->log_count; i++) change_entry_free(&session->log[i]);
    mem_release(command_array_block(session->log, session->log_first));
    mem_release(session->registry);
    mem_release(session->last_message);
    mem_release(session);
}

// ---------------------------------------------------------------------------
// Registry

void session_register(Session* session, const OpSpec* opspec) {
    if (!session || !opspec) return;
    // No limit: nothing is ever dropped from the registry.
    uint32_t first = 0;
    *command_push_slot<OpSpec>(&session->registry, &first, &session->registry_count, &session->registry_capacity,
                               UINT32_MAX, nullptr) = *opspec;
}

void session_unregister(Session* session, const char* name) {
    if (!session || !name) return;
    for (uint32_t i = 0; i < session->registry_count; i++) {
        // Removes the first match only. The memmove shifts later specs down, so pointers from
        // session_find_op into the registry move.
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
        // Points into the registry and stays valid only until the registry changes.
        if (text_same(session->registry[i].name, name)) return &session->registry[i];
    }
    return nullptr;
}

void session_add_status_hook(Session* session, SessionStatusHook fn, void* user) {
    // A hook past SESSION_MAX_STATUS_HOOKS, or with no function, is dropped without notice.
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
    // The text replaces any earlier note. Dispatch logs it as the command's message, and an edit's
    // undo step takes it as its label.
    char* text = text_vprintf(fmt, args);
    va_end(args);
    mem_release(session->last_message);
    session->last_message = text;
}

// ---------------------------------------------------------------------------
// Document helpers

bool session_unsaved(Session* session) {
    uint64_t stamp = node_stamp(session->scene);
    // The answer is cached per tree stamp. A stamp of 0 is never trusted, so scene_unsaved runs
    // again each time.
    if (stamp == 0 || stamp != session->unsaved_stamp) {
        session->unsaved = scene_unsaved(session->scene, session->saved_text);
        session->unsaved_stamp = stamp;
    }
    return session->unsaved;
}

bool session_snapshot_is_saved(const Session* session) {
    if (!session->scene || !session->saved_text) return false;
    uint64_t stamp = node_stamp(session->scene);
    // Reads the cached answer without recomputing, so it holds only when unsaved_stamp already
    // matches the current stamp and the forms agree.
    return stamp != 0 && stamp == session->unsaved_stamp && !session->unsaved && scene_forms_same(session->scene);
}

char* session_write_snapshot(const Session* session) {
    if (!session->scene) return text_dup("");
    // When the saved text is known to be the snapshot, it is copied instead of writing the scene
    // again.
    if (session_snapshot_is_saved(session)) return text_dup(session->saved_text);
    return scene_write_snapshot(session->scene);
}

void session_set_selection(Session* session, const char* path) {
    // Copied before releasing: path may point at the selection itself, which the release would
    // free.
    char* copy = text_dup(path);  // path may be the selection itself
    mem_release(session->selection);
    session->selection = copy;
}

void session_set_saved_text(Session* session, char* text) {
    if (session->undo_base_shared) {
        // The base keeps the old text: the block itself, or a copy of it
        // where the running edit's step holds the block.
        if (session->saved_text == session->saved_lent) session_base_own(session);
        session->undo_base_shared = false;
    } else if (session->saved_text != session->saved_lent) {
        mem_release(session->saved_text);
    }
    session->saved_text = text;
    // A stamp of 0 forces session_unsaved to compare again against the new text.
    session->unsaved_stamp = 0;
}

// Where the undo base is known to be the saved text (the scene's snapshot,
// and that snapshot the saved text), lets the base be the saved text's
// block: a large scene's two copies become one. Not while an edit runs: it
// may hold the base's block.
static void session_share_base(Session* session) {
    // Shares only when the base was written from the current tree and that tree is the saved text.
    if (session->editing > 0 || session->undo_base_shared || !session->undo_base) return;
    if (session->undo_base_stamp != node_stamp(session->scene) || !session_snapshot_is_saved(session)) return;
    mem_release(session->undo_base);
    session->undo_base = session->saved_text;
    // The room is the exact block size, so any growth in splice_base reallocates.
    session->undo_base_room = session->undo_base_length + 1;
    session->undo_base_shared = true;
}

void session_base_own(Session* session) {
    if (!session->undo_base_shared) return;
    // After this the base can be edited or freed without touching the saved text.
    session->undo_base = text_dup_n(session->undo_base, session->undo_base_length);
    session->undo_base_room = session->undo_base_length + 1;
    session->undo_base_shared = false;
}

void session_set_saved_form(Session* session, char* form) {
    session_set_saved_text(session, form);
    // The form was just written from this scene, so it is known to be saved at the current stamp.
    session->unsaved = false;
    session->unsaved_stamp = node_stamp(session->scene);
    session_share_base(session);
}

void session_replace_scene(Session* session, SceneNode* root, const char* file) {
    session_replace_scene_form(session, root, file, scene_write_file_form(root));
}

void session_replace_scene_form(Session* session, SceneNode* root, const char* file, char* form) {
    // The file is copied before the old name is released, in case file is that same text.
    char* file_copy = text_dup(file);
    node_free(session->scene);
    session->scene = root;
    mem_release(session->scene_file);
    session->scene_file = file_copy;
    session_set_saved_form(session, form);
    // Cleared because the old selection's path refers to the tree just freed.
    session_set_selection(session, nullptr);
}

const char* session_undo_next(const Session* session) {
    if (!session || session->undo.count == 0) return nullptr;
    // Borrowed from the newest undo record and valid until that stack changes.
    return session->undo.records[session->undo.count - 1].label;
}
