// qor mcp: the session behind the bridge.
//
// The bridge keeps no connection between calls: each call finds the session
// file again, connects, sends one request and closes, so a session that
// restarted (or started late) is simply the one the next call reaches. The
// tools come from the `ops` of whichever session last answered, read again
// whenever a different session answers.
#include "tools/qor/mcp/mcp_internal.h"

#include "agent/agent.h"
#include "core/net.h"
#include "core/runtime.h"
#include "json/json.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// A session's answer past this is given up on rather than held in memory.
static constexpr size_t k_mcp_answer_limit = 256u * 1024u * 1024u;
// How long one request may take before the session counts as stuck: room for
// a large screenshot under the sanitizers, and within the 60 s a client
// usually gives a request.
static constexpr double k_mcp_call_seconds = 30.0;
// How often wait_for_changes asks.
static constexpr int32_t k_wait_poll_ms = 200;

void mcp_link_close(McpLink* link) {
    session_client_close(link->client);
    mem_release(link->token);
    mem_release(link->folder);
    memset(link, 0, sizeof *link);
}

// The search of session_find, keeping the folder where the file was found.
static bool mcp_find(const McpBridge* bridge, McpLink* link) {
    if (!bridge->folder) return false;
    SessionFile file = {};
    if (!session_locate(bridge->folder, &file, nullptr)) return false;
    link->port = file.port;
    link->pid = file.pid;
    link->token = file.token;
    link->folder = file.folder;
    return true;
}

static const char* const k_mcp_how_to_start =
    "Start one there: `Quenby --agent` opens the app and takes commands, `Quenby --serve` the same with no window, "
    "and `qor serve FILE` (or plain `qor serve`) serves a headless scene-editing session. Then call again: the "
    "bridge finds it by itself.";

static char* mcp_key(const McpLink* link) {
    return text_printf("%u:%s", (unsigned)link->port, link->token ? link->token : "");
}

// Connects to a session found with mcp_find; false with a new text saying why.
static bool mcp_link_connect(McpLink* link, char** out_error) {
    char* error = nullptr;
    SessionFile file = {link->folder, link->token, link->port, link->pid};
    link->client = session_client_open(&file, &error);
    if (!link->client && error && !strstr(error, "Nothing is listening")) {
        // Someone else holds the port: say so, rather than that it ended.
        *out_error = text_printf("%s %s", error, k_mcp_how_to_start);
        mem_release(error);
        mcp_link_close(link);
        return false;
    }
    mem_release(error);
    if (!link->client) {
        *out_error = text_printf("The session announced in %s/.qor/session.json isn't answering on port %u; it has "
                                 "ended. %s",
                                 link->folder, (unsigned)link->port, k_mcp_how_to_start);
        mcp_link_close(link);
        return false;
    }
    // Reads wait in net_wait with a deadline, never in recv.
    net_set_blocking(link->client->socket, false);
    return true;
}

// Finds and connects to the session; false with a new text that says how to
// start one.
bool mcp_link_open(const McpBridge* bridge, McpLink* link, char** out_error) {
    memset(link, 0, sizeof *link);
    if (!mcp_find(bridge, link)) {
        *out_error = text_printf("No session is running in %s or a folder above it. %s",
                                 bridge->folder ? bridge->folder : "this folder", k_mcp_how_to_start);
        return false;
    }
    return mcp_link_connect(link, out_error);
}

