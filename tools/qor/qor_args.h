// The qor tool's command line and the request lines it sends, kept apart
// from main so that the fuzz target can feed them anything.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "core/memory.h"

struct JsonValue;

typedef uint32_t QorCommand;
enum : QorCommand {
    QOR_USAGE = 0,       // refused: print the usage text, exit 2
    QOR_HELP = 1,        // --help: the usage text on the standard output, exit 0
    QOR_VERSION = 2,     // --version
    QOR_SERVE = 3,       // serve [FILE], edit FILE
    QOR_CALL = 4,        // call OP [ARGS], call '{...}'
    QOR_CALL_LINES = 5,  // call -: request lines from the standard input
    QOR_MCP = 6,         // mcp: the MCP bridge on the standard streams
};

struct QorArgs {
    QorCommand command;
    const char* file;    // serve, edit: the scene to open first (borrowed from argv), or absent
    JsonValue* request;  // call: the request object, still without its token (owned)
    int32_t timeout_ms;  // call: the longest wait for each answer (--timeout SECONDS); 0 for the default
    char* error;         // a sentence saying what was wrong with the command line (owned), or absent
    bool usage;          // refused in a way the usage text explains
};

extern const char* const qor_usage_text;

// Reads argv (argv[0] is the program). Always fills `out`; false when the
// command line is refused, with out->command QOR_USAGE (and out->error when
// there is more to say than the usage).
bool qor_args_parse(int argc, const char* const* argv, QorArgs* out);
void qor_args_free(QorArgs* args);

// One request line of `qor call -` made ready to send: a JSON object gets
// the token put in (replacing any it had); anything else goes as it is, for
// the session to answer. Lines the session would skip as blank once they are
// sent (nothing, or nothing but the carriage returns it drops) give false:
// they get no answer, so nothing may wait for one.
bool qor_request_line(const char* line, size_t length, const char* token, StrBuf* out);
// Whether a response line says "ok": true.
bool qor_response_ok(const char* line, size_t length);
