// qor mcp: the session behind the bridge.
//
// The bridge keeps no connection between calls: each call finds the session
// file again, connects, sends one request and closes, so a session that
// restarted (or started late) is simply the one the next call reaches. The
// tools come from the `ops` of whichever session last answered, read again
// whenever a different session answers.
//
// Every wait here has a deadline, and waits in slices short enough that a
// stop (a cancelled request, the end of the input) ends it within a blink.
#include "tools/qor/mcp/mcp_internal.h"

#include "agent/agent.h"
#include "core/files.h"
#include "core/net.h"
#include "core/runtime.h"
#include "json/json.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

// A session's answer past this is given up on rather than held in memory.
static constexpr size_t k_mcp_answer_limit = 256u * 1024u * 1024u;
// How often wait_for_changes asks.
static constexpr int32_t k_wait_poll_ms = 200;
// A poll that begins just before a wait's time is up may take this much
// longer to come back: a session that answers at all answers `changes` in
// milliseconds.
static constexpr double k_wait_grace_seconds = 0.5;
// The longest single wait while a stop may be asked.
static constexpr int32_t k_mcp_stop_slice_ms = 50;
// How long the idle look leaves a session that didn't answer before asking
// it again.
static constexpr double k_mcp_idle_retry_seconds = 5.0;

void mcp_link_close(McpLink* link) {
    session_client_close(link->client);
    mem_release(link->token);
    mem_release(link->folder);
    mem_release(link->mode);
    memset(link, 0, sizeof *link);
}

// What the session file in `folder` says the session is, as a new text; absent
// when it doesn't say.
static char* mcp_read_mode(const char* folder) {
    char* path = text_printf("%s/.qor/session.json", folder);
    size_t length = 0;
    char* text = file_read_private(path, SESSION_FILE_LIMIT, &length, nullptr);
    mem_release(path);
    if (!text) return nullptr;
    JsonValue* value = json_parse(text, length, nullptr);
    mem_release(text);
    const char* mode = value && value->kind == JSON_OBJECT ? json_get_string(value, "mode") : nullptr;
    char* copy = mode ? text_dup(mode) : nullptr;
    json_free(value);
    return copy;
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
    link->mode = mcp_read_mode(file.folder);
    return true;
}

static const char* const k_mcp_how_to_start =
    "Start one there: `Quenby --agent` opens the app and takes commands, `Quenby --serve` the same with no window, "
    "and `qor serve FILE` (or plain `qor serve`) serves a headless scene-editing session. Then call again: the "
    "bridge finds it by itself.";

char* mcp_link_key(const McpLink* link) {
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

bool mcp_link_open(const McpBridge* bridge, McpLink* link, char** out_error) {
    memset(link, 0, sizeof *link);
    if (!mcp_find(bridge, link)) {
        *out_error = text_printf("No session is running in %s or a folder above it. %s",
                                 bridge->folder ? bridge->folder : "this folder", k_mcp_how_to_start);
        return false;
    }
    return mcp_link_connect(link, out_error);
}

JsonValue* mcp_link_call(McpLink* link, const char* op, const JsonValue* args, double deadline, const McpStop* stop,
                         char** out_error) {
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
    double began = clock_seconds();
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
        if (mcp_stopped(stop)) {
            *out_error = text_printf("%s was stopped before the session answered.", op);
            return nullptr;
        }
        double left = deadline - clock_seconds();
        if (left <= 0) {
            *out_error = text_printf("The session in %s took the request but didn't answer %s within %.1f seconds; "
                                     "it may be stuck.",
                                     link->folder, op, clock_seconds() - began);
            return nullptr;
        }
        int32_t ms = (int32_t)(left * 1000.0) + 1;
        if (stop && ms > k_mcp_stop_slice_ms) ms = k_mcp_stop_slice_ms;
        net_wait(&link->client->socket, 1, ms);
        int64_t n = net_recv(link->client->socket, chunk, sizeof chunk);
        if (n < 0) {
            *out_error = text_printf("The session closed the connection before answering %s; it may have ended.",
                                     op);
            return nullptr;
        }
        if (n > 0) strbuf_append_bytes(got, chunk, (size_t)n);
    }
}

// Through the bridge, screenshot needs no file: without one the picture
// comes back inline only (mcp_rpc.cpp has the session write it into a
// folder of the bridge's own, and removes it once read). The session's
// record requires one, so its schema is loosened here.
static void mcp_tools_inline_picture(JsonValue* tools) {
    for (int32_t i = 0; tools && i < tools->count; i++) {
        JsonValue* tool = tools->items[i];
        if (!text_same(json_get_string(tool, "name"), "screenshot")) continue;
        JsonValue* schema = json_get(tool, "inputSchema");
        JsonValue* file = json_get(json_get(schema, "properties"), "file");
        if (!file) return;
        const char* doc = json_get_string(file, "description");
        char* more = text_printf("%s%sOptional here: without it the picture comes back only in this answer, and "
                                 "no file is kept.",
                                 doc ? doc : "", doc && doc[0] ? " " : "");
        json_set_string(file, "description", more);
        mem_release(more);
        JsonValue* required = json_get(schema, "required");
        JsonValue* rest = json_new_list();
        for (int32_t k = 0; required && required->kind == JSON_LIST && k < required->count; k++) {
            const JsonValue* input = required->items[k];
            if (!(input->kind == JSON_STRING && text_same(input->text, "file"))) json_push(rest, json_copy(input));
        }
        if (rest->count > 0) {
            json_set(schema, "required", rest);
        } else {
            json_free(rest);
            mcp_json_drop(schema, "required");
        }
        return;
    }
}

