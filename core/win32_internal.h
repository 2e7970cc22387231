// What core's Windows files share: UTF-8 paths turned into the system's
// UTF-16 (backslashes only here, at the calls), the system's error numbers
// read as errno values for the "%s %s: %s" texts, the user this process
// runs as, owner-only security descriptors, and the hooks that let a stop
// (runtime_win32.cpp) end a socket wait at once (net_win32.cpp).
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <stddef.h>
#include <stdint.h>

#include "core/memory.h"

// A new zeroed UTF-16 text of `text` (absent reads as ""), every "/" turned
// into "\\". Text that isn't UTF-8 gives "", which then fails like a
// missing file. A path that the system would cut at its old length limit is
// made a full "\\\\?\\" path first.
wchar_t* win32_path(const char* text);
// The same without the slashes turned or the long-path form: arguments,
// labels, names.
wchar_t* win32_wide(const char* text);
// A new UTF-8 text of `count` UTF-16 units (-1: up to the NUL), or absent
// when it doesn't convert or would take more than `limit` bytes.
char* win32_utf8(const wchar_t* text, int count, size_t limit);
// The same with every "\\" turned into "/".
char* win32_utf8_path(const wchar_t* text, int count, size_t limit);
// The errno value whose strerror text says what a system error number
// means (ERROR_FILE_NOT_FOUND: ENOENT "No such file or directory", ...).
int win32_errno(unsigned long error);
// The system's own sentence for an error number, in UTF-8 with no line end,
// with `insert` (when given) in place of the "%1" some sentences hold;
// absent when it has none.
char* win32_error_text(unsigned long error, const char* insert);

// The user this process runs as (its token's user), and the default owner
// of what it creates (the same, or the Administrators group for an elevated
// administrator). Borrowed, kept for the process's life; absent when the
// token can't be read.
PSID win32_user_sid(void);
PSID win32_owner_sid(void);
// Whether `sid` is this process's user or its default owner.
bool win32_sid_is_ours(PSID sid);
// A descriptor that lets only this user in (a protected access list with
// one entry), for files (`folder` false) or for folders and everything
// made in them. Free with LocalFree; absent when it can't be made.
PSECURITY_DESCRIPTOR win32_owner_only(bool folder);

// Called by runtime_catch_stop once: makes the loopback socket that a stop
// wakes, so that net_wait_io and net_wait_ready end at once.
void net_win32_arm_wake(void);
// Called on the stop handler's thread after the stop flag is set.
void net_win32_wake(void);
// The rights of a child started with limits (process_limits_win32.cpp): a
// restricted primary token at low integrity, and a job that holds the child
// to one process and its memory limit, keeps it from the user's desktop and
// ends it when closed; `folder` is labelled so a low child may write there.
// 0, or the system's error number of the step that failed (everything made
// is closed then).
unsigned long process_win32_prepare_limits(const char* folder, HANDLE* out_token, HANDLE* out_job);

// The manual-reset event a stop sets (absent before runtime_catch_stop),
// for waits on handles to end with it.
HANDLE runtime_win32_stop_event(void);

// --- Shared by files_win32.cpp and folders_win32.cpp ---------------------------
// Everyone else may read, write and delete a file while it is read here,
// as on systems where an open file is no obstacle.
static const DWORD k_share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle on every way out of a scope.
struct FilesHandle {
    HANDLE h;
    explicit FilesHandle(HANDLE handle) : h(handle) {}
    ~FilesHandle() {
        if (h != INVALID_HANDLE_VALUE && h) CloseHandle(h);
    }
    bool ok() const { return h != INVALID_HANDLE_VALUE && h; }
    FilesHandle(const FilesHandle&) = delete;
    FilesHandle& operator=(const FilesHandle&) = delete;
};

// The path's UTF-16 form, released with the scope.
struct FilesWide {
    wchar_t* w;
    explicit FilesWide(const char* path) : w(win32_path(path)) {}
    ~FilesWide() { mem_release(w); }
    FilesWide(const FilesWide&) = delete;
    FilesWide& operator=(const FilesWide&) = delete;
};

// The path as given, or "" for an absent one (which fails as a missing file).
const char* files_path(const char* path);
bool files_is_folder(const wchar_t* path);
HANDLE files_open_read(const wchar_t* path, DWORD flags);
