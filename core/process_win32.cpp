// Child processes and libraries on Windows: starting (CreateProcessW, or
// CreateProcessAsUserW with the limits of process_limits_win32.cpp),
// waiting, ending, and LoadLibraryW. The child inherits exactly its three
// standard handles, named in a handle list; nothing else of ours reaches it.
#include "core/memory.h"
#include "core/process.h"
#include "core/win32_internal.h"

#include <string.h>

struct ChildProcess {
    HANDLE process;
    HANDLE job;  // absent for a child started without limits
    uint32_t pid;
};

struct Library;  // an HMODULE, never dereferenced

// How long process_kill waits for the child to be gone.
static const DWORD k_kill_wait_ms = 5000;
// The standard handles a child gets: input, output and error.
static const int k_child_streams = 3;

// The child's standard handles, inheritable, each closed once when the
// start is done (the child holds its own copies by then).
struct ProcessStreams {
    HANDLE stream[k_child_streams];
    HANDLE owned[k_child_streams];  // the distinct handles among them
    int owned_count;
};

static void process_streams_close(ProcessStreams* streams) {
    for (int i = 0; i < streams->owned_count; i++) CloseHandle(streams->owned[i]);
    streams->owned_count = 0;
}

static void process_streams_own(ProcessStreams* streams, HANDLE h) {
    for (int i = 0; i < streams->owned_count; i++)
        if (streams->owned[i] == h) return;
    streams->owned[streams->owned_count++] = h;
}

static HANDLE process_open_null(void) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       OPEN_EXISTING, 0, nullptr);
}

// An inheritable copy of one of this process's standard handles, or absent
// when it has none (a program with no console) or it can't be copied.
static HANDLE process_copy_standard(DWORD which) {
    HANDLE ours = GetStdHandle(which);
    if (!ours || ours == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
        return nullptr;
    return copy;
}

// The attribute list that names the only handles the child inherits.
struct ProcessAttributes {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
};

static DWORD process_attributes_make(ProcessAttributes* attributes, ProcessStreams* streams) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes->list = (LPPROC_THREAD_ATTRIBUTE_LIST)mem_zalloc(size);
    if (!InitializeProcThreadAttributeList(attributes->list, 1, 0, &size)) {
        DWORD error = GetLastError();
        mem_release(attributes->list);
        attributes->list = nullptr;
        return error;
    }
    if (!UpdateProcThreadAttribute(attributes->list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, streams->owned,
                                   sizeof(HANDLE) * (size_t)streams->owned_count, nullptr, nullptr))
        return GetLastError();
    return 0;
}

static void process_attributes_free(ProcessAttributes* attributes) {
    if (!attributes->list) return;
    DeleteProcThreadAttributeList(attributes->list);
    mem_release(attributes->list);
    attributes->list = nullptr;
}

static void process_set_start_error(char** out_error, const char* program, bool limited, DWORD error) {
    if (out_error)
        *out_error = text_printf("can't start %s%s (Windows error %lu)", program, limited ? " with limited rights" : "",
                                 (unsigned long)error);
}