bool mcp_link_refresh(McpBridge* bridge, McpLink* link, double deadline, const McpStop* stop, char** out_error) {
    char* key = mcp_link_key(link);
    {
        std::lock_guard<std::mutex> hold(bridge->lock);
        if (bridge->session_key && strcmp(key, bridge->session_key) == 0) {
            mem_release(key);
            return false;
        }
    }
    // Asked without the lock: other requests go on while this one waits.
    char* error = nullptr;
    JsonValue* response = mcp_link_call(link, "ops", nullptr, deadline, stop, &error);
    const JsonValue* result = json_get_bool(response, "ok") ? json_get(response, "result") : nullptr;
    const JsonValue* ops = result ? json_get(result, "ops") : nullptr;
    bool changed = false;
    if (ops && ops->kind == JSON_LIST) {
        JsonValue* tools = mcp_tools_from_ops(ops);
        mcp_tools_inline_picture(tools);
        std::lock_guard<std::mutex> hold(bridge->lock);
        changed = !json_equal(tools, bridge->tools) || bridge->list_owed;
        bridge->list_owed = false;
        json_free(bridge->tools);
        bridge->tools = tools;
        mem_release(bridge->tools_mode);
        bridge->tools_mode = link->mode ? text_dup(link->mode) : nullptr;
        mem_release(bridge->session_key);
        bridge->session_key = key;
        key = nullptr;
        fprintf(stderr, "qor: mcp: the session in %s (port %u) answers, with %d commands.\n", link->folder,
                (unsigned)link->port, (int)ops->count);
    } else if (!mcp_stopped(stop)) {
        fprintf(stderr, "qor: mcp: the session in %s didn't list its commands. %s\n", link->folder,
                error ? error : "");
        if (!error) error = text_printf("The session in %s didn't list its commands.", link->folder);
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

JsonValue* mcp_link_tools(McpBridge* bridge, const McpStop* stop, bool* out_changed, char** out_error) {
    *out_changed = false;
    McpLink link;
    memset(&link, 0, sizeof link);
    char* error = nullptr;
    char* mode = nullptr;    // what the session file says the session is
    char* folder = nullptr;  // where that file is
    // No session file at all: the tools of the last session stand, so a
    // client sees what a call will reach once one starts.
    if (mcp_find(bridge, &link)) {
        mode = link.mode ? text_dup(link.mode) : nullptr;
        folder = text_dup(link.folder);
        if (mcp_link_connect(&link, &error))
            *out_changed = mcp_link_refresh(bridge, &link, clock_seconds() + k_mcp_list_seconds, stop, &error);
    }
    mcp_link_close(&link);
    JsonValue* tools = nullptr;
    {
        std::lock_guard<std::mutex> hold(bridge->lock);
        // It gave no list. The tools known do when they are of the kind of
        // session the file names; the headless table is no stand-in for the
        // app's.
        if (error && mode && !text_same(mode, bridge->tools_mode)) {
            bridge->list_owed = true;
            *out_error = text_printf("The %s session announced in %s/.qor/session.json isn't answering, so its tools "
                                     "can't be listed: %s The bridge sends notifications/tools/list_changed once it "
                                     "answers.",
                                     mode, folder, error);
        } else {
            tools = json_copy(bridge->tools);
        }
    }
    mem_release(error);
    mem_release(mode);
    mem_release(folder);
    return tools;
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

// Sleeps for `ms` in slices, so that a stop is heard. False when the stop
// was asked.
static bool mcp_nap(int32_t ms, const McpStop* stop) {
    double end = clock_seconds() + ms / 1000.0;
    for (;;) {
        if (mcp_stopped(stop)) return false;
        double left = end - clock_seconds();
        if (left <= 0) return true;
        int32_t slice = (int32_t)(left * 1000.0) + 1;
        sleep_ms(slice < k_mcp_stop_slice_ms ? slice : k_mcp_stop_slice_ms);
    }
}

// wait_for_changes: polls `changes` until there is something after `since`,
// the time is up, or the session is another one than at first. A session
// that goes away or stops answering ends the wait at once as a tool error:
// "nothing happened" would be a claim the bridge can't make.
JsonValue* mcp_link_wait_for_changes(McpBridge* bridge, const JsonValue* args, const McpStop* stop, StrBuf* out) {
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
    double began = clock_seconds();
    double deadline = began + timeout_ms / 1000.0;
    JsonValue* last = nullptr;  // the latest answer to changes
    McpLink last_link = {};
    char* followed = nullptr;  // the key of the session the wait began with
    bool restarted = false;
    JsonValue* failed = nullptr;  // the tool error that ends the wait
    for (;;) {
        if (mcp_stopped(stop)) break;
        McpLink link;
        if (!mcp_link_open(bridge, &link, &error)) {
            if (!last) {
                failed = mcp_tool_error(error);
            } else {
                char* text = text_printf("The session ended %.1f seconds into the wait, with nothing new after seq "
                                         "%.0f until then. %s",
                                         clock_seconds() - began, since, error);
                failed = mcp_tool_error(text);
                mem_release(text);
            }
            mem_release(error);
            error = nullptr;
            break;
        }
        char* key = mcp_link_key(&link);
        bool other = followed && strcmp(key, followed) != 0;
        if (!followed) {
            followed = key;
            key = nullptr;
        }
        mem_release(key);
        // Each ask is bounded by the wait's own time (and a blink more for
        // one that began just before it): a stuck session can't stretch it.
        double ask_until = deadline + k_wait_grace_seconds;
        double latest = clock_seconds() + k_mcp_call_seconds;
        if (ask_until > latest) ask_until = latest;
        if (mcp_link_refresh(bridge, &link, ask_until, stop, &error)) {
            std::lock_guard<std::mutex> hold(bridge->lock);
            if (bridge->initialized) mcp_tools_notify_changed(out);
        }
        JsonValue* response = nullptr;
        if (!error) {
            JsonValue* query = json_new_object();
            if (since >= 0) json_set_number(query, "since", since);
            response = mcp_link_call(&link, "changes", query, ask_until, stop, &error);
            json_free(query);
        }
        if (mcp_stopped(stop)) {
            json_free(response);
            mem_release(error);
            error = nullptr;
            mcp_link_close(&link);
            break;
        }
        if (!response || !json_get_bool(response, "ok")) {
            if (response) {
                failed = mcp_response_result("changes", response, nullptr);
            } else {
                char* text = last ? text_printf("The session stopped answering %.1f seconds into the wait, with "
                                                "nothing new after seq %.0f until then. %s",
                                                clock_seconds() - began, since, error)
                                  : text_dup(error);
                failed = mcp_tool_error(text);
                mem_release(text);
            }
            mem_release(error);
            error = nullptr;
            json_free(response);
            mcp_link_close(&link);
            break;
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
        if (since < 0) {
            since = now_seq;
            news = false;
            json_set((JsonValue*)body, "entries", json_new_list());
        }
        // Another session, or a log that went back: a session that started
        // since, whose seqs mean nothing against `since`.
        if (other || now_seq < since) {
            restarted = true;
            break;
        }
        if (news) break;
        double left = deadline - clock_seconds();
        if (left <= 0) break;
        if (!mcp_nap(left * 1000.0 < k_wait_poll_ms ? (int32_t)(left * 1000.0) + 1 : k_wait_poll_ms, stop)) break;
    }
    mem_release(followed);
    JsonValue* result = nullptr;
    if (mcp_stopped(stop)) {
        json_free(failed);
    } else if (failed) {
        result = failed;
    } else {
        result = mcp_response_result("changes", last, nullptr);
        if (restarted) {
            const char* note = "The session's change log is newer than `since`: this is a session that started "
                               "since. Ask again with since 0, or with the seq given here.";
            json_push(json_get(result, "content"), mcp_text_item(note, strlen(note), nullptr));
        }
    }
    json_free(last);
    mcp_link_close(&last_link);
    return result;
}

void mcp_link_idle(McpBridge* bridge, const McpStop* stop, StrBuf* out) {
    McpLink link;
    memset(&link, 0, sizeof link);
    {
        std::lock_guard<std::mutex> hold(bridge->lock);
        if (!bridge->initialized) return;
    }
    if (!mcp_find(bridge, &link)) return;
    char* key = mcp_link_key(&link);
    double now = clock_seconds();
    bool known;
    {
        // A session that didn't answer is asked again after a while: it may
        // have been busy starting up.
        std::lock_guard<std::mutex> hold(bridge->lock);
        known = text_same(key, bridge->session_key) || (text_same(key, bridge->idle_key) && now < bridge->idle_again);
        if (!known) {
            mem_release(bridge->idle_key);
            bridge->idle_key = key;
            key = nullptr;
            bridge->idle_again = now + k_mcp_idle_retry_seconds;
        }
    }
    mem_release(key);
    char* error = nullptr;
    if (known || !mcp_link_connect(&link, &error)) {
        mem_release(error);
        mcp_link_close(&link);
        return;
    }
    if (mcp_link_refresh(bridge, &link, clock_seconds() + k_mcp_idle_seconds, stop, nullptr))
        mcp_tools_notify_changed(out);
    mcp_link_close(&link);
}

void mcp_bridge_idle(McpBridge* bridge, StrBuf* out) {
    mcp_link_idle(bridge, nullptr, out);
}
