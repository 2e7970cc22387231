// The qor tool's command line: which mode, which file, which request.
#include "tools/qor/qor_args.h"
#include "agent/agent.h"
#include "json/json.h"

#include <stdlib.h>
#include <string.h>

// Every line starts "qor: ", like all the tool's own lines.
const char* const qor_usage_text =
    "qor: usage: qor serve [FILE]       serve a scene-editing session for this folder, FILE open first\n"
    "qor:        qor edit FILE          the same\n"
    "qor:        qor call OP [ARGS]     send OP to this folder's session; ARGS is a JSON object (default {})\n"
    "qor:        qor call '{\"op\":...}'  send one whole request\n"
    "qor:        qor call -             send the request lines of the standard input, one answer each\n"
    "qor:        qor call --timeout SECONDS ...  wait that long for each answer (default 30)\n"
    "qor:        qor mcp                serve this folder's session to an MCP client on the standard streams\n"
    "qor:        qor --version\n";

// Turns `out` into a refusal and always returns false, so callers can return it directly. It frees
// any request already built and keeps `error`, which qor_args_free releases later. Clearing `file`
// means a refused serve line leaves no borrowed name behind.
static bool qor_refuse(QorArgs* out, char* error, bool usage) {
    json_free(out->request);
    out->request = nullptr;
    out->command = QOR_USAGE;
    out->file = nullptr;
    out->error = error;
    out->usage = usage;
    return false;
}

// The longest --timeout, in seconds: a day, well inside the milliseconds'
// 32-bit count.
static constexpr double k_max_timeout_seconds = 86400.0;

// `qor call` with its own arguments: [--timeout SECONDS] then OP [ARGS], one
// whole request, or "-".
static bool qor_parse_call(int count, const char* const* rest, QorArgs* out) {
    // --timeout is only recognised as the very first argument after `call`. The arguments after it
    // are then read as if it were absent.
    if (count >= 1 && rest[0] && strcmp(rest[0], "--timeout") == 0) {
        // A missing value becomes "", so the check below refuses it instead of reading past the
        // arguments.
        const char* text = count >= 2 && rest[1] ? rest[1] : "";
        char* end = nullptr;
        double seconds = strtod(text, &end);
        // Refused values are an empty one, text left after the number (strtod stops on the "s" of
        // "5s"), zero, negatives, NaN (which fails the !(seconds > 0.0) test) and anything over a
        // day.
        if (!text[0] || *end || !(seconds > 0.0) || seconds > k_max_timeout_seconds) {
            return qor_refuse(out, text_dup("--timeout takes the seconds to wait for each answer, above 0 and at most "
                                            "86400, such as --timeout 5."),
                              false);
        }
        // At least a millisecond, so a tiny timeout still waits a little.
        out->timeout_ms = seconds * 1000.0 < 1.0 ? 1 : (int32_t)(seconds * 1000.0);
        // This is only reached when a value was given, so count was at least 2 and stays
        // non-negative.
        count -= 2;
        rest += 2;
    }
    // After the option, exactly one or two arguments must remain: OP, OP ARGS, a whole request, or
    // "-".
    if (count < 1 || count > 2) return qor_refuse(out, nullptr, true);
    const char* first = rest[0] ? rest[0] : "";
    // "-" alone reads request lines from the standard input, so no request is built here.
    if (count == 1 && strcmp(first, "-") == 0) {
        out->command = QOR_CALL_LINES;
        return true;
    }
    // A lone argument starting with '{' is a whole request. A bare word such as "status" falls
    // through and becomes {"op":"status","args":{}}.
    if (count == 1 && first[0] == '{') {
        char* error = nullptr;
        JsonValue* request = json_parse(first, strlen(first), &error);
        if (!request) {
            // The parser's own text says where parsing stopped; it is released once copied into
            // the message.
            char* message = text_printf("The request isn't JSON. At %s.", error ? error : "an unknown place");
            mem_release(error);
            return qor_refuse(out, message, false);
        }
        // A value that parsed but is not an object is freed here, so out->request stays null on
        // refusal.
        if (request->kind != JSON_OBJECT) {
            json_free(request);
            return qor_refuse(out, text_dup("A request is a JSON object, such as {\"op\":\"status\"}."), false);
        }
        out->command = QOR_CALL;
        out->request = request;
        return true;
    }
    // An empty OP, or "-" followed by ARGS, is a usage error rather than an op name.
    if (first[0] == '\0' || strcmp(first, "-") == 0) return qor_refuse(out, nullptr, true);
    JsonValue* args = nullptr;
    if (count == 2) {
        const char* text = rest[1] ? rest[1] : "";
        char* error = nullptr;
        // ARGS may be any JSON value, not only an object; it is refused only when it doesn't
        // parse.
        args = json_parse(text, strlen(text), &error);
        if (!args) {
            char* message = text_printf(
                "ARGS is a JSON object of the command's inputs, such as '{\"path\":\"Main\"}'. At %s.",
                error ? error : "an unknown place");
            mem_release(error);
            return qor_refuse(out, message, false);
        }
        // Anything else that is JSON goes as it is, and the session says
        // what it makes of it.
    }
    // Builds {"op": OP, "args": ARGS}, with an empty object standing in when ARGS was not given.
    JsonValue* request = json_new_object();
    json_set_string(request, "op", first);
    json_set(request, "args", args ? args : json_new_object());
    out->command = QOR_CALL;
    out->request = request;
    return true;
}

