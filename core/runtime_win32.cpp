// Clock, random bytes, process id, standard streams, sleeping, the stop
// requests of a console and of a window, and waiting on the standard
// input, on Windows.
#include "core/runtime.h"
#include "core/win32_internal.h"

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// A closing console ends its processes about five seconds after asking
// them, and so does the end of the user's session; the serving loop gets
// most of that to end as quit does.
static const DWORD k_close_grace_ms = 4000;
// The longest wait for the hidden window that hears a request to stop.
static const DWORD k_stop_window_wait_ms = 10000;
// Bytes the standard input's reader takes at once.
static const DWORD k_stdin_chunk = 65536;
// A line typed at a console, read as UTF-16 and handed on as UTF-8 (at most
// three bytes a unit), fits the chunk.
static const DWORD k_console_units = k_stdin_chunk / 3;
// The character a console line starts with to end the input (Ctrl+Z).
static const wchar_t k_console_end = 0x1A;

double clock_seconds(void) {
    // Fixed at boot, so read once; two threads reading it first both get it.
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (double)now.QuadPart / (double)frequency.QuadPart;
}

void random_fill(void* buffer, uint32_t count) {
    if (count == 0) return;
    NTSTATUS status = BCryptGenRandom(nullptr, (PUCHAR)buffer, count, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        fputs("qor: the system gave no random bytes\n", stderr);
        abort();
    }
}

uint32_t process_id(void) {
    return (uint32_t)GetCurrentProcessId();
}

// The C library turns "\n" into "\r\n" on text streams, and reads a Ctrl+Z
// as the end of one; protocol lines, binary output and messages that must
// read the same on every system leave and arrive as they are.
void stdio_binary(void) {
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

void sleep_ms(int32_t ms) {
    if (ms > 0) Sleep((DWORD)ms);
}

// Nothing to turn off: Windows raises no signal for a failed write. A write
// to a pipe whose reader has gone fails with ERROR_NO_DATA (EPIPE or EINVAL
// in the C library), a socket's with WSAECONNRESET, and files have no size
// limit per process.
void runtime_ignore_broken_writes(void) {}

bool runtime_under_wine(void) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// --- Stopping ---------------------------------------------------------------

static volatile LONG g_runtime_stop = 0;
static HANDLE g_runtime_stop_event = nullptr;  // set with the flag; made by runtime_catch_stop

static void runtime_stop_now(void) {
    InterlockedExchange(&g_runtime_stop, 1);
    SetEvent(g_runtime_stop_event);
    net_win32_wake();
}

// Runs on a thread of its own that the system starts for the event.
static BOOL WINAPI runtime_on_control(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT) return FALSE;
    runtime_stop_now();
    // The process ends as soon as a close's handler returns.
    if (event == CTRL_CLOSE_EVENT) Sleep(k_close_grace_ms);
    return TRUE;
}

// A program of the GUI subsystem has no console, so no control event ever
// reaches it, and neither does one reach a console program started without
// a console or from another one (by a service, an agent's harness, or Wine
// from a shell). What asks any of them to end is a WM_CLOSE to its
// top-level windows (taskkill without /F does that) or the end of the
// user's session; a hidden window of its own hears both even while it
// shows no other window (Quenby --serve, qor serve).
static LRESULT CALLBACK runtime_stop_window_proc(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_CLOSE:
        runtime_stop_now();
        return 0;
    case WM_ENDSESSION:
        // The process ends as soon as this returns.
        if (w) {
            runtime_stop_now();
            Sleep(k_close_grace_ms);
        }
        return 0;
    default:
        return DefWindowProcW(window, message, w, l);
    }
}

// Sets `made` (an event) once the window is there or couldn't be made.
static DWORD WINAPI runtime_stop_window_main(void* made) {
    WNDCLASSW type = {};
    type.lpfnWndProc = runtime_stop_window_proc;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"QorStopRequests";
    // Top-level (not message-only), or taskkill wouldn't find it; never shown.
    HWND window = RegisterClassW(&type) ? CreateWindowExW(0, type.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0,
                                                          nullptr, nullptr, type.hInstance, nullptr)
                                        : nullptr;
    SetEvent((HANDLE)made);
    if (!window) return 0;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    return 0;
}