// One request and its response, waiting k_mcp_call_seconds at most. A new
// response value, or absent with a new error text.
JsonValue* mcp_link_call(McpLink* link, const char* op, const JsonValue* args, char** out_error) {
    JsonValue* request = json_new_object();
    json_set_string(request, "op", op);
    json_set(request, "args", args ? json_copy(args) : json_new_object());
    json_set_string(request, "actor", "agent");
    StrBuf line = {};
    session_request_write(&line, request, link->token);
    strbuf_append_char(&line, '\n');
    json_free(request);
    bool sent = net_send_all(link->client->socket, line.data, (size_t)line.length);
    strbuf_release(&line);
    if (!sent) {
        *out_error = text_dup("The session stopped taking requests; it may have ended. Call again to reach the one "
                              "running now.");
        return nullptr;
    }
    StrBuf* got = &link->client->received;
    double deadline = clock_seconds() + k_mcp_call_seconds;
    size_t scanned = 0;
    char chunk[SESSION_READ_CHUNK];
    for (;;) {
        const char* feed =
            got->length > scanned ? (const char*)memchr(got->data + scanned, '\n', (size_t)got->length - scanned)
                                  : nullptr;
        if (feed) {
            size_t length = (size_t)(feed - got->data);
            char* error = nullptr;
            JsonValue* response = json_parse(got->data, length, &error);
            // Whatever follows the line stays for the next call on this link.
            size_t rest = (size_t)got->length - length - 1;
            memmove(got->data, feed + 1, rest);
            got->length = rest;
            got->data[rest] = '\0';
            if (!response || response->kind != JSON_OBJECT) {
                *out_error = text_printf("The session's answer wasn't a JSON object (%s).", error ? error : "");
                mem_release(error);
                json_free(response);
                return nullptr;
            }
            return response;
        }
        scanned = (size_t)got->length;
        if (got->length > k_mcp_answer_limit) {
            *out_error = text_printf("The session's answer to %s was over %u MB, more than the bridge holds. Ask "
                                     "for less.",
                                     op, (unsigned)(k_mcp_answer_limit >> 20));
            return nullptr;
        }
        double left = deadline - clock_seconds();
        if (left <= 0) {
            *out_error = text_printf("The session didn't answer %s within %d seconds; it may be stuck.", op,
                                     (int)k_mcp_call_seconds);
            return nullptr;
        }
        net_wait(&link->client->socket, 1, (int32_t)(left * 1000.0) + 1);
        int64_t n = net_recv(link->client->socket, chunk, sizeof chunk);
        if (n < 0) {
            *out_error = text_printf("The session closed the connection before answering %s; it may have ended.",
                                     op);
            return nullptr;
        }
        if (n > 0) strbuf_append_bytes(got, chunk, (size_t)n);
    }
}

// Reads the commands of the session behind `link` when it isn't the one the
// tools came from. True when that changed the tools. When the session gave
// no answer at all, *out_error (optional) gets a new text saying why, so
// that the caller doesn't wait for it a second time.
bool mcp_link_refresh(McpBridge* bridge, McpLink* link, char** out_error) {
    char* key = mcp_key(link);
    if (bridge->session_key && strcmp(key, bridge->session_key) == 0) {
        mem_release(key);
        return false;
    }
    char* error = nullptr;
    JsonValue* response = mcp_link_call(link, "ops", nullptr, &error);
    const JsonValue* result = json_get_bool(response, "ok") ? json_get(response, "result") : nullptr;
    const JsonValue* ops = result ? json_get(result, "ops") : nullptr;
    bool changed = false;
    if (ops && ops->kind == JSON_LIST) {
        JsonValue* tools = mcp_tools_from_ops(ops);
        changed = !json_equal(tools, bridge->tools);
        json_free(bridge->tools);
        bridge->tools = tools;
        mem_release(bridge->session_key);
        bridge->session_key = key;
        key = nullptr;
        fprintf(stderr, "qor: mcp: the session in %s (port %u) answers, with %d commands.\n", link->folder,
                (unsigned)link->port, (int)ops->count);
    } else {
        fprintf(stderr, "qor: mcp: the session in %s didn't list its commands. %s\n", link->folder,
                error ? error : "");
    }
    if (error && out_error) {
        *out_error = error;
        error = nullptr;
    }
    mem_release(error);
    mem_release(key);
    json_free(response);
    return changed;
}

// ---------------------------------------------------------------------------
// Waiting and looking

// Reads a whole number from the wait tool's arguments into *out; false with
// a message when it is there and isn't one within 0..max.
static bool mcp_wait_input(const JsonValue* args, const char* name, double max, double* out, char** out_error) {
    const JsonValue* value = json_get(args, name);
    if (!value) return true;
    if (value->kind != JSON_NUMBER || value->number != floor(value->number) || value->number < 0 ||
        value->number > max) {
        char* shown = json_write(value);
        *out_error = text_printf("%s's %s should be a whole number from 0 to %.0f, and is %s.", k_wait_tool, name,
                                 max, shown);
        mem_release(shown);
        return false;
    }
    *out = value->number;
    return true;
}

