// The listener of the agent link: its start (the folder's claim and the
// session file that announces it), its slots, and the polled single-threaded
// rounds that read, answer and send; the token's checks are in
// session_gate.cpp and a connection's bytes in session_conn.cpp.
#include "agent/agent.h"
#include "agent/agent_internal.h"
#include "command/command.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/net.h"
#include "core/runtime.h"
#include "json/json.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

// Connections taken from the listener in one round; the rest wait a round.
static constexpr int k_accepts_per_round = 64;
// Blank lines skipped in one round before the connection yields its turn.
static constexpr int k_blank_lines_per_round = 4096;

// With every slot taken, the slot a newcomer would get: first one whose peer
// has hung up with nothing left to answer or send (closed here at once; a
// client that closes and connects again is not turned away), else a
// stranger's: one past its grace before a younger one, one that has sent
// nothing before one that has, the oldest first. A connection that showed
// the token is never pushed out, nor a stranger whose line has come (until
// it is answered), nor one accepted in this round (until it has been read
// once): a burst of connections can't push out a client before its line is
// seen. *out_later is set when only this round's newcomers stand in the way.
static SessionConn* agent_pick_slot(SessionServer* server, bool* out_later) {
    SessionConn* victim = nullptr;
    int victim_rank = 0;
    double now = clock_seconds();
    *out_later = false;
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        SessionConn* conn = &server->conns[i];
        if (conn->socket == NET_NONE) return conn;
        if (conn->round == server->round) {
            *out_later = true;
            continue;
        }
        agent_conn_read(conn);
        uint64_t left = agent_conn_unanswered(conn);
        uint64_t from = conn->taken + conn->scanned;
        bool has_line = left > conn->scanned && memchr(conn->pending.data + from, '\n', (size_t)(left - conn->scanned));
        if (conn->closing && !has_line && agent_conn_waiting(conn) == 0) {
            agent_conn_close(conn);
            return conn;
        }
        if (conn->proven || has_line) continue;
        bool young = now - conn->since < SESSION_STRANGER_GRACE_MS / 1000.0;
        int rank = (young ? 2 : 0) + (conn->heard ? 1 : 0);
        if (!victim || rank < victim_rank || (rank == victim_rank && conn->since < victim->since)) {
            victim = conn;
            victim_rank = rank;
        }
    }
    return victim;
}

// Takes waiting connections while there are slots for them. When the only
// slots to be had are this round's newcomers', the rest wait in the
// system's queue for the next round (so a tight loop of connections can't
// have each turned away the moment it comes, and take a real client's
// place in the queue with it); when every slot is held for good, a newcomer
// is closed at once.
static void agent_accept_waiting(SessionServer* server) {
    for (int n = 0; n < k_accepts_per_round; n++) {
        bool later = false;
        SessionConn* slot = agent_pick_slot(server, &later);
        if (!slot && later) return;
        NetSocket socket = net_accept(server->listener);
        if (socket == NET_NONE) return;
        // A peer that hung up before this newcomer came may have been heard
        // of only since the slots were looked at: look again before turning
        // the newcomer away.
        if (!slot) slot = agent_pick_slot(server, &later);
        if (!slot) {
            net_close(socket);
            continue;
        }
        if (slot->socket != NET_NONE) agent_conn_close(slot);
        memset(slot, 0, sizeof *slot);
        slot->socket = socket;
        slot->round = server->round;
        slot->since = clock_seconds();
    }
}

// Answers up to `limit` complete lines waiting in the connection's pending
// bytes, in order (blank lines count apart, so a flood of them also ends the
// turn), while its peer keeps up with taking the answers. False when the
// connection was closed because its peer has gone or takes no answers.
static bool agent_conn_answer(SessionServer* server, SessionConn* conn, int32_t limit, bool* out_more = nullptr) {
    int32_t answers = limit;
    int32_t blanks = limit == INT32_MAX ? INT32_MAX : k_blank_lines_per_round;
    const char* line = nullptr;
    size_t length = 0;
    bool blocked = false;
    while (answers > 0 && blanks > 0) {
        if (agent_conn_blocked(conn)) {
            blocked = true;
            break;
        }
        if (!session_conn_next_line(conn, &line, &length)) break;
        server->out.length = 0;
        server->current = conn;
        bool answered = session_server_answer(server, line, length, &server->out);
        server->current = nullptr;
        if (!answered) {
            blanks--;
            continue;
        }
        answers--;
        strbuf_append_char(&server->out, '\n');
        agent_conn_queue(conn, server->out.data, (size_t)server->out.length);
        if (server->out.capacity > k_keep_out_capacity) strbuf_release(&server->out);
        if (!agent_conn_flush(conn)) return false;
    }
    // A connection held up by its own peer has no claim on the next round.
    if (out_more) *out_more = !blocked && (answers == 0 || blanks == 0);
    return true;
}

