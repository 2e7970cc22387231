// The command core: a session (one command-driven world around a scene), its
// registry of commands, the one request path every entry goes through, the
// change log, and the generic commands (ops, changes, batch, undo, redo,
// quit).
//
// A newcomer needs two calls: build a session (editor/ has the two
// configurations), then hand each request line to session_answer_line (or
// session_run_line) and send back the response it writes. Commands are
// OpSpec records in constant tables, built with op_reads / op_acts /
// op_edits / op_replaces so that each reads by name, and op_titled for what a
// host outside is told of one (its title, whether undo can take it back).
//
// Ownership in short: a Session owns its scene, its texts, both undo stacks,
// the change log and its registry copies. Texts and JsonValues returned by
// these functions belong to the caller. OpSpec tables are static data; the
// registry holds copies of the records, never pointers into the tables.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <initializer_list>
#include "core/memory.h"
#include "json/json.h"
#include "core/refusal.h"  // Refusal, refusal_set, refusal_clear

struct SceneNode;
struct Session;

// What `status` and `qor --version` report. Kept equal to the project()
// version in CMakeLists.txt.
constexpr const char* k_qor_version = "0.1.0";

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

// An "int" is below this in magnitude: within it a double holds every whole
// number exactly.
constexpr double k_arg_int_limit = 9e15;

struct ArgSpec {
    const char* name;  // key in "args"; absent ends an OpSpec's input list
    ArgKind kind;
    bool required;
    const char* doc;   // shown by ops and quoted in the "needs" refusal
    // What else the command holds the input to, so that a caller can ask
    // right the first time (ops shows it; qor mcp turns it into JSON Schema).
    // The handlers check it from here, each with its own message.
    bool has_min, has_max;    // a number's bounds, both included
    double min, max;
    int32_t alternative;      // 0, or its place in the command's "exactly one of" (see op_alternative_given)
    const ArgSpec* items;     // a list whose items are objects of these inputs (ended by an absent name)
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
    // What a host outside the session is told about the command (ops shows
    // it; qor mcp makes a tool's title and hints of it).
    const char* title;    // a few words for people, such as "Add a node"; absent: the name
    bool writes_files;    // writes a file the request names, though the session may stay as it was
    bool destructive;     // does what undo can't take back: a file replaced, the session ended
    bool idempotent;      // run again with the same inputs, it changes nothing more
};

// Inputs of a command record, by name.
constexpr ArgSpec arg_required(const char* name, ArgKind kind, const char* doc) {
    return ArgSpec{name, kind, true, doc, false, false, 0, 0, 0, nullptr};
}
constexpr ArgSpec arg_optional(const char* name, ArgKind kind, const char* doc) {
    return ArgSpec{name, kind, false, doc, false, false, 0, 0, 0, nullptr};
}
// The input held to low..high, bounds included.
constexpr ArgSpec arg_between(ArgSpec input, double low, double high) {
    input.has_min = input.has_max = true;
    input.min = low;
    input.max = high;
    return input;
}
// The input held to `low` or more.
constexpr ArgSpec arg_at_least(ArgSpec input, double low) {
    input.has_min = true;
    input.min = low;
    return input;
}
// The input as part of alternative `number` (from 1) of its command: exactly
// one alternative is given, whole, and nothing of the others.
constexpr ArgSpec arg_alternative(ArgSpec input, int32_t number) {
    input.alternative = number;
    return input;
}
// A list input whose items are objects of `items` (a static list ended by
// an absent name).
constexpr ArgSpec arg_items(ArgSpec input, const ArgSpec* items) {
    input.items = items;
    return input;
}

// A command record with its flags set from what the command does. More than
// OP_MAX_INPUTS inputs is an error where the record is constexpr.
constexpr OpSpec op_record(const char* name, const char* doc, bool edits, bool replaces_scene, bool read_only,
                           OpRun run, std::initializer_list<ArgSpec> inputs) {
    OpSpec record = {name, doc, edits, replaces_scene, read_only, {}, run, nullptr, nullptr, false, false, read_only};
    int at = 0;
    for (const ArgSpec& input : inputs) record.input[at++] = input;
    return record;
}
// Reads only: changes nothing, never logged.
constexpr OpSpec op_reads(const char* name, const char* doc, OpRun run, std::initializer_list<ArgSpec> inputs = {}) {
    return op_record(name, doc, false, false, true, run, inputs);
}
// Logged, but not an undo step (select, save, undo, redo, quit).
constexpr OpSpec op_acts(const char* name, const char* doc, OpRun run, std::initializer_list<ArgSpec> inputs = {}) {
    return op_record(name, doc, false, false, false, run, inputs);
}
// Changes the scene: one undo step when it changes anything.
constexpr OpSpec op_edits(const char* name, const char* doc, OpRun run, std::initializer_list<ArgSpec> inputs = {}) {
    return op_record(name, doc, true, false, false, run, inputs);
}
// Puts a whole other scene in place (new, open): always one undo step, which
// brings back the file and the saved text too.
constexpr OpSpec op_replaces(const char* name, const char* doc, OpRun run,
                             std::initializer_list<ArgSpec> inputs = {}) {
    return op_record(name, doc, true, true, false, run, inputs);
}

