// What core's Windows files share (core/win32_internal.h): UTF-16 paths,
// error numbers in the C library's words, this process's user and
// owner-only security descriptors.
#include "core/memory.h"
#include "core/win32_internal.h"

#include <errno.h>
#include <sddl.h>
#include <string.h>
#include <wchar.h>

// Past this many UTF-16 units a path needs the "\\?\" form: MAX_PATH less
// room for the "%s.tmp" and "%s.<pid>.tmp" names made next to a file.
static const int k_short_path_max = MAX_PATH - 24;
// The longest system sentence kept, in UTF-8 bytes.
static const size_t k_error_text_max = 4096;
// Room for a token's user or owner (a SID is at most 68 bytes).
static const DWORD k_sid_room = 256;

static wchar_t* win32_to_wide(const char* text) {
    if (!text) text = "";
    int units = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    wchar_t* wide = (wchar_t*)mem_zalloc(sizeof(wchar_t) * (size_t)(units > 0 ? units : 1));
    if (units > 0 && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, wide, units) != units) wide[0] = 0;
    return wide;
}

wchar_t* win32_wide(const char* text) {
    return win32_to_wide(text);
}

// A path past the old length limit, made full and given the "\\?\" form
// (which the system takes as it is, so it must be full and use backslashes);
// a share's "\\server\name" becomes "\\?\UNC\server\name".
static wchar_t* win32_long_form(wchar_t* path) {
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 || wcsncmp(path, L"\\\\.\\", 4) == 0) return path;
    DWORD room = GetFullPathNameW(path, 0, nullptr, nullptr);
    if (room == 0) return path;
    wchar_t* full = (wchar_t*)mem_zalloc(sizeof(wchar_t) * room);
    DWORD got = GetFullPathNameW(path, room, full, nullptr);
    if (got == 0 || got >= room) {
        mem_release(full);
        return path;
    }
    bool share = wcsncmp(full, L"\\\\", 2) == 0;
    const wchar_t* prefix = share ? L"\\\\?\\UNC" : L"\\\\?\\";
    const wchar_t* rest = share ? full + 1 : full;
    size_t units = wcslen(prefix) + wcslen(rest) + 1;
    wchar_t* out = (wchar_t*)mem_zalloc(sizeof(wchar_t) * units);
    wcscpy(out, prefix);
    wcscat(out, rest);
    mem_release(full);
    mem_release(path);
    return out;
}

wchar_t* win32_path(const char* text) {
    wchar_t* path = win32_to_wide(text);
    size_t length = 0;
    for (wchar_t* at = path; *at; at++, length++)
        if (*at == L'/') *at = L'\\';
    if (length > (size_t)k_short_path_max) path = win32_long_form(path);
    return path;
}

char* win32_utf8(const wchar_t* text, int count, size_t limit) {
    if (!text) return nullptr;
    if (count == 0) return text_dup("");
    int bytes = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, count, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0 || (size_t)bytes > limit) return nullptr;
    char* out = (char*)mem_zalloc((size_t)bytes + 1);
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, count, out, bytes, nullptr, nullptr) != bytes) {
        mem_release(out);
        return nullptr;
    }
    return out;
}

char* win32_utf8_path(const wchar_t* text, int count, size_t limit) {
    char* out = win32_utf8(text, count, limit);
    for (char* at = out; at && *at; at++)
        if (*at == '\\') *at = '/';
    return out;
}

// The system's error numbers that the file, folder and process calls give,
// in the C library's words. Anything else reads as an input/output error.
struct Win32ErrnoEntry {
    DWORD error;
    int value;
};
static const Win32ErrnoEntry k_win32_errno[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},      {ERROR_PATH_NOT_FOUND, ENOENT},     {ERROR_INVALID_DRIVE, ENOENT},
    {ERROR_INVALID_NAME, ENOENT},        {ERROR_BAD_NETPATH, ENOENT},        {ERROR_BAD_NET_NAME, ENOENT},
    {ERROR_BAD_PATHNAME, ENOENT},        {ERROR_MOD_NOT_FOUND, ENOENT},      {ERROR_NO_MORE_FILES, ENOENT},
    {ERROR_ACCESS_DENIED, EACCES},       {ERROR_SHARING_VIOLATION, EACCES},  {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_WRITE_PROTECT, EACCES},       {ERROR_CURRENT_DIRECTORY, EACCES},  {ERROR_NETWORK_ACCESS_DENIED, EACCES},
    {ERROR_CANNOT_MAKE, EACCES},         {ERROR_PRIVILEGE_NOT_HELD, EPERM},  {ERROR_FILE_EXISTS, EEXIST},
    {ERROR_ALREADY_EXISTS, EEXIST},      {ERROR_DISK_FULL, ENOSPC},          {ERROR_HANDLE_DISK_FULL, ENOSPC},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},   {ERROR_OUTOFMEMORY, ENOMEM},        {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_DIRECTORY, ENOTDIR},          {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},    {ERROR_NOT_SAME_DEVICE, EXDEV},     {ERROR_BROKEN_PIPE, EPIPE},
    {ERROR_NO_DATA, EPIPE},              {ERROR_INVALID_PARAMETER, EINVAL},  {ERROR_INVALID_HANDLE, EBADF},
    {ERROR_BAD_EXE_FORMAT, ENOEXEC},     {ERROR_FILE_TOO_LARGE, EFBIG},      {ERROR_NOT_READY, EAGAIN},
};

