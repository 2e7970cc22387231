// The test support on Windows: plain Win32 calls (wide paths, CreateProcessW,
// Winsock), so that a fault in core/ can't hide itself behind the fixtures
// that check it. Handles travel as int64 values; POSIX modes map onto the
// read-only attribute.
#include "tests/support/test_support.h"

#include "core/runtime.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <aclapi.h>
#include <psapi.h>
#include <winioctl.h>
#include <tlhelp32.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <mutex>

// Exit code of a child that couldn't be started as asked.
static const int k_child_exec_failed = 127;
// What a killed child exits with: as a shell reports SIGKILL.
static const int k_killed_code = 128 + 9;

// Converts UTF-8 to UTF-16 in two passes: the first call only measures, the second fills a string
// of exactly that length. The empty case returns early because a zero-length input makes
// MultiByteToWideChar fail rather than report 0.
static std::wstring support_wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)count, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), &wide[0], count);
    return wide;
}

// With count -1 the input is read up to its terminator, and the measured length includes that
// terminator, so it is trimmed at the end; with an explicit count no terminator is produced and
// nothing is trimmed. A failed or empty conversion gives an empty string.
static std::string support_utf8(const wchar_t* text, int count = -1) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, count, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string out((size_t)bytes, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, count, &out[0], bytes, nullptr, nullptr);
    if (count < 0) out.resize(out.size() - 1);  // the terminator
    return out;
}

// --- Files and folders ------------------------------------------------------

std::string test_temp_dir_make(const char* prefix) {
    // A result longer than the buffer means GetTempPathW reports the size it needed instead of
    // filling the buffer, so that is treated as failure like 0.
    wchar_t temp[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) return std::string();
    std::string base = support_utf8(temp);
    std::replace(base.begin(), base.end(), '\\', '/');
    if (!base.empty() && base.back() != '/') base += '/';
    // Each attempt names the folder from six random bytes, each mapped to one of these 36
    // characters, e.g. "<temp>/qor-test-k3x09a". Only a name clash is retried, up to 100 times;
    // any other error ends the search with an empty string.
    static const char k_letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; attempt++) {
        uint8_t bytes[6];
        random_fill(bytes, sizeof bytes);
        std::string path = base + (prefix ? prefix : "qor-test") + "-";
        for (uint8_t b : bytes) path += k_letters[b % 36];
        if (CreateDirectoryW(support_wide(path).c_str(), nullptr)) return path;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
    return std::string();
}

// Removes one path, and a whole tree under a real folder, returning true when nothing is left. A
// path that is already gone counts as removed. The read-only attribute is cleared first because
// DeleteFileW and RemoveDirectoryW refuse read-only entries.
static bool support_remove(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileW(path.c_str()) != 0;
    // A link to a folder is removed as itself, never walked.
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW found;
        HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (wcscmp(found.cFileName, L".") == 0 || wcscmp(found.cFileName, L"..") == 0) continue;
                // Results of the entries are not checked here; anything left behind makes the
                // RemoveDirectoryW below fail, and that failure is what the caller sees.
                support_remove(path + L"\\" + found.cFileName);
            } while (FindNextFileW(find, &found));
            FindClose(find);
        }
    }
    return RemoveDirectoryW(path.c_str()) != 0;
}

// Retries the whole removal for about two seconds (40 tries, 50 ms apart) before giving up. An
// empty path is refused so the recursion never starts from the current folder.
bool test_tree_remove(const std::string& path) {
    if (path.empty()) return false;
    // A file may be held a moment after the child that had it ended: by a
    // scanner, or under wine by the console host the child got, which ends
    // a little after it and holds its inherited handles till then.
    for (int attempt = 0; attempt < 40; attempt++) {
        if (support_remove(support_wide(path))) return true;
        Sleep(50);
    }
    return false;
}

// Fails if the folder already exists; the mode is applied only to a folder this call made.
bool test_dir_make(const std::string& path, uint32_t mode) {
    if (!CreateDirectoryW(support_wide(path).c_str(), nullptr)) return false;
    return test_set_mode(path, mode);
}

// A negative mode leaves the file's attributes alone, so a read-only file then stays read-only and
// the open below fails; any other mode first lifts read-only so CREATE_ALWAYS can truncate it.
bool test_file_write(const std::string& path, const std::string& bytes, int32_t mode) {
    std::wstring wide = support_wide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) && mode >= 0)
        SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const char* at = bytes.data();
    size_t left = bytes.size();
    bool written = true;
    while (left > 0 && written) {
        // WriteFile takes a DWORD count, so bytes go out at most 1 GiB at a time. A write that
        // reports zero bytes stops the loop so it cannot spin.
        DWORD chunk = left > (1u << 30) ? (1u << 30) : (DWORD)left, done = 0;
        written = WriteFile(file, at, chunk, &done, nullptr) && done > 0;
        at += done;
        left -= done;
    }
    CloseHandle(file);
    // The mode is set only after the handle is closed, so a read-only mode never blocks the
    // writing itself.
    if (mode >= 0 && !test_set_mode(path, (uint32_t)mode)) return false;
    return written;
}