// One connection's turn: send what waits, read, answer its complete lines in
// order, keep the unfinished rest.
static void agent_conn_serve(SessionServer* server, SessionConn* conn) {
    if (!agent_conn_flush(conn)) return;
    if (!agent_conn_blocked(conn)) agent_conn_read(conn);
    bool more = false;
    if (!agent_conn_answer(server, conn, SESSION_LINES_PER_ROUND, &more)) return;
    if (more) {
        // Its turn is over with lines perhaps still waiting: the next round
        // must not sleep on them.
        server->backlog = true;
        session_conn_compact(conn);
        return;
    }
    if (agent_conn_blocked(conn)) {
        session_conn_compact(conn);
        return;
    }
    // Only an unfinished line is left.
    agent_conn_look_for_token(server, conn);
    if (!conn->proven && !conn->closing && agent_conn_unanswered(conn) > SESSION_STRANGER_LINE_LIMIT &&
        !agent_prefix_proves(server, conn)) {
        agent_refuse_long_stranger(server, conn);
        conn->closing = true;
        // The rest of the line will never be read: it goes now.
        conn->taken = conn->pending.length;
        conn->scanned = 0;
    }
    if (agent_conn_unanswered(conn) > agent_conn_line_limit(conn)) conn->closing = true;
    if (conn->closing) {
        // Once its answers are out (or given up on), the connection goes.
        if (!agent_conn_flush(conn)) return;
        if (agent_conn_waiting(conn) == 0) {
            agent_conn_close_after_answers(conn);
            return;
        }
    }
    session_conn_compact(conn);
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
        // Whatever stands in the file's place (a pipe, a link) is stale
        // too, and would be refused by the write, which replaces only files.
        if (claim >= 0) {
            agent_remove_stale_temporaries(folder);
            file_delete(path);
        }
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
// or read while reclaiming a slot), or a hang-up to act on; never while its
// peer has yet to take what waits for it.
static bool agent_conn_has_work(const SessionConn* conn) {
    if (agent_conn_blocked(conn)) return false;
    return conn->closing || agent_conn_unanswered(conn) > conn->scanned;
}

bool session_server_watch(const SessionServer* server, NetWatch* out) {
    // A connection is read only while its peer keeps up with its answers, and
    // watched for room to send while answers wait, so a peer that doesn't
    // read neither wakes the loop nor holds it.
    memset(out, 0, sizeof(NetWatch) * (SESSION_SERVER_SLOTS + 1));
    out[0].socket = server->listener;
    out[0].want_read = true;
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        const SessionConn* conn = &server->conns[i];
        out[i + 1].socket = conn->socket;
        if (conn->socket == NET_NONE) continue;
        out[i + 1].want_read = !conn->closing && !agent_conn_blocked(conn);
        out[i + 1].want_write = agent_conn_waiting(conn) > 0;
    }
    return !server->backlog;
}

bool session_server_poll(SessionServer* server, int32_t wait_ms) {
    if (!server) return false;
    server->round++;
    // One wait, also when it doesn't sleep, tells which sockets have
    // something: only those are served.
    NetWatch watch[SESSION_SERVER_SLOTS + 1];
    bool nothing_waiting = session_server_watch(server, watch);
    net_wait_io(watch, SESSION_SERVER_SLOTS + 1, nothing_waiting ? wait_ms : 0);
    server->backlog = false;
    double now = clock_seconds();
    bool served = false;
    // Connections already open are served before newcomers are let in, so
    // that a burst of connections can't push out one whose line has come.
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        SessionConn* conn = &server->conns[i];
        if (conn->socket == NET_NONE) continue;
        bool ready = watch[i + 1].can_read || watch[i + 1].can_write;
        bool overdue = agent_conn_waiting(conn) > 0 && now - conn->stalled_since >= SESSION_SEND_DEADLINE_MS / 1000.0;
        if (!ready && !overdue && !agent_conn_has_work(conn)) continue;
        agent_conn_serve(server, conn);
        served = true;
    }
    if (!watch[0].can_read) return served;
    agent_accept_waiting(server);
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        SessionConn* conn = &server->conns[i];
        if (conn->socket != NET_NONE && conn->round == server->round) agent_conn_serve(server, conn);
    }
    return true;
}

void session_server_stop(SessionServer* server) {
    if (!server) return;
    // Every complete line that has arrived is answered before the end, also
    // those behind a quit or past a round's share: whatever a client sent
    // before the session ended gets its answer, in order. Nothing more is
    // read once this has started, so a peer that keeps sending can't hold
    // the end off. Lines are answered as each peer takes its answers, and all
    // peers share one send deadline: one that reads nothing costs it once.
    double give_up = clock_seconds() + SESSION_SEND_DEADLINE_MS / 1000.0;
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        SessionConn* conn = &server->conns[i];
        if (conn->socket == NET_NONE) continue;
        agent_conn_read(conn);
        conn->closing = true;
    }
    // Rounds of answering while each peer keeps up, and waiting for room
    // to send, until every line is answered and sent or the deadline.
    for (;;) {
        NetWatch watch[SESSION_SERVER_SLOTS] = {};
        int busy = 0;
        for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
            SessionConn* conn = &server->conns[i];
            if (conn->socket == NET_NONE) continue;
            // The deadline here is the stop's own, not the connection's.
            conn->stalled_since = clock_seconds();
            if (!agent_conn_answer(server, conn, INT32_MAX)) continue;
            if (agent_conn_waiting(conn) == 0) {
                agent_conn_close(conn);
                continue;
            }
            watch[i].socket = conn->socket;
            watch[i].want_write = true;
            busy++;
        }
        double left = give_up - clock_seconds();
        if (busy == 0 || left <= 0) break;
        net_wait_io(watch, SESSION_SERVER_SLOTS, left * 1000.0 < 1.0 ? 1 : (int32_t)(left * 1000.0));
        for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
            if (server->conns[i].socket != NET_NONE) agent_conn_flush(&server->conns[i]);
        }
    }
    for (int i = 0; i < SESSION_SERVER_SLOTS; i++) {
        if (server->conns[i].socket != NET_NONE) agent_conn_close(&server->conns[i]);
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
