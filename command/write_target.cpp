// Where requests may write: anywhere the system lets them, except the folder
// a session keeps its own files in. A save over .qor/session.lock would let a
// second session take the folder while the first runs, and one over
// .qor/session.json would leave the running session unreachable.
#include "command/command.h"
#include "core/files.h"

#include <string.h>

bool session_check_write_target(const char* file, const char* fix, Refusal* refusal) {
    if (!file || !path_in_session_folder(file)) return true;
    char* tidy = path_normalise(file);
    const char* slash = strrchr(tidy, '/');
    bool is_the_folder = strcmp(slash ? slash + 1 : tidy, ".qor") == 0;
    mem_release(tidy);
    if (is_the_folder)
        refusal_set(refusal, "reserved_folder", nullptr, fix,
                    "%s would take the place of .qor/, the folder where a session keeps its own files.", file);
    else
        refusal_set(refusal, "reserved_folder", nullptr, fix,
                    "%s is inside .qor/, the folder where a session keeps its own files.", file);
    return false;
}