// wait_for_changes: polls `changes` until there is something after `since`,
// the time is up, or the session is a new one whose log restarted.
JsonValue* mcp_link_wait_for_changes(McpBridge* bridge, const JsonValue* args, StrBuf* out) {
    for (int32_t i = 0; args && i < args->count; i++) {
        if (strcmp(args->keys[i], "since") != 0 && strcmp(args->keys[i], "timeout_ms") != 0) {
            char* message = text_printf("%s takes no input called %s. It takes since, timeout_ms.", k_wait_tool,
                                        args->keys[i]);
            JsonValue* result = mcp_tool_error(message);
            mem_release(message);
            return result;
        }
    }
    double since = -1, timeout_ms = k_wait_default_ms;
    char* error = nullptr;
    if (!mcp_wait_input(args, "since", 9e15, &since, &error) ||
        !mcp_wait_input(args, "timeout_ms", k_wait_max_ms, &timeout_ms, &error)) {
        JsonValue* result = mcp_tool_error(error);
        mem_release(error);
        return result;
    }
    double deadline = clock_seconds() + timeout_ms / 1000.0;
    JsonValue* last = nullptr;  // the latest answer to changes
    McpLink last_link = {};
    bool restarted = false;
    for (bool first = true;; first = false) {
        McpLink link;
        if (!mcp_link_open(bridge, &link, &error)) {
            if (first) {
                JsonValue* result = mcp_tool_error(error);
                mem_release(error);
                return result;
            }
            mem_release(error);  // gone for now; it may come back before the time is up
            error = nullptr;
        } else {
            if (mcp_link_refresh(bridge, &link, &error) && bridge->initialized)
                mcp_tools_notify_changed(out);
            JsonValue* response = nullptr;
            if (!error) {
                JsonValue* query = json_new_object();
                if (since >= 0) json_set_number(query, "since", since);
                response = mcp_link_call(&link, "changes", query, &error);
                json_free(query);
            }
            if (!response || !json_get_bool(response, "ok")) {
                JsonValue* result =
                    response ? mcp_response_result("changes", link.folder, response) : mcp_tool_error(error);
                mem_release(error);
                json_free(response);
                json_free(last);
                mcp_link_close(&last_link);
                mcp_link_close(&link);
                return result;
            }
            const JsonValue* body = json_get(response, "result");
            const JsonValue* entries = json_get(body, "entries");
            const JsonValue* seq = json_get(body, "seq");
            double now_seq = seq && seq->kind == JSON_NUMBER ? seq->number : 0;
            bool news = entries && entries->kind == JSON_LIST && entries->count > 0;
            json_free(last);
            last = response;
            mcp_link_close(&last_link);
            last_link = link;
            // Without since, what was there before the call isn't news.
            bool from_now = since < 0;
            if (from_now) {
                since = now_seq;
                news = false;
                json_set((JsonValue*)body, "entries", json_new_list());
            }
            if (now_seq < since) {
                restarted = true;
                break;
            }
            if (news) break;
        }
        double left = deadline - clock_seconds();
        if (left <= 0) break;
        sleep_ms(left * 1000.0 < k_wait_poll_ms ? (int32_t)(left * 1000.0) + 1 : k_wait_poll_ms);
    }
    if (!last) {
        mcp_link_close(&last_link);
        return mcp_tool_error("The session ended while waiting, and none has started since.");
    }
    JsonValue* result = mcp_response_result("changes", last_link.folder, last);
    if (restarted) {
        const char* note = "The session's change log is newer than `since`: this is a session that started "
                           "since. Ask again with since 0, or with the seq given here.";
        json_push(json_get(result, "content"), mcp_text_item(note, strlen(note), nullptr));
    }
    json_free(last);
    mcp_link_close(&last_link);
    return result;
}

void mcp_bridge_idle(McpBridge* bridge, StrBuf* out) {
    if (!bridge->initialized) return;
    McpLink link;
    memset(&link, 0, sizeof link);
    if (!mcp_find(bridge, &link)) return;
    char* key = mcp_key(&link);
    bool known = text_same(key, bridge->session_key) || text_same(key, bridge->idle_key);
    mem_release(bridge->idle_key);
    bridge->idle_key = key;
    char* error = nullptr;
    if (known || !mcp_link_connect(&link, &error)) {
        mem_release(error);
        mcp_link_close(&link);
        return;
    }
    if (mcp_link_refresh(bridge, &link, nullptr)) mcp_tools_notify_changed(out);
    mcp_link_close(&link);
}
