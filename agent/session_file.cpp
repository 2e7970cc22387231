// Reading the session file: a regular file of our own, read without waiting.
#include "agent/agent.h"
#include "core/files.h"
#include "core/memory.h"
#include "json/json.h"

bool session_file_read(const char* path, uint32_t* out_port, char** out_token) {
    return session_file_read_pid(path, out_port, out_token, nullptr);
}

bool session_file_read_pid(const char* path, uint32_t* out_port, char** out_token, uint32_t* out_pid) {
    if (out_token) *out_token = nullptr;
    if (out_pid) *out_pid = 0;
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
            // A pid that isn't a whole positive number names no process.
            const JsonValue* pid = json_get(value, "pid");
            if (out_pid && pid && pid->kind == JSON_NUMBER && pid->number >= 1.0 && pid->number < 4294967296.0) {
                *out_pid = (uint32_t)pid->number;
            }
            ok = true;
        }
    }
    json_free(value);
    return ok;
}
