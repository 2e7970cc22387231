// `qor mcp`: the bridge that lets an MCP client (an AI agent's host) drive
// the session serving the current folder. It speaks JSON-RPC 2.0 on the
// standard input and output, one message per line, and turns every command
// of the session into a tool; each call finds the session anew, so the
// bridge outlives restarts of the app or of `qor serve`.
//
//     McpBridge* bridge = mcp_bridge_new("/work/game");
//     StrBuf out = {};
//     mcp_answer_line(bridge, line, length, &out);  // zero or more lines out
//     mcp_bridge_free(bridge);
//
// Nothing here ends the program or prints to the standard output except
// mcp_run; diagnostics go to the standard error.
#pragma once
#include <stddef.h>
#include "core/memory.h"

struct McpBridge;

// A bridge that looks for the session from `folder` upward (UTF-8, forward
// slashes; copied). With an absent folder it never finds one, which is how
// the fuzz target answers lines without touching files or sockets.
McpBridge* mcp_bridge_new(const char* folder);
void mcp_bridge_free(McpBridge* bridge);

// Answers one message line (without its line feed; a final carriage return
// is dropped). Appends every message to send, each compact JSON ending in a
// line feed: the response, a batch's responses, and notifications that the
// session's set of commands changed. Nothing for a blank line, a
// notification or a response from the client.
void mcp_answer_line(McpBridge* bridge, const char* bytes, size_t length, StrBuf* out);

// What the bridge does while its input is quiet: when another session has
// come up since the last look, reads its commands and appends a
// notifications/tools/list_changed if they differ.
void mcp_bridge_idle(McpBridge* bridge, StrBuf* out);

// The `qor mcp` loop on the standard streams; returns the exit code (0 when
// the input ended).
int mcp_run(void);
