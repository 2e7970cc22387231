// Files and folders on Windows: whole-file reads, replacement by one
// rename, folder listing, the program's own path, claims on lock files,
// owner-only access lists and mandatory integrity labels. Paths arrive as
// UTF-8 with forward slashes and become UTF-16 with backslashes only at the
// system's calls (core/win32_internal.h).
#include "core/files.h"
#include "core/memory.h"
#include "core/runtime.h"
#include "core/win32_internal.h"

#include <aclapi.h>
#include <errno.h>
#include <sddl.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static const DWORD k_read_chunk = 65536;        // bytes per ReadFile of a whole-file read
static const size_t k_first_room = 4096;        // a bounded read's first block when the file gives no size
static const DWORD k_io_piece = 1u << 30;       // ReadFile and WriteFile take 32-bit counts
static const int k_rename_tries = 25;           // a replacing rename, tried while a scanner holds the file:
static const DWORD k_rename_pause_ms = 20;      // half a second in all
// The reparse tag of a unix socket's file: the one kind of reparse point
// that is neither a link nor a file.
static const DWORD k_reparse_tag_unix_socket = 0x80000023;

// Absent paths behave like the empty path: they fail as a missing file.
const char* files_path(const char* path) {
    return path ? path : "";
}

static void files_set_error(char** out_error, const char* verb, const char* path, int err) {
    if (out_error) *out_error = text_printf("%s %s: %s", verb, files_path(path), strerror(err));
}

// Windows says a path isn't found when one of its folders is a file, where
// POSIX says that folder isn't one (ENOTDIR), and so do our texts: the
// nearest of the path's folders that is there tells which.
static int files_path_errno(const char* path, DWORD error) {
    int err = win32_errno(error);
    if (error != ERROR_PATH_NOT_FOUND) return err;
    char* folder = text_dup(files_path(path));
    for (;;) {
        char* slash = strrchr(folder, '/');
        char* backslash = strrchr(folder, '\\');
        if (backslash && (!slash || backslash > slash)) slash = backslash;
        if (!slash || slash == folder) break;
        *slash = '\0';
        FilesWide wide(folder);
        DWORD attributes = GetFileAttributesW(wide.w);
        if (attributes == INVALID_FILE_ATTRIBUTES) continue;
        if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) err = ENOTDIR;
        break;
    }
    mem_release(folder);
    return err;
}

static void files_set_system_error(char** out_error, const char* verb, const char* path, DWORD error) {
    files_set_error(out_error, verb, path, files_path_errno(path, error));
}

static void files_set_error_text(char** out_error, const char* verb, const char* path, const char* why) {
    if (out_error) *out_error = text_printf("%s %s: %s", verb, files_path(path), why);
}