// What a host is told beside the flags, added to a record: its title, and
// what the OP_* traits below say of it.
typedef uint32_t OpTraits;
enum : OpTraits {
    OP_IDEMPOTENT = 1u << 0,    // again with the same inputs changes nothing more
    OP_WRITES_FILES = 1u << 1,  // writes a file the request names
    OP_DESTRUCTIVE = 1u << 2,   // does what undo can't take back
};
constexpr OpSpec op_titled(const char* title, OpTraits traits, OpSpec record) {
    record.title = title;
    record.idempotent = record.read_only || (traits & OP_IDEMPOTENT) != 0;
    record.writes_files = (traits & OP_WRITES_FILES) != 0;
    record.destructive = (traits & OP_DESTRUCTIVE) != 0;
    return record;
}

// The input of that name in the record, or absent.
const ArgSpec* op_find_input(const OpSpec* opspec, const char* name);
// Whether a number lies within the input's bounds (true when it has none).
bool arg_in_range(const ArgSpec* input, double value);
// Which alternative of the record's "exactly one of" the args give: the
// number whose inputs are all there while no input of another is, or 0 when
// none or more than one is given (a present null counts as given, as for
// required inputs). 0 too for a record without alternatives.
int32_t op_alternative_given(const OpSpec* opspec, const JsonValue* args);
// Whether `value` is an object of these inputs: each key one of them with a
// value of its kind, and every required one there. For list items.
bool arg_object_fits(const ArgSpec* inputs, const JsonValue* value);
// Whether a batch takes the command as a step.
bool op_batch_takes(const OpSpec* opspec);
// What `ops` gives for these records, in order ({"ops": [...]}), or for the
// one named `only` (absent: all); the records are those of one session, so
// that batch can say which of them it takes. A new value.
JsonValue* ops_describe_records(const OpSpec* records, uint32_t count, const char* only);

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
    char* snapshot;       // scene_write_snapshot of the scene; absent once kept packed on a stack
    char* selection;      // selected path then, or absent
    bool replaces_scene;  // from new or open: file and saved are kept too
    char* file;           // scene_file then (only with replaces_scene), or absent
    char* saved;          // saved_text then (only with replaces_scene), or absent
    char* label;          // the command's note, or its name
    char* actor;          // who did it
    // On a stack the snapshot is kept only as its difference from the next
    // newer record's snapshot, or for the newest from the session's
    // undo_base (command/undo_pack.cpp). A plain snapshot, when set, wins.
    unsigned char* packed;
};

