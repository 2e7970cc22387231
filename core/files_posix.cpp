// Files and folders on POSIX: whole-file reads, power-safe replacement,
// folder listing, the program's own path and owner-only permissions in
// place of integrity labels.
#include "core/files.h"
#include "core/memory.h"

#include <dirent.h>
#include <limits.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static const size_t k_read_chunk = 65536;  // bytes per read(); one block, kept per thread
static const size_t k_name_max = 1024;     // longer file names are left out of listings
static const size_t k_path_room = 4096;    // the system's own path limit
static const size_t k_first_room = 4096;   // a bounded read's first block when the file gives no size

// Absent paths behave like the empty path: they fail as a missing file.
static const char* files_path(const char* path) {
    return path ? path : "";
}

static void files_set_error(char** out_error, const char* verb, const char* path, int err) {
    if (out_error) *out_error = text_printf("%s %s: %s", verb, files_path(path), strerror(err));
}

// Closes a descriptor on every way out of a scope.
struct FilesFdGuard {
    int fd;
    explicit FilesFdGuard(int f) : fd(f) {}
    ~FilesFdGuard() {
        if (fd >= 0) close(fd);
    }
    FilesFdGuard(const FilesFdGuard&) = delete;
    FilesFdGuard& operator=(const FilesFdGuard&) = delete;
};

static bool files_write_whole(int fd, const unsigned char* bytes, size_t count) {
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

// Makes the rename itself durable. Some file systems cannot sync a folder;
// the file is already replaced by then, so this is best effort.
static void files_sync_folder_of(const char* path) {
    const char* slash = strrchr(path, '/');
    char* folder = slash ? text_dup_n(path, slash == path ? 1 : (size_t)(slash - path)) : text_dup(".");
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
    mem_release(folder);
}

// What a whole-file write won't replace, by the kind of thing at the path; a
// link is replaced as the name it is, never what it leads to.
static const char* files_kind_in_the_way(mode_t mode) {
    if (S_ISREG(mode) || S_ISLNK(mode)) return nullptr;
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something other than a file";
}

const char* file_kind_in_the_way(const char* path) {
    struct stat st;
    if (lstat(files_path(path), &st) != 0) return nullptr;
    return files_kind_in_the_way(st.st_mode);
}

static void files_set_in_the_way(char** out_error, const char* path, const char* kind) {
    if (!out_error) return;
    char* why = text_printf("it's %s, not a file", kind);
    *out_error = text_printf("can't write %s: %s", files_path(path), why);
    mem_release(why);
}

// Who may read a replaced file: the same people as before, or its owner only.
enum FilesModePolicy { FILES_KEEP_MODE, FILES_OWNER_ONLY };

// Replaces the file at path in one step that survives a power cut: a fresh
// temporary "%s.tmp" next to it, synced, renamed over the target, then the
// folder synced (without `sync`, the same but neither is synced). The
// temporary has its final permissions before any byte is written, so the
// contents are never readable by more people than intended.
// A file at a path someone gave (FILES_KEEP_MODE) replaces only a plain
// file, a link or nothing: a rename over a named pipe, socket or device
// would put a file in its place, which for /dev/null run as root breaks the
// machine. That is looked at before the temporary exists and again just
// before the rename; what is left is the moment between that look and the
// rename, in which only someone who may already remove and create entries
// in the folder could swap one in (in a sticky folder such as /tmp the
// rename can't replace another user's entry). A secret's file lives at a
// name of our own making, where anything planted is replaced, as a link is.
static bool files_replace(const char* path, const void* bytes, size_t count, FilesModePolicy policy, bool sync,
                          char** out_error) {
    if (out_error) *out_error = nullptr;
    path = files_path(path);
    // A private file (the agent's session file) may be written by two
    // starting processes at once; a temporary of its own keeps one from
    // renaming the other's half-made file into place.
    char* temp = policy == FILES_OWNER_ONLY ? text_printf("%s.%u.tmp", path, (unsigned)getpid())
                                            : text_printf("%s.tmp", path);

    bool only_files = policy == FILES_KEEP_MODE;
    if (const char* kind = only_files ? file_kind_in_the_way(path) : nullptr) {
        files_set_in_the_way(out_error, path, kind);
        mem_release(temp);
        return false;
    }

    struct stat target = {};
    // A secret's file is replaced as the name it is: a link planted there is
    // neither followed nor asked about, the rename puts the file in its place.
    int looked = policy == FILES_OWNER_ONLY ? lstat(path, &target) : stat(path, &target);
    bool has_target = looked == 0 && S_ISREG(target.st_mode);
    // A read-only file (no write bit at all, or none for us) is refused, not
    // silently replaced because its folder happens to be writable.
    if (has_target && ((target.st_mode & 0222) == 0 || faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0)) {
        files_set_error(out_error, "can't write", path, EACCES);
        mem_release(temp);
        return false;
    }

    // Keeping an existing target's mode and owner means a replacement is
    // never readable by more people than before; a new file gets the usual
    // 0644 under the creation mask.
    mode_t mode = 0600;
    bool keeps_target = policy == FILES_KEEP_MODE && has_target;
    if (policy == FILES_KEEP_MODE) mode = keeps_target ? (target.st_mode & 0777) : 0644;

    // A stale temporary file from a crash may carry other permissions or be
    // a link planted by someone else: remove it and create a fresh one.
    unlink(temp);
    int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        files_set_error(out_error, "can't write", path, errno);
        mem_release(temp);
        return false;
    }
    bool ok = true;
    if (keeps_target && (target.st_uid != geteuid() || target.st_gid != getegid())) {
        // Give the file back to its owner where we may. Where the owner or
        // group cannot be kept, only the owner may read the new file.
        if (fchown(fd, target.st_uid, target.st_gid) != 0) mode &= 0700;
    }
    // The creation mask may have narrowed the bits; set them exactly.
    if (keeps_target || policy == FILES_OWNER_ONLY) ok = fchmod(fd, mode) == 0;
    if (ok) ok = files_write_whole(fd, (const unsigned char*)bytes, count);
    if (ok && sync) ok = fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    const char* in_the_way = ok && only_files ? file_kind_in_the_way(path) : nullptr;
    if (in_the_way) ok = false;
    if (ok && rename(temp, path) != 0) {
        ok = false;
        err = EACCES;  // read as a permission problem, whatever the system said
    }
    if (!ok) {
        unlink(temp);
        if (in_the_way) files_set_in_the_way(out_error, path, in_the_way);
        else files_set_error(out_error, "can't write", path, err);
        mem_release(temp);
        return false;
    }
    if (sync) files_sync_folder_of(path);
    mem_release(temp);
    return true;
}

