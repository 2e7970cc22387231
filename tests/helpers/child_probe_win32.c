/* A small program the process tests start as a child on Windows, as
 * child_probe_linux.c is on Linux. Each run does one thing and reports by its
 * exit code: 0 when the attempt worked, otherwise the system's error number
 * that refused it (so 5 is ERROR_ACCESS_DENIED, 2 ERROR_FILE_NOT_FOUND).
 * Built with plain flags and linked statically: it needs only the system's
 * DLLs, which a limited child may load.
 *
 *   child_probe exit N           exits with N
 *   child_probe sleep MS         sleeps, then exits 0
 *   child_probe say OUT ERR      writes OUT to stdout and ERR to stderr
 *   child_probe read PATH        opens PATH for reading and reads it
 *   child_probe write PATH TEXT  creates PATH holding TEXT
 *   child_probe thread           starts a thread and waits for it
 *   child_probe stdin            0 when standard input is at its end
 *   child_probe fds              the number of inheritable handles it holds
 *                                beyond its three standard ones: what came
 *                                from its parent
 *   child_probe spawn            starts itself again ("exit 0") and waits
 *   child_probe alloc MIB        commits MIB mebibytes of memory at once
 *   child_probe token            prints its integrity level, its privileges
 *                                and what the Administrators group is to it */
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

/* Handle values are multiples of 4, and an inherited one keeps the number
 * it had in its parent. The values looked at, up to the last handle where
 * the system says how many there are; where it doesn't (wine), fewer: wine
 * gives out the lowest free value, so a parent's stay small, and each look
 * there is a round trip to its server. */
static const ULONG_PTR k_handle_values = 1u << 16;
static const ULONG_PTR k_handle_values_uncounted = 1u << 12;

static int failed(void) {
    DWORD error = GetLastError();
    return error ? (int)error : 255;
}

static void say(DWORD which, const char* text) {
    DWORD done = 0;
    WriteFile(GetStdHandle(which), text, (DWORD)strlen(text), &done, NULL);
}

static DWORD WINAPI thread_body(LPVOID arg) {
    return (DWORD)(ULONG_PTR)arg;
}

static int probe_read(const wchar_t* path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return failed();
    char buffer[256];
    DWORD got = 0;
    int code = ReadFile(file, buffer, sizeof buffer, &got, NULL) ? 0 : failed();
    CloseHandle(file);
    return code;
}

static int probe_write(const wchar_t* path, const wchar_t* text) {
    HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return failed();
    char bytes[1024];
    int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes, sizeof bytes, NULL, NULL);
    DWORD done = 0;
    int code = length > 0 && WriteFile(file, bytes, (DWORD)(length - 1), &done, NULL) ? 0 : failed();
    CloseHandle(file);
    return code;
}

/* Handles it holds that a child of its own would inherit, less its standard
 * ones: a handle that its parent let through stays inheritable here. The
 * console's own handles, which a new console may hand out inheritable, are
 * character devices and left out. */
static int probe_fds(void) {
    HANDLE standard[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                          GetStdHandle(STD_ERROR_HANDLE)};
    DWORD total = 0;
    ULONG_PTR values = k_handle_values;
    if (!GetProcessHandleCount(GetCurrentProcess(), &total) || total == 0) {
        total = MAXDWORD;
        values = k_handle_values_uncounted;
    }
    int inherited = 0;
    DWORD seen = 0;
    for (ULONG_PTR value = 4; value < values && seen < total; value += 4) {
        HANDLE h = (HANDLE)value;
        DWORD flags = 0;
        if (!GetHandleInformation(h, &flags)) continue;
        seen++;
        if (!(flags & HANDLE_FLAG_INHERIT)) continue;
        if (h == standard[0] || h == standard[1] || h == standard[2]) continue;
        if (GetFileType(h) == FILE_TYPE_CHAR) continue;
        inherited++;
    }
    return inherited;
}

