// qor mcp: the commands of the session serving this folder, offered as MCP
// tools over JSON-RPC 2.0 on the standard streams. This part reads and
// answers the messages; mcp_link.cpp reaches the session, mcp_tools.cpp
// builds the tools and their results.
//
// Before any session has answered, the tools come from the headless
// session's own table.
//
// Nothing a session does may freeze the bridge, so mcp_run answers on
// several threads:
//   - the reading thread answers at once what needs no session (initialize,
//     ping, malformed messages) and hears cancellations;
//   - one worker runs the calls that reach the session (tools/call,
//     tools/list) one after another in the order they came, so a client's
//     edits reach the session in its order and their answers come back in
//     it;
//   - each wait_for_changes runs on a thread of its own, as long as it
//     waits, beside everything else;
//   - the idle look for another session runs on its own thread.
// Each message goes out whole under one lock, so lines never mix.
#include "tools/qor/mcp/mcp_internal.h"

#include "agent/agent.h"
#include "command/command.h"
#include "core/files.h"
#include "core/runtime.h"
#include "json/json.h"

#include <stdio.h>
#include <string.h>

#include <condition_variable>
#include <new>
#include <thread>

// The protocol revisions spoken, newest first. A client asking for another
// one is offered the newest and decides itself whether to go on.
static const char* const k_mcp_versions[] = {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};

static constexpr int k_rpc_parse_error = -32700;
static constexpr int k_rpc_invalid_request = -32600;
static constexpr int k_rpc_method_not_found = -32601;
static constexpr int k_rpc_invalid_params = -32602;
// A server error of this bridge's own: the session didn't answer.
static constexpr int k_rpc_session_silent = -32000;

// A message line may grow to this many bytes, as on the agent link.
static constexpr size_t k_mcp_line_limit = SESSION_LINE_LIMIT;
// How often a quiet bridge looks whether another session came up.
static constexpr int32_t k_mcp_idle_ms = 1000;
// wait_for_changes calls running at once; one more is refused.
static constexpr int32_t k_mcp_waits_max = 16;
// The picture of a screenshot given no file, in the bridge's own folder.
static constexpr const char* k_mcp_picture_name = "screenshot.png";

// ---------------------------------------------------------------------------
// JSON-RPC

static JsonValue* mcp_message(const JsonValue* id) {
    JsonValue* message = json_new_object();
    json_set_string(message, "jsonrpc", "2.0");
    json_set(message, "id", id ? json_copy(id) : json_new_null());
    return message;
}

static JsonValue* mcp_result(const JsonValue* id, JsonValue* result) {
    JsonValue* message = mcp_message(id);
    json_set(message, "result", result);
    return message;
}

static JsonValue* mcp_error(const JsonValue* id, int code, const char* text) {
    JsonValue* message = mcp_message(id);
    JsonValue* error = json_new_object();
    json_set_number(error, "code", code);
    json_set_string(error, "message", text);
    json_set(message, "error", error);
    return message;
}

static JsonValue* mcp_initialize(McpBridge* bridge, const JsonValue* id, const JsonValue* params) {
    const char* asked = json_get_string(params, "protocolVersion");
    if (!asked) return mcp_error(id, k_rpc_invalid_params, "initialize needs protocolVersion, a string.");
    const char* version = k_mcp_versions[0];
    for (const char* known : k_mcp_versions)
        if (strcmp(known, asked) == 0) version = known;
    JsonValue* result = json_new_object();
    json_set_string(result, "protocolVersion", version);
    JsonValue* capabilities = json_new_object();
    JsonValue* tools = json_new_object();
    json_set_bool(tools, "listChanged", true);
    json_set(capabilities, "tools", tools);
    json_set(result, "capabilities", capabilities);
    JsonValue* info = json_new_object();
    json_set_string(info, "name", "qor");
    json_set_string(info, "version", k_qor_version);
    json_set(result, "serverInfo", info);
    json_set_string(result, "instructions",
                    "Each tool is a command of the Quenby app or `qor serve` session running in this folder (found "
                    "again for every call, so a restarted session is picked up). Start with status, or ops to see "
                    "every command. Scene edits are undone with undo. wait_for_changes follows what a person or "
                    "another agent does.");
    {
        std::lock_guard<std::mutex> hold(bridge->lock);
        bridge->initialized = true;
    }
    return mcp_result(id, result);
}

