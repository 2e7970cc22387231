// Whole-file reads, safe whole-file replacement, folders, file labels and
// path texts. Paths are UTF-8 with forward slashes (a "\\" also separates
// where noted). Error texts are "%s %s: %s" (verb, path as given, system
// description) and belong to the caller. Every call into the system lives in
// core/files_posix.cpp; the path texts (core/paths.cpp) ask it nothing.
#pragma once
#include <stddef.h>
#include <stdint.h>

// Contents followed by one NUL; an empty file gives "" with length 0.
char* file_read_all(const char* path, size_t* out_length, char** out_error);
// A file read whole only when it is a regular file of at most `limit`
// bytes, without ever waiting: a folder, pipe or device is refused at the
// open ("can't open PATH: not a regular file"), and a file over the limit,
// by its size or by growing while it is read, gives "can't read PATH: larger
// than the limit of 256 MiB" (the limit as given) with no more than the
// limit read. Otherwise as file_read_all.
char* file_read_regular(const char* path, uint64_t limit, size_t* out_length, char** out_error);
// The same for a file that holds a secret, such as the agent's token: a
// symbolic link is not followed ("not a regular file"), and a file that
// another user owns is refused ("can't open PATH: not owned by this user").
char* file_read_private(const char* path, uint64_t limit, size_t* out_length, char** out_error);
// Replaces the file in one step (temporary "%s.tmp", fsync, rename, fsync of
// the folder). The new file keeps the old one's permissions; a new one is 0644.
// Only a plain file is replaced, or a symbolic link (the link itself, never
// what it leads to), or nothing: a named pipe, socket, device or folder at
// the path is refused before anything is written ("can't write PATH: it's a
// named pipe, not a file"), and looked for again just before the rename.
// A failed write leaves no temporary file behind.
bool file_write_atomic(const char* path, const void* bytes, size_t count, char** out_error);
// The same replacement without waiting for the disk (no fsync of the file or
// its folder, which can take tens of milliseconds): readers still see the old
// file or the new one whole, but a power cut soon after may lose the new one.
// For files that are easily made again, such as pictures.
bool file_write_atomic_unsynced(const char* path, const void* bytes, size_t count, char** out_error);
// The same replacement, but the file is always readable and writable by its
// owner only (0600), from before its first byte is written: for secrets,
// at a path of the program's own making, where a pipe, socket or device
// someone planted is replaced like a link (only a folder stays in the way).
bool file_write_private(const char* path, const void* bytes, size_t count, char** out_error);
// What stands at the path that file_write_atomic won't replace, in words: "a
// named pipe", "a socket", "a device", "a folder"; absent when there is
// nothing there, a plain file or a symbolic link. A static text.
const char* file_kind_in_the_way(const char* path);
// Whether a file written at the path would be a folder named ".qor", where a
// session keeps its session file and lock, or lie inside one: a ".qor" among
// the path's segments (with "." and ".." taken out), or the path's folder,
// links followed, lying in a ".qor" that the current folder itself is not
// inside. Writers of paths that requests name refuse those.
bool path_in_session_folder(const char* path);
bool file_delete(const char* path);
bool file_exists(const char* path);
bool dir_create(const char* path);
// A folder only its owner may enter (0700) from the moment it exists, for
// secrets; an existing folder is left as it is. True when the folder is there.
bool dir_create_private(const char* path);
bool dir_exists(const char* path);
// A new folder only its owner may enter, for scratch work: "<the system's
// temporary folder>/<prefix>-" and six random letters or digits. A new
// text, absent when it can't be made.
char* dir_make_temp(const char* prefix);
// Removes a folder that is empty; false for anything else.
bool dir_delete(const char* path);
// Sorted (strcmp) names of the files in the folder ending with `ending` (absent keeps all).
char** dir_list(const char* folder, const char* ending, int32_t* out_count);
void dir_list_free(char** names, int32_t count);
double file_mtime(const char* path);
char* exe_path(void);
char* exe_dir(void);
char* cwd_path(void);
// Makes `path` the current folder; false, and nothing changed, when it can't.
bool cwd_change(const char* path);
// A new text naming the file `path` leads to as the system knows it (device
// and file number), so two names of one file compare equal; absent when the
// system can't say (no such file). *out_regular tells whether it is a plain
// file (not a folder or a device).
char* file_identity(const char* path, bool* out_regular);
// An exclusive claim on a lock file, held by one open of it at a time: for
// one process to own a folder. The file is created owner-only when missing
// (a symbolic link there is refused) and stays; the claim lasts until
// file_claim_release or the process's end, so a crash gives it up. Never
// waits: FILE_CLAIM_BUSY while someone else holds it, FILE_CLAIM_FAILED
// when the file can't be opened. Children started later don't inherit it.
typedef int64_t FileClaim;
#define FILE_CLAIM_BUSY ((FileClaim)-1)
#define FILE_CLAIM_FAILED ((FileClaim)-2)
FileClaim file_claim(const char* path);
// Gives the claim up; BUSY and FAILED are ignored.
void file_claim_release(FileClaim claim);
// Here only "S:(ML;;NWNR;;;ME)" applies, as owner-only permissions; any
// other label gives false.
bool file_set_label(const char* path, const char* sddl);
bool file_deny_low(const char* path);

// --- Path texts -------------------------------------------------------------

// A new text: everything before the last "/" or "\\"; absent when there is
// neither or the path is absent.
char* path_folder_of(const char* path);
// A new text: the path with "." segments, repeated slashes (either kind) and
// the ".." segments that can be resolved taken out ("a/../x.qor" gives
// "x.qor", "" gives "."); absent for an absent path.
char* path_normalise(const char* path);
// Whether one of the segments of the path's path_normalise form is `name`,
// compared exactly; false for an absent path or name.
bool path_has_segment(const char* path, const char* name);
// How many bytes of `a` are folders it shares whole with `b` ("/x/ab/c" and
// "/x/ab" share "/x/ab", "/x/a" and "/x/ab" only "/x"): where `a` leaves `b`.
size_t path_common_folders(const char* a, const char* b);
