// The agent link: a session announces itself in .qor/session.json and takes
// JSON-lines requests on a loopback port; the client side finds that file
// from a folder at or below the session's and exchanges request and
// response lines with it.
//
// Everything runs on the caller's one thread. The server is polled; only
// the poll's own wait holds the thread: answers leave without waiting, and a
// peer that takes none of them holds up only itself.
//
// What a process that doesn't know the token can make the session hold is
// bounded: until a connection has sent a line with the right token it is a
// stranger, whose unfinished line may hold SESSION_STRANGER_LINE_LIMIT bytes
// (not 16 MB), whose long lines are checked for the token before they are
// read as JSON, and whose slot goes to a newcomer when all are taken.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/memory.h"
#include "core/net.h"
#include "json/json.h"

struct Session;

#define SESSION_SERVER_SLOTS 16
// An unfinished line may grow to this many bytes; past it the connection is
// closed once its complete lines are answered.
#define SESSION_LINE_LIMIT 16777216u
#define SESSION_READ_CHUNK 16384
// Lines answered per connection in one round, so that one busy peer cannot
// keep the others waiting; the rest are answered in the next round.
#define SESSION_LINES_PER_ROUND 64
#define SESSION_TOKEN_BYTES 16
// The session file holds a port and a token, some 100 bytes; anything much
// larger is not one, and is not read whole.
#define SESSION_FILE_LIMIT 65536u
// How long a session that finds the folder claimed by another that is just
// starting waits for that one's announcement, to name its port; and how
// often it looks.
#define SESSION_CLAIM_WAIT_MS 3000
#define SESSION_CLAIM_POLL_MS 20
// How long the client waits for an answer unless told otherwise.
#define SESSION_CLIENT_TIMEOUT_MS 30000

// A connection that hasn't shown the token may keep this much of an
// unfinished line: a request of that size is already far beyond a hand-made
// one. Past it, the token must be among what has arrived, or the connection
// is refused and closed; so sixteen strangers hold 16 MB at most.
#define SESSION_STRANGER_LINE_LIMIT (1u << 20)
// A stranger's complete line longer than this is checked for the token by a
// pass that builds nothing, before it is read as JSON (reading it whole
// costs some 40 bytes of memory a byte).
#define SESSION_STRANGER_PARSE_LIMIT (64u << 10)
// Answers wait in a connection's own queue until its peer takes them; no new
// line of that connection is answered (nor read) while the queue holds more
// than this, so a peer that doesn't read costs about this much and no time.
#define SESSION_UNSENT_LIMIT (64u << 10)
// A stranger this young keeps its slot while older strangers can give up
// theirs: a client on a loaded machine may take a while to send its line.
#define SESSION_STRANGER_GRACE_MS 2000
// A peer that takes none of its waiting answers for this long is closed.
#define SESSION_SEND_DEADLINE_MS 10000

struct SessionConn {
    NetSocket socket;    // NET_NONE when the slot is free
    StrBuf pending;      // bytes received and not yet taken as lines
    uint64_t taken;      // bytes at the front of pending already answered
    uint64_t scanned;    // bytes after `taken` known to hold no line feed
    bool closing;        // the peer hung up, the read failed or the line limit passed: close once answered
    bool proven;         // a line with this session's token came on it (or the start of one)
    bool heard;          // some bytes came on it
    uint64_t looked;     // the unfinished line's length when last looked through for the token
    uint64_t round;      // the poll round it was accepted in
    double since;        // when it was accepted
    StrBuf unsent;       // answers its peer hasn't taken yet
    uint64_t sent;       // bytes at the front of unsent already taken
    double stalled_since;  // when unsent last made progress (or began to wait)
};

struct SessionServer {
    Session* session;    // borrowed
    NetSocket listener;  // on 127.0.0.1
    uint32_t port;
    char token[33];      // 32 lowercase hex digits
    char* file;          // the session file this server wrote, or absent
    SessionConn conns[SESSION_SERVER_SLOTS];
    StrBuf out;          // the response being sent, reused between lines
    bool backlog;        // some connection holds complete lines not yet answered
    uint64_t round;      // polls so far
    SessionConn* current;  // the connection whose line is being answered
    int64_t claim;       // the folder's claim (core/files.h FileClaim), held while serving
};

