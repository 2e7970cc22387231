// The listener of the agent link: the session file that announces it, and
// the polled single-threaded server that answers JSON-lines requests.
#include "agent/agent.h"
#include "command/command.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/net.h"
#include "core/runtime.h"
#include "json/json.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

static const char* const k_bad_token_fix =
    "Send \"token\" with every request. It's in .qor/session.json, in the folder the session was started in.";
// Connections taken from the listener in one round; the rest wait a round.
static constexpr int k_accepts_per_round = 64;
// Blank lines skipped in one round before the connection yields its turn.
static constexpr int k_blank_lines_per_round = 4096;
// A reply buffer that grew past this for one big answer is given back.
static constexpr uint64_t k_keep_out_capacity = 1u << 20;

// Every byte is compared whatever came before, so the time taken tells a
// guesser nothing about how much of the token was right.
static bool agent_token_equal(const char* given, const char* token) {
    size_t length = strlen(given);
    if (length != 32 || strlen(token) != 32) return false;
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < 32; i++) diff = (unsigned char)(diff | ((unsigned char)given[i] ^ (unsigned char)token[i]));
    return diff == 0;
}

static void agent_conn_close(SessionConn* conn) {
    net_close(conn->socket);
    conn->socket = NET_NONE;
    strbuf_release(&conn->pending);
    conn->taken = 0;
    conn->scanned = 0;
    conn->closing = false;
}

static uint64_t agent_conn_unanswered(const SessionConn* conn) {
    return conn->pending.length - conn->taken;
}

// Reads what has arrived, 16384 bytes at a time, until nothing more is
// waiting or the unanswered bytes pass the line limit (the rest stays in
// the system's buffer, so a flood is held back by the peer's own socket).
static void agent_conn_read(SessionConn* conn) {
    char chunk[SESSION_READ_CHUNK];
    while (!conn->closing && agent_conn_unanswered(conn) <= SESSION_LINE_LIMIT) {
        int64_t got = net_recv(conn->socket, chunk, sizeof chunk);
        if (got > 0) strbuf_append_bytes(&conn->pending, chunk, (size_t)got);
        if (got < 0) conn->closing = true;
        // A short read emptied the socket: asking again would only hear
        // "nothing waiting" (a system call per connection and round). Bytes
        // that come after it make the socket ready for the next round.
        if (got < (int64_t)sizeof chunk) break;
    }
}

static SessionConn* agent_free_slot(SessionServer* server) {
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        if (server->conns[i].socket == NET_NONE) return &server->conns[i];
    }
    return nullptr;
}

// With every slot taken, a peer that has hung up since the last round (and
// left nothing to answer) gives its slot up now, so that a client that
// closes and at once connects again is not turned away.
static SessionConn* agent_reclaim_slot(SessionServer* server) {
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        SessionConn* conn = &server->conns[i];
        agent_conn_read(conn);
        uint64_t left = agent_conn_unanswered(conn);
        uint64_t from = conn->taken + conn->scanned;
        bool has_line = left > conn->scanned && memchr(conn->pending.data + from, '\n', (size_t)(left - conn->scanned));
        if (conn->closing && !has_line) {
            agent_conn_close(conn);
            return conn;
        }
    }
    return nullptr;
}

static void agent_accept_waiting(SessionServer* server) {
    for (int n = 0; n < k_accepts_per_round; n++) {
        NetSocket socket = net_accept(server->listener);
        if (socket == NET_NONE) return;
        SessionConn* slot = agent_free_slot(server);
        if (!slot) slot = agent_reclaim_slot(server);
        if (!slot) {
            net_close(socket);
            continue;
        }
        memset(slot, 0, sizeof *slot);
        slot->socket = socket;
    }
}

// Answers up to `limit` complete lines waiting in the connection's pending
// bytes, in order (blank lines count apart, so a flood of them also ends the
// turn). False when the connection was closed because its peer takes no
// answers.
static bool agent_conn_answer(SessionServer* server, SessionConn* conn, int32_t limit, bool* out_more = nullptr) {
    int32_t answers = limit;
    int32_t blanks = limit == INT32_MAX ? INT32_MAX : k_blank_lines_per_round;
    const char* line = nullptr;
    size_t length = 0;
    while (answers > 0 && blanks > 0 && session_conn_next_line(conn, &line, &length)) {
        server->out.length = 0;
        if (!session_server_answer(server, line, length, &server->out)) {
            blanks--;
            continue;
        }
        answers--;
        strbuf_append_char(&server->out, '\n');
        bool sent = net_send_all(conn->socket, server->out.data, (size_t)server->out.length);
        if (server->out.capacity > k_keep_out_capacity) strbuf_release(&server->out);
        if (!sent) {
            // A peer that does not take its answers loses the rest of its lines.
            agent_conn_close(conn);
            return false;
        }
    }
    if (out_more) *out_more = answers == 0 || blanks == 0;
    return true;
}