static int files_compare_names(const void* a, const void* b) {
    return strcmp(*(char* const*)a, *(char* const*)b);
}

static bool files_ends_with(const char* name, size_t name_length, const char* ending) {
    if (!ending) return true;
    size_t ending_length = strlen(ending);
    return ending_length <= name_length &&
           memcmp(name + name_length - ending_length, ending, ending_length) == 0;
}

// Whether a folder entry is a file to list; links count as what they point to.
static bool files_entry_is_file(DIR* dir, const struct dirent* entry) {
#ifdef DT_DIR
    if (entry->d_type == DT_DIR) return false;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return true;
#endif
    struct stat st;
    if (fstatat(dirfd(dir), entry->d_name, &st, 0) != 0) return false;
    return !S_ISDIR(st.st_mode);
}

static const char* const k_label_deny_low = "S:(ML;;NWNR;;;ME)";

char* file_read_all(const char* path, size_t* out_length, char** out_error) {
    if (out_error) *out_error = nullptr;
    int fd = open(files_path(path), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        files_set_error(out_error, "can't open", path, errno);
        return nullptr;
    }
    FilesFdGuard guard(fd);
    // A folder opens here but is no file to read; refuse it at the open.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        files_set_error(out_error, "can't open", path, EISDIR);
        return nullptr;
    }
    StrBuf buf = {};
    static thread_local unsigned char chunk[k_read_chunk];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            strbuf_release(&buf);
            files_set_error(out_error, "can't read", path, err);
            return nullptr;
        }
        if (got == 0) break;
        strbuf_append_bytes(&buf, chunk, (size_t)got);
    }
    if (out_length) *out_length = (size_t)buf.length;
    return strbuf_take(&buf);
}

// A limit in words: "256 MiB", "64 KiB", or "1000 bytes".
static char* files_size_text(uint64_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return text_printf("%llu MiB", (unsigned long long)(bytes >> 20));
    if (bytes >= 1024 && bytes % 1024 == 0) return text_printf("%llu KiB", (unsigned long long)(bytes >> 10));
    return text_printf("%llu bytes", (unsigned long long)bytes);
}

static void files_set_error_text(char** out_error, const char* verb, const char* path, const char* why) {
    if (out_error) *out_error = text_printf("%s %s: %s", verb, files_path(path), why);
}

static void files_set_too_big(char** out_error, const char* path, uint64_t limit) {
    if (!out_error) return;
    char* size = files_size_text(limit);
    char* why = text_printf("larger than the limit of %s", size);
    files_set_error_text(out_error, "can't read", path, why);
    mem_release(why);
    mem_release(size);
}

