// What the parts of `qor mcp` share. They call one way only:
//
//     mcp_rpc.cpp    the JSON-RPC messages and the loop on the standard streams:
//                    which request runs where, cancellations, the output
//       -> mcp_link.cpp   the session behind the bridge: finding it, one call,
//                         reading its commands, waiting for changes, the idle look
//         -> mcp_tools.cpp     tools from commands    } plain JSON building,
//         -> mcp_results.cpp   tool results           } no sessions, no sockets
//
// rpc also uses tools and results directly; nothing calls back up.
//
// Requests run on threads of their own (mcp_rpc.cpp says which), so the
// bridge's state is read and changed under its lock, and every wait on the
// session is bounded by a deadline and ends early when its stop is asked.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <mutex>

#include "core/memory.h"
#include "tools/qor/mcp.h"

struct JsonValue;
struct SessionClient;

// The bridge's own tool, answered by the bridge rather than the session.
static constexpr const char* k_wait_tool = "wait_for_changes";
// wait_for_changes: its default and longest wait.
static constexpr int32_t k_wait_default_ms = 30000;
static constexpr int32_t k_wait_max_ms = 60000;

// Asked of work in flight to end it early: its request was cancelled, or the
// input ended under a wait. Absent: nothing will ask.
typedef std::atomic<bool> McpStop;

static inline bool mcp_stopped(const McpStop* stop) {
    return stop && stop->load();
}

struct McpBridge {
    char* folder;      // where the search for the session starts; absent: none is ever found
    std::mutex lock;   // guards everything below
    JsonValue* tools;  // the tool list as tools/list gives it (owned)
    char* tools_mode;  // the kind of session the tools are of ("headless", "app", ...), or absent
    char* session_key;  // "port:token" of the session the tools came from, or absent
    char* idle_key;     // the last session the idle look tried, so a stuck one isn't asked every second
    double idle_again;  // when the idle look may ask idle_key again, if it still hasn't answered
    bool initialized;   // initialize was answered: notifications may go out
    bool list_owed;     // a tools/list was refused: list_changed is owed once a session answers
};

// One request's connection to the session, found anew each time.
struct McpLink {
    SessionClient* client;
    uint32_t port;
    char* token;
    char* folder;  // the session's folder: where its relative paths start
    uint32_t pid;  // the process that announced it
    char* mode;    // what its session file says it is ("app", "headless"), or absent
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
// A session's response as a tool result. `picture` (optional) names the PNG
// a screenshot wrote, sent along as image content.
JsonValue* mcp_response_result(const char* op, const JsonValue* response, const char* picture);
// Takes a member out of an object the bridge built or copied (never one
// straight from the reader, whose keys may share a block).
void mcp_json_drop(JsonValue* object, const char* key);
// Where a screenshot's answer says its picture is, as a new path: the
// session's relative paths start at its `folder`. Absent when it names none.
char* mcp_picture_path(const char* folder, const JsonValue* response);

// ---------------------------------------------------------------------------
// mcp_link.cpp

// How long a plain tool call may wait for the session's answer: room for a
// large screenshot under the sanitizers, and within the 60 s a client
// usually gives a request.
static constexpr double k_mcp_call_seconds = 30.0;
// How long the session may take to list its commands (`ops`, a small read)
// for tools/list and before a call; and the idle look, which nobody waits for.
static constexpr double k_mcp_list_seconds = 5.0;
static constexpr double k_mcp_idle_seconds = 5.0;

// Finds and connects to the session; false with a new text that says how to
// start one. Close the link after either answer.
bool mcp_link_open(const McpBridge* bridge, McpLink* link, char** out_error);
void mcp_link_close(McpLink* link);
// "port:token" of the session behind the link, as a new text.
char* mcp_link_key(const McpLink* link);
// One request and its response, waiting until `deadline` (clock_seconds) at
// most. A new response value, or absent with a new error text (also when
// the stop was asked).
JsonValue* mcp_link_call(McpLink* link, const char* op, const JsonValue* args, double deadline, const McpStop* stop,
                         char** out_error);
// Reads the commands of the session behind `link` when it isn't the one the
// tools came from. True when the client should hear that the tools changed.
// When the session gave no answer, *out_error (optional) gets a new text
// saying why.
bool mcp_link_refresh(McpBridge* bridge, McpLink* link, double deadline, const McpStop* stop, char** out_error);
// tools/list: a new copy of the tools of the session the file names, read
// from it when it is one the tools didn't come from. Absent with a new text
// when that session doesn't answer and the tools known are of another kind
// of session than its file says. *out_changed: list_changed is owed.
JsonValue* mcp_link_tools(McpBridge* bridge, const McpStop* stop, bool* out_changed, char** out_error);
// The wait_for_changes tool: its result, and list_changed notifications in
// `out` when the session it reaches has other commands. Absent when the
// stop was asked: nothing is to be sent.
JsonValue* mcp_link_wait_for_changes(McpBridge* bridge, const JsonValue* args, const McpStop* stop, StrBuf* out);
// The idle look of mcp_bridge_idle, ending early when the stop is asked.
void mcp_link_idle(McpBridge* bridge, const McpStop* stop, StrBuf* out);
