// What the parts of `qor mcp` share. They call one way only:
//
//     mcp_rpc.cpp    the JSON-RPC messages and the loop on the standard streams
//       -> mcp_link.cpp   the session behind the bridge: finding it, one call,
//                         reading its commands, waiting for changes, the idle look
//         -> mcp_tools.cpp     tools from commands    } plain JSON building,
//         -> mcp_results.cpp   tool results           } no sessions, no sockets
//
// rpc also uses tools and results directly; nothing calls back up.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/memory.h"
#include "tools/qor/mcp.h"

struct JsonValue;
struct SessionClient;

// The bridge's own tool, answered by the bridge rather than the session.
static constexpr const char* k_wait_tool = "wait_for_changes";
// wait_for_changes: its default and longest wait.
static constexpr int32_t k_wait_default_ms = 30000;
static constexpr int32_t k_wait_max_ms = 60000;

struct McpBridge {
    char* folder;       // where the search for the session starts; absent: none is ever found
    JsonValue* tools;   // the tool list as tools/list gives it (owned)
    char* session_key;  // "port:token" of the session the tools came from, or absent
    char* idle_key;     // the last session the idle look tried, so a stuck one isn't asked every second
    bool initialized;   // initialize was answered: notifications may go out
};

// One request's connection to the session, found anew each time.
struct McpLink {
    SessionClient* client;
    uint32_t port;
    char* token;
    char* folder;  // the session's folder: where its relative paths start
    uint32_t pid;  // the process that announced it
};

// ---------------------------------------------------------------------------
// mcp_tools.cpp and mcp_results.cpp

// The tool list of the headless session, from the editor table itself; and
// of a running session, from its `ops` list. Both end with the bridge's own
// tool. New lists.
JsonValue* mcp_tools_from_table(void);
JsonValue* mcp_tools_from_ops(const JsonValue* ops);
bool mcp_tools_has(const JsonValue* tools, const char* name);
// Appends notifications/tools/list_changed as a message line.
void mcp_tools_notify_changed(StrBuf* out);

// A text content item, bounded at a line with a note when the text is long;
// *out_cut (optional) says whether it was cut.
JsonValue* mcp_text_item(const char* text, size_t length, bool* out_cut);
// A tool result of one text with isError true.
JsonValue* mcp_tool_error(const char* text);
// A session's response as a tool result. `folder` is the session's, where
// the relative path of a screenshot's picture starts.
JsonValue* mcp_response_result(const char* op, const char* folder, const JsonValue* response);

// ---------------------------------------------------------------------------
// mcp_link.cpp

// Finds and connects to the session; false with a new text that says how to
// start one. Close the link after either answer.
bool mcp_link_open(const McpBridge* bridge, McpLink* link, char** out_error);
void mcp_link_close(McpLink* link);
// One request and its response. A new response value, or absent with a new
// error text.
JsonValue* mcp_link_call(McpLink* link, const char* op, const JsonValue* args, char** out_error);
// Reads the commands of the session behind `link` when it isn't the one the
// tools came from. True when that changed the tools. When the session gave
// no answer at all, *out_error (optional) gets a new text saying why.
bool mcp_link_refresh(McpBridge* bridge, McpLink* link, char** out_error);
// The wait_for_changes tool: its result, and list_changed notifications in
// `out` when the session it reaches has other commands.
JsonValue* mcp_link_wait_for_changes(McpBridge* bridge, const JsonValue* args, StrBuf* out);
