// The client end of the agent link: find the session file at or above a
// folder, connect, and trade one request line for one response line.
#include "agent/agent.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/net.h"
#include "core/runtime.h"
#include "json/json.h"

#include <string.h>

// Tries "<dir>/.qor/session.json" and, when it isn't a readable session file, cuts the last
// "/name" off dir and tries again. For "/home/a/b" it tries /home/a/b, /home/a, then /home, and
// stops there, so "/.qor" is never tried; a path with no slash, such as ".", is tried alone.
bool session_locate(const char* folder, SessionFile* out, char** out_error) {
    memset(out, 0, sizeof *out);
    if (out_error) *out_error = nullptr;
    char* dir = text_dup(folder && folder[0] ? folder : ".");
    for (;;) {
        char* path = text_printf("%s/.qor/session.json", dir);
        // Port, token and pid are written only when the file reads as valid, so a failed try
        // leaves out zeroed for the next one.
        bool found = session_file_read_pid(path, &out->port, &out->token, &out->pid);
        mem_release(path);
        if (found) {
            // The caller now owns dir through out->folder, so it is not released on this path.
            out->folder = dir;
            return true;
        }
        // Up one folder; a folder right under the root is the last one tried.
        char* slash = strrchr(dir, '/');
        // A slash at the very start means dir is a folder right under the root; cutting it would
        // leave an empty text.
        if (!slash || slash == dir) break;
        *slash = '\0';
    }
    mem_release(dir);
    if (out_error) {
        *out_error = text_dup(
            "No session is running in this folder or one above it. Start one with `qor edit` or `qor serve`.");
    }
    return false;
}

void session_file_clear(SessionFile* file) {
    if (!file) return;
    mem_release(file->folder);
    mem_release(file->token);
    memset(file, 0, sizeof *file);
}

// The token is moved to the caller by nulling file.token before session_file_clear runs, so only
// the folder text is freed. On failure *out_token stays absent and *out_port is untouched.
bool session_find_from(const char* folder, uint32_t* out_port, char** out_token, char** out_error) {
    if (out_token) *out_token = nullptr;
    SessionFile file = {};
    if (!session_locate(folder, &file, out_error)) return false;
    if (out_port) *out_port = file.port;
    if (out_token) {
        *out_token = file.token;
        file.token = nullptr;
    }
    session_file_clear(&file);
    return true;
}

bool session_find(uint32_t* out_port, char** out_token, char** out_error) {
    char* folder = cwd_path();
    bool found = session_find_from(folder, out_port, out_token, out_error);
    mem_release(folder);
    return found;
}

static char* agent_nothing_listening(uint32_t port) {
    return text_printf(
        "Nothing is listening on port %d. The session may have ended; start one with `qor edit` or `qor serve`.",
        (int)port);
}

// Each connection gets its own default timeout; a caller may change timeout_ms before calling.
SessionClient* session_client_connect(uint32_t port, char** out_error) {
    if (out_error) *out_error = nullptr;
    NetSocket socket = net_connect(port);
    if (socket == NET_NONE) {
        if (out_error) *out_error = agent_nothing_listening(port);
        return nullptr;
    }
    // Reads wait in net_wait with a deadline, never in recv.
    net_set_blocking(socket, false);
    SessionClient* client = (SessionClient*)mem_zalloc(sizeof(SessionClient));
    client->socket = socket;
    client->timeout_ms = SESSION_CLIENT_TIMEOUT_MS;
    return client;
}

// The port is checked first because a stale file's port may now belong to another program, and the
// token must not reach it. Only the no-listener and other-holder results refuse; any other result
// goes on to connect.
SessionClient* session_client_open(const SessionFile* file, char** out_error) {
    if (out_error) *out_error = nullptr;
    NetPortHolder holder = net_port_holder(file->port, file->pid);
    if (holder == NET_PORT_NO_LISTENER) {
        if (out_error) *out_error = agent_nothing_listening(file->port);
        return nullptr;
    }
    if (holder == NET_PORT_HELD_BY_OTHER) {
        if (out_error) {
            *out_error = text_printf(
                "Port %d, named in %s/.qor/session.json, is held by another program, not the session that wrote "
                "the file: that session has ended, and its token wasn't sent. Start a new one with `qor edit` or "
                "`qor serve`.",
                (int)file->port, file->folder ? file->folder : ".");
        }
        return nullptr;
    }
    return session_client_connect(file->port, out_error);
}

