// The Windows command-line quoting rule, kept on every system because it is
// part of the interface: a tool that hands a command line to a Windows child
// builds it here, and the child's runtime splits it back into the same list.
#include "core/memory.h"
#include "core/process.h"

#include <string.h>

// The characters that make the runtime split or unquote an argument.
static bool process_needs_quotes(const char* arg) {
    return arg[0] == '\0' || strpbrk(arg, " \t\n\v\"") != nullptr;
}

static void process_append_backslashes(StrBuf* line, size_t n) {
    for (size_t i = 0; i < n; i++) strbuf_append_char(line, '\\');
}

static void process_append_quoted(StrBuf* line, const char* arg) {
    strbuf_append_char(line, '"');
    const char* at = arg;
    for (;;) {
        size_t backslashes = 0;
        while (*at == '\\') {
            backslashes++;
            at++;
        }
        if (*at == '\0') {
            // Doubled so the closing quote stays a quote.
            process_append_backslashes(line, backslashes * 2);
            break;
        }
        if (*at == '"') {
            // Doubled, plus one that escapes the quote itself.
            process_append_backslashes(line, backslashes * 2 + 1);
        } else {
            process_append_backslashes(line, backslashes);
        }
        strbuf_append_char(line, *at);
        at++;
    }
    strbuf_append_char(line, '"');
}

char* process_command_line(const char* const* args, int32_t count) {
    StrBuf line = {};
    for (int32_t i = 0; i < count; i++) {
        const char* arg = args[i] ? args[i] : "";
        if (line.length > 0) strbuf_append_char(&line, ' ');
        if (process_needs_quotes(arg)) {
            process_append_quoted(&line, arg);
        } else {
            strbuf_append_text(&line, arg);
        }
    }
    return strbuf_take(&line);
}