// One connection's turn: read, answer its complete lines in order, keep
// the unfinished rest.
static void agent_conn_serve(SessionServer* server, SessionConn* conn) {
    agent_conn_read(conn);
    bool more = false;
    if (!agent_conn_answer(server, conn, SESSION_LINES_PER_ROUND, &more)) return;
    if (more) {
        // Its turn is over with lines perhaps still waiting: the next round
        // must not sleep on them.
        server->backlog = true;
        session_conn_compact(conn);
        return;
    }
    // Only an unfinished line is left.
    if (conn->closing || agent_conn_unanswered(conn) > SESSION_LINE_LIMIT) {
        agent_conn_close(conn);
        return;
    }
    session_conn_compact(conn);
}

bool session_conn_next_line(SessionConn* conn, const char** out_line, size_t* out_length) {
    uint64_t left = agent_conn_unanswered(conn);
    if (conn->scanned >= left) return false;
    const char* start = conn->pending.data + conn->taken;
    const char* feed = (const char*)memchr(start + conn->scanned, '\n', (size_t)(left - conn->scanned));
    if (!feed) {
        conn->scanned = left;
        return false;
    }
    *out_line = start;
    *out_length = (size_t)(feed - start);
    conn->taken += (uint64_t)(feed - start) + 1;
    conn->scanned = 0;
    return true;
}

void session_conn_compact(SessionConn* conn) {
    if (conn->taken == 0) return;
    uint64_t left = agent_conn_unanswered(conn);
    if (left == 0) {
        // A buffer that held a big burst is given back rather than kept.
        if (conn->pending.capacity > SESSION_READ_CHUNK * 4) {
            strbuf_release(&conn->pending);
        } else {
            conn->pending.length = 0;
            conn->pending.data[0] = '\0';
        }
        conn->taken = 0;
        return;
    }
    // Moving a long backlog for every few lines would cost more than the
    // lines; move once the answered part is at least as big as the rest.
    if (conn->taken < left) return;
    memmove(conn->pending.data, conn->pending.data + conn->taken, (size_t)left);
    conn->pending.length = left;
    conn->pending.data[left] = '\0';
    conn->taken = 0;
}

// The listener's own check, before the request path's: the request must
// carry this session's token. The refusal keeps the request's id, so that a
// client can tell which of its requests it answers.
static JsonValue* agent_check_token(const JsonValue* request, void* user) {
    const SessionServer* server = (const SessionServer*)user;
    bool is_object = request->kind == JSON_OBJECT;
    const JsonValue* token = is_object ? json_get(request, "token") : nullptr;
    if (token && token->kind == JSON_STRING && token->text && agent_token_equal(token->text, server->token)) {
        return nullptr;
    }
    JsonValue* response = response_refusal("bad_token", "The request's token is missing or wrong.", k_bad_token_fix);
    const JsonValue* id = is_object ? json_get(request, "id") : nullptr;
    if (id) json_set(response, "id", json_copy(id));
    return response;
}

bool session_server_answer(SessionServer* server, const char* line, size_t length, StrBuf* out) {
    RequestEntry entry = {};
    entry.default_actor = "agent";
    entry.unknown_place = "an unknown place";
    entry.not_json_fix = "Send one JSON object per line.";
    entry.stream = true;
    entry.gate = agent_check_token;
    entry.gate_user = server;
    return session_answer_line(server->session, &entry, line, length, out);
}

bool session_file_read(const char* path, uint32_t* out_port, char** out_token) {
    if (out_token) *out_token = nullptr;
    size_t length = 0;
    // Only a regular file of our own, read without waiting: a pipe, a device
    // or a link planted in its place must neither hold the reader nor hand
    // it someone else's port and token.
    char* text = file_read_private(path, SESSION_FILE_LIMIT, &length, nullptr);
    if (!text) return false;
    JsonValue* value = json_parse(text, length, nullptr);
    mem_release(text);
    if (!value) return false;
    bool ok = false;
    if (value->kind == JSON_OBJECT) {
        const JsonValue* port = json_get(value, "port");
        const JsonValue* token = json_get(value, "token");
        // A port outside 1..65535 names nothing to connect to; such a file is
        // treated like one without a port.
        if (port && port->kind == JSON_NUMBER && port->number >= 1.0 && port->number < 65536.0 && token &&
            token->kind == JSON_STRING && token->text) {
            if (out_port) *out_port = (uint32_t)port->number;
            if (out_token) *out_token = text_dup(token->text);
            ok = true;
        }
    }
    json_free(value);
    return ok;
}

