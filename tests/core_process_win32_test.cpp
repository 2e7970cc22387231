// Limited children on Windows, against what the restricted token, its low
// integrity level, the job and the labels promise: the probe program of
// tests/helpers/ tries one thing per run, plain and limited, and reports by
// its exit code (0 when it worked, else the system's error number). Wine
// accepts the token, the integrity levels, the labels and the job's limits
// and enforces none of them, so the cases of those skip there; what it does
// keep (the job's end with its last handle, the handle list, exit codes) is
// tested everywhere.
#include "tests/core_process_fixture.h"

#include "core/files.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <stdlib.h>

#include <string>
#include <vector>

namespace {

const char* const k_wine_enforces_none =
    "wine accepts restricted tokens, integrity levels, labels and job limits and enforces none of them";

// What the probe's "token" prints for a child of a restricted low token:
// low integrity, no privilege but the one every token keeps, and the
// Administrators group, where the parent has it, only able to deny.
const char* const k_limited_token = "integrity 4096 privileges SeChangeNotifyPrivilege admins ";

// The job's memory limit (core/process_limits_win32.cpp), in MiB.
const int32_t k_job_memory_mib = 2048;

std::wstring wide(const std::string& text) {
    int count = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out((size_t)(count > 0 ? count : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], count);
    out.resize(out.size() - 1);
    return out;
}

// The system's sentence for an error number, as a user would read it.
std::string system_sentence(DWORD error) {
    char said[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, said,
                                  sizeof said, nullptr);
    std::string text(said, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// The mandatory label on a file: its integrity SID, what it keeps lower
// levels from and how it is inherited. `found` false when it has none.
struct Label {
    bool found = false;
    std::string sid;
    DWORD mask = 0;
    BYTE flags = 0;
};

Label label_of(const std::string& path) {
    Label label;
    PACL sacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring name = wide(path);
    if (GetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, LABEL_SECURITY_INFORMATION, nullptr, nullptr, nullptr, &sacl,
                              &descriptor) != ERROR_SUCCESS)
        return label;
    for (DWORD i = 0; sacl && i < sacl->AceCount && !label.found; i++) {
        ACE_HEADER* header = nullptr;
        if (!GetAce(sacl, i, (void**)&header) || header->AceType != SYSTEM_MANDATORY_LABEL_ACE_TYPE) continue;
        SYSTEM_MANDATORY_LABEL_ACE* ace = (SYSTEM_MANDATORY_LABEL_ACE*)header;
        char* text = nullptr;
        if (ConvertSidToStringSidA((PSID)&ace->SidStart, &text)) {
            label.sid = text;
            LocalFree(text);
        }
        label.found = true;
        label.mask = ace->Mask;
        label.flags = header->AceFlags;
    }
    LocalFree(descriptor);
    return label;
}

// --- What a limited child is ----------------------------------------------------

TEST_F(ProcessTest, LimitedChildRunsWithARestrictedTokenAtLowIntegrity) {
    if (runtime_under_wine()) GTEST_SKIP() << k_wine_enforces_none;
    std::string out = folder.file("token.txt");
    ASSERT_EQ(run({"token"}, true, out.c_str()), 0);
    std::string said = folder.read("token.txt");
    EXPECT_TRUE(said == std::string(k_limited_token) + "none\n" || said == std::string(k_limited_token) + "deny-only\n")
        << said;

    // Low integrity in deed: above-low files are out of its reach, its own
    // folder (labelled low for it) is not.
    TempDir other{"qor_process_other"};
    other.write(".qor/session.json", "{\"port\":1,\"token\":\"secret\"}\n");
    std::string session = other.file(".qor/session.json");
    ASSERT_TRUE(file_deny_low(session.c_str()));
    struct Case {
        std::vector<std::string> args;
        int32_t unlimited;
        int32_t limited;
    };
    const Case cases[] = {
        {{"read", session}, 0, ERROR_ACCESS_DENIED},
        {{"write", other.file("planted.txt"), "x"}, 0, ERROR_ACCESS_DENIED},
        {{"write", folder.file("mine.txt"), "written inside"}, 0, 0},
        {{"read", folder.file("mine.txt")}, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.args, false), c.unlimited) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(run(c.args, true), c.limited) << c.args[0] << " " << c.args[1] << " (limited)";
    }
    EXPECT_EQ(folder.read("mine.txt"), "written inside");
}

// The labels core writes from SDDL text are on the files afterwards, as the
// system reads them back: the session file's against reads and writes from
// below medium, and the limited child's folder's, low and inherited by what
// is made in it.
TEST_F(ProcessTest, LabelsWrittenFromSddlAreOnTheFile) {
    if (runtime_under_wine()) GTEST_SKIP() << k_wine_enforces_none;
    folder.write("session.json", "{}");
    ASSERT_TRUE(file_deny_low(folder.file("session.json").c_str()));
    Label session = label_of(folder.file("session.json"));
    EXPECT_TRUE(session.found);
    EXPECT_EQ(session.sid, "S-1-16-8192");
    EXPECT_EQ(session.mask, (DWORD)(SYSTEM_MANDATORY_LABEL_NO_WRITE_UP | SYSTEM_MANDATORY_LABEL_NO_READ_UP));
    EXPECT_EQ(session.flags, 0);

    // The folder of a limited child; a file this (medium) process makes
    // there afterwards is low only by what it inherits.
    ASSERT_EQ(run({"exit", "0"}, true), 0);
    Label work = label_of(folder.path);
    EXPECT_TRUE(work.found);
    EXPECT_EQ(work.sid, "S-1-16-4096");
    EXPECT_EQ(work.mask, (DWORD)SYSTEM_MANDATORY_LABEL_NO_WRITE_UP);
    EXPECT_EQ(work.flags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    folder.write("made.txt", "x");
    Label made = label_of(folder.file("made.txt"));
    EXPECT_TRUE(made.found);
    EXPECT_EQ(made.sid, "S-1-16-4096");
    EXPECT_TRUE(made.flags & INHERITED_ACE);
}

TEST_F(ProcessTest, LimitedChildCannotCommitMoreMemoryThanItsJobAllows) {
    if (runtime_under_wine()) GTEST_SKIP() << k_wine_enforces_none;
    std::string past = std::to_string(k_job_memory_mib + 64);
    if (run({"alloc", past}, false) != 0) GTEST_SKIP() << "this machine can't commit " << past << " MiB at all";
    EXPECT_NE(run({"alloc", past}, true), 0);
    EXPECT_EQ(run({"alloc", "256"}, true), 0) << "well below the limit";
}

TEST_F(ProcessTest, LimitedChildCannotStartAnotherProcess) {
    if (runtime_under_wine()) GTEST_SKIP() << k_wine_enforces_none;
    ASSERT_EQ(run({"spawn"}, false), 0);
    // Its job holds one process: the start of a second is refused
    // (ERROR_NOT_ENOUGH_QUOTA), whatever the program.
    EXPECT_NE(run({"spawn"}, true), 0);
    EXPECT_EQ(run({"thread"}, true), 0) << "threads are fine";
}

// --- What wine keeps too ----------------------------------------------------------

// The stray handle of NoDescriptorAndNoInputReachTheChild is seen by the
// probe when a start lets every inheritable handle through, so the
// handle list is what keeps it out there.
TEST_F(ProcessTest, TheProbeSeesAHandleThatIsInherited) {
    int64_t stray = test_stray_handle_open(folder.path);
    ASSERT_GE(stray, 0);
    std::wstring line = L"\"" + wide(k_probe) + L"\" fds";
    STARTUPINFOW start = {};
    start.cb = sizeof start;
    PROCESS_INFORMATION info = {};
    // No console: a console host would take the handles too, and keep them.
    ASSERT_TRUE(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr, nullptr, &start,
                               &info));
    CloseHandle(info.hThread);
    DWORD code = 0;
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hProcess);
    test_stray_handle_close(stray);
    EXPECT_GE(code, 1u);
}