bool test_file_read(const std::string& path, std::string* out) {
    out->clear();
    HANDLE file = CreateFileW(support_wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char chunk[65536];
    DWORD got = 0;
    bool ok = true;
    while ((ok = ReadFile(file, chunk, sizeof chunk, &got, nullptr) != 0) && got > 0) out->append(chunk, got);
    CloseHandle(file);
    if (!ok) out->clear();
    return ok;
}

bool test_file_resize(const std::string& path, uint64_t size) {
    HANDLE file = CreateFileW(support_wide(path).c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Sparse, so that growth takes no room; a file system without it fills.
    DWORD returned = 0;
    // The result is ignored on purpose: where sparse files are unsupported the resize still goes
    // ahead.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = (LONGLONG)size;
    // Moving the file pointer to the wanted size and marking the end there both grows and shrinks
    // the file; e.g. 4096 leaves exactly 4096 bytes.
    bool done = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
    CloseHandle(file);
    return done;
}

// A missing path fails, and a folder always succeeds without change.
bool test_set_mode(const std::string& path, uint32_t mode) {
    std::wstring wide = support_wide(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Only the owner's write bit has a counterpart: the read-only attribute
    // (which a folder's entries ignore).
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return true;
    // E.g. 0644 has the 0200 bit, so read-only is cleared; 0444 lacks it, so read-only is set. No
    // call is made when the attribute already matches.
    DWORD wanted = (mode & 0200) ? (attributes & ~FILE_ATTRIBUTE_READONLY) : (attributes | FILE_ATTRIBUTE_READONLY);
    return wanted == attributes || SetFileAttributesW(wide.c_str(), wanted) != 0;
}

bool test_set_mtime(const std::string& path, double seconds) {
    HANDLE file = CreateFileW(support_wide(path).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // 100 ns ticks since 1601.
    ULARGE_INTEGER ticks;
    // Unix seconds are shifted to the FILETIME epoch and rounded to the nearest tick, e.g. 0
    // becomes 116444736000000000 ticks. Only the access and write times are set; the creation time
    // is left as it was.
    ticks.QuadPart = (ULONGLONG)((seconds + 11644473600.0) * 1e7 + 0.5);
    FILETIME at;
    at.dwLowDateTime = ticks.LowPart;
    at.dwHighDateTime = ticks.HighPart;
    bool done = SetFileTime(file, nullptr, &at, &at) != 0;
    CloseHandle(file);
    return done;
}

bool test_make_link(const std::string& target, const std::string& path) {
    std::string native = target;
    std::replace(native.begin(), native.end(), '/', '\\');
    DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
    // A relative target is found from the link's folder, as the system will.
    std::string seen = target;
    // A target is taken as relative unless it starts with a drive letter and colon or with either
    // slash. For link "a/b/link" and target "x", the folder test below looks at "a/b/x".
    bool relative = !(target.size() > 1 && target[1] == ':') && target[0] != '/' && target[0] != '\\';
    size_t slash = path.find_last_of("/\\");
    if (relative && slash != std::string::npos) seen = path.substr(0, slash + 1) + target;
    DWORD attributes = GetFileAttributesW(support_wide(seen).c_str());
    // Windows records a folder link and a file link differently, so the directory flag must match
    // what the target is now; a target that does not exist yet gets a file link.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
    std::wstring wide = support_wide(path);
    // The stored target uses backslashes, while the existence check above used the caller's
    // spelling.
    if (!CreateSymbolicLinkW(wide.c_str(), support_wide(native).c_str(), flags)) return false;
    // wine's CreateSymbolicLinkW says yes and makes nothing: believe the file.
    DWORD made = GetFileAttributesW(wide.c_str());
    // Success is decided by whether the path now exists as a reparse point, not by the call's own
    // answer.
    return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Always false, so callers can tell this kind of file cannot be made here.
bool test_make_fifo(const std::string&) {
    return false;  // no named pipes in the file system here
}

bool test_make_socket(const std::string&) {
    return false;
}

// An empty string tells the caller that no device path is available.
std::string test_make_device(const std::string&) {
    // No device can be made at a path here, and the null device is no file
    // to risk.
    return std::string();
}

std::string test_real_path(const std::string& path) {
    // Opened with no access rights, only to ask for its final name; backup semantics allow folders
    // too.
    HANDLE file = CreateFileW(support_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::string();
    wchar_t name[32768];
    // A length at or above the buffer size is the size GetFinalPathNameByHandleW needed, not a
    // filled name, so it is rejected below.
    DWORD length = GetFinalPathNameByHandleW(file, name, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(file);
    if (length == 0 || length >= 32768) return std::string();
    std::string out = support_utf8(name, (int)length);
    // The long-path prefix is dropped and separators made forward, e.g. "\\?\C:\Temp\x" becomes
    // "C:/Temp/x".
    if (out.compare(0, 4, "\\\\?\\") == 0) out.erase(0, 4);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

// Lists the entry names without "." and "..", sorted by their UTF-8 bytes. A folder that cannot be
// listed gives an empty list, the same as an empty folder.
std::vector<std::string> test_dir_names(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((support_wide(folder) + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            if (wcscmp(found.cFileName, L".") != 0 && wcscmp(found.cFileName, L"..") != 0)
                names.push_back(support_utf8(found.cFileName));
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// With follow false a link is opened as itself and reported as a link; with follow true its target
// is described. A path that cannot be opened returns the zeroed info.
TestFileInfo test_file_info(const std::string& path, bool follow) {
    TestFileInfo info = {};
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE file = CreateFileW(support_wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) return info;
    BY_HANDLE_FILE_INFORMATION by = {};
    DWORD type = GetFileType(file);
    // Character devices such as NUL and pipes are sorted out by handle type first, since
    // GetFileInformationByHandle describes only file-system objects.
    if (type == FILE_TYPE_CHAR) {
        info.kind = TEST_FILE_DEVICE;
    } else if (type == FILE_TYPE_PIPE) {
        info.kind = TEST_FILE_FIFO;
    } else if (GetFileInformationByHandle(file, &by)) {
        bool folder = (by.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        info.kind = (!follow && (by.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) ? TEST_FILE_LINK
                    : folder                                                         ? TEST_FILE_FOLDER
                                                                                     : TEST_FILE_PLAIN;
        info.id = ((uint64_t)by.nFileIndexHigh << 32) | by.nFileIndexLow;
        info.size = ((uint64_t)by.nFileSizeHigh << 32) | by.nFileSizeLow;
        // The mode is made up from attributes alone: folders 0755, read-only files 0444, other
        // files 0644.
        info.mode = folder ? 0755 : (by.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    } else {
        info.kind = TEST_FILE_OTHER;
    }
    CloseHandle(file);
    return info;
}

// Returns an empty string when the path's access list grants full rights to this process's user
// and to no one else, and a sentence naming the first failed check otherwise.
std::string test_owner_only_problem(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(support_wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return "its access list can't be read";
    }
    std::string problem;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    unsigned char room[512];
    DWORD got = 0;
    HANDLE token = nullptr;
    bool user_known = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) &&
                      GetTokenInformation(token, TokenUser, room, sizeof room, &got);
    if (token) CloseHandle(token);
    // The token information is read into a fixed 512-byte buffer; if the call fails the user stays
    // unknown, which becomes a problem below.
    PSID user = user_known ? ((TOKEN_USER*)room)->User.Sid : nullptr;
    if (!user) problem = "this process's user can't be told";
    else if (!dacl) problem = "it has no access list, which lets everyone in";
    else if (!GetSecurityDescriptorControl(descriptor, &control, &revision) || !(control & SE_DACL_PROTECTED))
        problem = "its access list takes entries from the folder above";
    else if (dacl->AceCount == 0) problem = "its access list is empty, which lets no one in";
    // The loop runs only while no problem has been found, so it is never reached with a missing
    // list or an unknown user. Every entry must be a plain grant to this user with all file
    // rights, given either as the full FILE_ALL_ACCESS set or as GENERIC_ALL.
    for (DWORD i = 0; problem.empty() && i < dacl->AceCount; i++) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, (void**)&header)) {
            problem = "an entry of its access list can't be read";
        } else if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            problem = "its access list holds an entry that isn't a plain grant";
        } else {
            ACCESS_ALLOWED_ACE* grant = (ACCESS_ALLOWED_ACE*)header;
            if (!EqualSid((PSID)&grant->SidStart, user)) problem = "its access list lets someone else in";
            else if ((grant->Mask & FILE_ALL_ACCESS) != FILE_ALL_ACCESS && !(grant->Mask & GENERIC_ALL))
                problem = "its access list gives its user less than all rights";
        }
    }
    // Freeing the descriptor also frees the list, which points into it; it is done on every path
    // once the security info was read.
    LocalFree(descriptor);
    return problem;
}

// True only when NUL opens for writing and is still a character device, not an ordinary file that
// took its name.
bool test_null_device_intact(void) {
    HANDLE file = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool device = GetFileType(file) == FILE_TYPE_CHAR;
    CloseHandle(file);
    return device;
}

const char* test_endless_device(void) {
    // No device reads endlessly here; the null device at least is no file.
    return "NUL";
}

// The argument is not used; the path comes from the system folder, e.g.
// "C:/Windows/System32/drivers/etc/hosts".
std::string test_other_users_file(const std::string&) {
    // A file of the system's own, which a user may read but not own.
    wchar_t folder[MAX_PATH];
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::string();
    std::string path = support_utf8(folder) + "/drivers/etc/hosts";
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool test_user_is_root(void) {
    return false;
}

bool test_folder_modes_hold(void) {
    return false;
}

// Adds kernel and user time of the calling thread, both in 100 ns ticks, e.g. 15,000,000 ticks
// gives 1.5 seconds. Returns 0 when the times cannot be read.
double test_thread_cpu_seconds(void) {
    FILETIME created, ended, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user)) return 0.0;
    ULARGE_INTEGER k, u;
    k.LowPart = kernel.dwLowDateTime, k.HighPart = kernel.dwHighDateTime;
    u.LowPart = user.dwLowDateTime, u.HighPart = user.dwHighDateTime;
    return (double)(k.QuadPart + u.QuadPart) * 1e-7;
}

bool test_env_set(const char* name, const char* value) {
    // Both the system's block (what core reads) and the C runtime's copy.
    bool done = SetEnvironmentVariableW(support_wide(name).c_str(), value ? support_wide(value).c_str() : nullptr) != 0;
    // A null value deletes the variable from the system block, and an empty value passed to
    // _putenv_s removes it from the C runtime's copy. Only the first call decides the result.
    _putenv_s(name, value ? value : "");
    return done;
}

// --- Processes --------------------------------------------------------------

// The process handle is the TestPid; its id is asked of it when needed.
// Children held at a gate are started suspended; their first threads wait here.
static std::mutex g_gate_lock;
// Maps a gate's id to the suspended first threads of the children started behind it. The handles
// stay open until test_gate_open resumes and closes them.
static std::map<int64_t, std::vector<HANDLE>> g_gate_threads;
// Starts at 1 so a live gate id is always positive; an opened gate is set to -1.
static int64_t g_gate_next = 1;

// One argument quoted as CommandLineToArgvW and the C runtime read it back.
static void support_quote(const std::string& arg, std::wstring* line) {
    std::wstring wide = support_wide(arg);
    // An argument with no blank or quote goes in bare. An empty one still gets quotes, so it
    // survives as an empty argument.
    if (!wide.empty() && wide.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        *line += wide;
        return;
    }
    *line += L'"';
    size_t slashes = 0;
    for (wchar_t c : wide) {
        if (c == L'\\') {
            slashes++;
            continue;
        }
        // Backslashes matter only before a quote or the closing quote: before a quote they are
        // doubled and one more escapes it, e.g. a"b becomes "a\"b". Elsewhere they are copied as
        // they are.
        if (c == L'"') *line += std::wstring(slashes * 2 + 1, L'\\');
        else *line += std::wstring(slashes, L'\\');
        slashes = 0;
        *line += c;
    }
    *line += std::wstring(slashes * 2, L'\\');
    *line += L'"';
}

// This process's environment with the launch's changes, as a block.
static std::wstring support_environment(const std::vector<std::pair<std::string, std::string>>& changes) {
    // Copies the current environment, then applies each change in order: any entry with the same
    // name, matched without regard to case, is dropped, and a nonempty value adds the new one. An
    // empty value therefore removes the variable.
    std::vector<std::wstring> entries;
    wchar_t* block = GetEnvironmentStringsW();
    for (wchar_t* at = block; at && *at; at += wcslen(at) + 1) entries.push_back(at);
    if (block) FreeEnvironmentStringsW(block);
    for (const auto& change : changes) {
        std::wstring name = support_wide(change.first);
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::wstring& e) {
                                         // Names compare without case; "=C:" style entries start with '='.
                                         size_t eq = e.find(L'=', 1);
                                         return eq != std::wstring::npos && eq == name.size() &&
                                                _wcsnicmp(e.c_str(), name.c_str(), eq) == 0;
                                     }),
                      entries.end());
        if (!change.second.empty()) entries.push_back(name + L"=" + support_wide(change.second));
    }
    std::wstring out;
    for (const std::wstring& e : entries) out += e + L'\0';
    // The block ends with an extra terminator after the last entry's own, as CreateProcessW
    // requires.
    out += L'\0';
    return out;
}

// Opens one inheritable standard stream for a child. An empty path means NUL, opened as existing;
// an output path is created or truncated, and an input path must exist.
static HANDLE support_open_stream(const std::string& path, bool input) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    std::wstring wide = path.empty() ? std::wstring(L"NUL") : support_wide(path);
    return CreateFileW(wide.c_str(), input ? GENERIC_READ : GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       input || path.empty() ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TestPid test_process_start(const TestLaunch& launch) {
    // The first argument is also the program, since CreateProcessW is given no separate
    // application name.
    if (launch.args.empty()) return -1;
    std::wstring line;
    for (const std::string& a : launch.args) {
        if (!line.empty()) line += L' ';
        support_quote(a, &line);
    }
    std::wstring env = support_environment(launch.env);
    std::wstring cwd = support_wide(launch.cwd);

    // Inheritable ends for the child, plain ones for us.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE in_read = INVALID_HANDLE_VALUE, in_write = INVALID_HANDLE_VALUE;
    HANDLE out_read = INVALID_HANDLE_VALUE, out_write = INVALID_HANDLE_VALUE;
    if (launch.in_pipe) {
        if (!CreatePipe(&in_read, &in_write, &inherit, 0)) return -1;
        // Only the child's end of each pipe may be inherited; the end this process keeps is made
        // plain, otherwise the child would hold it too and never see the pipe's end.
        SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
    }
    if (launch.out_pipe) {
        if (!CreatePipe(&out_read, &out_write, &inherit, 0)) {
            // If the second pipe fails, the first pipe's ends are closed so nothing leaks.
            if (launch.in_pipe) CloseHandle(in_read), CloseHandle(in_write);
            return -1;
        }
        SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    }
    HANDLE in = launch.in_pipe ? in_read : support_open_stream(launch.in_path, true);
    HANDLE out = launch.out_pipe ? out_write : support_open_stream(launch.out_path, false);
    HANDLE err = support_open_stream(launch.err_path, false);

    PROCESS_INFORMATION made = {};
    bool started = false;
    // If any stream failed to open, no process is started, and the cleanup below still runs.
    if (in != INVALID_HANDLE_VALUE && out != INVALID_HANDLE_VALUE && err != INVALID_HANDLE_VALUE) {
        // Only the three streams reach the child, whatever else is inheritable here.
        HANDLE handles[3] = {in, out, err};
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        std::vector<char> list_bytes(size);
        LPPROC_THREAD_ATTRIBUTE_LIST list = (LPPROC_THREAD_ATTRIBUTE_LIST)list_bytes.data();
        bool listed = InitializeProcThreadAttributeList(list, 1, 0, &size) &&
                      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                                (out == err ? 2 : 3) * sizeof(HANDLE), nullptr, nullptr);
        STARTUPINFOEXW info = {};
        info.StartupInfo.cb = sizeof info;
        info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        info.StartupInfo.hStdInput = in;
        info.StartupInfo.hStdOutput = out;
        info.StartupInfo.hStdError = err;
        // If the list could not be built the child still starts, just without the narrowing.
        if (listed) info.lpAttributeList = list;
        // CREATE_NEW_PROCESS_GROUP makes the child lead its own group, which test_process_signal
        // relies on. A gated child is created suspended and runs only once its gate opens.
        DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0) |
                      (launch.gate ? CREATE_SUSPENDED : 0);
        started = CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, flags, &env[0],
                                 cwd.empty() ? nullptr : cwd.c_str(), &info.StartupInfo, &made) != 0;
        if (listed) DeleteProcThreadAttributeList(list);
    }
    // The child's copies of the three streams are closed here in every case; once the child has
    // them, keeping ours would hold a pipe open after the child ends.
    for (HANDLE h : {in, out, err})
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    // On success the kept pipe ends go to the caller as TestPipe values; on failure they are
    // closed and -1 is stored instead.
    if (launch.in_pipe) *launch.in_pipe = started ? (TestPipe)(intptr_t)in_write : (CloseHandle(in_write), -1);
    if (launch.out_pipe) *launch.out_pipe = started ? (TestPipe)(intptr_t)out_read : (CloseHandle(out_read), -1);
    if (!started) {
        // As a POSIX child that can't exec: a process that ended with 127
        // is what the caller sees, so run nothing and say so by the code.
        (void)k_child_exec_failed;
        return -1;
    }
    if (launch.gate) {
        std::lock_guard<std::mutex> hold(g_gate_lock);
        // The suspended thread is filed under the gate's id and stays suspended until
        // test_gate_open.
        g_gate_threads[launch.gate->wait_end].push_back(made.hThread);
    } else {
        CloseHandle(made.hThread);
    }
    // The process handle itself is the TestPid, and the caller owns it until test_process_wait or
    // test_process_end closes it.
    return (TestPid)(intptr_t)made.hProcess;
}

// Returns -1 on timeout and leaves the handle open, so the caller may wait again. Otherwise the
// handle is closed and the exit code, or -2 when it cannot be told, is returned, so a pid can be
// waited out only once.
int test_process_wait(TestPid pid, double seconds) {
    if (pid <= 0) return -2;
    HANDLE process = (HANDLE)(intptr_t)pid;
    // Seconds become milliseconds, rounded, e.g. 1.5 gives 1500. Zero or less just checks once,
    // and anything over 4e6 seconds waits forever, since the milliseconds would come close to
    // DWORD's limit.
    DWORD ms = seconds <= 0 ? 0 : seconds > 4e6 ? INFINITE : (DWORD)(seconds * 1000.0 + 0.5);
    DWORD waited = WaitForSingleObject(process, ms);
    if (waited == WAIT_TIMEOUT) return -1;
    DWORD code = 0;
    bool known = waited == WAIT_OBJECT_0 && GetExitCodeProcess(process, &code);
    CloseHandle(process);
    if (!known) return -2;
    return (int)code;
}

void test_process_end(TestPid pid, double seconds) {
    if (pid <= 0) return;
    // Any result but a timeout means the wait already closed the handle, so it must not be touched
    // again.
    if (test_process_wait(pid, seconds) != -1) return;
    HANDLE process = (HANDLE)(intptr_t)pid;
    // Ends the child with the code a shell reports for SIGKILL, then waits without limit so the
    // process is gone before its handle is closed.
    TerminateProcess(process, k_killed_code);
    WaitForSingleObject(process, INFINITE);
    CloseHandle(process);
}

// Carries the target process id into the window callback and counts the WM_CLOSE messages it
// posted.
struct SupportWindows {
    DWORD process;
    int posted;
};

static BOOL CALLBACK support_close_window(HWND window, LPARAM context) {
    SupportWindows* close = (SupportWindows*)context;
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == close->process && PostMessageW(window, WM_CLOSE, 0, 0)) close->posted++;
    // Returns TRUE so the walk goes on through every top-level window.
    return TRUE;
}

// The handle is used but not closed, so the caller still owns the pid afterwards.
bool test_process_signal(TestPid pid, TestSignal signal) {
    if (pid <= 0) return false;
    HANDLE process = (HANDLE)(intptr_t)pid;
    if (signal == TEST_SIGNAL_KILL) return TerminateProcess(process, k_killed_code) != 0;
    // The child leads its own process group, so a break event reaches it alone.
    DWORD id = GetProcessId(process);
    if (id == 0) return false;
    // Interrupt sends CTRL_C_EVENT; terminate, and any other signal apart from kill, sends
    // CTRL_BREAK_EVENT.
    bool sent = GenerateConsoleCtrlEvent(signal == TEST_SIGNAL_INTERRUPT ? CTRL_C_EVENT : CTRL_BREAK_EVENT, id) != 0;
    if (signal == TEST_SIGNAL_TERMINATE) {
        // A program without a console hears no control event: it is asked to
        // end as taskkill asks, by a WM_CLOSE to each of its top-level windows.
        SupportWindows close = {id, 0};
        EnumWindows(support_close_window, (LPARAM)&close);
        // Terminate counts as sent if either the control event went out or at least one window was
        // asked to close.
        sent = sent || close.posted > 0;
    }
    return sent;
}

uint32_t test_process_id(TestPid pid) {
    return pid > 0 ? (uint32_t)GetProcessId((HANDLE)(intptr_t)pid) : 0;
}

int test_killed_exit_code(void) {
    return k_killed_code;
}

// A negative pid stands for this process. The figure is the working set, current or peak, in whole
// KiB, and 0 when it cannot be read.
static int64_t support_memory_kib(TestPid pid, bool peak) {
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    HANDLE process = pid < 0 ? GetCurrentProcess() : (HANDLE)(intptr_t)pid;
    if (!GetProcessMemoryInfo(process, &counters, sizeof counters)) return 0;
    return (int64_t)((peak ? counters.PeakWorkingSetSize : counters.WorkingSetSize) / 1024);
}

int64_t test_process_resident_kib(TestPid pid) {
    // Non-positive pids give 0 rather than falling through to this process's own figures.
    return pid <= 0 ? 0 : support_memory_kib(pid, false);
}

int64_t test_process_peak_kib(TestPid pid) {
    return pid <= 0 ? 0 : support_memory_kib(pid, true);
}

int64_t test_own_peak_kib(void) {
    return support_memory_kib(-1, true);
}

bool test_gate_make(TestGate* gate) {
    std::lock_guard<std::mutex> hold(g_gate_lock);
    // Each gate gets a fresh id shared by both of its ends; no system object is made, so this
    // never fails.
    gate->wait_end = gate->open_end = g_gate_next++;
    return true;
}

void test_gate_open(TestGate* gate) {
    std::vector<HANDLE> threads;
    {
        std::lock_guard<std::mutex> hold(g_gate_lock);
        auto found = g_gate_threads.find(gate->wait_end);
        if (found != g_gate_threads.end()) {
            // The threads are taken out under the lock, then resumed and closed outside it, so
            // other gates are not blocked meanwhile. Opening a gate that no child waits on does
            // nothing but mark it open.
            threads.swap(found->second);
            g_gate_threads.erase(found);
        }
    }
    for (HANDLE thread : threads) ResumeThread(thread);
    for (HANDLE thread : threads) CloseHandle(thread);
    gate->open_end = gate->wait_end = -1;
}

bool test_pipe_write_all(TestPipe pipe, const void* bytes, size_t count) {
    if (pipe < 0) return false;
    const char* at = (const char*)bytes;
    while (count > 0) {
        // Writes at most 64 KiB per call until every byte is out. A failed write, or one that
        // reports no progress, returns false.
        DWORD chunk = count > 65536 ? 65536 : (DWORD)count, done = 0;
        if (!WriteFile((HANDLE)(intptr_t)pipe, at, chunk, &done, nullptr) || done == 0) return false;
        at += done;
        count -= done;
    }
    return true;
}

// Returns the bytes read, 0 when nothing arrived before the timeout, and -1 on a bad pipe or when
// the writer's end is closed and nothing is left.
int64_t test_pipe_read(TestPipe pipe, void* buffer, size_t size, int timeout_ms) {
    if (pipe < 0) return -1;
    HANDLE handle = (HANDLE)(intptr_t)pipe;
    double end = clock_seconds() + timeout_ms / 1000.0;
    // Anonymous pipes can't be waited on: asked until bytes or the end come.
    for (;;) {
        DWORD ready = 0;
        // Peeking lets the wait give up on time; a blocking ReadFile could not be interrupted. The
        // pipe is checked every 2 ms.
        if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &ready, nullptr)) return -1;
        if (ready > 0) break;
        if (clock_seconds() >= end) return 0;
        sleep_ms(2);
    }
    DWORD got = 0;
    // The read may return fewer bytes than asked; the size is capped to fit a DWORD.
    DWORD want = size > 0x7fffffff ? 0x7fffffff : (DWORD)size;
    if (!ReadFile(handle, buffer, want, &got, nullptr) || got == 0) return -1;
    return (int64_t)got;
}

