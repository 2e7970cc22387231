// The token's checks: every request line must carry this session's token,
// and a connection that hasn't shown it yet (a stranger) has its long lines
// looked through for it before they are read as JSON.
#include "agent/agent.h"
#include "agent/agent_internal.h"
#include "command/command.h"
#include "json/json.h"

#include <string.h>

static const char* const k_bad_token_fix =
    "Send \"token\" with every request. It's in .qor/session.json, in the folder the session was started in.";
// A stranger's long line has its id copied into the refusal only up to this
// size: an id is a number or a short text, and a huge one would be read whole.
static constexpr size_t k_stranger_id_limit = 4096;

// Every byte is compared whatever came before, so the time taken tells a
// guesser nothing about how much of the token was right.
static bool agent_token_equal(const char* given, const char* token) {
    size_t length = strlen(given);
    if (length != 32 || strlen(token) != 32) return false;
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < 32; i++) diff = (unsigned char)(diff | ((unsigned char)given[i] ^ (unsigned char)token[i]));
    return diff == 0;
}

// The refusal for a stranger whose unfinished line passes its limit without
// the token among what came: queued as its last answer.
void agent_refuse_long_stranger(SessionServer* server, SessionConn* conn) {
    JsonValue* response = response_refusal(
        "bad_request",
        "This request passed 1 MB before its token; a connection must show the token before it sends more.",
        "Put \"token\" first in a long request, or send a short request with the token first on the same "
        "connection.");
    server->out.length = 0;
    json_write_into(&server->out, response);
    json_free(response);
    strbuf_append_char(&server->out, '\n');
    agent_conn_queue(conn, server->out.data, (size_t)server->out.length);
}


// A stranger's short unfinished line is looked through for the token each
// time it grows, so that a client in the middle of its first request counts
// as proven (and keeps its slot); a longer one is looked at once, at the
// stranger's line limit. Bounded: a line fed a byte at a time costs this
// many bytes squared at most.
static constexpr uint64_t k_prefix_look = 4096;

void agent_conn_look_for_token(SessionServer* server, SessionConn* conn) {
    uint64_t left = agent_conn_unanswered(conn);
    if (conn->proven || left == 0 || left > k_prefix_look || left == conn->looked) return;
    conn->looked = left;
    agent_prefix_proves(server, conn);
}

// True when a token member's value, as written in the line, is this
// session's token. Tokens are plain hex, so a value with escapes is read by
// the JSON reader, which for a string of a token's size costs nothing.
static bool agent_token_text_right(const SessionServer* server, const char* value, size_t length) {
    if (length < 2 || value[0] != '"' || value[length - 1] != '"') return false;
    if (!memchr(value, '\\', length)) {
        char given[34] = {};
        if (length - 2 > 32) return false;
        memcpy(given, value + 1, length - 2);
        return agent_token_equal(given, server->token);
    }
    // Six bytes an escaped character at most: anything longer isn't a token.
    if (length > 32 * 6 + 2) return false;
    JsonValue* text = json_parse(value, length, nullptr);
    bool right = text && text->kind == JSON_STRING && text->text && agent_token_equal(text->text, server->token);
    json_free(text);
    return right;
}

// The bad-token refusal, with a copy of the request's id when it has one.
static JsonValue* agent_bad_token(const JsonValue* id) {
    JsonValue* response = response_refusal("bad_token", "The request's token is missing or wrong.", k_bad_token_fix);
    if (id) json_set(response, "id", json_copy(id));
    return response;
}

// The listener's own check, before the request path's: the request must
// carry this session's token. The refusal keeps the request's id, so that a
// client can tell which of its requests it answers.
static JsonValue* agent_check_token(const JsonValue* request, void* user) {
    SessionServer* server = (SessionServer*)user;
    bool is_object = request->kind == JSON_OBJECT;
    const JsonValue* token = is_object ? json_get(request, "token") : nullptr;
    if (token && token->kind == JSON_STRING && token->text && agent_token_equal(token->text, server->token)) {
        if (server->current) server->current->proven = true;
        return nullptr;
    }
    return agent_bad_token(is_object ? json_get(request, "id") : nullptr);
}

// A stranger's long line: its token is looked for without reading the line
// as JSON. Without the right one the line is refused here, at the cost of
// one pass over its bytes; the id is copied when it is of a sane size.
static bool agent_refuse_long_line(SessionServer* server, const char* line, size_t length, StrBuf* out) {
    size_t start = 0, end = 0;
    JsonSkim found = json_skim_member(line, length, "token", &start, &end);
    if (found == JSON_SKIM_FOUND && agent_token_text_right(server, line + start, end - start)) return false;
    JsonValue* id = nullptr;
    if (found != JSON_SKIM_NOT_OBJECT && json_skim_member(line, length, "id", &start, &end) == JSON_SKIM_FOUND &&
        end - start <= k_stranger_id_limit) {
        id = json_parse(line + start, end - start, nullptr);
    }
    JsonValue* response = agent_bad_token(id);
    json_free(id);
    json_write_into(out, response);
    json_free(response);
    return true;
}

bool agent_prefix_proves(SessionServer* server, SessionConn* conn) {
    size_t start = 0, end = 0;
    const char* line = conn->pending.data + conn->taken;
    size_t length = (size_t)agent_conn_unanswered(conn);
    if (json_skim_member(line, length, "token", &start, &end) != JSON_SKIM_FOUND) return false;
    if (!agent_token_text_right(server, line + start, end - start)) return false;
    conn->proven = true;
    return true;
}

bool session_server_answer(SessionServer* server, const char* line, size_t length, StrBuf* out) {
    bool stranger = !server->current || !server->current->proven;
    if (stranger && length > SESSION_STRANGER_PARSE_LIMIT && agent_refuse_long_line(server, line, length, out)) {
        return true;
    }
    RequestEntry entry = {};
    entry.default_actor = "agent";
    entry.unknown_place = "an unknown place";
    entry.not_json_fix = "Send one JSON object per line.";
    entry.stream = true;
    entry.gate = agent_check_token;
    entry.gate_user = server;
    return session_answer_line(server->session, &entry, line, length, out);
}
