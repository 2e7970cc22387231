// Pieces the files of command/ share; not for use outside command/ (its own
// tests aside). The files call each other one way only:
//   session.cpp (the session, its registry, log and undo stacks)
//   undo_pack.cpp (snapshot texts packed against a neighbour)
//   inputs.cpp (input kinds, the input checks)
//   undo.cpp (snapshots around edits, stepping back and forth)  -> session, inputs
//   request.cpp (lines, requests, dispatch)                     -> session, inputs, undo
//   generic_commands.cpp (ops, changes, batch, undo, redo, quit) -> session, inputs, undo
#pragma once
#include <string.h>
#include "command/command.h"

// The message of a refusal whose handler filled in none.
constexpr const char* k_no_reason = "It failed without saying why.";

// ---------------------------------------------------------------------------
// session.cpp

// A new copy of `text`, or when it is longer than `limit` bytes its first
// `keep` bytes (backed off to a whole UTF-8 character) followed by "...".
char* command_clip_text(const char* text, size_t limit, size_t keep);

// The next slot of a session array (registry, log, undo stack), grown by the
// one rule of core/memory.h. When `limit` items are held the oldest is
// dropped first (with `drop`). `*items` points at the oldest item, `*first`
// items into its block: a drop steps past the oldest, and the items move
// back to the block's start only when they reach its end, so a full log or
// stack costs one move per `limit` pushes rather than one per push.
template <typename T>
T* command_push_slot(T** items, uint32_t* first, uint32_t* count, uint32_t* capacity, uint32_t limit,
                     void (*drop)(T*)) {
    if (*count >= limit) {
        drop(&(*items)[0]);
        (*items)++;
        (*first)++;
        (*count)--;
    }
    T* block = *items ? *items - *first : nullptr;
    if (*first > 0 && *first + *count >= *capacity) {
        memmove(block, *items, sizeof(T) * *count);
        *first = 0;
    }
    // Once full, room for twice the limit: the oldest then steps forward
    // `limit` times before the items move back.
    uint32_t needed = *first + *count + 1;
    if (*count + 1 >= limit && limit <= UINT32_MAX / 2) needed = 2 * limit;
    mem_reserve(&block, capacity, needed);
    *items = block + *first;
    return &(*items)[(*count)++];
}

// The start of the block that a session array's `items` lies `first` items into.
template <typename T>
T* command_array_block(T* items, uint32_t first) {
    return items ? items - first : nullptr;
}

// Appends an entry (copies every text; cuts a long args text); drops the
// oldest when CHANGE_LOG_MAX are held. Raises last_seq.
void session_log(Session* session, const char* actor, const char* op, const char* args_text,
                 bool ok, const char* said);
// Frees the entry's texts and zeroes it.
void change_entry_free(ChangeEntry* entry);

// Gives an undo base that is the saved text's block one of its own (a
// copy), before either changes; nothing for a base that has its own.
void session_base_own(Session* session);
// Pushes with the UNDO_MAX limit (freeing the oldest); the stack takes the
// record's texts and the caller's record is left zeroed.
void undo_push(UndoStack* stack, UndoRecord* record);
// Frees every record; the stack stays usable and empty.
void undo_clear(UndoStack* stack);
// Frees the record's texts and zeroes it.
void undo_record_free(UndoRecord* record);

// ---------------------------------------------------------------------------
// undo_pack.cpp

// A new block (mem_release) holding `text` as its difference from `base`
// (absent reads as empty): little more than the bytes that differ.
unsigned char* undo_pack(const char* text, size_t length, const char* base, size_t base_length);
// The text packed against `base` again, as a new heap text with its length in
// *out_length; absent when `packed` is absent or wasn't packed against a base
// of that length.
char* undo_unpack(const unsigned char* packed, const char* base, size_t base_length, size_t* out_length);
// Bytes the packed block takes (0 for absent).
size_t undo_packed_size(const unsigned char* packed);
// The same in parts, for a caller that knows where two texts differ without
// either text whole: a text of `length` bytes that shares its first `head`
// and last `tail` bytes with a base of `base_length` and has `middle` between
// them, where the base has `history`. undo_pack gives what this gives.
unsigned char* undo_pack_middle(size_t length, size_t head, size_t tail, const char* middle, size_t middle_n,
                                const char* history, size_t history_n, size_t base_length);
// What two texts share at their start, and then at their end.
void undo_pack_trim(const char* a, size_t a_n, const char* b, size_t b_n, size_t* out_head, size_t* out_tail);
// The packed text's middle alone, as a new heap text, with where it stands:
// the text is base[0, head) + middle + the base's last `tail` bytes. Absent as
// undo_unpack is.
char* undo_unpack_middle(const unsigned char* packed, const char* base, size_t base_length, size_t* out_head,
                         size_t* out_tail, size_t* out_middle);

// ---------------------------------------------------------------------------
// inputs.cpp

// Static texts: "string" ... "any", or "?" for a kind outside 0..7.
const char* arg_kind_name(ArgKind kind);
// Static texts used in refusals: "a string" ... "any value", "?" outside 0..7.
const char* arg_kind_description(ArgKind kind);
// Whether the value suits the kind; a kind outside 0..7 accepts nothing,
// null suits only ARG_ANY, an absent value suits nothing.
bool arg_kind_accepts(ArgKind kind, const JsonValue* value);

// Checks args against the command's inputs, then runs its handler. Returns
// the handler's result (caller owns) or absent with `refusal` filled.
JsonValue* session_check_and_run(Session* session, const OpSpec* opspec, const JsonValue* args, Refusal* refusal);

// ---------------------------------------------------------------------------
// undo.cpp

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