static bool mcp_bridge_has_tool(McpBridge* bridge, const char* name) {
    std::lock_guard<std::mutex> hold(bridge->lock);
    return mcp_tools_has(bridge->tools, name);
}

static void mcp_notify_changed(McpBridge* bridge, StrBuf* out) {
    std::lock_guard<std::mutex> hold(bridge->lock);
    if (bridge->initialized) mcp_tools_notify_changed(out);
}

static JsonValue* mcp_tools_list(McpBridge* bridge, const JsonValue* id, const McpStop* stop) {
    bool changed = false;  // the list is being sent: no need to say it changed
    char* error = nullptr;
    JsonValue* tools = mcp_link_tools(bridge, stop, &changed, &error);
    if (mcp_stopped(stop)) {
        json_free(tools);
        mem_release(error);
        return nullptr;
    }
    if (!tools) {
        JsonValue* answer = mcp_error(id, k_rpc_session_silent, error);
        mem_release(error);
        return answer;
    }
    JsonValue* result = json_new_object();
    json_set(result, "tools", tools);
    return mcp_result(id, result);
}

// Removes the bridge's scratch folder and whatever the session left in it.
static void mcp_scratch_remove(const char* folder) {
    if (!folder) return;
    int32_t count = 0;
    char** names = dir_list(folder, nullptr, &count);
    for (int32_t i = 0; i < count; i++) {
        char* path = text_printf("%s/%s", folder, names[i]);
        file_delete(path);
        mem_release(path);
    }
    dir_list_free(names, count);
    if (!dir_delete(folder)) fprintf(stderr, "qor: mcp: couldn't remove the scratch folder %s.\n", folder);
}

static JsonValue* mcp_no_such_tool(const JsonValue* id, const char* name) {
    char* text = text_printf("There's no tool called %s. tools/list names them all.", name);
    JsonValue* answer = mcp_error(id, k_rpc_invalid_params, text);
    mem_release(text);
    return answer;
}

static JsonValue* mcp_tools_call(McpBridge* bridge, const JsonValue* id, const JsonValue* params,
                                 const McpStop* stop, StrBuf* out) {
    const char* name = json_get_string(params, "name");
    if (!name) return mcp_error(id, k_rpc_invalid_params, "tools/call needs name, the tool's name, as a string.");
    const JsonValue* args = json_get(params, "arguments");
    if (args && args->kind == JSON_NULL) args = nullptr;
    if (args && args->kind != JSON_OBJECT)
        return mcp_error(id, k_rpc_invalid_params, "tools/call's arguments is an object of the tool's inputs.");
    if (strcmp(name, k_wait_tool) == 0) {
        JsonValue* result = mcp_link_wait_for_changes(bridge, args, stop, out);
        return result ? mcp_result(id, result) : nullptr;
    }

    // The call's whole time, reading the session's tools first included.
    double until = clock_seconds() + k_mcp_call_seconds;
    McpLink link;
    char* error = nullptr;
    if (!mcp_link_open(bridge, &link, &error)) {
        JsonValue* answer =
            mcp_bridge_has_tool(bridge, name) ? mcp_result(id, mcp_tool_error(error)) : mcp_no_such_tool(id, name);
        mem_release(error);
        return answer;
    }
    double listed_by = clock_seconds() + k_mcp_list_seconds;
    if (mcp_link_refresh(bridge, &link, listed_by < until ? listed_by : until, stop, &error))
        mcp_notify_changed(bridge, out);
    if (mcp_stopped(stop)) {
        mem_release(error);
        mcp_link_close(&link);
        return nullptr;
    }
    if (error) {
        mcp_link_close(&link);
        JsonValue* answer = mcp_result(id, mcp_tool_error(error));
        mem_release(error);
        return answer;
    }
    if (!mcp_bridge_has_tool(bridge, name)) {
        mcp_link_close(&link);
        return mcp_no_such_tool(id, name);
    }
    // A screenshot without a file: the session writes it into a folder of
    // the bridge's own, only this user's, gone again once it is read.
    bool is_screenshot = strcmp(name, "screenshot") == 0;
    char* scratch = nullptr;
    JsonValue* sent = args ? json_copy(args) : json_new_object();
    if (is_screenshot && !json_get(sent, "file")) {
        scratch = dir_make_temp("qor-mcp");
        if (!scratch) {
            json_free(sent);
            mcp_link_close(&link);
            return mcp_result(id, mcp_tool_error("The bridge couldn't make a private temporary folder for the "
                                                 "picture. Give screenshot a file to write it to."));
        }
        char* picture = text_printf("%s/%s", scratch, k_mcp_picture_name);
        json_set_string(sent, "file", picture);
        mem_release(picture);
    }
    JsonValue* response = mcp_link_call(&link, name, sent, until, stop, &error);
    json_free(sent);
    JsonValue* result = nullptr;
    if (response && !mcp_stopped(stop)) {
        char* picture = nullptr;
        if (is_screenshot && json_get_bool(response, "ok")) {
            if (scratch) {
                picture = text_printf("%s/%s", scratch, k_mcp_picture_name);
                // The file is gone once read: the answer doesn't name it.
                JsonValue* copy = json_copy(response);
                mcp_json_drop(json_get(copy, "result"), "file");
                json_free(response);
                response = copy;
            } else {
                picture = mcp_picture_path(link.folder, response);
            }
        }
        result = mcp_response_result(name, response, picture);
        mem_release(picture);
    } else if (!mcp_stopped(stop)) {
        result = mcp_tool_error(error);
    }
    mcp_scratch_remove(scratch);
    mem_release(scratch);
    json_free(response);
    mem_release(error);
    mcp_link_close(&link);
    return result ? mcp_result(id, result) : nullptr;
}

