// The command core: a session (one command-driven world around a scene), its
// registry of commands, the one request path every caller goes through, the
// change log, and undo, redo and batch.
//
// Ownership in short: a Session owns its scene, its texts, both undo stacks,
// the change log and its registry copies. Texts and JsonValues returned by
// these functions belong to the caller. OpSpec tables are static data; the
// registry holds copies of the records, never pointers into the tables.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include "core/memory.h"
#include "json/json.h"
#include "core/refusal.h"  // Refusal, refusal_set, refusal_clear

struct SceneNode;
struct Session;

// ---------------------------------------------------------------------------
// Inputs and commands

typedef uint32_t ArgKind;
enum : ArgKind {
    ARG_STRING = 0,  // "string": a JSON string
    ARG_NUMBER = 1,  // "number": a JSON number
    ARG_INT = 2,     // "int": a whole number below 9e15 in magnitude
    ARG_BOOL = 3,    // "bool": true or false
    ARG_VEC2 = 4,    // "vec2": a list of exactly two numbers
    ARG_OBJECT = 5,  // "object": a JSON object
    ARG_LIST = 6,    // "list": a JSON list
    ARG_ANY = 7,     // "any": anything
};

// Static texts: "string" ... "any", or "?" for a kind outside 0..7.
const char* arg_kind_name(ArgKind kind);
// Static texts used in refusals: "a string" ... "any value", "?" outside 0..7.
const char* arg_kind_description(ArgKind kind);
// Whether the value suits the kind; a kind outside 0..7 accepts nothing,
// null suits only ARG_ANY, an absent value suits nothing.
bool arg_kind_accepts(ArgKind kind, const JsonValue* value);

struct ArgSpec {
    const char* name;  // key in "args"; absent ends an OpSpec's input list
    ArgKind kind;
    bool required;
    const char* doc;   // shown by ops and quoted in the "needs" refusal
};

#define OP_MAX_INPUTS 8

// A command's handler. `args` is always an object (never absent) and stays the
// caller's. Returns a new result the caller owns, or absent after filling
// `refusal`. `user` is the OpSpec's user pointer, unchanged.
typedef JsonValue* (*OpRun)(Session* session, const JsonValue* args, Refusal* refusal, void* user);

struct OpSpec {
    const char* name;
    const char* doc;
    bool edits;           // one undo step; the request path snapshots around it
    bool replaces_scene;  // puts a whole other scene in place; undo restores file and saved text too
    bool read_only;       // changes nothing; never written to the change log
    ArgSpec input[OP_MAX_INPUTS];
    OpRun run;
    void* user;
};

// The generic commands, as static records for constant command tables.
extern const OpSpec op_spec_ops;
extern const OpSpec op_spec_changes;
extern const OpSpec op_spec_batch;
extern const OpSpec op_spec_undo;
extern const OpSpec op_spec_redo;
extern const OpSpec op_spec_quit;

// ---------------------------------------------------------------------------
// Change log and undo records

struct ChangeEntry {
    uint64_t seq;   // 1 for the first entry, never reused
    char* actor;    // heap text
    char* op;       // heap text; "" when the request named none
    char* args;     // heap text: compact JSON, cut to 1990 bytes + "..." past 2000
    bool ok;
    char* said;     // heap text: the note, the command's name, or "refused: ..."
};

#define CHANGE_LOG_MAX 1000

struct UndoRecord {
    char* snapshot;       // scene_write_snapshot of the scene
    char* selection;      // selected path then, or absent
    bool replaces_scene;  // from new or open: file and saved are kept too
    char* file;           // scene_file then (only with replaces_scene), or absent
    char* saved;          // saved_text then (only with replaces_scene), or absent
    char* label;          // the command's note, or its name
    char* actor;          // who did it
};

struct UndoStack {
    UndoRecord* records;  // oldest first
    uint32_t count;
    uint32_t capacity;    // 8 at first, doubling
};

#define UNDO_MAX 256

// ---------------------------------------------------------------------------
// The session

typedef void (*SessionStatusHook)(Session* session, JsonValue* status, void* user);

struct SessionStatusHookEntry {
    SessionStatusHook fn;
    void* user;
};

#define SESSION_MAX_STATUS_HOOKS 4

struct Session {
    SceneNode* scene;        // owned root of the edited scene
    char* scene_file;        // heap text or absent
    char* saved_text;        // heap text: file form as last opened, saved or created
    char* selection;         // heap text or absent: path of the selected node
    UndoStack undo;
    UndoStack redo;
    ChangeEntry* log;        // oldest first
    uint32_t log_count;
    uint32_t log_capacity;
    uint64_t last_seq;       // seq of the newest log entry; 0 before the first
    OpSpec* registry;        // copies, in registration order
    uint32_t registry_count;
    uint32_t registry_capacity;
    const char* mode;        // static: "app" or "headless"
    bool quit;               // raised by quit; run loops end when they see it
    SessionStatusHookEntry status_hooks[SESSION_MAX_STATUS_HOOKS];
    uint32_t status_hook_count;
    const char* actor;       // borrowed; set only while a command runs
    char* last_message;      // heap text or absent: the running command's note
    bool in_batch;           // true while batch runs its steps
};

// A new session of `mode` (a static text, "app" or "headless") that takes
// ownership of `scene`; saved_text is scene_write_file_form of it, nothing is
// selected, no file, empty stacks, log and registry. The caller frees the
// session with session_free. session_new_app / session_new_headless build on it.
Session* session_create(const char* mode, SceneNode* scene);
// Frees the scene, the texts, both stacks, the log and the registry copies.
// Absent does nothing.
void session_free(Session* session);