// The job ends its child when its last handle closes, and the process that
// started a limited child holds that handle: when it ends without freeing
// the record, the child ends with it. A copy of this program plays that
// process (this test, told by the environment where to report).
TEST_F(ProcessTest, LimitedChildDiesWithTheProcessThatStartedIt) {
    const char* report = getenv("QOR_TEST_ORPHAN_REPORT");
    const char* work = getenv("QOR_TEST_ORPHAN_FOLDER");
    if (report && work) {
        const char* args[] = {k_probe, "sleep", "30000"};
        char* text = nullptr;
        ChildProcess* child = process_start_limited(args, 3, nullptr, work, &text);
        test_file_write(report, child ? std::to_string(process_pid(child)) : std::string("failed: ") + text);
        // Ended at once, its record never freed, its own folder removed first.
        test_tree_remove(folder.path);
        TerminateProcess(GetCurrentProcess(), 0);
    }
    char* self = exe_path();
    TestLaunch launch;
    launch.args = {self, "--gtest_filter=ProcessTest.LimitedChildDiesWithTheProcessThatStartedIt"};
    launch.env = {{"QOR_TEST_ORPHAN_REPORT", folder.file("orphan.txt")}, {"QOR_TEST_ORPHAN_FOLDER", folder.path}};
    mem_release(self);
    TestPid copy = test_process_start(launch);
    ASSERT_NE(copy, -1);
    EXPECT_EQ(test_process_wait(copy, 60), 0);
    std::string said = folder.read("orphan.txt");
    ASSERT_FALSE(said.empty());
    ASSERT_EQ(said.find_first_not_of("0123456789"), std::string::npos) << said;
    uint32_t orphan = (uint32_t)std::stoul(said);
    double deadline = clock_seconds() + 10;
    while (pid_alive(orphan) && clock_seconds() < deadline) sleep_ms(10);
    EXPECT_FALSE(pid_alive(orphan));
    test_pid_kill(orphan);
}

} // namespace

// --- Libraries ------------------------------------------------------------------

// LoadLibrary's numbers, with the system's sentences: for a file that is no
// library the sentence names it ("%1 is not a valid Win32 application").
std::vector<LibraryTest::Failure> library_failures_here(const TempDir& folder) {
    folder.write("not-a-library.dll", "plain text, no PE header\n");
    std::string no_library = folder.file("not-a-library.dll");
    return {
        {folder.file("missing.dll"), "126", system_sentence(ERROR_MOD_NOT_FOUND)},
        {no_library, "193", no_library},
    };
}