void runtime_catch_stop(void) {
    bool first = !g_runtime_stop_event;
    if (first) g_runtime_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    net_win32_arm_wake();
    // A process started in a new process group ignores Ctrl+C until told.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(runtime_on_control, TRUE);
    if (first) {
        // The thread lives as long as the process. A stop asked for once
        // this returns is heard (a session file written next names a
        // process that can be asked), so the window is waited for.
        HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = made ? CreateThread(nullptr, 0, runtime_stop_window_main, made, 0, nullptr) : nullptr;
        // After a timeout the thread may still set the event: it stays open.
        if (!thread || WaitForSingleObject(made, k_stop_window_wait_ms) == WAIT_OBJECT_0) {
            if (made) CloseHandle(made);
        }
        if (thread) CloseHandle(thread);
    }
}

bool runtime_stop_asked(void) {
    return InterlockedCompareExchange(&g_runtime_stop, 0, 0) != 0;
}

HANDLE runtime_win32_stop_event(void) {
    return g_runtime_stop_event;
}

// --- The standard input -----------------------------------------------------

// A file is read directly: it is always ready. Anything else (a pipe, a
// console, a device) can't be waited on as POSIX polls a descriptor, so a
// thread of its own reads it into one chunk and the caller waits for that
// chunk; the thread reads the next only once the chunk has been taken.
enum StdinMode { STDIN_NONE, STDIN_DIRECT, STDIN_THREAD };

struct StdinReader {
    INIT_ONCE once;
    StdinMode mode;
    HANDLE input;
    DWORD type;
    bool console;
    CRITICAL_SECTION lock;
    HANDLE ready;    // manual reset: bytes are held, or the input ended
    HANDLE drained;  // auto reset: the reader may read the next chunk
    unsigned char chunk[k_stdin_chunk];
    DWORD held;
    DWORD taken;
    bool ended;
};
static StdinReader g_stdin = {INIT_ONCE_STATIC_INIT, STDIN_NONE, nullptr, 0, false, {}, nullptr, nullptr, {}, 0, 0, false};

// One read of the input: true with the count (0 at its end), or false when
// nothing came and the read should be tried again (a Ctrl+C at a console,
// an empty write to a pipe).
static bool stdin_read_once(DWORD* out_got, bool* out_ended) {
    *out_got = 0;
    *out_ended = false;
    if (g_stdin.console) {
        static wchar_t units[k_console_units];
        DWORD count = 0;
        if (!ReadConsoleW(g_stdin.input, units, k_console_units, &count, nullptr)) {
            *out_ended = GetLastError() != ERROR_OPERATION_ABORTED;
            return *out_ended;
        }
        if (count == 0) return false;
        if (units[0] == k_console_end) {
            *out_ended = true;
            return true;
        }
        int bytes = WideCharToMultiByte(CP_UTF8, 0, units, (int)count, (char*)g_stdin.chunk, (int)k_stdin_chunk,
                                        nullptr, nullptr);
        *out_got = bytes > 0 ? (DWORD)bytes : 0;
        return bytes > 0;
    }
    DWORD got = 0;
    if (!ReadFile(g_stdin.input, g_stdin.chunk, k_stdin_chunk, &got, nullptr)) {
        // A broken pipe is the end; so is any other failure.
        *out_ended = true;
        return true;
    }
    // An empty write to a Windows pipe reads as nothing, and the pipe can
    // still be peeked at; only a broken one ends. A Unix pipe that Wine hands
    // a program (from a Linux client) can't be peeked at and reads nothing
    // only at its end, which a retry would spin on for ever.
    if (got == 0 && g_stdin.type == FILE_TYPE_PIPE &&
        PeekNamedPipe(g_stdin.input, nullptr, 0, nullptr, nullptr, nullptr)) {
        return false;
    }
    *out_got = got;
    *out_ended = got == 0;
    return true;
}