// The bounded read of file_read_regular and file_read_private. The open
// never waits (O_NONBLOCK: a pipe with no writer opens at once and is then
// refused as what it is), and no more than limit + 1 bytes are ever read.
static char* files_read_bounded(const char* path, uint64_t limit, bool secret, size_t* out_length,
                                char** out_error) {
    if (out_error) *out_error = nullptr;
    int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (secret ? O_NOFOLLOW : 0);
    int fd = open(files_path(path), flags);
    if (fd < 0) {
        // O_NOFOLLOW says ELOOP for a link where the file should be.
        if (secret && errno == ELOOP) files_set_error_text(out_error, "can't open", path, "not a regular file");
        else files_set_error(out_error, "can't open", path, errno);
        return nullptr;
    }
    FilesFdGuard guard(fd);
    struct stat st;
    if (fstat(fd, &st) != 0) {
        files_set_error(out_error, "can't read", path, errno);
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        files_set_error_text(out_error, "can't open", path, "not a regular file");
        return nullptr;
    }
    if (secret && st.st_uid != geteuid()) {
        files_set_error_text(out_error, "can't open", path, "not owned by this user");
        return nullptr;
    }
    if (st.st_size < 0 || (uint64_t)st.st_size > limit) {
        files_set_too_big(out_error, path, limit);
        return nullptr;
    }
    // Read straight into a block of the size the file gives (a large scene
    // is held once, not doubled); one that says less than it holds, as /proc
    // files do, grows the block by doubling up to one byte past the limit.
    const size_t most = limit < (uint64_t)SIZE_MAX - 2 ? (size_t)limit + 2 : SIZE_MAX;  // limit + 1 bytes and the NUL
    size_t capacity = (size_t)st.st_size + 1;
    if (capacity < k_first_room) capacity = k_first_room;
    if (capacity > most) capacity = most;
    char* data = (char*)mem_resize(nullptr, capacity);
    mem_hint_huge_pages(data, capacity);
    size_t length = 0;
    for (;;) {
        if (length > limit) {
            mem_release(data);
            files_set_too_big(out_error, path, limit);
            return nullptr;
        }
        if (length + 1 == capacity) {
            size_t grown = capacity < most / 2 ? capacity * 2 : most;
            data = (char*)mem_resize(data, grown);
            capacity = grown;
        }
        ssize_t got = read(fd, data + length, capacity - 1 - length);
        if (got < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            mem_release(data);
            files_set_error(out_error, "can't read", path, err);
            return nullptr;
        }
        if (got == 0) break;
        length += (size_t)got;
    }
    data[length] = '\0';
    if (out_length) *out_length = length;
    return data;
}

char* file_read_regular(const char* path, uint64_t limit, size_t* out_length, char** out_error) {
    return files_read_bounded(path, limit, false, out_length, out_error);
}

char* file_read_private(const char* path, uint64_t limit, size_t* out_length, char** out_error) {
    return files_read_bounded(path, limit, true, out_length, out_error);
}

FileClaim file_claim(const char* path) {
    int fd = open(files_path(path), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return FILE_CLAIM_FAILED;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return (FileClaim)fd;
        if (errno == EINTR) continue;
        int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? FILE_CLAIM_BUSY : FILE_CLAIM_FAILED;
    }
}

void file_claim_release(FileClaim claim) {
    // Closing the only descriptor of the open ends the lock with it.
    if (claim >= 0) close((int)claim);
}

bool file_write_atomic(const char* path, const void* bytes, size_t count, char** out_error) {
    return files_replace(path, bytes, count, FILES_KEEP_MODE, true, out_error);
}

bool file_write_atomic_unsynced(const char* path, const void* bytes, size_t count, char** out_error) {
    return files_replace(path, bytes, count, FILES_KEEP_MODE, false, out_error);
}

bool file_write_private(const char* path, const void* bytes, size_t count, char** out_error) {
    return files_replace(path, bytes, count, FILES_OWNER_ONLY, true, out_error);
}

// The session's own folder, in the folder it was started in (agent/).
static const char* const k_session_folder = ".qor";

bool path_in_session_folder(const char* path) {
    if (!path) return false;
    // Names compare exactly, as the folders here do: ".QOR" is another one.
    if (path_has_segment(path, k_session_folder)) return true;
    // A folder reached through a link, or by a way round such as an absolute
    // path through another name, is asked of the system. A folder that isn't
    // there holds nothing to harm; the write then fails by itself.
    char* folder = path_folder_of(path);
    const char* asked = !folder ? "." : folder[0] ? folder : "/";
    char real_folder[PATH_MAX];
    char real_here[PATH_MAX];
    bool resolved = realpath(asked, real_folder) && realpath(".", real_here);
    mem_release(folder);
    if (!resolved) return false;
    // The folders past those it shares with the current folder are looked
    // at: the session's own .qor, one further down, or one above (that of a
    // session started higher up, which clients here reach too). A .qor that
    // the current folder itself is inside is where we live, not our files.
    return path_has_segment(real_folder + path_common_folders(real_folder, real_here), k_session_folder);
}

