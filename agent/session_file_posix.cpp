// The session file's folder on POSIX. The token in the file is the key to
// the session, so the folder is made for its owner alone from the start;
// the file itself is written owner-only by file_write_private.
#include "agent/agent.h"
#include "core/files.h"

#include <errno.h>
#include <sys/stat.h>

bool agent_private_folder(const char* path) {
    if (!path) return false;
    return mkdir(path, 0700) == 0 || (errno == EEXIST && dir_exists(path));
}
