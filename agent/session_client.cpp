// The client end of the agent link: find the session file at or above a
// folder, connect, and trade one request line for one response line.
#include "agent/agent.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/net.h"

#include <string.h>

bool session_find_from(const char* folder, uint32_t* out_port, char** out_token, char** out_error) {
    if (out_token) *out_token = nullptr;
    if (out_error) *out_error = nullptr;
    char* dir = text_dup(folder && folder[0] ? folder : ".");
    for (;;) {
        char* path = text_printf("%s/.qor/session.json", dir);
        uint32_t port = 0;
        char* token = nullptr;
        bool found = session_file_read(path, &port, &token);
        mem_release(path);
        if (found) {
            mem_release(dir);
            if (out_port) *out_port = port;
            if (out_token) {
                *out_token = token;
            } else {
                mem_release(token);
            }
            return true;
        }
        // Up one folder; a folder right under the root is the last one tried.
        char* slash = strrchr(dir, '/');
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

bool session_find(uint32_t* out_port, char** out_token, char** out_error) {
    char* folder = cwd_path();
    bool found = session_find_from(folder, out_port, out_token, out_error);
    mem_release(folder);
    return found;
}

SessionClient* session_client_connect(uint32_t port, char** out_error) {
    if (out_error) *out_error = nullptr;
    NetSocket socket = net_connect(port);
    if (socket == NET_NONE) {
        if (out_error) {
            *out_error = text_printf(
                "Nothing is listening on port %d. The session may have ended; start one with `qor edit` or "
                "`qor serve`.",
                (int)port);
        }
        return nullptr;
    }
    SessionClient* client = (SessionClient*)mem_zalloc(sizeof(SessionClient));
    client->socket = socket;
    return client;
}

char* session_client_call_bytes(SessionClient* client, const char* bytes, size_t length) {
    if (!client || client->socket == NET_NONE) return nullptr;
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

    uint64_t scanned = 0;
    for (;;) {
        StrBuf* got = &client->received;
        const char* feed = got->length > scanned
                               ? (const char*)memchr(got->data + scanned, '\n', (size_t)(got->length - scanned))
                               : nullptr;
        if (feed) {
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
        if (count < 0) return nullptr;
        // 0 is an interrupted wait on this blocking socket: read again.
        if (count > 0) strbuf_append_bytes(got, chunk, (size_t)count);
    }
}

char* session_client_call(SessionClient* client, const char* line) {
    return session_client_call_bytes(client, line ? line : "", line ? strlen(line) : 0);
}

void session_client_close(SessionClient* client) {
    if (!client) return;
    net_close(client->socket);
    strbuf_release(&client->received);
    mem_release(client);
}