static DWORD WINAPI stdin_reader_main(void*) {
    for (;;) {
        WaitForSingleObject(g_stdin.drained, INFINITE);
        DWORD got = 0;
        bool ended = false;
        while (!stdin_read_once(&got, &ended)) {
        }
        EnterCriticalSection(&g_stdin.lock);
        g_stdin.held = got;
        g_stdin.taken = 0;
        g_stdin.ended = ended;
        SetEvent(g_stdin.ready);
        LeaveCriticalSection(&g_stdin.lock);
        if (ended) return 0;
    }
}

static BOOL CALLBACK stdin_setup(PINIT_ONCE, PVOID, PVOID*) {
    g_stdin.input = GetStdHandle(STD_INPUT_HANDLE);
    if (!g_stdin.input || g_stdin.input == INVALID_HANDLE_VALUE) return TRUE;
    g_stdin.type = GetFileType(g_stdin.input);
    if (g_stdin.type == FILE_TYPE_DISK) {
        g_stdin.mode = STDIN_DIRECT;
        return TRUE;
    }
    DWORD console_mode = 0;
    g_stdin.console = g_stdin.type == FILE_TYPE_CHAR && GetConsoleMode(g_stdin.input, &console_mode);
    InitializeCriticalSection(&g_stdin.lock);
    g_stdin.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_stdin.drained = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE thread = g_stdin.ready && g_stdin.drained
                        ? CreateThread(nullptr, 0, stdin_reader_main, nullptr, 0, nullptr)
                        : nullptr;
    if (!thread) return TRUE;  // nothing can be read: the input reads as ended
    CloseHandle(thread);
    g_stdin.mode = STDIN_THREAD;
    return TRUE;
}

static void stdin_start(void) {
    InitOnceExecuteOnce(&g_stdin.once, stdin_setup, nullptr, nullptr);
}

StdinWait stdin_wait(int32_t ms) {
    stdin_start();
    if (g_stdin.mode != STDIN_THREAD) return STDIN_READY;
    HANDLE waits[2] = {g_stdin.ready, runtime_win32_stop_event()};
    // A stop ends a wait that is in progress, not every wait after it.
    DWORD count = waits[1] && !runtime_stop_asked() ? 2 : 1;
    DWORD woke = WaitForMultipleObjects(count, waits, FALSE, ms < 0 ? 0 : (DWORD)ms);
    if (woke == WAIT_OBJECT_0) return STDIN_READY;
    if (woke == WAIT_OBJECT_0 + 1 || woke == WAIT_TIMEOUT) return STDIN_TIMEOUT;
    return STDIN_FAILED;
}

int64_t stdin_read(void* buffer, size_t size) {
    stdin_start();
    if (size == 0 || g_stdin.mode == STDIN_NONE) return 0;
    if (g_stdin.mode == STDIN_DIRECT) {
        DWORD got = 0;
        DWORD want = size < k_stdin_chunk ? (DWORD)size : k_stdin_chunk;
        return ReadFile(g_stdin.input, buffer, want, &got, nullptr) ? (int64_t)got : 0;
    }
    // Like a read of a blocking descriptor: waits until something is there.
    WaitForSingleObject(g_stdin.ready, INFINITE);
    EnterCriticalSection(&g_stdin.lock);
    DWORD left = g_stdin.held - g_stdin.taken;
    size_t n = size < left ? size : left;
    memcpy(buffer, g_stdin.chunk + g_stdin.taken, n);
    g_stdin.taken += (DWORD)n;
    if (g_stdin.taken == g_stdin.held && !g_stdin.ended) {
        ResetEvent(g_stdin.ready);
        SetEvent(g_stdin.drained);
    }
    LeaveCriticalSection(&g_stdin.lock);
    return (int64_t)n;
}
