// Who holds a loopback port, read from the kernel's socket tables in /proc:
// the listeners of /proc/net/tcp and tcp6 carry their owner's user id and
// their inode, and /proc/PID/fd shows which process holds that inode.
#include "core/net.h"
#include "core/memory.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

// A listener's socket inodes worth keeping: one port has one or two.
static const int k_holder_max = 8;
// The state column of a listening socket.
static const unsigned k_tcp_listen = 0x0A;

struct NetListeners {
    unsigned long inodes[k_holder_max];
    int count;
    bool foreign;  // a listener of another user, or more than fit here
};

// True when a table's local address (hex, as the kernel writes it) takes
// connections made to 127.0.0.1: 127.0.0.1 itself, any address, or for
// IPv6 the unspecified address (which takes IPv4 unless it is v6-only; not
// told here, so counted) and ::ffff:127.0.0.1.
static bool net_reaches_loopback(const char* address, bool six) {
    if (!six) return strcmp(address, "0100007F") == 0 || strcmp(address, "00000000") == 0;
    return strcmp(address, "00000000000000000000000000000000") == 0 ||
           strcmp(address, "0000000000000000FFFF00000100007F") == 0;
}

static void net_scan_table(const char* path, bool six, uint32_t port, NetListeners* found) {
    FILE* table = fopen(path, "re");
    if (!table) return;
    char line[512];
    // The first line names the columns.
    if (!fgets(line, sizeof line, table)) {
        fclose(table);
        return;
    }
    while (fgets(line, sizeof line, table)) {
        char local[64];
        unsigned local_port = 0, state = 0;
        unsigned long uid = 0, inode = 0;
        // sl local:port remote:port st tx:rx tr:when retrnsmt uid timeout inode
        if (sscanf(line, " %*s %63[0-9A-Fa-f]:%x %*s %x %*s %*s %*s %lu %*s %lu", local, &local_port, &state, &uid,
                   &inode) != 5) {
            continue;
        }
        if (state != k_tcp_listen || local_port != port || !net_reaches_loopback(local, six)) continue;
        if (uid != (unsigned long)geteuid() || found->count == k_holder_max) {
            found->foreign = true;
            continue;
        }
        found->inodes[found->count++] = inode;
    }
    fclose(table);
}

// True when process `pid` holds a descriptor for the socket `inode`.
static bool net_pid_holds(uint32_t pid, unsigned long inode) {
    char folder[64];
    snprintf(folder, sizeof folder, "/proc/%u/fd", (unsigned)pid);
    DIR* dir = opendir(folder);
    if (!dir) return false;
    char want[64];
    snprintf(want, sizeof want, "socket:[%lu]", inode);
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

NetPortHolder net_port_holder(uint32_t port, uint32_t pid) {
    NetListeners found = {};
    net_scan_table("/proc/net/tcp", false, port, &found);
    net_scan_table("/proc/net/tcp6", true, port, &found);
    if (found.foreign) return NET_PORT_HELD_BY_OTHER;
    if (found.count == 0) return NET_PORT_NO_LISTENER;
    for (int i = 0; pid != 0 && i < found.count; i++) {
        // A socket still being set up shows inode 0 and is no one's yet.
        if (found.inodes[i] == 0 || !net_pid_holds(pid, found.inodes[i])) return NET_PORT_HELD_BY_OTHER;
    }
    return NET_PORT_HELD_BY_PID;
}
