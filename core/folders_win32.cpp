// Folders and names on Windows: the session folder's name, folders made,
// listed and deleted, times, the program's and the current folder, and
// labels. The files themselves (reads, replacement, claims) are in
// files_win32.cpp.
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

static const size_t k_name_max = 1024;          // longer names are left out of listings
static const DWORD k_module_room = 1024;        // UTF-16 units of the program's path
static const size_t k_exe_path_max = 4096;      // its UTF-8 bytes
static const DWORD k_cwd_room = 1024;           // UTF-16 units of the current folder
static const size_t k_cwd_max = 3072;           // its UTF-8 bytes
static const int k_temp_tries = 100;            // names tried for a new temporary folder
static const int64_t k_ticks_per_second = 10000000;                // file times count 100 ns steps
static const uint64_t k_ticks_1601_to_1970 = 116444736000000000ull;  // from their start to the Unix epoch
static const char k_temp_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";  // names here ignore case

// The session's own folder, in the folder it was started in (agent/).
static const char* const k_session_folder = ".qor";

// Whether one segment of a path names the session's folder as this system
// reads names: without regard to case, with the trailing dots and spaces it
// drops, and before a ":" that names a stream of it.
static bool files_segment_is_session_folder(const char* segment, size_t n) {
    const char* colon = (const char*)memchr(segment, ':', n);
    // "C:" leads a path; any other colon starts a stream's name.
    if (colon && !(n == 2 && colon == segment + 1)) n = (size_t)(colon - segment);
    while (n > 0 && (segment[n - 1] == '.' || segment[n - 1] == ' ')) n--;
    size_t want = strlen(k_session_folder);
    // Stripping the dots would make ".." and "." of a plain ".qor": keep whole.
    if (n < want) return false;
    return n == want && _strnicmp(segment, k_session_folder, want) == 0;
}

static bool files_has_session_segment(const char* path) {
    char* tidy = path_normalise(path);
    bool found = false;
    for (const char* at = tidy; *at && !found;) {
        size_t n = 0;
        while (at[n] && at[n] != '/' && at[n] != '\\') n++;
        found = files_segment_is_session_folder(at, n);
        at += n;
        if (*at) at++;
    }
    mem_release(tidy);
    return found;
}

