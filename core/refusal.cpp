// Filling and clearing refusals.
#include "core/refusal.h"

#include <stdarg.h>

void refusal_clear(Refusal* refusal) {
    if (!refusal) return;
    mem_release(refusal->code);
    mem_release(refusal->message);
    mem_release(refusal->path);
    mem_release(refusal->fix);
    // Nulling the fields after releasing them keeps a later clear, such as the one refusal_set
    // runs, from releasing the same texts a second time.
    refusal->code = refusal->message = refusal->path = refusal->fix = nullptr;
}

void refusal_set(Refusal* refusal, const char* code, const char* path, const char* fix,
                 const char* fmt, ...) {
    if (!refusal) return;
    // The values may point into the refusal's own texts; format before freeing.
    va_list args;
    va_start(args, fmt);
    char* message = text_vprintf(fmt, args);
    va_end(args);
    char* code_copy = text_dup(code);
    char* path_copy = text_dup(path);
    char* fix_copy = text_dup(fix);
    // The old texts are released only once the message and all three copies exist, and then all
    // four fields are replaced together, so none still points at freed text.
    refusal_clear(refusal);
    refusal->code = code_copy;
    refusal->message = message;
    refusal->path = path_copy;
    refusal->fix = fix_copy;
}