struct UndoStack {
    UndoRecord* records;  // oldest first
    uint32_t count;
    uint32_t capacity;    // of the block `records` lies in; 8 at first, doubling
    uint32_t first;       // records of the block before `records`: dropped oldest ones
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
    char* saved_lent;        // saved_text while an edit's step holds it too; see session_set_saved_text
    char* selection;         // heap text or absent: path of the selected node
    UndoStack undo;
    UndoStack redo;
    char* undo_base;         // heap text or absent: the snapshot the newest record of each stack is packed against
    size_t undo_base_length;
    size_t undo_base_room;   // bytes the base's block holds, at least length + 1
    uint64_t undo_base_stamp;  // the scene's node_stamp when undo_base was its snapshot; 0 when unknown
    bool undo_base_shared;   // undo_base is saved_text's own block (the two texts are the same, as after
                             // an open or a save), not one of its own: copied before it is changed
    uint64_t unsaved_stamp;  // the scene's node_stamp when `unsaved` was found against saved_text; 0 when unknown
    bool unsaved;
    ChangeEntry* log;        // oldest first
    uint32_t log_count;
    uint32_t log_capacity;   // of the block `log` lies in
    uint32_t log_first;      // entries of the block before `log`: dropped oldest ones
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
    int32_t editing;         // edits running: one run from inside another is part of its step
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
// True when the scene's file form differs from saved_text. The answer is
// kept until the scene's stamp moves or saved_text is replaced, since
// finding it writes the whole scene (seconds at a million nodes).
bool session_unsaved(Session* session);
// The scene's snapshot (scene_write_snapshot; "" with no scene). Where the
// saved text is known to be the scene's file form still and the two forms
// are the same text, a copy of it: a second's write at a million nodes
// becomes a copy.
char* session_write_snapshot(const Session* session);
// True when the scene's snapshot is the saved text, byte for byte (the case
// session_write_snapshot copies).
bool session_snapshot_is_saved(const Session* session);
// Replaces the selection with a copy of `path` (absent clears it).
void session_set_selection(Session* session, const char* path);
// Takes over `text` as saved_text, freeing the old one unless the running
// edit holds it for its step (the file form of a large scene isn't copied
// for every edit that might put it back).
void session_set_saved_text(Session* session, char* text);
// The same for `form`, the file form just written from the scene as it is
// now: the scene is then known to be saved until it changes, with nothing
// compared, and an undo base that is that text becomes its very block.
void session_set_saved_form(Session* session, char* form);
// Puts `root` (taken over) in place of the scene, freeing the old tree; the
// file becomes a copy of `file` (absent: none), saved_text the file form of
// the new tree, and nothing is selected. For new and open.
void session_replace_scene(Session* session, SceneNode* root, const char* file);
// The same with `form` (taken over), known to be the file form of `root`
// already (a file's own text that matches it), so it isn't written again.
void session_replace_scene_form(Session* session, SceneNode* root, const char* file, char* form);
// Label of the step undo would undo next (the session's), or absent.
const char* session_undo_next(const Session* session);
// Empties both undo stacks: what the session holds now is where it starts,
// as for the file a session is started with.
void session_forget_undo(Session* session);

// Appends an entry with op "note", args "{}", ok true and `text` as said,
// for what happens outside any command (a window dragged, a file dropped).
void session_log_note(Session* session, const char* actor, const char* text);

// Refuses a file that a request names for writing (save, screenshot, the
// app's --shot) when it is .qor or lies inside it, where a session keeps its
// session file and lock (path_in_session_folder): code "reserved_folder", a
// message naming the file, and `fix`. True when the file may be written.
bool session_check_write_target(const char* file, const char* fix, Refusal* refusal);

// ---------------------------------------------------------------------------
// The request path

// An entry's own check of a request that read as JSON (any value, not only
// an object), made before the request path's own checks: absent lets the
// request through; otherwise the response to give instead (a new value).
typedef JsonValue* (*RequestGate)(const JsonValue* request, void* user);

// What differs between the entries that turn lines into responses (the
// listener, a script's lines, and later the app's --do, the window and the
// MCP bridge). Zero fields mean "none".
struct RequestEntry {
    const char* default_actor;  // who asks when a request names no actor
    const char* unknown_place;  // shown in the "isn't JSON" refusal when the reader gives no place
    const char* not_json_fix;   // the fix of the "isn't JSON" refusal
    bool stream;                // lines cut from a byte stream: a final carriage return is dropped,
                                // and a blank line gets no answer
    RequestGate gate;           // the entry's own check (the listener's token), or absent
    void* gate_user;
};

// The one way from a request line to a response: reads the line (its
// `length` bytes, not necessarily NUL-terminated), refuses one that isn't
// JSON with the entry's texts, lets the entry's gate look at it, then checks
// the request's shape and dispatches it. Appends the compact JSON response,
// without a line break, to `out` and gives true; gives false with nothing
// appended only for a blank line of a stream entry.
bool session_answer_line(Session* session, const RequestEntry* entry, const char* line, size_t length, StrBuf* out);
// session_answer_line for a script's line with `default_actor`: a new heap
// text, the response. The fix of a line that isn't JSON shows the shape of a
// request.
char* session_run_line(Session* session, const char* default_actor, const char* text, size_t length);
// Checks a request's shape and dispatches it. The request stays the
// caller's; the response is a new value the caller frees.
JsonValue* session_handle_request(Session* session, const char* default_actor, const JsonValue* request);
// Runs one command by name for an actor (absent or "" means "someone"), with
// its args (absent means {}; both stay the caller's), logs it unless it is
// read-only, wraps edits in an undo step. Returns a new response without "id".
JsonValue* session_dispatch(Session* session, const char* actor, const char* op, const JsonValue* args);
// A new {"ok":false,"error":{"code","message"[,"fix"]}}; fix may be absent.
JsonValue* response_refusal(const char* code, const char* message, const char* fix);