void test_pipe_close(TestPipe pipe) {
    if (pipe >= 0) CloseHandle((HANDLE)(intptr_t)pipe);
}

uint32_t test_own_pid(void) {
    return (uint32_t)GetCurrentProcessId();
}

// Walks a snapshot of all processes for this one's entry and returns its parent id, or 0 if the
// entry or the snapshot is missing.
uint32_t test_parent_pid(void) {
    DWORD own = GetCurrentProcessId(), parent = 0;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof entry;
    for (bool more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == own) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return (uint32_t)parent;
}

void test_pid_kill(uint32_t pid) {
    if (pid == 0) return;
    // Opens only the rights to end and wait; a process that cannot be opened is left alone without
    // a word.
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) return;
    TerminateProcess(process, k_killed_code);
    // Waits at most 10 seconds for the process to be gone.
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
}

int64_t test_stray_handle_open(const std::string& folder) {
    // Inheritable: this is the handle that must not reach a child.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE handle = CreateFileW(support_wide(folder).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    // The handle travels as an int64, with -1 for failure, so test_stray_handle_close can tell the
    // two apart.
    return handle == INVALID_HANDLE_VALUE ? -1 : (int64_t)(intptr_t)handle;
}

void test_stray_handle_close(int64_t handle) {
    if (handle >= 0) CloseHandle((HANDLE)(intptr_t)handle);
}