bool qor_args_parse(int argc, const char* const* argv, QorArgs* out) {
    // Zeroing first means every path, refusals included, leaves no stale pointer for qor_args_free
    // to release.
    memset(out, 0, sizeof *out);
    if (argc < 2 || !argv || !argv[1]) return qor_refuse(out, nullptr, true);
    const char* verb = argv[1];
    int extra = argc - 2;
    const char* const* rest = argv + 2;
    if (strcmp(verb, "--version") == 0) {
        if (extra != 0) return qor_refuse(out, nullptr, true);
        out->command = QOR_VERSION;
        return true;
    }
    if (strcmp(verb, "--help") == 0 || strcmp(verb, "-h") == 0 || strcmp(verb, "help") == 0) {
        if (extra != 0) return qor_refuse(out, nullptr, true);
        out->command = QOR_HELP;
        return true;
    }
    if (strcmp(verb, "serve") == 0 || strcmp(verb, "edit") == 0) {
        // Only "serve" and "edit" reach this line, so the first letter tells them apart. edit
        // needs exactly one file; serve takes zero or one.
        bool needs_file = verb[0] == 'e';
        if (extra > 1 || (needs_file && extra != 1)) return qor_refuse(out, nullptr, true);
        const char* file = extra == 1 ? rest[0] : nullptr;
        // A name starting with '-' is treated as a misplaced option and refused with the usage
        // text. An empty name gets its own message instead.
        if (file && (file[0] == '\0' || file[0] == '-')) {
            if (file[0] == '\0') return qor_refuse(out, text_dup("The scene file's name is empty."), false);
            return qor_refuse(out, nullptr, true);
        }
        out->command = QOR_SERVE;
        out->file = file;
        return true;
    }
    if (strcmp(verb, "call") == 0) return qor_parse_call(extra, rest, out);
    if (strcmp(verb, "mcp") == 0) {
        if (extra != 0) return qor_refuse(out, nullptr, true);
        out->command = QOR_MCP;
        return true;
    }
    // An unknown verb gets both the message and the usage text.
    return qor_refuse(out, text_printf("There's no qor command called %s.", verb), true);
}

void qor_args_free(QorArgs* args) {
    if (!args) return;
    json_free(args->request);
    mem_release(args->error);
    // Zeroing after freeing makes a second call free nothing.
    memset(args, 0, sizeof *args);
}

bool qor_request_line(const char* line, size_t length, const char* token, StrBuf* out) {
    // Strips one trailing line feed, then one carriage return before it. For example, a
    // "{...}\r\n" of length n is sent as n - 2 bytes.
    size_t bare = length;
    if (bare > 0 && line[bare - 1] == '\n') bare--;
    if (bare > 0 && line[bare - 1] == '\r') bare--;
    if (bare == 0) return false;
    // What goes out gets a line feed, and the session drops one carriage
    // return before it: a line of nothing but two would reach it blank.
    if (bare == 1 && line[0] == '\r') return false;
    // Only the trimmed bytes are parsed. A line that doesn't parse, or isn't an object, is passed
    // through unchanged so the session still answers it, one answer per line sent.
    JsonValue* request = json_parse(line, bare, nullptr);
    if (request && request->kind == JSON_OBJECT) {
        session_request_write(out, request, token);
    } else {
        strbuf_append_bytes(out, line, bare);
    }
    json_free(request);
    return true;
}

bool qor_response_ok(const char* line, size_t length) {
    JsonValue* response = json_parse(line, length, nullptr);
    bool ok = json_get_bool(response, "ok");  // false for anything but an object with "ok": true
    json_free(response);
    return ok;
}