static ChildProcess* process_start_with(const char* const* args, int32_t count, const char* output_path,
                                        const char* folder, bool limited, char** out_error) {
    if (out_error) *out_error = nullptr;
    const char* program = (args && count > 0 && args[0]) ? args[0] : "";

    HANDLE token = nullptr, job = nullptr;
    DWORD error = program[0] ? 0 : ERROR_FILE_NOT_FOUND;
    if (!error && limited) error = process_win32_prepare_limits(folder, &token, &job);
    if (error) {
        process_set_start_error(out_error, program, limited, error);
        return nullptr;
    }

    ProcessStreams streams = {};
    HANDLE output = nullptr;
    if (output_path) {
        SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
        wchar_t* wide_output = win32_path(output_path);
        output = CreateFileW(wide_output, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        mem_release(wide_output);
        if (output == INVALID_HANDLE_VALUE) {
            if (token) CloseHandle(token);
            if (job) CloseHandle(job);
            if (out_error) *out_error = text_printf("can't write %s", output_path);
            return nullptr;
        }
        process_streams_own(&streams, output);
    }
    // No input: the null device. Output: the file; else a limited child
    // writes nowhere (a console would let it type into ours) and another
    // writes where we do.
    HANDLE null_device = process_open_null();
    if (null_device == INVALID_HANDLE_VALUE) error = GetLastError();
    else process_streams_own(&streams, null_device);
    if (!error) {
        streams.stream[0] = null_device;
        for (int i = 1; i < k_child_streams; i++) {
            HANDLE h = output;
            if (!h && !limited) {
                h = process_copy_standard(i == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
                if (h) process_streams_own(&streams, h);
            }
            streams.stream[i] = h ? h : null_device;
        }
    }

    ProcessAttributes attributes = {};
    if (!error) error = process_attributes_make(&attributes, &streams);

    STARTUPINFOEXW start = {};
    start.StartupInfo.cb = sizeof start;
    start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    start.StartupInfo.hStdInput = streams.stream[0];
    start.StartupInfo.hStdOutput = streams.stream[1];
    start.StartupInfo.hStdError = streams.stream[2];
    start.lpAttributeList = attributes.list;
    // A limited child gets no console at all (a new one would need a
    // console host process, which its job doesn't allow). Another shares
    // ours; one writing to a file, or of a program without a console (the
    // desktop app), gets none of its own that would open a window.
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT;
    if (limited) flags |= CREATE_SUSPENDED | DETACHED_PROCESS;
    else if (output || GetConsoleCP() == 0) flags |= CREATE_NO_WINDOW;

    PROCESS_INFORMATION info = {};
    bool started = false;
    if (!error) {
        char* line = process_command_line(args, count);
        wchar_t* wide_line = win32_wide(line);
        mem_release(line);
        BOOL made = limited ? CreateProcessAsUserW(token, nullptr, wide_line, nullptr, nullptr, TRUE, flags, nullptr,
                                                   nullptr, &start.StartupInfo, &info)
                            : CreateProcessW(nullptr, wide_line, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                             &start.StartupInfo, &info);
        mem_release(wide_line);
        started = made != 0;
        if (!started) error = GetLastError();
    }
    // Into its job before it runs: the job's limits hold from its first
    // instruction. A child that can't be put there is ended unseen.
    if (started && limited) {
        if (!AssignProcessToJobObject(job, info.hProcess) || ResumeThread(info.hThread) == (DWORD)-1) {
            error = GetLastError();
            TerminateProcess(info.hProcess, 1);
            WaitForSingleObject(info.hProcess, k_kill_wait_ms);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
            started = false;
        }
    }
    process_attributes_free(&attributes);
    process_streams_close(&streams);
    if (token) CloseHandle(token);
    if (!started) {
        if (job) CloseHandle(job);
        process_set_start_error(out_error, program, limited, error);
        return nullptr;
    }
    CloseHandle(info.hThread);
    ChildProcess* child = (ChildProcess*)mem_zalloc(sizeof(ChildProcess));
    child->process = info.hProcess;
    child->job = job;
    child->pid = (uint32_t)info.dwProcessId;
    return child;
}

ChildProcess* process_start(const char* const* args, int32_t count, const char* output_path, char** out_error) {
    return process_start_with(args, count, output_path, nullptr, false, out_error);
}

ChildProcess* process_start_limited(const char* const* args, int32_t count, const char* output_path,
                                    const char* folder, char** out_error) {
    return process_start_with(args, count, output_path, folder, true, out_error);
}

bool process_wait(ChildProcess* child, int32_t timeout_ms, int32_t* out_code) {
    if (!child) return false;
    if (WaitForSingleObject(child->process, timeout_ms < 0 ? 0 : (DWORD)timeout_ms) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!GetExitCodeProcess(child->process, &code)) code = (DWORD)-1;
    if (out_code) *out_code = (int32_t)code;
    return true;
}

void process_kill(ChildProcess* child) {
    if (!child || WaitForSingleObject(child->process, 0) != WAIT_TIMEOUT) return;
    TerminateProcess(child->process, (UINT)k_process_killed_code);
    WaitForSingleObject(child->process, k_kill_wait_ms);
}

// A limited child is ended here as well as by its job's close: the record
// promises it, whatever the job's limits do.
void process_free(ChildProcess* child) {
    if (!child) return;
    if (child->job) process_kill(child);
    CloseHandle(child->process);
    if (child->job) CloseHandle(child->job);
    mem_release(child);
}

uint32_t process_pid(const ChildProcess* child) {
    return child ? child->pid : 0;
}

bool pid_alive(uint32_t pid) {
    if (pid == 0) return false;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process) {
        bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        CloseHandle(process);
        return running;
    }
    // Another user's process may not be waited on, but its state can often
    // still be asked; one that won't even say that exists all the same.
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

// --- Libraries --------------------------------------------------------------

Library* library_load(const char* path, char** out_error) {
    if (out_error) *out_error = nullptr;
    const char* shown = path ? path : "";
    if (shown[0] == '\0') {
        if (out_error)
            *out_error = text_printf("can't load %s (Windows error %lu): no path given", shown,
                                     (unsigned long)ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    wchar_t* wide = win32_path(shown);
    // A path with a folder is loaded from there, the libraries it needs
    // looked for beside it first; a bare name is searched for as usual.
    bool has_folder = strpbrk(shown, "/\\:") != nullptr;
    DWORD full_room = has_folder ? GetFullPathNameW(wide, 0, nullptr, nullptr) : 0;
    if (full_room > 0) {
        wchar_t* full = (wchar_t*)mem_zalloc(sizeof(wchar_t) * full_room);
        DWORD got = GetFullPathNameW(wide, full_room, full, nullptr);
        if (got > 0 && got < full_room) {
            mem_release(wide);
            wide = full;
        } else {
            mem_release(full);
        }
    }
    // No dialog about a missing or broken library: the caller is told.
    DWORD old_mode = 0;
    SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_mode);
    HMODULE module = LoadLibraryExW(wide, nullptr, has_folder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    DWORD error = GetLastError();
    SetThreadErrorMode(old_mode, nullptr);
    mem_release(wide);
    if (!module) {
        if (out_error) {
            char* why = win32_error_text(error, shown);
            *out_error = text_printf("can't load %s (Windows error %lu): %s", shown, (unsigned long)error,
                                     why ? why : "the loader gave no reason");
            mem_release(why);
        }
        return nullptr;
    }
    return (Library*)module;
}

void* library_symbol(Library* library, const char* name) {
    if (!library || !name) return nullptr;
    FARPROC address = GetProcAddress((HMODULE)library, name);
    void* symbol = nullptr;
    memcpy(&symbol, &address, sizeof symbol);
    return symbol;
}

void library_free(Library* library) {
    if (library) FreeLibrary((HMODULE)library);
}