int win32_errno(unsigned long error) {
    for (const Win32ErrnoEntry& entry : k_win32_errno)
        if (entry.error == error) return entry.value;
    return EIO;
}

char* win32_error_text(unsigned long error, const char* insert) {
    wchar_t* said = nullptr;
    DWORD units = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                 nullptr, error, 0, (LPWSTR)&said, 0, nullptr);
    if (units == 0 || !said) return nullptr;
    // The system ends its sentences with a line end (or, with the width
    // mask, a space); a text here ends with its last word or stop.
    while (units > 0 && (said[units - 1] == L'\r' || said[units - 1] == L'\n' || said[units - 1] == L' ')) units--;
    char* text = units ? win32_utf8(said, (int)units, k_error_text_max) : nullptr;
    LocalFree(said);
    if (!text || !insert || !strstr(text, "%1")) return text;
    StrBuf filled = {};
    for (const char* at = text; *at;) {
        const char* mark = strstr(at, "%1");
        if (!mark) {
            strbuf_append_text(&filled, at);
            break;
        }
        strbuf_append_bytes(&filled, at, (size_t)(mark - at));
        strbuf_append_text(&filled, insert);
        at = mark + 2;
    }
    mem_release(text);
    return strbuf_take(&filled);
}

// The token's user and default owner, read once. Their SIDs live in static
// blocks for the process's life.
struct Win32Identity {
    INIT_ONCE once;
    bool known;
    unsigned char user[k_sid_room];
    unsigned char owner[k_sid_room];
};
static Win32Identity g_identity = {INIT_ONCE_STATIC_INIT, false, {}, {}};

static BOOL CALLBACK win32_read_identity(PINIT_ONCE, PVOID, PVOID*) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return TRUE;
    unsigned char room[k_sid_room + sizeof(TOKEN_USER)];
    DWORD got = 0;
    bool user = GetTokenInformation(token, TokenUser, room, sizeof room, &got) &&
                CopySid(k_sid_room, (PSID)g_identity.user, ((TOKEN_USER*)room)->User.Sid);
    bool owner = GetTokenInformation(token, TokenOwner, room, sizeof room, &got) &&
                 CopySid(k_sid_room, (PSID)g_identity.owner, ((TOKEN_OWNER*)room)->Owner);
    if (user && !owner) CopySid(k_sid_room, (PSID)g_identity.owner, (PSID)g_identity.user);
    g_identity.known = user;
    CloseHandle(token);
    return TRUE;
}

PSID win32_user_sid(void) {
    InitOnceExecuteOnce(&g_identity.once, win32_read_identity, nullptr, nullptr);
    return g_identity.known ? (PSID)g_identity.user : nullptr;
}

PSID win32_owner_sid(void) {
    InitOnceExecuteOnce(&g_identity.once, win32_read_identity, nullptr, nullptr);
    return g_identity.known ? (PSID)g_identity.owner : nullptr;
}

bool win32_sid_is_ours(PSID sid) {
    PSID user = win32_user_sid();
    if (!sid || !user || !IsValidSid(sid)) return false;
    return EqualSid(sid, user) || EqualSid(sid, win32_owner_sid());
}

PSECURITY_DESCRIPTOR win32_owner_only(bool folder) {
    PSID user = win32_user_sid();
    wchar_t* name = nullptr;
    if (!user || !ConvertSidToStringSidW(user, &name)) return nullptr;
    // Protected: nothing is inherited from the folder above. FA is every
    // right; OICI hands the entry on to what is made inside a folder.
    wchar_t sddl[160];
    _snwprintf(sddl, sizeof sddl / sizeof sddl[0], L"D:P(A;%ls;FA;;;%ls)", folder ? L"OICI" : L"", name);
    sddl[sizeof sddl / sizeof sddl[0] - 1] = 0;
    LocalFree(name);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr))
        return nullptr;
    return descriptor;
}
