// Private storage for the session file on POSIX. The token in it is the key
// to the session, so it is never readable by anyone but the owner, not even
// for the moment between creating the file and narrowing its permissions.
#include "agent/agent.h"
#include "core/memory.h"
#include "core/runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool agent_write_whole(int fd, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        ssize_t done = write(fd, bytes, count);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {
            errno = EIO;
            return false;
        }
        bytes += done;
        count -= (size_t)done;
    }
    return true;
}

// Makes the rename durable; best effort, the file is in place already.
void agent_sync_folder_of(const char* path) {
    const char* slash = strrchr(path, '/');
    char* folder = slash ? text_dup_n(path, slash == path ? 1 : (size_t)(slash - path)) : text_dup(".");
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    mem_release(folder);
}

} // namespace

bool agent_private_folder(const char* path) {
    if (!path) return false;
    if (mkdir(path, 0700) == 0) return true;
    if (errno != EEXIST) return false;
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool agent_private_write(const char* path, const void* bytes, size_t count, char** out_error) {
    if (out_error) *out_error = nullptr;
    if (!path) path = "";
    // A temporary name of this process's own, so that two starts racing in
    // one folder never write into each other's file.
    char* temp = text_printf("%s.%u.tmp", path, (unsigned)process_id());
    // A leftover from a crash may be a link someone planted: never follow
    // it, and create the file afresh with owner-only permissions.
    unlink(temp);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    int err = 0;
    bool ok = fd >= 0;
    if (!ok) err = errno;
    // The creation mask can only narrow 0600; make it exact anyway.
    if (ok && fchmod(fd, 0600) != 0) {
        ok = false;
        err = errno;
    }
    if (ok && !agent_write_whole(fd, (const unsigned char*)bytes, count)) {
        ok = false;
        err = errno;
    }
    if (ok && fsync(fd) != 0) {
        ok = false;
        err = errno;
    }
    if (fd >= 0 && close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(temp, path) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        if (fd >= 0) unlink(temp);
        if (out_error) *out_error = text_printf("can't write %s: %s", path, strerror(err));
        mem_release(temp);
        return false;
    }
    agent_sync_folder_of(path);
    mem_release(temp);
    return true;
}