// Windows has all that a limited child stands on. Under wine too the start
// goes ahead (wine accepts the token, integrity level and job limits, and
// core can't tell that it won't enforce them): the tests of those limits
// skip there themselves, and what wine does keep (the job's end with its
// handle, the handle list, exit codes) is tested as anywhere.
std::string test_limited_children_missing(void) {
    // An empty string means nothing is missing.
    return "";
}

// --- Raw loopback connections -----------------------------------------------

static bool support_winsock(void) {
    // Winsock is started the first time it is needed and never cleaned up; the static's
    // initialization runs once, and its result is kept for all later calls.
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Host and port are in host byte order, e.g. 0x7f000001 for loopback. The socket is made
// non-inheritable so children never hold it, and Nagle's delay is turned off so small test writes
// go out at once.
TestSocket test_tcp_connect(uint32_t port, uint32_t host) {
    if (!support_winsock()) return -1;
    SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(host);
    if (connect(s, (struct sockaddr*)&addr, sizeof addr) != 0) {
        closesocket(s);
        return -1;
    }
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof one);
    return (TestSocket)s;
}

int64_t test_tcp_send_some(TestSocket socket, const void* bytes, size_t count) {
    if (socket < 0) return -1;
    // send takes an int, so at most 1 GiB goes per call; the caller loops for the rest.
    int chunk = count > 0x40000000 ? 0x40000000 : (int)count;
    int n = send((SOCKET)socket, (const char*)bytes, chunk, 0);
    // Zero or an error both come back as -1, so callers see no progress as failure.
    return n > 0 ? (int64_t)n : -1;
}

