// One connection's bytes: what came and is not yet taken as lines, and the
// answers its peer hasn't taken yet, sent without ever waiting.
#include "agent/agent.h"
#include "agent/agent_internal.h"
#include "core/memory.h"
#include "core/net.h"
#include "core/runtime.h"

#include <string.h>

void agent_conn_close(SessionConn* conn) {
    net_close(conn->socket);
    strbuf_release(&conn->pending);
    strbuf_release(&conn->unsent);
    memset(conn, 0, sizeof *conn);
    conn->socket = NET_NONE;
}

// Closing a socket with bytes unread makes the system reset the connection,
// and a reset can cost the peer the last answer it hasn't read yet: what has
// arrived is read and dropped first, up to this much.
static constexpr size_t k_drain_before_close = 1u << 20;

void agent_conn_close_after_answers(SessionConn* conn) {
    char chunk[SESSION_READ_CHUNK];
    for (size_t drained = 0; drained < k_drain_before_close; drained += sizeof chunk) {
        if (net_recv(conn->socket, chunk, sizeof chunk) <= 0) break;
    }
    agent_conn_close(conn);
}

uint64_t agent_conn_unanswered(const SessionConn* conn) {
    return conn->pending.length - conn->taken;
}

uint64_t agent_conn_waiting(const SessionConn* conn) {
    return conn->unsent.length - conn->sent;
}

// The longest unfinished line the connection may keep.
uint64_t agent_conn_line_limit(const SessionConn* conn) {
    return conn->proven ? SESSION_LINE_LIMIT : SESSION_STRANGER_LINE_LIMIT;
}

// A peer that hasn't taken the answers it has gets no more until it does.
bool agent_conn_blocked(const SessionConn* conn) {
    return agent_conn_waiting(conn) > SESSION_UNSENT_LIMIT;
}

// Hands the peer what it takes of the waiting answers, without waiting.
// False when the peer has gone or has taken nothing for the send deadline:
// the connection is then closed.
bool agent_conn_flush(SessionConn* conn) {
    uint64_t waiting = agent_conn_waiting(conn);
    if (waiting == 0) return true;
    int64_t sent = net_send_some(conn->socket, conn->unsent.data + conn->sent, (size_t)waiting);
    if (sent < 0) {
        agent_conn_close(conn);
        return false;
    }
    double now = clock_seconds();
    if (sent > 0) conn->stalled_since = now;
    conn->sent += (uint64_t)sent;
    if (conn->sent == conn->unsent.length) {
        // A queue that held a big answer is given back rather than kept.
        if (conn->unsent.capacity > k_keep_out_capacity) {
            strbuf_release(&conn->unsent);
        } else {
            conn->unsent.length = 0;
        }
        conn->sent = 0;
        return true;
    }
    if (now - conn->stalled_since >= SESSION_SEND_DEADLINE_MS / 1000.0) {
        // Its answers will never be taken: they go with a reset, rather than
        // wait in the system behind a close for minutes.
        net_abort(conn->socket);
        conn->socket = NET_NONE;
        agent_conn_close(conn);
        return false;
    }
    // The sent part moves out once it is at least half the queue.
    if (conn->sent >= agent_conn_waiting(conn)) {
        uint64_t rest = agent_conn_waiting(conn);
        memmove(conn->unsent.data, conn->unsent.data + conn->sent, (size_t)rest);
        conn->unsent.length = rest;
        conn->sent = 0;
    }
    return true;
}

void agent_conn_queue(SessionConn* conn, const char* bytes, size_t length) {
    if (agent_conn_waiting(conn) == 0) conn->stalled_since = clock_seconds();
    strbuf_append_bytes(&conn->unsent, bytes, length);
}

// Reads what has arrived, 16384 bytes at a time, until nothing more is
// waiting or the unanswered bytes pass the connection's line limit (the rest
// stays in the system's buffer, so a flood is held back by the peer's own
// socket).
void agent_conn_read(SessionConn* conn) {
    char chunk[SESSION_READ_CHUNK];
    while (!conn->closing && agent_conn_unanswered(conn) <= agent_conn_line_limit(conn)) {
        int64_t got = net_recv(conn->socket, chunk, sizeof chunk);
        if (got > 0) strbuf_append_bytes(&conn->pending, chunk, (size_t)got);
        if (got > 0) conn->heard = true;
        if (got < 0) conn->closing = true;
        // A short read emptied the socket: asking again would only hear
        // "nothing waiting" (a system call per connection and round). Bytes
        // that come after it make the socket ready for the next round.
        if (got < (int64_t)sizeof chunk) break;
    }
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