// Listens on 127.0.0.1 (port 0: any free port) and, when a folder is given,
// claims it (an exclusive lock on "<folder>/.qor/session.lock", held until
// stop or the process's end, so that of two sessions started there at once
// exactly one runs) and writes "<folder>/.qor/session.json" readable by the
// owner alone. Absent on failure with a new heap error text, leaving nothing
// behind.
SessionServer* session_server_start(Session* session, uint32_t port, const char* folder, char** out_error);
// Serves everything that has arrived; waits up to wait_ms first when above 0
// and nothing is already waiting to be answered. True when a connection was
// served or let in (the session may have changed); false when nothing came.
bool session_server_poll(SessionServer* server, int32_t wait_ms);
// What the next poll would wait on, for a caller that waits elsewhere: the
// listener, then each slot's connection with what it wants (NET_NONE for an
// empty slot), SESSION_SERVER_SLOTS + 1 entries in all. False when lines
// already received wait to be answered: a poll is due now.
bool session_server_watch(const SessionServer* server, NetWatch* out);
// Answers every complete line already received (nothing more is read),
// closes every connection and the listener, deletes the session file it
// wrote (when it still holds this server's token), gives up the folder's
// claim and frees the server.
void session_server_stop(SessionServer* server);
uint32_t session_server_port(const SessionServer* server);
const char* session_server_token(const SessionServer* server);

// True when the file reads as JSON with a numeric "port" (a whole TCP port,
// 1 to 65535) and a string "token"; the token copy (optional) is the caller's.
// Only a regular file owned by this user is read, never a link, pipe or
// device, and never waiting.
bool session_file_read(const char* path, uint32_t* out_port, char** out_token);
// The same, with the "pid" of the process that wrote it (0 when absent).
bool session_file_read_pid(const char* path, uint32_t* out_port, char** out_token, uint32_t* out_pid);

// What a client needs of a session file: where it was found, the port and
// token, and the process that wrote it (0 when the file names none).
struct SessionFile {
    char* folder;  // the folder holding .qor/session.json; the caller's
    char* token;   // the caller's
    uint32_t port;
    uint32_t pid;
};
// The search of session_find from `folder`, keeping all of the above. False
// with a new error text (and nothing to free) when no folder has a file.
bool session_locate(const char* folder, SessionFile* out, char** out_error);
void session_file_clear(SessionFile* file);

// One request line (without its line feed; a final carriage return is
// dropped) answered as compact JSON, appended to `out` without a line feed.
// False, with nothing appended, for a blank line, which gets no answer.
bool session_server_answer(SessionServer* server, const char* line, size_t length, StrBuf* out);
// The next complete line at the front of the connection's pending bytes,
// carriage return and all; false when no line feed has arrived yet.
bool session_conn_next_line(SessionConn* conn, const char** out_line, size_t* out_length);
// Moves the unanswered bytes to the front of pending.
void session_conn_compact(SessionConn* conn);

// The client end: a connection and the bytes read past the last answer.
// Every wait for an answer is bounded by timeout_ms.
struct SessionClient {
    NetSocket socket;
    StrBuf received;
    int32_t timeout_ms;  // the longest wait for one answer; SESSION_CLIENT_TIMEOUT_MS from connect
    bool timed_out;      // the last call gave up waiting; the connection is closed
};

// Looks for .qor/session.json in the current folder and each folder above
// it. True with the port and a new copy of the token; false with a new
// error text.
bool session_find(uint32_t* out_port, char** out_token, char** out_error);
// The same search, starting from `folder` (UTF-8, forward slashes).
bool session_find_from(const char* folder, uint32_t* out_port, char** out_token, char** out_error);
SessionClient* session_client_connect(uint32_t port, char** out_error);
// Connects to the session a file announces, only once the port is known to
// be held by the process that wrote the file, running as this user: a
// session that ended leaves its port to be taken, and the token must not go
// to whoever took it. Absent with a new error text otherwise.
SessionClient* session_client_open(const SessionFile* file, char** out_error);
// Sends the line (adding a line feed when it has none) and gives the next
// response line without its line feed as a new heap text, or absent when the
// send failed, the connection ended first, or no answer came within
// timeout_ms (timed_out is then set, and the connection closed: a late
// answer would belong to no call).
char* session_client_call(SessionClient* client, const char* line);
// Writes the request object as one compact line (no line feed) with "token"
// as its first member (any token it had is replaced): a long first request
// is only read whole when its start shows the token.
void session_request_write(StrBuf* out, const JsonValue* request, const char* token);
char* session_client_call_bytes(SessionClient* client, const char* bytes, size_t length);
void session_client_close(SessionClient* client);
