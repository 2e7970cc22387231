// Who holds a loopback port, as the Linux kernel tells it in the text of
// /proc: the listeners of net/tcp and tcp6 with their owner's user id and
// their socket inode, and a process's open files. Read by Linux itself
// (net_linux.cpp) and by a Windows program under Wine on Linux
// (net_win32.cpp), which reaches the same files through Wine's "//?/unix"
// paths; hence plain reads through core/files.h and no system calls, so
// that both systems build it. Core's own: no layer above calls it.
#pragma once
#include <stdint.h>

// A port's listeners worth telling apart: one port has one or two.
static const int k_net_proc_listeners_max = 8;

struct NetProcListeners {
    uint64_t inodes[k_net_proc_listeners_max];
    int count;
    bool foreign;  // a listener of another user, or more than fit here
};

// The listeners on `port` that a connection to 127.0.0.1 would reach
// (127.0.0.1, any address, or IPv6's unspecified address or
// ::ffff:127.0.0.1), from `root`/net/tcp and `root`/net/tcp6; one that
// user `uid` doesn't own makes them foreign. False when the IPv4 table
// can't be read (a system without IPv6 simply has no tcp6).
bool net_proc_listeners(const char* root, uint32_t port, uint32_t uid, NetProcListeners* out);

// The process number and effective user id that `root`/`who`/status gives
// ("self" for the process that opens the file); false when it can't be read.
bool net_proc_status(const char* root, const char* who, uint32_t* out_pid, uint32_t* out_uid);

// Whether process `pid` has the socket `inode` open, told by the "ino:"
// line of each of its `root`/PID/fdinfo files (Linux 5.14 and later write
// it). False when it can't be told.
bool net_proc_holds(const char* root, uint32_t pid, uint64_t inode);