// Appends a copy of the record (registry room 8, then doubling). Names are not
// checked for repeats; session_find_op gives the first.
void session_register(Session* session, const OpSpec* opspec);
// Removes the first command of that name; nothing when there is none.
void session_unregister(Session* session, const char* name);
// The first registered command of that name (a pointer into the registry,
// valid until the registry next changes); absent for an absent name or none.
const OpSpec* session_find_op(const Session* session, const char* name);

// Adds a hook the status command calls with its result object; the fifth
// and later hooks are ignored.
void session_add_status_hook(Session* session, SessionStatusHook fn, void* user);
// Calls every status hook in the order added (for the status command).
void session_run_status_hooks(Session* session, JsonValue* status);

// Replaces last_message with the formatted text (the session owns it).
void session_note(Session* session, const char* fmt, ...) QOR_PRINTF(2, 3);

// Helpers for commands that keep the document fields.
// True when the scene's file form differs from saved_text.
bool session_unsaved(const Session* session);
// Replaces the selection with a copy of `path` (absent clears it).
void session_set_selection(Session* session, const char* path);
// Puts `root` (taken over) in place of the scene, freeing the old tree; the
// file becomes a copy of `file` (absent: none), saved_text the file form of
// the new tree, and nothing is selected. For new and open.
void session_replace_scene(Session* session, SceneNode* root, const char* file);
// Label of the step undo would undo next (the session's), or absent.
const char* session_undo_next(const Session* session);
// A new copy of `text`, or when it is longer than `limit` bytes its first
// `keep` bytes (backed off to a whole UTF-8 character) followed by "...".
char* command_clip_text(const char* text, size_t limit, size_t keep);

// The next slot of a session array (registry, log, undo stack): room for 8 at
// first, then doubling. When `limit` items are held the oldest is dropped
// first (with `drop`) and the rest move down one.
template <typename T>
T* command_push_slot(T** items, uint32_t* count, uint32_t* capacity, uint32_t limit, void (*drop)(T*)) {
    if (*count >= limit) {
        drop(&(*items)[0]);
        memmove(&(*items)[0], &(*items)[1], sizeof(T) * (*count - 1));
        (*count)--;
    }
    if (*count == *capacity) {
        uint32_t room = *capacity ? *capacity * 2 : 8;
        *items = (T*)mem_resize(*items, sizeof(T) * room);
        *capacity = room;
    }
    return &(*items)[(*count)++];
}

// ---------------------------------------------------------------------------
// The request path (every caller uses these three)

// Reads one request line (not necessarily NUL-terminated) and runs it.
// Returns a new heap text: the compact JSON response, no line break.
char* session_run_line(Session* session, const char* default_actor, const char* text, size_t length);
// Checks a request's shape and dispatches it. The request stays the
// caller's; the response is a new value the caller frees.
JsonValue* session_handle_request(Session* session, const char* default_actor, const JsonValue* request);
// Runs one command by name for an actor (absent or "" means "someone"), with
// its args (absent means {}; both stay the caller's), logs it unless it is
// read-only, wraps edits in an undo step. Returns a new response without "id".
JsonValue* session_dispatch(Session* session, const char* actor, const char* op, const JsonValue* args);
// Checks args against the command's inputs, then runs its handler. Returns
// the handler's result (caller owns) or absent with `refusal` filled.
JsonValue* session_check_and_run(Session* session, const OpSpec* opspec, const JsonValue* args, Refusal* refusal);
// A new {"ok":false,"error":{"code","message"[,"fix"]}}; fix may be absent.
JsonValue* response_refusal(const char* code, const char* message, const char* fix);

// Appends an entry (copies every text; cuts a long args text); drops the
// oldest when CHANGE_LOG_MAX are held. Raises last_seq.
void session_log(Session* session, const char* actor, const char* op, const char* args_text,
                 bool ok, const char* said);
// Appends an entry with op "note", args "{}", ok true and `text` as said.
void session_log_note(Session* session, const char* actor, const char* text);
// Frees the entry's texts and zeroes it.
void change_entry_free(ChangeEntry* entry);

// ---------------------------------------------------------------------------
// Undo, redo, batch

// Pushes with the UNDO_MAX limit (freeing the oldest); the stack takes the
// record's texts and the caller's record is left zeroed.
void undo_push(UndoStack* stack, UndoRecord* record);
// Frees every record; the stack stays usable and empty.
void undo_clear(UndoStack* stack);
// Frees the record's texts and zeroes it.
void undo_record_free(UndoRecord* record);
// Puts the record's scene and selection (and with replaces_scene, file and
// saved text) back into the session; the record stays the caller's. When the
// snapshot doesn't read back, says so on stderr and changes nothing.
void session_read_back(Session* session, const UndoRecord* record);

typedef uint32_t UndoDirection;
enum : UndoDirection { UNDO_BACK = 0, UNDO_FORWARD = 1 };

// Moves one record across the stacks and restores it. On true, *out_label
// and *out_actor are new heap texts for the caller; false when the source
// stack is empty (outputs untouched).
bool session_step(Session* session, UndoDirection direction, char** out_label, char** out_actor);

// Runs a command with `edits` between two snapshots (request path only):
// a changing success becomes one undo step, a refusal leaves no trace.
JsonValue* session_run_edit(Session* session, const OpSpec* opspec, const JsonValue* args, Refusal* refusal);
