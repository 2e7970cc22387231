// Arbitrary bytes as the input of `qor mcp`: each line through the bridge's
// message reader, with no session to find (so tools/call answers a tool
// error at once and nothing touches files or sockets). Every message out
// must be one line of JSON-RPC 2.0: an object, or a batch of them.
#include "json/json.h"
#include "tools/qor/mcp.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static void check_message(const JsonValue* message, const char* line) {
    if (!message || message->kind != JSON_OBJECT || !json_get_string(message, "jsonrpc") ||
        strcmp(json_get_string(message, "jsonrpc"), "2.0") != 0) {
        fprintf(stderr, "not a JSON-RPC 2.0 message: %s\n", line);
        abort();
    }
    // A message answers with exactly one of result and error, or is a notification.
    bool answer = json_get(message, "result") || json_get(message, "error");
    if (answer == (json_get(message, "method") != nullptr) || (answer && !json_get(message, "id"))) {
        fprintf(stderr, "neither an answer nor a notification: %s\n", line);
        abort();
    }
}

static void check_output(const StrBuf* out) {
    size_t at = 0;
    while (at < out->length) {
        const char* start = out->data + at;
        const char* feed = (const char*)memchr(start, '\n', (size_t)out->length - at);
        if (!feed || feed == start) {
            fprintf(stderr, "a message without its line feed, or an empty line\n");
            abort();
        }
        size_t length = (size_t)(feed - start);
        if (memchr(start, '\r', length)) abort();
        JsonValue* message = json_parse(start, length, nullptr);
        std::string line(start, length);
        if (message && message->kind == JSON_LIST) {
            if (message->count == 0) abort();
            for (int32_t i = 0; i < message->count; i++) check_message(message->items[i], line.c_str());
        } else {
            check_message(message, line.c_str());
        }
        json_free(message);
        at += length + 1;
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    McpBridge* bridge = mcp_bridge_new(nullptr);
    StrBuf out = {};
    size_t at = 0;
    while (at <= size) {
        const uint8_t* feed = (const uint8_t*)memchr(data + at, '\n', size - at);
        size_t length = feed ? (size_t)(feed - (data + at)) : size - at;
        mcp_answer_line(bridge, (const char*)data + at, length, &out);
        at += length + 1;
    }
    mcp_bridge_idle(bridge, &out);
    check_output(&out);
    strbuf_release(&out);
    mcp_bridge_free(bridge);
    return 0;
}