// One message: its response, or absent when it gets none (a notification,
// a client's response, or a request stopped by `stop`).
static JsonValue* mcp_answer_message(McpBridge* bridge, const JsonValue* message, const McpStop* stop,
                                     StrBuf* out) {
    if (message->kind != JSON_OBJECT)
        return mcp_error(nullptr, k_rpc_invalid_request, "A message is a JSON object with \"jsonrpc\": \"2.0\".");
    const JsonValue* id = json_get(message, "id");
    bool id_ok = id && (id->kind == JSON_STRING || id->kind == JSON_NUMBER);
    const JsonValue* method = json_get(message, "method");
    // A response from the client: the bridge asks nothing, so it has no use for one.
    if (!method && (json_get(message, "result") || json_get(message, "error"))) return nullptr;
    const char* version = json_get_string(message, "jsonrpc");
    if (!version || strcmp(version, "2.0") != 0)
        return mcp_error(id_ok ? id : nullptr, k_rpc_invalid_request, "A message needs \"jsonrpc\": \"2.0\".");
    if (!method || method->kind != JSON_STRING)
        return mcp_error(id_ok ? id : nullptr, k_rpc_invalid_request, "A message needs method, a string.");
    if (id && !id_ok)
        return mcp_error(nullptr, k_rpc_invalid_request, "A request's id is a string or a number, never null.");
    // Notifications (initialized, cancelled, ...) get no answer; mcp_run
    // acts on cancelled before this.
    if (!id) return nullptr;
    const JsonValue* params = json_get(message, "params");
    if (params && params->kind != JSON_OBJECT)
        return mcp_error(id, k_rpc_invalid_params, "params is an object.");
    const char* name = method->text;
    if (strcmp(name, "initialize") == 0) return mcp_initialize(bridge, id, params);
    if (strcmp(name, "ping") == 0) return mcp_result(id, json_new_object());
    if (strcmp(name, "tools/list") == 0) return mcp_tools_list(bridge, id, stop);
    if (strcmp(name, "tools/call") == 0) return mcp_tools_call(bridge, id, params, stop, out);
    char* text = text_printf("There's no method called %s. This server answers initialize, ping, tools/list and "
                             "tools/call.",
                             name);
    JsonValue* answer = mcp_error(id, k_rpc_method_not_found, text);
    mem_release(text);
    return answer;
}

static void mcp_send(StrBuf* out, JsonValue* message) {
    json_write_into(out, message);
    strbuf_append_char(out, '\n');
    json_free(message);
}