static int probe_spawn(void) {
    wchar_t self[MAX_PATH + 1];
    DWORD length = GetModuleFileNameW(NULL, self, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return failed();
    wchar_t line[MAX_PATH + 16];
    swprintf(line, sizeof line / sizeof line[0], L"\"%ls\" exit 0", self);
    STARTUPINFOW start;
    PROCESS_INFORMATION info;
    memset(&start, 0, sizeof start);
    start.cb = sizeof start;
    if (!CreateProcessW(self, line, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &start, &info)) return failed();
    DWORD code = 255;
    WaitForSingleObject(info.hProcess, 10000);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return (int)code;
}

static int probe_alloc(const wchar_t* mebibytes) {
    SIZE_T bytes = (SIZE_T)wcstoull(mebibytes, NULL, 10) << 20;
    void* block = VirtualAlloc(NULL, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!block) return failed();
    VirtualFree(block, 0, MEM_RELEASE);
    return 0;
}

/* "integrity RID privileges NAME,NAME admins none|deny-only|enabled|disabled" */
static int probe_token(void) {
    HANDLE token = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return failed();
    static unsigned char room[16384];
    DWORD got = 0;
    char line[4096];
    size_t at = 0;

    DWORD integrity = 0;
    if (GetTokenInformation(token, TokenIntegrityLevel, room, sizeof room, &got)) {
        PSID sid = ((TOKEN_MANDATORY_LABEL*)room)->Label.Sid;
        integrity = *GetSidSubAuthority(sid, (DWORD)(*GetSidSubAuthorityCount(sid) - 1));
    }
    at += (size_t)snprintf(line + at, sizeof line - at, "integrity %lu privileges ", (unsigned long)integrity);

    if (GetTokenInformation(token, TokenPrivileges, room, sizeof room, &got)) {
        TOKEN_PRIVILEGES* privileges = (TOKEN_PRIVILEGES*)room;
        for (DWORD i = 0; i < privileges->PrivilegeCount; i++) {
            char name[128];
            DWORD length = sizeof name;
            if (!LookupPrivilegeNameA(NULL, &privileges->Privileges[i].Luid, name, &length)) strcpy(name, "?");
            at += (size_t)snprintf(line + at, sizeof line - at, "%s%s", i ? "," : "", name);
        }
    }

    const char* admins = "none";
    unsigned char admins_sid[SECURITY_MAX_SID_SIZE];
    DWORD admins_size = sizeof admins_sid;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, admins_sid, &admins_size) &&
        GetTokenInformation(token, TokenGroups, room, sizeof room, &got)) {
        TOKEN_GROUPS* groups = (TOKEN_GROUPS*)room;
        for (DWORD i = 0; i < groups->GroupCount; i++) {
            if (!EqualSid(groups->Groups[i].Sid, admins_sid)) continue;
            DWORD attributes = groups->Groups[i].Attributes;
            admins = (attributes & SE_GROUP_USE_FOR_DENY_ONLY) ? "deny-only"
                     : (attributes & SE_GROUP_ENABLED)         ? "enabled"
                                                               : "disabled";
        }
    }
    snprintf(line + at, sizeof line - at, " admins %s\n", admins);
    CloseHandle(token);
    say(STD_OUTPUT_HANDLE, line);
    return 0;
}

int main(void) {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 64;
    const wchar_t* what = argv[1];
    if (wcscmp(what, L"exit") == 0 && argc > 2) return _wtoi(argv[2]);
    if (wcscmp(what, L"sleep") == 0 && argc > 2) {
        Sleep((DWORD)_wtoi(argv[2]));
        return 0;
    }
    if (wcscmp(what, L"say") == 0 && argc > 3) {
        /* Bytes as given: the C runtime's text mode would add carriage returns. */
        char out[1024], err[1024];
        if (!WideCharToMultiByte(CP_UTF8, 0, argv[2], -1, out, sizeof out, NULL, NULL) ||
            !WideCharToMultiByte(CP_UTF8, 0, argv[3], -1, err, sizeof err, NULL, NULL))
            return failed();
        say(STD_OUTPUT_HANDLE, out);
        say(STD_ERROR_HANDLE, err);
        return 0;
    }
    if (wcscmp(what, L"read") == 0 && argc > 2) return probe_read(argv[2]);
    if (wcscmp(what, L"write") == 0 && argc > 3) return probe_write(argv[2], argv[3]);
    if (wcscmp(what, L"thread") == 0) {
        HANDLE thread = CreateThread(NULL, 0, thread_body, NULL, 0, NULL);
        if (!thread) return failed();
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        return 0;
    }
    if (wcscmp(what, L"stdin") == 0) {
        char c;
        DWORD got = 0;
        if (!ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, NULL)) {
            /* A pipe whose writer has gone has simply ended. */
            return GetLastError() == ERROR_BROKEN_PIPE ? 0 : failed();
        }
        return got == 0 ? 0 : 99;
    }
    if (wcscmp(what, L"fds") == 0) return probe_fds();
    if (wcscmp(what, L"spawn") == 0) return probe_spawn();
    if (wcscmp(what, L"alloc") == 0 && argc > 2) return probe_alloc(argv[2]);
    if (wcscmp(what, L"token") == 0) return probe_token();
    return 64;
}