bool files_is_folder(const wchar_t* path) {
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

static bool files_starts_with(const wchar_t* text, const wchar_t* start) {
    return _wcsnicmp(text, start, wcslen(start)) == 0;
}

// What a path names when the system reads it as a device rather than a file:
// "\\.\pipe\x" a named pipe, "NUL", "COM1", "\\.\PhysicalDrive0" a device.
// The system's own reading of the path decides (the old device names such
// as "nul.txt" come back as "\\.\nul"). Absent for a path on a volume.
static const char* files_device_kind(const wchar_t* path) {
    DWORD room = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (room == 0) return nullptr;
    wchar_t* full = (wchar_t*)mem_zalloc(sizeof(wchar_t) * room);
    DWORD got = GetFullPathNameW(path, room, full, nullptr);
    const char* kind = nullptr;
    if (got > 0 && got < room && (files_starts_with(full, L"\\\\.\\") || files_starts_with(full, L"\\\\?\\"))) {
        const wchar_t* rest = full + 4;
        bool volume = (((rest[0] | 0x20) >= L'a' && (rest[0] | 0x20) <= L'z') && rest[1] == L':' &&
                       (rest[2] == 0 || rest[2] == L'\\')) ||
                      files_starts_with(rest, L"UNC\\") || files_starts_with(rest, L"Volume{");
        if (files_starts_with(rest, L"pipe\\")) kind = "a named pipe";
        else if (!volume) kind = "a device";
    }
    mem_release(full);
    return kind;
}

// The reparse tag of a reparse point (0 when it can't be read).
static DWORD files_reparse_tag(const wchar_t* path) {
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(path, &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    FindClose(find);
    return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? data.dwReserved0 : 0;
}

// What a whole-file write won't replace. A link to a file is replaced as
// the name it is; a link to a folder (or a junction) is a folder here, as
// the system won't rename a file over one.
static const char* files_kind_at(const wchar_t* path) {
    if (const char* device = files_device_kind(path)) return device;
    DWORD attributes = GetFileAttributesW(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return nullptr;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (files_reparse_tag(path) == k_reparse_tag_unix_socket) return "a socket";
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? "a folder" : nullptr;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return "a folder";
    // A name that reads as a file may still lead to a device: ask its handle.
    FilesHandle h(CreateFileW(path, FILE_READ_ATTRIBUTES, k_share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) return nullptr;
    DWORD type = GetFileType(h.h);
    if (type == FILE_TYPE_CHAR) return "a device";
    if (type == FILE_TYPE_PIPE) return "a named pipe";
    return nullptr;
}

const char* file_kind_in_the_way(const char* path) {
    FilesWide wide(files_path(path));
    return files_kind_at(wide.w);
}

static void files_set_in_the_way(char** out_error, const char* path, const char* kind) {
    if (!out_error) return;
    char* why = text_printf("it's %s, not a file", kind);
    *out_error = text_printf("can't write %s: %s", files_path(path), why);
    mem_release(why);
}

static bool files_write_whole(HANDLE h, const unsigned char* bytes, size_t count) {
    while (count > 0) {
        DWORD piece = count < k_io_piece ? (DWORD)count : k_io_piece;
        DWORD done = 0;
        if (!WriteFile(h, bytes, piece, &done, nullptr)) return false;
        if (done == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        bytes += done;
        count -= done;
    }
    return true;
}

// Gives the temporary file the target's own access list, so the new file is
// readable by the same people as the old one: its explicit entries, and
// the folder's inherited ones unless the old one shut those out. False when
// that can't be done.
static bool files_copy_access(const wchar_t* target, HANDLE temp) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(target, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool ok = GetSecurityDescriptorControl(descriptor, &control, &revision) != 0;
    if (ok) {
        SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED)
                                                                     ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                     : UNPROTECTED_DACL_SECURITY_INFORMATION);
        ok = SetSecurityInfo(temp, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    }
    LocalFree(descriptor);
    return ok;
}

static bool files_make_owner_only(HANDLE h) {
    PSECURITY_DESCRIPTOR descriptor = win32_owner_only(false);
    if (!descriptor) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    bool ok = GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present &&
              SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    LocalFree(descriptor);
    return ok;
}

// A stale temporary file from a crash (read-only, say) or a link someone
// planted is removed; the temporary is always made new.
static void files_remove_stale(const wchar_t* temp) {
    if (DeleteFileW(temp) || GetLastError() != ERROR_ACCESS_DENIED) return;
    SetFileAttributesW(temp, FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp);
}

// Renames the temporary over the target. A file just written is often
// opened for a moment by a virus scanner or the search indexer, which makes
// the rename fail as denied or shared: that is tried again for a short
// while. A target someone really holds fails after it.
static bool files_rename_over(const wchar_t* temp, const wchar_t* target, bool sync) {
    DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0);
    for (int attempt = 0;; attempt++) {
        if (MoveFileExW(temp, target, flags)) return true;
        DWORD error = GetLastError();
        bool passing = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
        if (!passing || attempt + 1 == k_rename_tries) return false;
        Sleep(k_rename_pause_ms);
    }
}

// Who may read a replaced file: the same people as before, or its owner only.
enum FilesModePolicy { FILES_KEEP_MODE, FILES_OWNER_ONLY };

// Replaces the file at path in one step: a fresh temporary "%s.tmp" next to
// it, written, flushed to the disk, then renamed over the target
// (MoveFileExW, replacing, written through; without `sync`, neither flushed
// nor written through). The temporary has its final
// access list before any byte is written. A file at a path someone gave
// (FILES_KEEP_MODE) replaces only a plain file, a link or nothing: a named
// pipe, device, unix socket or folder is refused, looked at before the
// temporary exists and again just before the rename. A secret's file lives
// at a name of the program's own making, where a link planted there is
// replaced as the name it is.
static bool files_replace(const char* path, const void* bytes, size_t count, FilesModePolicy policy, bool sync,
                          char** out_error) {
    if (out_error) *out_error = nullptr;
    path = files_path(path);
    // A private file (the agent's session file) may be written by two
    // starting processes at once; a temporary of its own keeps one from
    // renaming the other's half-made file into place.
    char* temp = policy == FILES_OWNER_ONLY ? text_printf("%s.%u.tmp", path, (unsigned)process_id())
                                            : text_printf("%s.tmp", path);
    FilesWide wide_path(path);
    FilesWide wide_temp(temp);
    mem_release(temp);

    bool only_files = policy == FILES_KEEP_MODE;
    if (const char* kind = only_files ? files_kind_at(wide_path.w) : nullptr) {
        files_set_in_the_way(out_error, path, kind);
        return false;
    }

    DWORD attributes = GetFileAttributesW(wide_path.w);
    bool has_target = attributes != INVALID_FILE_ATTRIBUTES &&
                      !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    // A read-only file, or one we may not write, is refused, not silently
    // replaced because its folder happens to be writable.
    if (has_target) {
        bool writable = !(attributes & FILE_ATTRIBUTE_READONLY);
        if (writable) {
            HANDLE probe = CreateFileW(wide_path.w, FILE_WRITE_DATA, k_share_all, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
            else writable = GetLastError() != ERROR_ACCESS_DENIED;
        }
        if (!writable) {
            files_set_error(out_error, "can't write", path, EACCES);
            return false;
        }
    }

    files_remove_stale(wide_temp.w);
    SECURITY_ATTRIBUTES security = {sizeof security, nullptr, FALSE};
    if (policy == FILES_OWNER_ONLY) {
        security.lpSecurityDescriptor = win32_owner_only(false);
        if (!security.lpSecurityDescriptor) {
            files_set_system_error(out_error, "can't write", path, GetLastError());
            return false;
        }
    }
    // No sharing while it is written: nobody reads half a file.
    HANDLE h = CreateFileW(wide_temp.w, GENERIC_WRITE | WRITE_DAC | READ_CONTROL, 0, &security, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD error = GetLastError();
    if (security.lpSecurityDescriptor) LocalFree(security.lpSecurityDescriptor);
    if (h == INVALID_HANDLE_VALUE) {
        files_set_system_error(out_error, "can't write", path, error);
        return false;
    }
    bool ok = true;
    // Where the old file's list can't be carried over, only the owner may
    // read the new one.
    if (policy == FILES_KEEP_MODE && has_target && !files_copy_access(wide_path.w, h)) ok = files_make_owner_only(h);
    if (!ok) error = GetLastError();
    if (ok) ok = files_write_whole(h, (const unsigned char*)bytes, count);
    if (ok && sync) ok = FlushFileBuffers(h) != 0;
    if (!ok) error = GetLastError();
    if (!CloseHandle(h) && ok) {
        ok = false;
        error = GetLastError();
    }
    int err = ok ? 0 : win32_errno(error);
    const char* in_the_way = ok && only_files ? files_kind_at(wide_path.w) : nullptr;
    if (in_the_way) ok = false;
    if (ok && !files_rename_over(wide_temp.w, wide_path.w, sync)) {
        ok = false;
        err = EACCES;  // read as a permission problem, whatever the system said
    }
    if (!ok) {
        DeleteFileW(wide_temp.w);
        if (in_the_way) files_set_in_the_way(out_error, path, in_the_way);
        else files_set_error(out_error, "can't write", path, err);
        return false;
    }
    return true;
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

HANDLE files_open_read(const wchar_t* path, DWORD flags) {
    return CreateFileW(path, GENERIC_READ, k_share_all, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

char* file_read_all(const char* path, size_t* out_length, char** out_error) {
    if (out_error) *out_error = nullptr;
    FilesWide wide(files_path(path));
    FilesHandle h(files_open_read(wide.w, 0));
    if (!h.ok()) {
        DWORD error = GetLastError();
        // A folder doesn't open as a file; say what it is.
        if (files_is_folder(wide.w)) files_set_error(out_error, "can't open", path, EISDIR);
        else files_set_system_error(out_error, "can't open", path, error);
        return nullptr;
    }
    StrBuf buf = {};
    static thread_local unsigned char chunk[k_read_chunk];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(h.h, chunk, sizeof chunk, &got, nullptr)) {
            DWORD error = GetLastError();
            // A pipe whose writer has gone has simply ended.
            if (error == ERROR_BROKEN_PIPE) break;
            strbuf_release(&buf);
            files_set_system_error(out_error, "can't read", path, error);
            return nullptr;
        }
        if (got == 0) break;
        strbuf_append_bytes(&buf, chunk, got);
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

static void files_set_too_big(char** out_error, const char* path, uint64_t limit) {
    if (!out_error) return;
    char* size = files_size_text(limit);
    char* why = text_printf("larger than the limit of %s", size);
    files_set_error_text(out_error, "can't read", path, why);
    mem_release(why);
    mem_release(size);
}

// Whether the file behind `h` belongs to this user (or to the default owner
// of what this process makes). The system's error when it can't be told.
static DWORD files_owned_by_us(HANDLE h, bool* out_ours) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD error = GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                                  &descriptor);
    *out_ours = error == ERROR_SUCCESS && win32_sid_is_ours(owner);
    if (descriptor) LocalFree(descriptor);
    return error;
}

// The bounded read of file_read_regular and file_read_private. Nothing here
// waits: a pipe or device is refused by its name before anything is opened
// (opening a pipe's name would connect to it) and by its handle after, and
// no more than limit + 1 bytes are ever read.
static char* files_read_bounded(const char* path, uint64_t limit, bool secret, size_t* out_length,
                                char** out_error) {
    if (out_error) *out_error = nullptr;
    FilesWide wide(files_path(path));
    if (files_device_kind(wide.w)) {
        files_set_error_text(out_error, "can't open", path, "not a regular file");
        return nullptr;
    }
    // A secret's link is opened as the link itself, and refused below.
    FilesHandle h(files_open_read(wide.w, secret ? FILE_FLAG_OPEN_REPARSE_POINT : 0));
    if (!h.ok()) {
        DWORD error = GetLastError();
        if (files_is_folder(wide.w)) files_set_error_text(out_error, "can't open", path, "not a regular file");
        else files_set_system_error(out_error, "can't open", path, error);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h.h) != FILE_TYPE_DISK) {
        files_set_error_text(out_error, "can't open", path, "not a regular file");
        return nullptr;
    }
    if (!GetFileInformationByHandle(h.h, &info)) {
        files_set_system_error(out_error, "can't read", path, GetLastError());
        return nullptr;
    }
    DWORD not_plain = FILE_ATTRIBUTE_DIRECTORY | (secret ? FILE_ATTRIBUTE_REPARSE_POINT : 0);
    if (info.dwFileAttributes & not_plain) {
        files_set_error_text(out_error, "can't open", path, "not a regular file");
        return nullptr;
    }
    if (secret) {
        bool ours = false;
        DWORD error = files_owned_by_us(h.h, &ours);
        if (error != ERROR_SUCCESS) {
            files_set_system_error(out_error, "can't read", path, error);
            return nullptr;
        }
        if (!ours) {
            files_set_error_text(out_error, "can't open", path, "not owned by this user");
            return nullptr;
        }
    }
    uint64_t size = ((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow;
    if (size > limit) {
        files_set_too_big(out_error, path, limit);
        return nullptr;
    }
    // Read straight into a block of the size the file gives; one that grows
    // while it is read grows the block by doubling up to one byte past the
    // limit.
    const size_t most = limit < (uint64_t)SIZE_MAX - 2 ? (size_t)limit + 2 : SIZE_MAX;  // limit + 1 bytes and the NUL
    size_t capacity = (size_t)size + 1;
    if (capacity < k_first_room) capacity = k_first_room;
    if (capacity > most) capacity = most;
    char* data = (char*)mem_resize(nullptr, capacity);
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
        size_t room = capacity - 1 - length;
        DWORD got = 0;
        if (!ReadFile(h.h, data + length, room < k_io_piece ? (DWORD)room : k_io_piece, &got, nullptr)) {
            DWORD error = GetLastError();
            mem_release(data);
            files_set_system_error(out_error, "can't read", path, error);
            return nullptr;
        }
        if (got == 0) break;
        length += got;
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

// The claim is a lock on the whole of one open of the file, held by a handle
// no child inherits. The file can't be deleted while it is held (the open
// doesn't share deleting), so nobody can make a new one beside the claim.
FileClaim file_claim(const char* path) {
    FilesWide wide(files_path(path));
    SECURITY_ATTRIBUTES security = {sizeof security, win32_owner_only(false), FALSE};
    HANDLE h = CreateFileW(wide.w, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &security,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD error = GetLastError();
    if (security.lpSecurityDescriptor) LocalFree(security.lpSecurityDescriptor);
    // Someone holding it keeps it from opening only when they don't share.
    if (h == INVALID_HANDLE_VALUE) return error == ERROR_SHARING_VIOLATION ? FILE_CLAIM_BUSY : FILE_CLAIM_FAILED;
    BY_HANDLE_FILE_INFORMATION info;
    bool plain = GetFileType(h) == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info) &&
                 !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    if (!plain) {
        CloseHandle(h);
        return FILE_CLAIM_FAILED;
    }
    OVERLAPPED whole = {};
    if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole))
        return (FileClaim)(intptr_t)h;
    error = GetLastError();
    CloseHandle(h);
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? FILE_CLAIM_BUSY : FILE_CLAIM_FAILED;
}

void file_claim_release(FileClaim claim) {
    if (claim < 0) return;
    HANDLE h = (HANDLE)(intptr_t)claim;
    // Unlocked at once rather than whenever the system gets round to it
    // after the close.
    OVERLAPPED whole = {};
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
}