bool test_tcp_send_all(TestSocket socket, const void* bytes, size_t count) {
    const char* at = (const char*)bytes;
    while (count > 0) {
        int64_t n = test_tcp_send_some(socket, at, count);
        if (n <= 0) return false;
        at += n;
        count -= (size_t)n;
    }
    return true;
}

bool test_tcp_readable(TestSocket socket, int timeout_ms) {
    if (socket < 0) {
        // Without a socket it still waits out the timeout, so a caller's polling loop keeps its
        // pace.
        sleep_ms(timeout_ms > 0 ? timeout_ms : 0);
        return false;
    }
    WSAPOLLFD p = {(SOCKET)socket, POLLRDNORM, 0};
    return WSAPoll(&p, 1, timeout_ms) > 0;
}

int64_t test_tcp_recv(TestSocket socket, void* buffer, size_t size) {
    if (socket < 0) return -1;
    int want = size > 0x40000000 ? 0x40000000 : (int)size;
    // recv's own result is passed through: 0 when the peer has closed, SOCKET_ERROR when it fails.
    return (int64_t)recv((SOCKET)socket, (char*)buffer, want, 0);
}

bool test_tcp_hung_up(TestSocket socket) {
    if (socket < 0) return false;
    WSAPOLLFD p = {(SOCKET)socket, POLLRDNORM, 0};
    // A zero timeout makes this a check, never a wait.
    if (WSAPoll(&p, 1, 0) <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR)) return true;
    // Readable with nothing waiting: the peer's close.
    u_long waiting = 0;
    return ioctlsocket((SOCKET)socket, FIONREAD, &waiting) == 0 && waiting == 0;
}

