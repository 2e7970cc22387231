// The program from start to end: the command line, the app session and the
// shell, the --do requests, then one mode (a picture, the listener alone, or
// the window with or without the listener), and the shutdown in the one
// order: listener, shell, session.
#include "app/app.h"

#include "agent/agent.h"
#include "command/command.h"
#include "core/files.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "editor/editor.h"
#include "shell/shell.h"

#include <stdio.h>
#include <string.h>

// How long one poll of --serve waits for a request before looking at the
// quit flag and the stop signal again.
static constexpr int32_t k_serve_wait_ms = 100;

// What the frame function works with; the server is absent without --agent.
struct AppFrameContext {
    ShellState* shell;
    Session* session;
    SessionServer* server;
};

static DrawList* app_frame(void* user, const InputState* input, int32_t width, int32_t height, float, double) {
    AppFrameContext* context = (AppFrameContext*)user;
    if (context->server) session_server_poll(context->server, 0);
    if (context->session->quit || runtime_stop_asked()) return nullptr;
    return shell_frame(context->shell, input, width, height);
}

// Between a resting window's waits: an agent's request served may have
// changed the desktop, and a quit or stop request ends the app at the frame.
static bool app_rest_news(void* user) {
    AppFrameContext* context = (AppFrameContext*)user;
    bool served = context->server && session_server_poll(context->server, 0);
    return served || context->session->quit || runtime_stop_asked();
}

// The listener's sockets, which a resting window waits on too.
static bool app_rest_watch(void* user, NetWatch* out, int32_t capacity) {
    AppFrameContext* context = (AppFrameContext*)user;
    if (!context->server || capacity < SESSION_SERVER_SLOTS + 1) return true;
    return session_server_watch(context->server, out);
}

static void app_say(const char* text) {
    fprintf(stderr, "Quenby: %s\n", text);
}

// Runs the --do requests in order as the script's; false after printing the
// first refusal, with the requests after it left unrun.
static bool app_run_requests(Session* session, const AppArgs* args) {
    for (int32_t i = 0; i < args->request_count; i++) {
        const char* text = args->requests[i];
        char* response = session_run_line(session, "script", text, strlen(text));
        bool refused = strstr(response, "\"ok\":false") != nullptr;
        if (refused) app_say(response);
        mem_release(response);
        if (refused) return false;
    }
    return true;
}

// The modes after the requests ran; the exit code.
static int app_run_mode(const AppArgs* args, Session* session, ShellState* shell) {
    if (args->shot) {
        Refusal refused = {};
        if (!session_check_write_target(args->shot, "Give --shot a file somewhere else.", &refused)) {
            char* said = text_printf("%s %s", refused.message, refused.fix);
            app_say(said);
            mem_release(said);
            refusal_clear(&refused);
            return 1;
        }
        char* error = nullptr;
        bool written = shell_draw_picture(shell, args->shot, args->width, args->height, args->scale, &error);
        if (!written) app_say(error ? error : "The picture wasn't written.");
        mem_release(error);
        return written ? 0 : 1;
    }
    SessionServer* server = nullptr;
    if (args->agent) {
        char* folder = cwd_path();
        char* error = nullptr;
        server = session_server_start(session, 0, folder, &error);
        mem_release(folder);
        if (!server) {
            app_say(error ? error : "The agent listener didn't start.");
            mem_release(error);
            return 2;
        }
    }
    int code = 0;
    if (args->serve) {
        while (!session->quit && !runtime_stop_asked()) session_server_poll(server, k_serve_wait_ms);
    } else {
        AppFrameContext context = {shell, session, server};
        AppDesc desc;
        memset(&desc, 0, sizeof desc);
        desc.title = "Quenby";
        desc.width = 1280;
        desc.height = 800;
        desc.min_width = 800;
        desc.min_height = 520;
        desc.clear_color = 0xff000000u;
        desc.user = &context;
        desc.frame = app_frame;
        desc.rest_fn = app_rest_news;
        if (server) desc.rest_watch_fn = app_rest_watch;
        char* error = nullptr;
        if (app_run(&desc, &error) != 0) {
            app_say(error ? error : "The window couldn't be opened.");
            code = 1;
        }
        mem_release(error);
    }
    session_server_stop(server);
    return code;
}

int app_main(int argc, char** argv) {
    // A peer that hangs up, or a picture or scene past the file-size limit,
    // is a refused write, not a reason to die with the session's edits.
    runtime_ignore_broken_writes();
    // What it prints is the same bytes on every system, as qor's is.
    stdio_binary();
    AppArgs args;
    switch (app_args_parse(argc, (const char* const*)argv, &args)) {
    case APP_ARGS_VERSION:
        printf("%s\n", app_version_text);
        return 0;
    case APP_ARGS_REFUSED:
        fputs(app_usage_text, stderr);
        return 2;
    default:
        break;
    }
    // A picture ends by itself; every other mode runs until told to stop,
    // and then ends as quit does, so the session file goes with the session.
    // Caught before the window's system starts, which then leaves them be.
    if (!args.shot) runtime_catch_stop();
    Session* session = session_new_app();
    ShellState* shell = shell_create(session);
    int code = app_run_requests(session, &args) ? app_run_mode(&args, session, shell) : 1;
    shell_free(shell);
    session_free(session);
    return code;
}