// The line's bytes without a final carriage return; false for a blank line.
static bool mcp_line_trim(const char* bytes, size_t* length) {
    if (*length > 0 && bytes[*length - 1] == '\r') (*length)--;
    size_t start = 0;
    while (start < *length && (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\r')) start++;
    return start < *length;
}

// The line as a message, or absent after appending the parse error's answer.
static JsonValue* mcp_line_parse(const char* bytes, size_t length, StrBuf* out) {
    char* error = nullptr;
    JsonValue* message = json_parse(bytes, length, &error);
    if (!message) {
        char* text = text_printf("Parse error: this line isn't JSON. At %s.", error ? error : "an unknown place");
        mcp_send(out, mcp_error(nullptr, k_rpc_parse_error, text));
        mem_release(text);
        mem_release(error);
        return nullptr;
    }
    if (message->kind == JSON_LIST && message->count == 0) {
        mcp_send(out, mcp_error(nullptr, k_rpc_invalid_request, "A batch holds at least one message."));
        json_free(message);
        return nullptr;
    }
    return message;
}

void mcp_answer_line(McpBridge* bridge, const char* bytes, size_t length, StrBuf* out) {
    if (!mcp_line_trim(bytes, &length)) return;
    JsonValue* message = mcp_line_parse(bytes, length, out);
    if (!message) return;
    if (message->kind == JSON_LIST) {
        // A batch (2025-03-26): one list of the answers, none when all were
        // notifications.
        JsonValue* answers = json_new_list();
        for (int32_t i = 0; i < message->count; i++) {
            JsonValue* answer = mcp_answer_message(bridge, message->items[i], nullptr, out);
            if (answer) json_push(answers, answer);
        }
        if (answers->count > 0) {
            mcp_send(out, answers);
        } else {
            json_free(answers);
        }
    } else {
        JsonValue* answer = mcp_answer_message(bridge, message, nullptr, out);
        if (answer) mcp_send(out, answer);
    }
    json_free(message);
}

McpBridge* mcp_bridge_new(const char* folder) {
    // The lock makes it more than plain data: built in place, zeroed first.
    McpBridge* bridge = new (mem_zalloc(sizeof(McpBridge))) McpBridge();
    bridge->folder = folder ? text_dup(folder) : nullptr;
    bridge->tools = mcp_tools_from_table();
    bridge->tools_mode = text_dup("headless");
    return bridge;
}

void mcp_bridge_free(McpBridge* bridge) {
    if (!bridge) return;
    mem_release(bridge->folder);
    json_free(bridge->tools);
    mem_release(bridge->tools_mode);
    mem_release(bridge->session_key);
    mem_release(bridge->idle_key);
    bridge->~McpBridge();
    mem_release(bridge);
}

// ---------------------------------------------------------------------------
// Requests in flight

// A batch's answers, collected until its last request is done.
struct McpBatch {
    int32_t left;  // requests not yet done, and one more while it is being handed out
    int32_t count;
    JsonValue** answers;  // by place in the batch; absent: none
};

// A request that reaches the session, from its arrival until it is answered
// (or cancelled).
struct McpJob {
    McpStop stop;         // cancelled, or the end of the input under a wait
    JsonValue* message;   // the request (owned)
    const JsonValue* id;  // in message
    McpBatch* batch;      // the batch it came in, or absent
    int32_t place;        // its place there
    int32_t wait_slot;    // a wait's slot, or -1
    bool finished;        // done: a wait's thread can be joined
    McpJob* next;         // the worker's queue
    McpJob* live_prev;    // every job not yet done, for cancellations
    McpJob* live_next;
};

// mcp_run's state. The lock guards the jobs (the queue, the live list, the
// wait slots, batches); out_lock guards the standard output. When both are
// held, lock is taken first.
struct McpServe {
    McpBridge* bridge = nullptr;
    std::mutex lock;
    std::condition_variable wake;  // the worker's: a job was queued, or the input ended
    McpJob* queue_head = nullptr;
    McpJob* queue_tail = nullptr;
    McpJob* live = nullptr;
    McpJob* waits[k_mcp_waits_max] = {};
    std::thread wait_threads[k_mcp_waits_max];
    bool input_ended = false;
    std::mutex out_lock;
    std::atomic<bool> output_gone{false};
    McpStop idle_stop{false};
};

// Writes whole messages; when the output is gone nothing more goes out.
static void mcp_emit(McpServe* serve, const StrBuf* text) {
    if (!text->length) return;
    std::lock_guard<std::mutex> hold(serve->out_lock);
    if (serve->output_gone) return;
    size_t written = fwrite(text->data, 1, (size_t)text->length, stdout);
    if (written != (size_t)text->length || fflush(stdout) != 0) serve->output_gone = true;
}

static void mcp_emit_message(McpServe* serve, JsonValue* message) {
    StrBuf text = {};
    mcp_send(&text, message);
    mcp_emit(serve, &text);
    strbuf_release(&text);
}

static McpJob* mcp_job_new(McpServe* serve, JsonValue* message, McpBatch* batch, int32_t place) {
    McpJob* job = new (mem_zalloc(sizeof(McpJob))) McpJob();
    job->message = message;
    job->id = json_get(message, "id");
    job->batch = batch;
    job->place = place;
    job->wait_slot = -1;
    job->live_next = serve->live;
    if (serve->live) serve->live->live_prev = job;
    serve->live = job;
    return job;
}

static void mcp_job_free(McpJob* job) {
    json_free(job->message);
    job->~McpJob();
    mem_release(job);
}

// Sends the batch's answers, in its order, once its last request is done.
// Under serve->lock.
static void mcp_batch_settle(McpServe* serve, McpBatch* batch) {
    if (--batch->left > 0) return;
    JsonValue* list = json_new_list();
    for (int32_t i = 0; i < batch->count; i++)
        if (batch->answers[i]) json_push(list, batch->answers[i]);
    if (list->count > 0) {
        mcp_emit_message(serve, list);
    } else {
        json_free(list);
    }
    mem_release(batch->answers);
    mem_release(batch);
}

// A request is done: its notifications go out, then its answer, unless it
// was cancelled; that is looked at under the lock a cancellation takes, so
// one that arrived first is always honoured.
static void mcp_job_finish(McpServe* serve, McpJob* job, JsonValue* answer, const StrBuf* notes) {
    mcp_emit(serve, notes);
    std::lock_guard<std::mutex> hold(serve->lock);
    if (job->live_prev) job->live_prev->live_next = job->live_next;
    if (job->live_next) job->live_next->live_prev = job->live_prev;
    if (serve->live == job) serve->live = job->live_next;
    job->live_prev = job->live_next = nullptr;
    if (job->stop) {
        json_free(answer);
        answer = nullptr;
    }
    if (job->batch) {
        job->batch->answers[job->place] = answer;
        mcp_batch_settle(serve, job->batch);
    } else if (answer) {
        mcp_emit_message(serve, answer);
    }
    job->finished = true;
}

static void mcp_job_run(McpServe* serve, McpJob* job) {
    StrBuf notes = {};
    JsonValue* answer = job->stop ? nullptr : mcp_answer_message(serve->bridge, job->message, &job->stop, &notes);
    mcp_job_finish(serve, job, answer, &notes);
    strbuf_release(&notes);
}

// The worker: the calls that reach the session, in the order they came,
// until the input has ended and none is left.
static void mcp_worker_main(McpServe* serve) {
    for (;;) {
        McpJob* job = nullptr;
        {
            std::unique_lock<std::mutex> hold(serve->lock);
            serve->wake.wait(hold, [serve] { return serve->queue_head || serve->input_ended; });
            if (!serve->queue_head) return;
            job = serve->queue_head;
            serve->queue_head = job->next;
            if (!serve->queue_head) serve->queue_tail = nullptr;
        }
        mcp_job_run(serve, job);
        mcp_job_free(job);
    }
}

static void mcp_idle_main(McpServe* serve) {
    while (!serve->idle_stop) {
        double next = clock_seconds() + k_mcp_idle_ms / 1000.0;
        while (!serve->idle_stop && clock_seconds() < next) sleep_ms(50);
        if (serve->idle_stop) return;
        StrBuf out = {};
        mcp_link_idle(serve->bridge, &serve->idle_stop, &out);
        mcp_emit(serve, &out);
        strbuf_release(&out);
    }
}

// Joins the threads of waits that are done and frees their jobs.
static void mcp_reap_waits(McpServe* serve) {
    for (int32_t slot = 0; slot < k_mcp_waits_max; slot++) {
        McpJob* job;
        {
            std::lock_guard<std::mutex> hold(serve->lock);
            job = serve->waits[slot];
            if (!job || !job->finished) continue;
        }
        serve->wait_threads[slot].join();
        std::lock_guard<std::mutex> hold(serve->lock);
        serve->waits[slot] = nullptr;
        mcp_job_free(job);
    }
}

// Where a message is answered.
typedef uint32_t McpRoute;
enum : McpRoute {
    MCP_ROUTE_NOW = 0,     // by the reading thread, at once: it needs no session
    MCP_ROUTE_WORKER = 1,  // by the worker, in order: it reaches the session
    MCP_ROUTE_WAIT = 2,    // on a thread of its own: wait_for_changes
};

static McpRoute mcp_route(const JsonValue* message) {
    if (message->kind != JSON_OBJECT) return MCP_ROUTE_NOW;
    const JsonValue* id = json_get(message, "id");
    const char* method = json_get_string(message, "method");
    if (!id || (id->kind != JSON_STRING && id->kind != JSON_NUMBER) || !method ||
        !text_same(json_get_string(message, "jsonrpc"), "2.0"))
        return MCP_ROUTE_NOW;
    if (strcmp(method, "tools/list") == 0) return MCP_ROUTE_WORKER;
    if (strcmp(method, "tools/call") != 0) return MCP_ROUTE_NOW;
    return text_same(json_get_string(json_get(message, "params"), "name"), k_wait_tool) ? MCP_ROUTE_WAIT
                                                                                         : MCP_ROUTE_WORKER;
}

// notifications/cancelled: the request it names is stopped and never
// answered. One already answered, or unknown, is let be.
static bool mcp_cancel(McpServe* serve, const JsonValue* message) {
    if (message->kind != JSON_OBJECT || json_get(message, "id") ||
        !text_same(json_get_string(message, "method"), "notifications/cancelled"))
        return false;
    const JsonValue* id = json_get(json_get(message, "params"), "requestId");
    if (!id) return true;
    std::lock_guard<std::mutex> hold(serve->lock);
    for (McpJob* job = serve->live; job; job = job->live_next)
        if (json_equal(job->id, id)) job->stop = true;
    return true;
}

// Hands one message of a line out: `message` is taken. Its answer goes into
// the batch's place when it came in one.
static void mcp_dispatch(McpServe* serve, JsonValue* message, McpBatch* batch, int32_t place) {
    McpRoute route = mcp_cancel(serve, message) ? MCP_ROUTE_NOW : mcp_route(message);
    if (route != MCP_ROUTE_NOW) {
        std::unique_lock<std::mutex> hold(serve->lock);
        int32_t slot = 0;
        while (route == MCP_ROUTE_WAIT && slot < k_mcp_waits_max && serve->waits[slot]) slot++;
        if (route == MCP_ROUTE_WORKER || slot < k_mcp_waits_max) {
            McpJob* job = mcp_job_new(serve, message, batch, place);
            if (route == MCP_ROUTE_WORKER) {
                if (serve->queue_tail) serve->queue_tail->next = job;
                else serve->queue_head = job;
                serve->queue_tail = job;
                serve->wake.notify_one();
            } else {
                job->wait_slot = slot;
                serve->waits[slot] = job;
                serve->wait_threads[slot] = std::thread(mcp_job_run, serve, job);
            }
            return;
        }
        hold.unlock();
        // Every slot waiting already: this one is refused at once.
        char* text = text_printf("%d waits are running already; %s takes no more until one ends or is cancelled.",
                                 (int)k_mcp_waits_max, k_wait_tool);
        JsonValue* answer = mcp_result(json_get(message, "id"), mcp_tool_error(text));
        mem_release(text);
        json_free(message);
        std::lock_guard<std::mutex> again(serve->lock);
        if (batch) {
            batch->answers[place] = answer;
            mcp_batch_settle(serve, batch);
        } else {
            mcp_emit_message(serve, answer);
        }
        return;
    }
    StrBuf notes = {};
    JsonValue* answer = mcp_answer_message(serve->bridge, message, nullptr, &notes);
    json_free(message);
    mcp_emit(serve, &notes);
    strbuf_release(&notes);
    if (batch) {
        std::lock_guard<std::mutex> hold(serve->lock);
        batch->answers[place] = answer;
        mcp_batch_settle(serve, batch);
    } else if (answer) {
        mcp_emit_message(serve, answer);
    }
}

static void mcp_serve_line(McpServe* serve, const char* bytes, size_t length) {
    if (!mcp_line_trim(bytes, &length)) return;
    StrBuf out = {};
    JsonValue* message = mcp_line_parse(bytes, length, &out);
    mcp_emit(serve, &out);
    strbuf_release(&out);
    if (!message) return;
    if (message->kind != JSON_LIST) {
        mcp_dispatch(serve, message, nullptr, 0);
        return;
    }
    // A batch (2025-03-26): one list of the answers, in its order, none when
    // all were notifications; its requests run where each would alone.
    McpBatch* batch = (McpBatch*)mem_zalloc(sizeof *batch);
    batch->count = message->count;
    batch->left = message->count + 1;
    batch->answers = (JsonValue**)mem_zalloc(sizeof(JsonValue*) * (size_t)message->count);
    // Each request a tree of its own: the parts of one read share its
    // blocks, and the requests are freed on different threads.
    for (int32_t i = 0; i < message->count; i++) mcp_dispatch(serve, json_copy(message->items[i]), batch, i);
    json_free(message);
    std::lock_guard<std::mutex> hold(serve->lock);
    mcp_batch_settle(serve, batch);
}

// ---------------------------------------------------------------------------
// The loop on the standard streams

int mcp_run(void) {
    // A client that hangs up is the end of the input, not a reason to die.
    runtime_ignore_broken_writes();
    stdio_binary();
    char* folder = cwd_path();
    McpServe serve;
    serve.bridge = mcp_bridge_new(folder);
    fprintf(stderr, "qor: mcp: serving the session of %s (or a folder above it) to an MCP client on the standard "
                    "streams.\n",
            folder);
    mem_release(folder);
    std::thread worker(mcp_worker_main, &serve);
    std::thread idle(mcp_idle_main, &serve);

    StrBuf line = {};
    bool overlong = false;  // dropping the rest of a line past k_mcp_line_limit
    static char chunk[65536];
    while (!serve.output_gone) {
        mcp_reap_waits(&serve);
        StdinWait ready = stdin_wait(200);
        if (ready == STDIN_FAILED) break;
        if (ready == STDIN_TIMEOUT) continue;
        int64_t got = stdin_read(chunk, sizeof chunk);
        if (got < 0) continue;  // nothing there after all: wait again
        if (got == 0) {
            // The end of the input: a last line without its line feed is still a message.
            if (!overlong && line.length > 0) mcp_serve_line(&serve, line.data, (size_t)line.length);
            break;
        }
        const char* at = chunk;
        size_t left = (size_t)got;
        while (left > 0) {
            const char* feed = (const char*)memchr(at, '\n', left);
            size_t part = feed ? (size_t)(feed - at) : left;
            if (!overlong && line.length + part > k_mcp_line_limit) {
                overlong = true;
                line.length = 0;
            }
            if (!overlong) strbuf_append_bytes(&line, at, part);
            if (!feed) break;
            if (overlong) {
                mcp_emit_message(&serve, mcp_error(nullptr, k_rpc_parse_error,
                                                   "Parse error: a message line was over 16 MB, so it was dropped."));
                overlong = false;
            } else {
                mcp_serve_line(&serve, line.data ? line.data : "", (size_t)line.length);
            }
            line.length = 0;
            if (line.data) line.data[0] = '\0';
            at = feed + 1;
            left -= part + 1;
        }
    }
    // The input has ended (or the output is gone). Calls already taken are
    // answered; a wait is stopped and gets no answer, as if cancelled: nobody
    // can ask for anything after it, and ending is how a client closes the
    // conversation, so what it waited for no longer matters.
    {
        std::lock_guard<std::mutex> hold(serve.lock);
        serve.input_ended = true;
        for (McpJob* job = serve.live; job; job = job->live_next)
            if (job->wait_slot >= 0 || serve.output_gone) job->stop = true;
        serve.wake.notify_all();
    }
    worker.join();
    for (int32_t slot = 0; slot < k_mcp_waits_max; slot++)
        if (serve.wait_threads[slot].joinable()) serve.wait_threads[slot].join();
    for (int32_t slot = 0; slot < k_mcp_waits_max; slot++)
        if (serve.waits[slot]) mcp_job_free(serve.waits[slot]);
    serve.idle_stop = true;
    idle.join();
    strbuf_release(&line);
    mcp_bridge_free(serve.bridge);
    return 0;
}