void test_tcp_shutdown(TestSocket socket) {
    if (socket >= 0) shutdown((SOCKET)socket, SD_BOTH);
}

void test_tcp_close(TestSocket socket) {
    if (socket >= 0) closesocket((SOCKET)socket);
}

// --- core's sockets seen from outside ---------------------------------------

bool test_net_options(uint64_t socket, TestNetOptions* out) {
    DWORD handle_flags = 0;
    if (!GetHandleInformation((HANDLE)(uintptr_t)socket, &handle_flags)) return false;
    BOOL on = FALSE;
    int length = sizeof on;
    out->inherited = (handle_flags & HANDLE_FLAG_INHERIT) != 0;
    out->nodelay = getsockopt((SOCKET)socket, IPPROTO_TCP, TCP_NODELAY, (char*)&on, &length) == 0 && on;
    // Winsock can't be asked whether a socket blocks: a peek under a
    // receive timeout of a millisecond tells it (WSAEWOULDBLOCK at once when
    // nonblocking, WSAETIMEDOUT when it waited; a listener answers
    // WSAENOTCONN either way, taken as nonblocking since core makes every
    // socket so). Data waiting says nothing, taken as nonblocking too.
    DWORD old_timeout = 0, probe_timeout = 1;
    int old_length = sizeof old_timeout;
    // The old receive timeout is saved first and put back right after the peek, so the probe
    // leaves the socket as it was found.
    getsockopt((SOCKET)socket, SOL_SOCKET, SO_RCVTIMEO, (char*)&old_timeout, &old_length);
    setsockopt((SOCKET)socket, SOL_SOCKET, SO_RCVTIMEO, (const char*)&probe_timeout, sizeof probe_timeout);
    char peek;
    int got = recv((SOCKET)socket, &peek, 1, MSG_PEEK);
    int error = got < 0 ? WSAGetLastError() : 0;
    setsockopt((SOCKET)socket, SOL_SOCKET, SO_RCVTIMEO, (const char*)&old_timeout, sizeof old_timeout);
    // E.g. a blocking connected socket with nothing to read waits out the millisecond and fails
    // with WSAETIMEDOUT, so it is reported as blocking.
    out->nonblocking = error == WSAEWOULDBLOCK || error == WSAENOTCONN || got >= 0;
    return true;
}

