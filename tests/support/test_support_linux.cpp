// The test support where only Linux can tell: a process's memory from
// /proc, whether the kernel has what limited children stand on, and a
// peer's hang-up seen without reading (POLLRDHUP).
#include "tests/support/test_support.h"

#include <errno.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

// A "Name:   123 kB" line of /proc/PID/status, in KiB; 0 when it isn't there.
static int64_t support_status_kib(TestPid pid, const char* name) {
    std::string status;
    if (!test_file_read("/proc/" + std::to_string(pid) + "/status", &status)) return 0;
    size_t at = status.find(name);
    return at == std::string::npos ? 0 : strtol(status.c_str() + at + strlen(name), nullptr, 10);
}

int64_t test_process_resident_kib(TestPid pid) {
    return support_status_kib(pid, "VmRSS:");
}

int64_t test_process_peak_kib(TestPid pid) {
    return support_status_kib(pid, "VmHWM:");
}

std::string test_limited_children_missing(void) {
    long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 1) return "this kernel has no Landlock (" + std::string(strerror(errno)) + ")";
    uint32_t action = SECCOMP_RET_ERRNO;
    if (syscall(SYS_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) != 0)
        return "this kernel has no seccomp filters (" + std::string(strerror(errno)) + ")";
    return "";
}

bool test_tcp_hung_up(TestSocket socket) {
    if (socket < 0) return false;
    struct pollfd hung = {(int)socket, POLLRDHUP, 0};
    return poll(&hung, 1, 0) > 0 && (hung.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// --- Fonts ------------------------------------------------------------------

TestFontPlace test_font_place(const std::string& folder, const std::string& family, const std::string& bytes) {
    // fontconfig finds a face by what is inside its file, so the file's name
    // is only for people; the configuration lists our folder and no other.
    std::string fonts = folder + "/fonts", file;
    if (!test_dir_make(fonts) && test_file_info(fonts).kind != TEST_FILE_FOLDER) return {};
    if (!bytes.empty()) {
        file = fonts + "/" + family + ".ttf";
        if (!test_file_write(file, bytes)) return {};
    }
    std::string conf = "<?xml version=\"1.0\"?>\n<fontconfig>\n  <dir>" + fonts + "</dir>\n  <cachedir>" + folder +
                       "/font-cache</cachedir>\n</fontconfig>\n";
    if (!test_file_write(folder + "/fonts.conf", conf)) return {};
    return {"FONTCONFIG_FILE", folder + "/fonts.conf", file};
}
