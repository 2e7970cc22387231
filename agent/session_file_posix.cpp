// The session file's folder on POSIX. The token in the file is the key to
// the session, so the folder is made for its owner alone from the start;
// the file itself is written owner-only by file_write_private.
#include "agent/agent.h"

#include <errno.h>
#include <sys/stat.h>

bool agent_private_folder(const char* path) {
    if (!path) return false;
    if (mkdir(path, 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}
