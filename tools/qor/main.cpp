// qor: serve a headless scene-editing session for the current folder, or
// send commands to the one that serves it.
#include "agent/agent.h"
#include "command/command.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "editor/editor.h"
#include "json/json.h"
#include "tools/qor/mcp.h"
#include "tools/qor/qor_args.h"

#include <stdio.h>
#include <string.h>

// How long one poll waits for a request before looking at the stop flag again.
static constexpr int32_t k_serve_wait_ms = 100;

// The scene named on the command line is opened by the open command itself,
// as a script would ask for it, and logged as that open; but it is where the
// session starts, not a step an agent's first undo should take back. False
// after saying why it was refused.
static bool qor_open_first(Session* session, const char* file) {
    JsonValue* args = json_new_object();
    json_set_string(args, "file", file);
    JsonValue* response = session_dispatch(session, "script", "open", args);
    json_free(args);
    bool opened = json_get_bool(response, "ok");
    if (opened) session_forget_undo(session);
    if (!opened) {
        const JsonValue* error = json_get(response, "error");
        const char* message = error ? json_get_string(error, "message") : nullptr;
        fprintf(stderr, "qor: %s\n", message ? message : "The scene file couldn't be opened.");
    }
    json_free(response);
    return opened;
}

static int qor_serve(const char* file) {
    // Ctrl+C ends the serving loop as quit does, so the session file goes.
    runtime_catch_stop();
    Session* session = session_new_headless();
    if (file && !qor_open_first(session, file)) {
        session_free(session);
        return 1;
    }
    char* folder = cwd_path();
    char* error = nullptr;
    SessionServer* server = session_server_start(session, 0, folder, &error);
    if (!server) {
        fprintf(stderr, "qor: %s\n", error ? error : "The agent listener didn't start.");
        mem_release(error);
        mem_release(folder);
        session_free(session);
        return 2;
    }
    fprintf(stderr,
            "qor: serving %s on 127.0.0.1 port %u (%s/.qor/session.json); send commands with `qor call`, end it "
            "with `qor call quit`.\n",
            file ? file : "a new scene", (unsigned)session_server_port(server), folder);
    mem_release(folder);
    while (!session->quit && !runtime_stop_asked()) session_server_poll(server, k_serve_wait_ms);
    session_server_stop(server);
    if (!session->quit && session_unsaved(session)) {
        fprintf(stderr, "qor: stopped by a signal; the scene's unsaved changes were not saved.\n");
    }
    session_free(session);
    return 0;
}

static void qor_print_line(const char* text, size_t length) {
    fwrite(text, 1, length, stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// Finds and connects to this folder's session, each answer awaited at most
// timeout_ms (0: the default); absent after saying why.
static SessionClient* qor_connect(char** out_token, int32_t timeout_ms) {
    SessionFile file = {};
    char* error = nullptr;
    char* folder = cwd_path();
    bool found = session_locate(folder, &file, &error);
    mem_release(folder);
    SessionClient* client = found ? session_client_open(&file, &error) : nullptr;
    if (!client) {
        fprintf(stderr, "qor: %s\n", error);
        mem_release(error);
        session_file_clear(&file);
        return nullptr;
    }
    *out_token = file.token;
    file.token = nullptr;
    session_file_clear(&file);
    if (timeout_ms > 0) client->timeout_ms = timeout_ms;
    return client;
}

static void qor_no_answer(const SessionClient* client) {
    if (client->timed_out) {
        fprintf(stderr,
                "qor: The session didn't answer within %g seconds; it may be stuck. Give --timeout SECONDS to wait "
                "longer.\n",
                client->timeout_ms / 1000.0);
        return;
    }
    fprintf(stderr, "qor: The session didn't answer; it may have ended.\n");
}

static int qor_call(JsonValue* request, int32_t timeout_ms) {
    char* token = nullptr;
    SessionClient* client = qor_connect(&token, timeout_ms);
    if (!client) return 2;
    StrBuf line = {};
    session_request_write(&line, request, token);
    mem_release(token);
    char* answer = session_client_call_bytes(client, line.data ? line.data : "", (size_t)line.length);
    strbuf_release(&line);
    if (!answer) qor_no_answer(client);
    session_client_close(client);
    if (!answer) return 2;
    size_t length = strlen(answer);
    qor_print_line(answer, length);
    int code = qor_response_ok(answer, length) ? 0 : 1;
    mem_release(answer);
    return code;
}

// Reads one line of the standard input into `line` (without its line feed,
// NUL bytes and all); false at the end of the input with nothing read.
static bool qor_read_line(StrBuf* line) {
    line->length = 0;
    if (line->data) line->data[0] = '\0';
    bool any = false;
    int c;
    while ((c = getc(stdin)) != EOF) {
        any = true;
        if (c == '\n') return true;
        strbuf_append_char(line, (char)c);
    }
    return any;
}

static int qor_call_lines(int32_t timeout_ms) {
    char* token = nullptr;
    SessionClient* client = qor_connect(&token, timeout_ms);
    if (!client) return 2;
    int code = 0;
    StrBuf line = {};
    StrBuf request = {};
    while (qor_read_line(&line)) {
        request.length = 0;
        if (!qor_request_line(line.data ? line.data : "", (size_t)line.length, token, &request)) continue;
        char* answer = session_client_call_bytes(client, request.data, (size_t)request.length);
        if (!answer) {
            qor_no_answer(client);
            code = 2;
            break;
        }
        size_t length = strlen(answer);
        qor_print_line(answer, length);
        if (!qor_response_ok(answer, length)) code = 1;
        mem_release(answer);
    }
    strbuf_release(&line);
    strbuf_release(&request);
    mem_release(token);
    session_client_close(client);
    return code;
}

int main(int argc, char** argv) {
    // A peer that hangs up, or a save past the file-size limit, is a refused
    // write, not a reason to die with the session's edits.
    runtime_ignore_broken_writes();
    // Answers, lines and messages are the same bytes on every system: a
    // script reading them, here or across Wine, splits on line feeds.
    stdio_binary();
    QorArgs args;
    qor_args_parse(argc, (const char* const*)argv, &args);
    int code = 2;
    switch (args.command) {
    case QOR_VERSION:
        printf("%s\n", k_qor_version);
        code = 0;
        break;
    case QOR_HELP:
        fputs(qor_usage_text, stdout);
        code = 0;
        break;
    case QOR_SERVE:
        code = qor_serve(args.file);
        break;
    case QOR_CALL:
        code = qor_call(args.request, args.timeout_ms);
        break;
    case QOR_CALL_LINES:
        code = qor_call_lines(args.timeout_ms);
        break;
    case QOR_MCP:
        code = mcp_run();
        break;
    default:
        if (args.error) fprintf(stderr, "qor: %s\n", args.error);
        if (args.usage) fputs(qor_usage_text, stderr);
        code = 2;
        break;
    }
    qor_args_free(&args);
    return code;
}