bool file_delete(const char* path) {
    return unlink(files_path(path)) == 0;
}

bool file_exists(const char* path) {
    // Non-blocking so that a pipe with no writer cannot hang the test.
    int fd = open(files_path(path), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool is_file = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    close(fd);
    return is_file;
}

bool dir_exists(const char* path) {
    struct stat st;
    return stat(files_path(path), &st) == 0 && S_ISDIR(st.st_mode);
}

bool dir_create(const char* path) {
    path = files_path(path);
    return mkdir(path, 0777) == 0 || (errno == EEXIST && dir_exists(path));
}

bool dir_create_private(const char* path) {
    if (!path) return false;
    return mkdir(path, 0700) == 0 || (errno == EEXIST && dir_exists(path));
}

char* dir_make_temp(const char* prefix) {
    // TMPDIR when it names a folder by its full path, as POSIX asks.
    const char* base = getenv("TMPDIR");
    if (!base || base[0] != '/') base = "/tmp";
    char* path = text_printf("%s/%s-XXXXXX", base, prefix ? prefix : "");
    if (mkdtemp(path)) return path;
    mem_release(path);
    return nullptr;
}

bool dir_delete(const char* path) {
    return rmdir(files_path(path)) == 0;
}

char** dir_list(const char* folder, const char* ending, int32_t* out_count) {
    if (out_count) *out_count = 0;
    DIR* dir = opendir(files_path(folder));
    if (!dir) return nullptr;
    char** names = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    for (;;) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        size_t length = strlen(entry->d_name);
        if (length > k_name_max) continue;
        if (!files_ends_with(entry->d_name, length, ending)) continue;
        if (!files_entry_is_file(dir, entry)) continue;
        mem_reserve(&names, &capacity, count + 1);
        names[count++] = text_dup_n(entry->d_name, length);
    }
    closedir(dir);
    if (count == 0) {
        mem_release(names);
        return nullptr;
    }
    if (count > 1) qsort(names, (size_t)count, sizeof(char*), files_compare_names);
    if (out_count) *out_count = count;
    return names;
}

void dir_list_free(char** names, int32_t count) {
    if (!names) return;
    for (int32_t i = 0; i < count; i++) mem_release(names[i]);
    mem_release(names);
}

double file_mtime(const char* path) {
    struct stat st;
    if (stat(files_path(path), &st) != 0) return 0.0;
    return (double)st.st_mtim.tv_sec + (double)st.st_mtim.tv_nsec * 1e-9;
}

char* exe_path(void) {
    char buffer[k_path_room];
    ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    // A full buffer may mean the path was cut short.
    if (length <= 0 || (size_t)length >= sizeof buffer) return text_dup("");
    return text_dup_n(buffer, (size_t)length);
}

char* exe_dir(void) {
    char* path = exe_path();
    char* slash = strrchr(path, '/');
    if (!slash) {
        mem_release(path);
        return text_dup(".");
    }
    // A program in the root folder lives in "/", not "".
    slash[slash == path ? 1 : 0] = '\0';
    return path;
}

char* file_identity(const char* path, bool* out_regular) {
    struct stat info;
    if (out_regular) *out_regular = false;
    if (!path || stat(path, &info) != 0) return nullptr;
    if (out_regular) *out_regular = S_ISREG(info.st_mode);
    return text_printf("file %llu:%llu", (unsigned long long)info.st_dev, (unsigned long long)info.st_ino);
}

char* cwd_path(void) {
    char buffer[k_path_room];
    if (!getcwd(buffer, sizeof buffer)) return text_dup(".");
    return text_dup(buffer);
}

bool cwd_change(const char* path) {
    return chdir(files_path(path)) == 0;
}

// There are no integrity levels here. Denying lower processes becomes
// "only the owner may read or write" (a folder stays enterable by its
// owner). Any other label has nothing to map onto and is not applied;
// callers treat labels as extra protection and go on.
bool file_set_label(const char* path, const char* sddl) {
    if (!path || !sddl || strcmp(sddl, k_label_deny_low) != 0) return false;
    struct stat st;
    if (stat(path, &st) != 0) return false;
    return chmod(path, S_ISDIR(st.st_mode) ? 0700 : 0600) == 0;
}

bool file_deny_low(const char* path) {
    return file_set_label(path, k_label_deny_low);
}