// The folder as the system finally finds it: links and short names
// resolved, forward slashes, no "\\?\" in front. Absent when it can't be.
static char* files_final_folder(const char* folder) {
    FilesWide wide(folder);
    FilesHandle h(CreateFileW(wide.w, FILE_READ_ATTRIBUTES, k_share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.ok()) return nullptr;
    DWORD room = GetFinalPathNameByHandleW(h.h, nullptr, 0, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (room == 0) return nullptr;
    wchar_t* final_path = (wchar_t*)mem_zalloc(sizeof(wchar_t) * (room + 1));
    DWORD got = GetFinalPathNameByHandleW(h.h, final_path, room + 1, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    char* text = nullptr;
    if (got > 0 && got <= room) {
        // "\\?\C:\x" is C:/x; "\\?\UNC\server\share\x" is //server/share/x.
        bool share = wcsncmp(final_path, L"\\\\?\\UNC\\", 8) == 0;
        const wchar_t* start = final_path;
        if (share) start += 8;
        else if (wcsncmp(start, L"\\\\?\\", 4) == 0) start += 4;
        char* rest = win32_utf8_path(start, -1, SIZE_MAX / 2);
        text = share && rest ? text_printf("//%s", rest) : rest;
        if (text != rest) mem_release(rest);
    }
    mem_release(final_path);
    return text;
}

bool path_in_session_folder(const char* path) {
    if (!path) return false;
    if (files_has_session_segment(path)) return true;
    // A folder reached through a link, a short name or a way round is asked
    // of the system. A folder that isn't there holds nothing to harm.
    char* folder = path_folder_of(path);
    const char* asked = !folder ? "." : folder[0] ? folder : "/";
    char* real_folder = files_final_folder(asked);
    char* real_here = files_final_folder(".");
    mem_release(folder);
    bool inside = false;
    if (real_folder && real_here) {
        // Past the folders it shares with the current folder: the session's
        // own .qor, one further down, or one above. Final paths carry the
        // names' real case, so the shared part compares exactly.
        inside = files_has_session_segment(real_folder + path_common_folders(real_folder, real_here));
    }
    mem_release(real_folder);
    mem_release(real_here);
    return inside;
}

bool file_delete(const char* path) {
    FilesWide wide(files_path(path));
    return DeleteFileW(wide.w) != 0;
}

bool file_exists(const char* path) {
    FilesWide wide(files_path(path));
    // A folder doesn't open as a file here.
    FilesHandle h(files_open_read(wide.w, 0));
    return h.ok();
}

bool dir_exists(const char* path) {
    FilesWide wide(files_path(path));
    return files_is_folder(wide.w);
}

bool dir_create(const char* path) {
    FilesWide wide(files_path(path));
    return CreateDirectoryW(wide.w, nullptr) || (GetLastError() == ERROR_ALREADY_EXISTS && files_is_folder(wide.w));
}

static bool files_create_private_folder(const wchar_t* path, DWORD* out_error) {
    SECURITY_ATTRIBUTES security = {sizeof security, win32_owner_only(true), FALSE};
    if (!security.lpSecurityDescriptor) {
        *out_error = GetLastError();
        return false;
    }
    bool made = CreateDirectoryW(path, &security) != 0;
    *out_error = made ? ERROR_SUCCESS : GetLastError();
    LocalFree(security.lpSecurityDescriptor);
    return made;
}

bool dir_create_private(const char* path) {
    if (!path) return false;
    FilesWide wide(path);
    DWORD error = 0;
    return files_create_private_folder(wide.w, &error) || (error == ERROR_ALREADY_EXISTS && files_is_folder(wide.w));
}

char* dir_make_temp(const char* prefix) {
    wchar_t base[MAX_PATH + 2];
    DWORD got = GetTempPathW(MAX_PATH + 1, base);
    if (got == 0 || got > MAX_PATH) return nullptr;
    char* folder = win32_utf8_path(base, (int)got, k_cwd_max);
    if (!folder) return nullptr;
    size_t length = strlen(folder);
    if (length > 0 && folder[length - 1] == '/') folder[length - 1] = '\0';
    char* made = nullptr;
    for (int attempt = 0; attempt < k_temp_tries && !made; attempt++) {
        unsigned char noise[6];
        random_fill(noise, sizeof noise);
        char tail[sizeof noise + 1];
        for (size_t i = 0; i < sizeof noise; i++) tail[i] = k_temp_letters[noise[i] % (sizeof k_temp_letters - 1)];
        tail[sizeof noise] = '\0';
        char* path = text_printf("%s/%s-%s", folder, prefix ? prefix : "", tail);
        FilesWide wide(path);
        DWORD error = 0;
        if (files_create_private_folder(wide.w, &error)) {
            made = path;
        } else {
            mem_release(path);
            if (error != ERROR_ALREADY_EXISTS) break;
        }
    }
    mem_release(folder);
    return made;
}

bool dir_delete(const char* path) {
    FilesWide wide(files_path(path));
    return RemoveDirectoryW(wide.w) != 0;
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

char** dir_list(const char* folder, const char* ending, int32_t* out_count) {
    if (out_count) *out_count = 0;
    // "" would search "/*", the root of the current drive.
    if (!folder || !folder[0]) return nullptr;
    char* pattern = text_printf("%s/*", folder);
    FilesWide wide(pattern);
    mem_release(pattern);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileExW(wide.w, FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return nullptr;
    char** names = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
    do {
        // Links to folders carry the folder's mark too.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        char* name = win32_utf8(data.cFileName, -1, k_name_max + 1);
        if (!name) continue;
        size_t length = strlen(name);
        if (length > k_name_max || !files_ends_with(name, length, ending)) {
            mem_release(name);
            continue;
        }
        mem_reserve(&names, &capacity, count + 1);
        names[count++] = name;
    } while (FindNextFileW(find, &data));
    FindClose(find);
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
    FilesWide wide(files_path(path));
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wide.w, GetFileExInfoStandard, &data)) return 0.0;
    // 100-nanosecond steps since 1601, given as seconds since 1970 as on
    // every other system (only differences matter, but alike everywhere).
    uint64_t ticks = ((uint64_t)data.ftLastWriteTime.dwHighDateTime << 32) | data.ftLastWriteTime.dwLowDateTime;
    int64_t since_1970 = (int64_t)(ticks - k_ticks_1601_to_1970);
    return (double)(since_1970 / k_ticks_per_second) + (double)(since_1970 % k_ticks_per_second) / 1e7;
}

char* exe_path(void) {
    wchar_t buffer[k_module_room];
    DWORD got = GetModuleFileNameW(nullptr, buffer, k_module_room);
    // A full buffer means the path was cut short.
    if (got == 0 || got >= k_module_room) return text_dup("");
    char* path = win32_utf8_path(buffer, (int)got, k_exe_path_max);
    return path ? path : text_dup("");
}

char* exe_dir(void) {
    char* path = exe_path();
    char* slash = strrchr(path, '/');
    if (!slash) {
        mem_release(path);
        return text_dup(".");
    }
    // A program at a drive's top lives in "C:/", not "C:" (which would mean
    // the current folder of that drive).
    bool drive_top = slash == path + 2 && path[1] == ':';
    slash[drive_top || slash == path ? 1 : 0] = '\0';
    return path;
}

char* file_identity(const char* path, bool* out_regular) {
    if (out_regular) *out_regular = false;
    if (!path) return nullptr;
    FilesWide wide(path);
    FilesHandle h(CreateFileW(wide.w, FILE_READ_ATTRIBUTES, k_share_all, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.ok() || !GetFileInformationByHandle(h.h, &info)) return nullptr;
    if (out_regular)
        *out_regular = !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && GetFileType(h.h) == FILE_TYPE_DISK;
    uint64_t index = ((uint64_t)info.nFileIndexHigh << 32) | info.nFileIndexLow;
    return text_printf("file %lu:%llu", (unsigned long)info.dwVolumeSerialNumber, (unsigned long long)index);
}

char* cwd_path(void) {
    wchar_t buffer[k_cwd_room];
    DWORD got = GetCurrentDirectoryW(k_cwd_room, buffer);
    if (got == 0 || got >= k_cwd_room) return text_dup(".");
    char* path = win32_utf8_path(buffer, (int)got, k_cwd_max);
    return path ? path : text_dup(".");
}

bool cwd_change(const char* path) {
    FilesWide wide(files_path(path));
    return SetCurrentDirectoryW(wide.w) != 0;
}

static const char* const k_label_deny_low = "S:(ML;;NWNR;;;ME)";

// The label is the mandatory-label entry of the text's system list, set on
// the file or folder the path leads to (a handle opened with the right to
// change labels, as SetNamedSecurityInfoW would open it); the owner, group
// and access list are left as they are. On failure the system's error
// number is left for GetLastError.
bool file_set_label(const char* path, const char* sddl) {
    if (!path || !sddl) return false;
    wchar_t* wide_sddl = win32_wide(sddl);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    BOOL made = ConvertStringSecurityDescriptorToSecurityDescriptorW(wide_sddl, SDDL_REVISION_1, &descriptor, nullptr);
    mem_release(wide_sddl);
    if (!made) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL sacl = nullptr;
    bool ok = false;
    if (GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted) && present && sacl) {
        FilesWide wide(path);
        FilesHandle h(CreateFileW(wide.w, READ_CONTROL | WRITE_OWNER, k_share_all, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (h.ok()) {
            DWORD error = SetSecurityInfo(h.h, SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                          sacl);
            ok = error == ERROR_SUCCESS;
            if (!ok) SetLastError(error);
        }
    } else {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
    }
    DWORD error = GetLastError();
    LocalFree(descriptor);
    SetLastError(error);
    return ok;
}

bool file_deny_low(const char* path) {
    return file_set_label(path, k_label_deny_low);
}