// Reads until a line feed is in received. Bytes after that line feed stay in received for the next
// call, so an answer that arrived early is not lost.
char* session_client_call_bytes(SessionClient* client, const char* bytes, size_t length) {
    if (!client || client->socket == NET_NONE) return nullptr;
    client->timed_out = false;
    bool sent;
    if (length > 0 && bytes[length - 1] == '\n') {
        sent = net_send_all(client->socket, bytes, length);
    } else {
        // The line and its line feed leave in one piece.
        StrBuf line = {};
        strbuf_append_bytes(&line, bytes, length);
        strbuf_append_char(&line, '\n');
        sent = net_send_all(client->socket, line.data, (size_t)line.length);
        strbuf_release(&line);
    }
    if (!sent) return nullptr;

    // A timeout of zero or below puts the deadline at now: only bytes that are already waiting can
    // answer the call.
    double deadline = clock_seconds() + (client->timeout_ms > 0 ? client->timeout_ms : 0) / 1000.0;
    // The search starts at 0 because bytes left over from the last call may already hold a whole
    // answer. After that, only bytes that are new since the last look are searched.
    uint64_t scanned = 0;
    for (;;) {
        StrBuf* got = &client->received;
        const char* feed = got->length > scanned
                               ? (const char*)memchr(got->data + scanned, '\n', (size_t)(got->length - scanned))
                               : nullptr;
        if (feed) {
            // For received "ab\ncd" (length 5): the feed is at 2, the answer is "ab", rest is 5 -
            // 2 - 1 = 2, and "cd" moves to the front.
            size_t answer_length = (size_t)(feed - got->data);
            char* answer = text_dup_n(got->data, answer_length);
            uint64_t rest = got->length - answer_length - 1;
            memmove(got->data, feed + 1, (size_t)rest);
            got->length = rest;
            got->data[rest] = '\0';
            return answer;
        }
        scanned = got->length;
        char chunk[SESSION_READ_CHUNK];
        int64_t count = net_recv(client->socket, chunk, sizeof chunk);
        // On a failed read the socket is left open and timed_out stays false; session_client_close
        // still releases it.
        if (count < 0) return nullptr;
        if (count > 0) {
            strbuf_append_bytes(got, chunk, (size_t)count);
            continue;
        }
        // Nothing has arrived: wait for more, as long as the deadline allows.
        double left = deadline - clock_seconds();
        if (left <= 0) {
            // An answer that comes later would be taken for the next call's.
            client->timed_out = true;
            net_close(client->socket);
            client->socket = NET_NONE;
            return nullptr;
        }
        // A remainder under a millisecond is rounded up to 1, so the wait is never asked for zero
        // milliseconds.
        int32_t wait_ms = left * 1000.0 < 1.0 ? 1 : (int32_t)(left * 1000.0);
        net_wait(&client->socket, 1, wait_ms);
    }
}

// An absent line is sent as an empty line, a lone line feed.
char* session_client_call(SessionClient* client, const char* line) {
    return session_client_call_bytes(client, line ? line : "", line ? strlen(line) : 0);
}

void session_client_close(SessionClient* client) {
    if (!client) return;
    net_close(client->socket);
    strbuf_release(&client->received);
    mem_release(client);
}

// A request that isn't an object is written as {"token":"..."} alone. Each key goes through
// json_new_string so that it is escaped as JSON.
void session_request_write(StrBuf* out, const JsonValue* request, const char* token) {
    // Written member by member rather than copied into a new object: a big
    // request goes out without a second copy of it.
    JsonValue* first = json_new_string(token ? token : "");
    strbuf_append_bytes(out, "{\"token\":", 9);
    json_write_into(out, first);
    json_free(first);
    for (int32_t i = 0; request && request->kind == JSON_OBJECT && i < request->count; i++) {
        // Any token the request already holds is skipped, so the one written first is the only one
        // in the line.
        if (strcmp(request->keys[i], "token") == 0) continue;
        JsonValue* key = json_new_string(request->keys[i]);
        strbuf_append_char(out, ',');
        json_write_into(out, key);
        strbuf_append_char(out, ':');
        json_write_into(out, request->items[i]);
        json_free(key);
    }
    strbuf_append_char(out, '}');
}
