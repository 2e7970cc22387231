// The scene editor's commands as a table, and the two session
// configurations built from it. Everything a caller outside editor/ needs:
//
//     Session* s = session_new_headless();   // every editor command
//     char* response = session_run_line(s, "script", line, length);
//
// The records, handlers and the steps they share are editor/'s own
// (editor/editor_internal.h).
#pragma once
#include <stdint.h>
#include "command/command.h"

// The editor command table: every command a session can carry, in
// registration order. Records are static; sessions hold copies.
int32_t editor_op_count(void);
// The record at `index`, or absent outside 0..count-1.
const OpSpec* editor_op_at(int32_t index);
// The record of that name, or absent.
const OpSpec* editor_op_find(const char* name);

// "app": a bare Node "Main" with ops, changes, batch and quit.
Session* session_new_app(void);
// "headless": a bare Node2D "Main" with all the editor commands.
Session* session_new_headless(void);