// The "already running" refusal, naming the port of the session that runs.
static char* agent_already_running(uint32_t port) {
    return text_printf("A session is already running in this folder, on port %d. Send it commands with `qor call`, "
                       "or end it with `qor call quit`.",
                       (int)port);
}

// True when the session file names a port that something answers on: a
// session that runs, as far as can be told without the claim.
static bool agent_file_answers(const char* path, uint32_t* out_port) {
    uint32_t port = 0;
    if (!session_file_read(path, &port, nullptr)) return false;
    NetSocket probe = net_connect(port);
    if (probe == NET_NONE) return false;
    net_close(probe);
    *out_port = port;
    return true;
}

// Claims the folder for this session: exactly one of the sessions starting
// there at once gets the claim; the others wait (a short while) for the
// winner's announcement to name it in the refusal. A claim whose holder died
// is free again, so a stale session file is simply overwritten. FILE_CLAIM_BUSY
// with *out_error set when another session has the folder.
static FileClaim agent_claim_folder(const char* lock_path, const char* path, char** out_error) {
    double give_up = clock_seconds() + SESSION_CLAIM_WAIT_MS / 1000.0;
    for (;;) {
        FileClaim claim = file_claim(lock_path);
        if (claim != FILE_CLAIM_BUSY) return claim;
        uint32_t port = 0;
        if (agent_file_answers(path, &port)) {
            if (out_error) *out_error = agent_already_running(port);
            return FILE_CLAIM_BUSY;
        }
        if (clock_seconds() >= give_up) {
            // The holder is there but has not announced itself (yet).
            if (out_error) {
                *out_error = text_dup("A session is already starting in this folder. Send it commands with `qor "
                                      "call`, or end it with `qor call quit`.");
            }
            return FILE_CLAIM_BUSY;
        }
        sleep_ms(SESSION_CLAIM_POLL_MS);
    }
}

// Removes "<folder>/.qor/session.json.<pid>.tmp" files: only ever left by
// a session that ended while it wrote, since one that claimed the folder is
// the only one writing there.
static void agent_remove_stale_temporaries(const char* folder) {
    char* dir = text_printf("%s/.qor", folder);
    int32_t count = 0;
    char** names = dir_list(dir, ".tmp", &count);
    for (int32_t i = 0; i < count; i++) {
        if (strncmp(names[i], "session.json.", 13) != 0) continue;
        char* stale = text_printf("%s/%s", dir, names[i]);
        file_delete(stale);
        mem_release(stale);
    }
    dir_list_free(names, count);
    mem_release(dir);
}

