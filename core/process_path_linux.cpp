// Finding a program as execve's callers do: the one step that both the
// start of a child and the fences of a limited one need.
#include "core/memory.h"
#include "core/process_internal.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

char* process_find_program(const char* name) {
    if (name[0] == '\0') {
        errno = ENOENT;
        return nullptr;
    }
    if (strchr(name, '/')) return text_dup(name);
    const char* path = getenv("PATH");
    if (!path) path = "/usr/local/bin:/usr/bin:/bin";
    for (const char* at = path;;) {
        const char* end = strchr(at, ':');
        size_t length = end ? (size_t)(end - at) : strlen(at);
        char* candidate = length ? text_printf("%.*s/%s", (int)length, at, name) : text_printf("./%s", name);
        struct stat st;
        if (stat(candidate, &st) == 0 && S_ISREG(st.st_mode) && access(candidate, X_OK) == 0) return candidate;
        mem_release(candidate);
        if (!end) break;
        at = end + 1;
    }
    errno = ENOENT;
    return nullptr;
}
