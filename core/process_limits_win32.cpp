// The fences of a limited child on Windows, made before it starts: a
// restricted copy of this process's token at low integrity, and a job that
// the child is put into before it runs one instruction (process_win32.cpp
// starts it suspended). Low integrity keeps it from writing anything above
// low (the user's files, other processes) and from reading what is labelled
// against it, such as the agent's session file; the job keeps it to one
// process, a memory limit and away from the user's desktop, and ends it
// when the job's last handle closes.
#include "core/files.h"
#include "core/memory.h"
#include "core/win32_internal.h"

#include <sddl.h>

// The integrity level a limited child runs at (SECURITY_MANDATORY_LOW_RID).
static const char* const k_low_integrity_sid = "S-1-16-4096";
// Lets a low child make and write files in its folder (and everything made
// in it inherits that), while the rest of the disk stays above it.
static const char* const k_label_child_folder = "S:(ML;OICI;NW;;;LW)";
// Committed memory one limited process may hold: plenty for a tool, far
// from all of a machine's, so a runaway child fails its allocations instead.
static const SIZE_T k_limited_memory = (SIZE_T)2 << 30;
// The job's limits: it holds one process, which can't start another; it
// ends on an unhandled exception without a dialog waiting for someone; it
// ends when the job's last handle closes; and its memory is limited.
static const DWORD k_job_limits = JOB_OBJECT_LIMIT_ACTIVE_PROCESS | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION |
                                  JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_PROCESS_MEMORY;
static const DWORD k_job_active_processes = 1;
// Away from the user's desktop: no clipboard, no changes to system settings
// or the display, no other desktops, no logging off or shutting down, no
// handles to other processes' windows (so no messages to them, nor input
// typed into them), and global atoms of its own.
static const DWORD k_job_ui_limits = JOB_OBJECT_UILIMIT_READCLIPBOARD | JOB_OBJECT_UILIMIT_WRITECLIPBOARD |
                                     JOB_OBJECT_UILIMIT_SYSTEMPARAMETERS | JOB_OBJECT_UILIMIT_DISPLAYSETTINGS |
                                     JOB_OBJECT_UILIMIT_DESKTOP | JOB_OBJECT_UILIMIT_EXITWINDOWS |
                                     JOB_OBJECT_UILIMIT_HANDLES | JOB_OBJECT_UILIMIT_GLOBALATOMS;

static void process_close_handle(HANDLE* h) {
    if (*h) CloseHandle(*h);
    *h = nullptr;
}

// Every privilege that can go goes, and the token is marked a limited
// user's. The Administrators group, for a parent that has it, only denies:
// a file that lets administrators in doesn't let the child in.
static DWORD process_restricted_token(HANDLE* out_token) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(),
                          TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT, &token))
        return GetLastError();
    unsigned char admins[SECURITY_MAX_SID_SIZE];
    DWORD admins_size = sizeof admins;
    SID_AND_ATTRIBUTES deny_only[1] = {{(PSID)admins, 0}};
    DWORD deny_count = CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &admins_size) ? 1 : 0;
    BOOL made = CreateRestrictedToken(token, DISABLE_MAX_PRIVILEGE | LUA_TOKEN, deny_count, deny_only, 0, nullptr, 0,
                                      nullptr, out_token);
    DWORD error = made ? 0 : GetLastError();
    CloseHandle(token);
    return error;
}

static DWORD process_lower_integrity(HANDLE token) {
    PSID low = nullptr;
    wchar_t* name = win32_wide(k_low_integrity_sid);
    BOOL converted = ConvertStringSidToSidW(name, &low);
    mem_release(name);
    if (!converted) return GetLastError();
    TOKEN_MANDATORY_LABEL label = {};
    label.Label.Sid = low;
    label.Label.Attributes = SE_GROUP_INTEGRITY;
    BOOL set = SetTokenInformation(token, TokenIntegrityLevel, &label, sizeof label + GetLengthSid(low));
    DWORD error = set ? 0 : GetLastError();
    LocalFree(low);
    return error;
}

static DWORD process_make_job(HANDLE* out_job) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return GetLastError();
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
    limits.BasicLimitInformation.LimitFlags = k_job_limits;
    limits.BasicLimitInformation.ActiveProcessLimit = k_job_active_processes;
    limits.ProcessMemoryLimit = k_limited_memory;
    JOBOBJECT_BASIC_UI_RESTRICTIONS ui = {};
    ui.UIRestrictionsClass = k_job_ui_limits;
    if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !SetInformationJobObject(job, JobObjectBasicUIRestrictions, &ui, sizeof ui)) {
        DWORD error = GetLastError();
        CloseHandle(job);
        return error;
    }
    *out_job = job;
    return 0;
}

unsigned long process_win32_prepare_limits(const char* folder, HANDLE* out_token, HANDLE* out_job) {
    *out_token = nullptr;
    *out_job = nullptr;
    HANDLE token = nullptr, job = nullptr;
    DWORD error = process_restricted_token(&token);
    if (!error) error = process_lower_integrity(token);
    if (!error) error = process_make_job(&job);
    if (!error && !file_set_label(folder, k_label_child_folder)) {
        error = GetLastError();
        if (!error) error = ERROR_INVALID_PARAMETER;
    }
    if (error) {
        process_close_handle(&token);
        process_close_handle(&job);
        return error;
    }
    *out_token = token;
    *out_job = job;
    return 0;
}