SessionServer* session_server_start(Session* session, uint32_t port, const char* folder, char** out_error) {
    if (out_error) *out_error = nullptr;
    char* path = nullptr;
    FileClaim claim = FILE_CLAIM_FAILED;
    if (folder) {
        char* dir = text_printf("%s/.qor", folder);
        // A failure shows when the file is written below.
        dir_create_private(dir);
        path = text_printf("%s/session.json", dir);
        char* lock_path = text_printf("%s/session.lock", dir);
        mem_release(dir);
        claim = agent_claim_folder(lock_path, path, out_error);
        mem_release(lock_path);
        if (claim == FILE_CLAIM_BUSY) {
            mem_release(path);
            return nullptr;
        }
        // Without a lock file (a folder that can't be written, where the
        // session file can't be either) the session file itself is asked.
        uint32_t old_port = 0;
        if (claim == FILE_CLAIM_FAILED && agent_file_answers(path, &old_port)) {
            mem_release(path);
            if (out_error) *out_error = agent_already_running(old_port);
            return nullptr;
        }
        // With the claim, any session file there is left from a session that
        // has ended, and is overwritten below; so are the temporary files of
        // sessions killed while they wrote theirs (each names its writer).
        if (claim >= 0) agent_remove_stale_temporaries(folder);
    }

    uint32_t bound = 0;
    NetSocket listener = net_listen(port, &bound);
    if (listener == NET_NONE) {
        file_claim_release(claim);
        mem_release(path);
        if (out_error) {
            *out_error = port ? text_printf("Couldn't listen on 127.0.0.1 port %d. Something else may be using it.",
                                            (int)port)
                              : text_dup("Couldn't open a local socket to listen on.");
        }
        return nullptr;
    }

    SessionServer* server = (SessionServer*)mem_zalloc(sizeof(SessionServer));
    server->session = session;
    server->listener = listener;
    server->port = bound;
    server->claim = claim;
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) server->conns[i].socket = NET_NONE;
    unsigned char raw[SESSION_TOKEN_BYTES];
    random_fill(raw, sizeof raw);
    for (int i = 0; i < SESSION_TOKEN_BYTES; i++) snprintf(server->token + i * 2, 3, "%02x", raw[i]);
    if (!path) return server;

    JsonValue* info = json_new_object();
    json_set_number(info, "port", (double)bound);
    json_set_string(info, "token", server->token);
    json_set_number(info, "pid", (double)process_id());
    json_set_string(info, "mode", session && session->mode ? session->mode : "headless");
    StrBuf text = {};
    json_write_pretty_into(&text, info);
    json_free(info);
    char* write_error = nullptr;
    bool written = file_write_private(path, text.data, (size_t)text.length, &write_error);
    strbuf_release(&text);
    if (!written) {
        if (out_error) {
            *out_error = text_printf("Couldn't write the session file, so `qor call` wouldn't find this session: %s",
                                     write_error ? write_error : path);
        }
        mem_release(write_error);
        mem_release(path);
        net_close(listener);
        file_claim_release(claim);
        mem_release(server);
        return nullptr;
    }
    // Already owner-only; this keeps the one call that other systems need.
    file_deny_low(path);
    server->file = path;
    return server;
}

// True when the connection has something to do without a new read: bytes
// not yet looked through for a line feed (lines left from a round's share,
// or read while reclaiming a slot), or a hang-up to act on.
static bool agent_conn_has_work(const SessionConn* conn) {
    return conn->closing || agent_conn_unanswered(conn) > conn->scanned;
}

void session_server_poll(SessionServer* server, int32_t wait_ms) {
    if (!server) return;
    // One wait, also when it doesn't sleep, tells which sockets have
    // something: only those are read, and the listener only asked for a
    // connection when one is waiting (with 16 peers, one system call
    // instead of 17 that mostly find nothing).
    NetSocket watch[SESSION_SERVER_SLOTS + 1];
    bool ready[SESSION_SERVER_SLOTS + 1];
    watch[0] = server->listener;
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) watch[i + 1] = server->conns[i].socket;
    net_wait_ready(watch, SESSION_SERVER_SLOTS + 1, server->backlog ? 0 : wait_ms, ready);
    server->backlog = false;
    if (ready[0]) agent_accept_waiting(server);
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        SessionConn* conn = &server->conns[i];
        if (conn->socket == NET_NONE) continue;
        // A slot filled by this round's accepts holds a new connection.
        bool fresh = conn->socket != watch[i + 1];
        if (fresh || ready[i + 1] || agent_conn_has_work(conn)) agent_conn_serve(server, conn);
    }
}

void session_server_stop(SessionServer* server) {
    if (!server) return;
    // Every complete line that has arrived is answered before the end, also
    // those behind a quit or past a round's share: whatever a client sent
    // before the session ended gets its answer, in order. Nothing more is
    // read once this has started, so a peer that keeps sending can't hold
    // the end off (a peer that reads nothing costs the send deadline).
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        SessionConn* conn = &server->conns[i];
        if (conn->socket == NET_NONE) continue;
        agent_conn_read(conn);
        agent_conn_answer(server, conn, INT32_MAX);
        if (conn->socket != NET_NONE) agent_conn_close(conn);
    }
    net_close(server->listener);
    if (server->file) {
        // Only our own announcement is taken away: a file that another
        // session has since written in its place stays.
        char* token = nullptr;
        if (session_file_read(server->file, nullptr, &token) && text_same(token, server->token)) {
            file_delete(server->file);
        }
        mem_release(token);
        mem_release(server->file);
    }
    // Only now, with the file gone, may the next session claim the folder.
    file_claim_release(server->claim);
    strbuf_release(&server->out);
    mem_release(server);
}

uint32_t session_server_port(const SessionServer* server) {
    return server ? server->port : 0;
}

const char* session_server_token(const SessionServer* server) {
    return server ? server->token : "";
}
