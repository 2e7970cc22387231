// Who holds a loopback port, read from the kernel's socket tables in /proc:
// the listeners of /proc/net/tcp and tcp6 carry their owner's user id and
// their inode (net_proc.cpp), and /proc/PID/fd shows which process holds
// that inode.
#include "core/net.h"
#include "core/memory.h"
#include "core/net_proc.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// True when process `pid` holds a descriptor for the socket `inode`.
static bool net_pid_holds(uint32_t pid, uint64_t inode) {
    char folder[64];
    snprintf(folder, sizeof folder, "/proc/%u/fd", (unsigned)pid);
    DIR* dir = opendir(folder);
    if (!dir) return false;
    char want[64];
    snprintf(want, sizeof want, "socket:[%llu]", (unsigned long long)inode);
    bool held = false;
    while (!held) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        char link[320];
        char target[64];
        snprintf(link, sizeof link, "%s/%s", folder, entry->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        held = strcmp(target, want) == 0;
    }
    closedir(dir);
    return held;
}

// Whether process `pid`, running as this user, is a Wine server: its
// program is named wineserver (wineserver32 and wineserver64 as Debian
// installs them).
static bool net_pid_is_wineserver(unsigned pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%u", pid);
    struct stat st;
    if (stat(path, &st) != 0 || st.st_uid != geteuid()) return false;
    snprintf(path, sizeof path, "/proc/%u/exe", pid);
    char program[4096];
    ssize_t n = readlink(path, program, sizeof program - 1);
    if (n <= 0) return false;
    program[n] = '\0';
    const char* slash = strrchr(program, '/');
    const char* name = slash ? slash + 1 : program;
    return strcmp(name, "wineserver") == 0 || strcmp(name, "wineserver32") == 0 || strcmp(name, "wineserver64") == 0;
}

// A Windows program under Wine writes its Windows pid, which names no
// process here, and its sockets are held by the Wine server that runs it,
// not by its own process. So a listener that a Wine server of this user
// holds counts as the session's: which of that server's programs holds it
// can't be told from here, but it is a program of this user under Wine,
// never another user's or a program of this system that took the port.
static bool net_wine_holds(uint64_t inode) {
    DIR* dir = opendir("/proc");
    if (!dir) return false;
    bool held = false;
    while (!held) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        char* end = nullptr;
        unsigned long pid = strtoul(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid == 0 || pid > UINT32_MAX) continue;
        held = net_pid_is_wineserver((unsigned)pid) && net_pid_holds((uint32_t)pid, inode);
    }
    closedir(dir);
    return held;
}

NetPortHolder net_port_holder(uint32_t port, uint32_t pid) {
    NetProcListeners found;
    if (!net_proc_listeners("/proc", port, (uint32_t)geteuid(), &found)) return NET_PORT_HELD_BY_OTHER;
    if (found.foreign) return NET_PORT_HELD_BY_OTHER;
    if (found.count == 0) return NET_PORT_NO_LISTENER;
    for (int i = 0; pid != 0 && i < found.count; i++) {
        // A socket still being set up shows inode 0 and is no one's yet.
        if (found.inodes[i] == 0) return NET_PORT_HELD_BY_OTHER;
        if (!net_pid_holds(pid, found.inodes[i]) && !net_wine_holds(found.inodes[i])) return NET_PORT_HELD_BY_OTHER;
    }
    return NET_PORT_HELD_BY_PID;
}
