// What the listener's files share: a connection's bytes (session_conn.cpp)
// and the token's checks (session_gate.cpp), both used by the rounds of
// session_server.cpp. The gate stands on the connection's code, and neither
// calls the server's.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "agent/agent.h"

// A buffer that grew past this for one big answer is given back.
static constexpr uint64_t k_keep_out_capacity = 1u << 20;

// --- A connection's bytes (session_conn.cpp) ---------------------------------
void agent_conn_close(SessionConn* conn);
// Closes once what has arrived is read and dropped (up to 1 MB), so that the
// system doesn't reset the connection and cost the peer its last answer.
void agent_conn_close_after_answers(SessionConn* conn);
// Received bytes not yet answered.
uint64_t agent_conn_unanswered(const SessionConn* conn);
// Answer bytes the peer hasn't taken yet.
uint64_t agent_conn_waiting(const SessionConn* conn);
// The longest unfinished line the connection may keep.
uint64_t agent_conn_line_limit(const SessionConn* conn);
// A peer that hasn't taken the answers it has gets no more until it does.
bool agent_conn_blocked(const SessionConn* conn);
// Hands the peer what it takes of the waiting answers, without waiting.
// False when the peer has gone or has taken nothing for the send deadline:
// the connection is then closed.
bool agent_conn_flush(SessionConn* conn);
void agent_conn_queue(SessionConn* conn, const char* bytes, size_t length);
// Reads what has arrived, up to the connection's line limit.
void agent_conn_read(SessionConn* conn);

// --- The token (session_gate.cpp) --------------------------------------------
// The refusal for a stranger whose unfinished line passes its limit without
// the token among what came: queued as its last answer.
void agent_refuse_long_stranger(SessionServer* server, SessionConn* conn);
// True when the stranger's unfinished line, as far as it has come, already
// carries this session's token: the connection is then trusted (proven).
bool agent_prefix_proves(SessionServer* server, SessionConn* conn);
// agent_prefix_proves for a short unfinished line each time it grows.
void agent_conn_look_for_token(SessionServer* server, SessionConn* conn);