bool test_net_local_address(uint64_t socket, uint32_t* out_host, uint32_t* out_port) {
    struct sockaddr_in addr;
    int length = sizeof addr;
    // Only IPv4 addresses are reported; results are in host byte order.
    if (getsockname((SOCKET)socket, (struct sockaddr*)&addr, &length) != 0 || addr.sin_family != AF_INET) return false;
    *out_host = ntohl(addr.sin_addr.s_addr);
    *out_port = ntohs(addr.sin_port);
    return true;
}

// Shrinks the send buffer of one socket and the receive buffer of the other to the same size;
// failures are ignored.
void test_net_shrink_buffers(uint64_t sender, uint64_t receiver, int32_t bytes) {
    int size = bytes;
    setsockopt((SOCKET)sender, SOL_SOCKET, SO_SNDBUF, (const char*)&size, sizeof size);
    setsockopt((SOCKET)receiver, SOL_SOCKET, SO_RCVBUF, (const char*)&size, sizeof size);
}

// --- Fonts ------------------------------------------------------------------

TestFontPlace test_font_place(const std::string& folder, const std::string& family, const std::string& bytes) {
    // "<WINDIR>\Fonts\<family in lower case, no spaces>.ttf", as Windows names its own.
    std::string windir = folder + "\\win", fonts = windir + "\\Fonts", file;
    // An existing folder is accepted, so the call can be repeated on the same folder.
    for (const std::string& dir : {windir, fonts})
        if (!test_dir_make(dir) && test_file_info(dir).kind != TEST_FILE_FOLDER) return {};
    if (!bytes.empty()) {
        file = fonts + "\\";
        // Spaces are dropped and letters lowered, e.g. "My Font" becomes "myfont.ttf".
        for (char c : family)
            if (c != ' ') file += (char)tolower((unsigned char)c);
        file += ".ttf";
        if (!test_file_write(file, bytes)) return {};
    }
    // Gives the variable name, the folder to set it to, and the written font file, empty when no
    // bytes were given; any failure gives an empty result.
    return {"WINDIR", windir, file};
}
