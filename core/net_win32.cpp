// Loopback TCP on Windows sockets 2.2. Only 127.0.0.1 is ever bound or
// dialled. Waits are WSAPoll's; a stop (runtime_catch_stop) ends one at
// once through a connected pair of loopback sockets, as a signal ends
// poll() on POSIX.
#include "core/memory.h"
#include "core/net.h"
#include "core/net_proc.h"
#include "core/process.h"
#include "core/runtime.h"
#include "core/win32_internal.h"

#include <iphlpapi.h>
#include <string.h>
#include <ws2tcpip.h>

// Connections waiting to be accepted: a burst of strangers' connections
// must not fill the queue and leave a real client's connect waiting.
static const int k_backlog = 128;
// Sockets one wait watches; the rest are left out of that wait.
static const int k_wait_max = 64;
// The most handed to send() at once, so the deadline is checked between.
static const size_t k_send_piece = 65536;
// Seconds a peer that reads nothing may hold a send before it is given up.
static const double k_send_deadline = 10.0;
// How long one wait for room to send lasts before the deadline is looked at.
static const int k_send_poll_ms = 100;
// Listeners of one port worth telling apart; more are counted as another's.
static const int k_holder_max = 8;
// Times the listener tables are asked again when they grew between the
// question of their size and the reading.
static const int k_table_tries = 4;

static INIT_ONCE g_net_once = INIT_ONCE_STATIC_INIT;
static bool g_net_started = false;

static BOOL CALLBACK net_start_once(PINIT_ONCE, PVOID, PVOID*) {
    WSADATA data;
    g_net_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    return TRUE;
}

// Started once, by whichever call needs it first, and never shut down.
bool net_startup(void) {
    InitOnceExecuteOnce(&g_net_once, net_start_once, nullptr, nullptr);
    return g_net_started;
}

static SOCKET net_handle(NetSocket s) {
    return (SOCKET)s;
}

static struct sockaddr_in net_loopback(uint32_t port) {
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((u_short)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// A socket no child process inherits (as O_CLOEXEC on POSIX).
static SOCKET net_new_socket(int type, int protocol) {
    SOCKET s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s != INVALID_SOCKET) return s;
    // Systems before Windows 7 SP1 lack the flag: mark the handle instead.
    s = WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s != INVALID_SOCKET) SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);
    return s;
}

static bool net_set_nonblocking(SOCKET s, bool nonblocking) {
    u_long value = nonblocking ? 1 : 0;
    return ioctlsocket(s, FIONBIO, &value) == 0;
}

static void net_no_delay(SOCKET s) {
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof one);
}

NetSocket net_listen(uint32_t port, uint32_t* out_port) {
    if (port > 65535 || !net_startup()) return NET_NONE;
    SOCKET s = net_new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return NET_NONE;
    // No other socket may bind this port while we hold it, not even one that
    // asks to share it (SO_REUSEADDR here would let it take our connections).
    BOOL one = TRUE;
    setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, (const char*)&one, sizeof one);
    struct sockaddr_in addr = net_loopback(port);
    if (bind(s, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(s, k_backlog) != 0) {
        closesocket(s);
        return NET_NONE;
    }
    if (out_port) {
        struct sockaddr_in bound;
        int length = sizeof bound;
        if (getsockname(s, (struct sockaddr*)&bound, &length) != 0) {
            closesocket(s);
            return NET_NONE;
        }
        *out_port = ntohs(bound.sin_port);
    }
    if (!net_set_nonblocking(s, true)) {
        closesocket(s);
        return NET_NONE;
    }
    return (NetSocket)s;
}

NetSocket net_accept(NetSocket listener) {
    if (listener == NET_NONE) return NET_NONE;
    SOCKET s = accept(net_handle(listener), nullptr, nullptr);
    if (s == INVALID_SOCKET) return NET_NONE;
    SetHandleInformation((HANDLE)s, HANDLE_FLAG_INHERIT, 0);
    net_set_nonblocking(s, true);
    net_no_delay(s);
    return (NetSocket)s;
}

NetSocket net_connect(uint32_t port) {
    if (port == 0 || port > 65535 || !net_startup()) return NET_NONE;
    SOCKET s = net_new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return NET_NONE;
    struct sockaddr_in addr = net_loopback(port);
    if (connect(s, (struct sockaddr*)&addr, sizeof addr) != 0) {
        closesocket(s);
        return NET_NONE;
    }
    net_no_delay(s);
    return (NetSocket)s;
}

static int net_count(size_t size) {
    return size < (size_t)INT_MAX ? (int)size : INT_MAX;
}

int64_t net_recv(NetSocket s, void* buffer, size_t size) {
    if (s == NET_NONE) return -1;
    if (size == 0) return 0;
    int got = recv(net_handle(s), (char*)buffer, net_count(size), 0);
    if (got > 0) return got;
    if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return 0;
    return -1;
}

// Waits up to `ms` for room to send on one socket.
static void net_wait_writable(SOCKET s, int ms) {
    WSAPOLLFD one = {s, POLLWRNORM, 0};
    WSAPoll(&one, 1, ms);
}

bool net_send_all(NetSocket s, const void* bytes, size_t count) {
    if (count == 0) return true;
    if (s == NET_NONE) return false;
    SOCKET h = net_handle(s);
    const char* at = (const char*)bytes;
    double start = clock_seconds();
    bool limited = false;
    bool ok = true;
    while (count > 0) {
        double left = k_send_deadline - (clock_seconds() - start);
        if (left <= 0) {
            ok = false;
            break;
        }
        // A blocking socket's send waits for room itself (there is no
        // MSG_DONTWAIT): its wait ends with what is left of the deadline.
        DWORD left_ms = (DWORD)(left * 1000.0) + 1;
        limited = setsockopt(h, SOL_SOCKET, SO_SNDTIMEO, (const char*)&left_ms, sizeof left_ms) == 0 || limited;
        size_t piece = count < k_send_piece ? count : k_send_piece;
        int sent = send(h, at, (int)piece, 0);
        if (sent > 0) {
            at += sent;
            count -= (size_t)sent;
            continue;
        }
        if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
            net_wait_writable(h, k_send_poll_ms);
            continue;
        }
        ok = false;
        break;
    }
    if (limited) {
        DWORD forever = 0;
        setsockopt(h, SOL_SOCKET, SO_SNDTIMEO, (const char*)&forever, sizeof forever);
    }
    return ok;
}

// A blocking socket waits for room here as Windows sends do; the sockets
// this is for (accepted ones) never block.
int64_t net_send_some(NetSocket s, const void* bytes, size_t count) {
    if (s == NET_NONE) return -1;
    if (count == 0) return 0;
    int sent = send(net_handle(s), (const char*)bytes, net_count(count), 0);
    if (sent >= 0) return sent;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

// --- Waiting, and the stop that ends a wait ---------------------------------

// The connected pair a stop writes to: `wake_read` sits in every wait while
// no stop has been asked for. A pair connected to itself can't be written
// by anyone else, as a datagram socket could.
static SOCKET g_wake_read = INVALID_SOCKET;
static SOCKET g_wake_write = INVALID_SOCKET;

void net_win32_arm_wake(void) {
    if (g_wake_read != INVALID_SOCKET || !net_startup()) return;
    SOCKET listener = net_new_socket(SOCK_STREAM, IPPROTO_TCP);
    SOCKET writer = net_new_socket(SOCK_STREAM, IPPROTO_TCP);
    SOCKET reader = INVALID_SOCKET;
    struct sockaddr_in addr = net_loopback(0);
    int length = sizeof addr;
    bool ok = listener != INVALID_SOCKET && writer != INVALID_SOCKET &&
              bind(listener, (struct sockaddr*)&addr, sizeof addr) == 0 && listen(listener, 1) == 0 &&
              getsockname(listener, (struct sockaddr*)&addr, &length) == 0 &&
              connect(writer, (struct sockaddr*)&addr, sizeof addr) == 0;
    if (ok) {
        reader = accept(listener, nullptr, nullptr);
        // Only our own connection will do: someone else's connect could
        // have come first.
        struct sockaddr_in mine, theirs;
        int mine_length = sizeof mine, theirs_length = sizeof theirs;
        ok = reader != INVALID_SOCKET && getsockname(writer, (struct sockaddr*)&mine, &mine_length) == 0 &&
             getpeername(reader, (struct sockaddr*)&theirs, &theirs_length) == 0 && mine.sin_port == theirs.sin_port &&
             mine.sin_addr.s_addr == theirs.sin_addr.s_addr;
    }
    if (listener != INVALID_SOCKET) closesocket(listener);
    if (ok) {
        SetHandleInformation((HANDLE)reader, HANDLE_FLAG_INHERIT, 0);
        net_set_nonblocking(writer, true);
        g_wake_write = writer;
        g_wake_read = reader;
        return;
    }
    if (writer != INVALID_SOCKET) closesocket(writer);
    if (reader != INVALID_SOCKET) closesocket(reader);
}

void net_win32_wake(void) {
    if (g_wake_write != INVALID_SOCKET) send(g_wake_write, "!", 1, 0);
}

// The wake socket, when a wait should watch it: armed and no stop yet (the
// byte a stop wrote stays unread, so a wait after it waits as usual).
static SOCKET net_wake_to_watch(void) {
    return runtime_stop_asked() ? INVALID_SOCKET : g_wake_read;
}

// WSAPoll over `used` entries plus the wake socket when there is one. The
// count it gives, or -1 when it failed or a stop cut it short: then nothing
// can be told about the sockets.
static int net_poll(WSAPOLLFD* set, int used, int ms) {
    SOCKET wake = net_wake_to_watch();
    int all = used;
    if (wake != INVALID_SOCKET) {
        set[all].fd = wake;
        set[all].events = POLLRDNORM;
        set[all].revents = 0;
        all++;
    }
    if (all == 0) return 0;
    int got = WSAPoll(set, (ULONG)all, ms < 0 ? 0 : ms);
    if (got == SOCKET_ERROR) return -1;
    if (wake != INVALID_SOCKET && set[used].revents != 0) return -1;
    return got;
}

int32_t net_wait_ready(const NetSocket* sockets, int32_t count, int32_t ms, bool* out_ready) {
    WSAPOLLFD set[k_wait_max + 1];
    int used = 0;
    for (int32_t i = 0; sockets && i < count && used < k_wait_max; i++) {
        if (sockets[i] == NET_NONE) continue;
        bool seen = false;
        for (int j = 0; j < used && !seen; j++) seen = set[j].fd == net_handle(sockets[i]);
        if (seen) continue;
        set[used].fd = net_handle(sockets[i]);
        set[used].events = POLLRDNORM;
        set[used].revents = 0;
        used++;
    }
    // Nothing to watch: back at once, as before.
    int got = used == 0 ? 0 : net_poll(set, used, ms);
    int32_t ready = 0;
    for (int32_t i = 0; out_ready && i < count; i++) {
        int at = 0;
        while (at < used && set[at].fd != net_handle(sockets[i])) at++;
        // A socket left out of the wait, or a wait that failed or was cut
        // short, tells nothing: those count as ready, so that they are read.
        out_ready[i] = sockets[i] != NET_NONE && (at == used || got < 0 || set[at].revents != 0);
        ready += out_ready[i] ? 1 : 0;
    }
    return ready;
}

int32_t net_wait_io(NetWatch* watches, int32_t count, int32_t ms) {
    WSAPOLLFD set[k_wait_max + 1];
    int32_t slot_of[k_wait_max];
    int used = 0;
    for (int32_t i = 0; watches && i < count; i++) {
        watches[i].can_read = false;
        watches[i].can_write = false;
        SHORT events = (SHORT)((watches[i].want_read ? POLLRDNORM : 0) | (watches[i].want_write ? POLLWRNORM : 0));
        if (watches[i].socket == NET_NONE || events == 0 || used == k_wait_max) continue;
        set[used].fd = net_handle(watches[i].socket);
        set[used].events = events;
        set[used].revents = 0;
        slot_of[used] = i;
        used++;
    }
    int got;
    if (used == 0 && ms > 0) {
        // Only the time to wait: a stop still ends it.
        got = 0;
        if (net_wake_to_watch() == INVALID_SOCKET) Sleep((DWORD)ms);
        else got = net_poll(set, 0, ms);
    } else {
        got = net_poll(set, used, ms);
    }
    for (int j = 0; j < used; j++) {
        NetWatch* w = &watches[slot_of[j]];
        SHORT r = got < 0 ? set[j].events : set[j].revents;
        // A hang-up or an error is news for either side: the read sees the
        // end, the send the failure.
        bool trouble = (r & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        w->can_read = w->want_read && ((r & POLLRDNORM) || trouble);
        w->can_write = w->want_write && ((r & POLLWRNORM) || trouble);
    }
    int32_t ready = 0;
    for (int32_t i = 0; watches && i < count; i++) {
        NetWatch* w = &watches[i];
        // Past the sockets one wait can watch: counted as ready, so that
        // they are still served.
        bool watched = false;
        for (int j = 0; j < used && !watched; j++) watched = slot_of[j] == i;
        if (!watched && w->socket != NET_NONE) {
            w->can_read = w->want_read;
            w->can_write = w->want_write;
        }
        ready += (w->can_read || w->can_write) ? 1 : 0;
    }
    return ready;
}

void net_wait(const NetSocket* sockets, int32_t count, int32_t ms) {
    net_wait_ready(sockets, count, ms, nullptr);
}

void net_set_blocking(NetSocket s, bool blocking) {
    if (s != NET_NONE) net_set_nonblocking(net_handle(s), !blocking);
}

void net_close(NetSocket s) {
    if (s != NET_NONE) closesocket(net_handle(s));
}

void net_abort(NetSocket s) {
    if (s == NET_NONE) return;
    struct linger now = {1, 0};
    setsockopt(net_handle(s), SOL_SOCKET, SO_LINGER, (const char*)&now, sizeof now);
    closesocket(net_handle(s));
}

// --- Who holds a port -------------------------------------------------------

// The processes that hold listeners a connection to 127.0.0.1 could reach.
struct NetListeners {
    DWORD pids[k_holder_max];
    int count;
    bool foreign;  // more than fit here, or a table that couldn't be read
};

static void net_note_listener(NetListeners* found, DWORD pid) {
    if (found->count == k_holder_max) {
        found->foreign = true;
        return;
    }
    found->pids[found->count++] = pid;
}

// The system's table of listeners of one address family, in a new block;
// absent when it can't be read.
static void* net_listener_table(ULONG family) {
    DWORD size = 0;
    void* table = nullptr;
    for (int attempt = 0; attempt < k_table_tries; attempt++) {
        DWORD result = GetExtendedTcpTable(table, &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
        if (result == NO_ERROR && table) return table;
        if (result != ERROR_INSUFFICIENT_BUFFER && result != NO_ERROR) break;
        mem_release(table);
        table = mem_zalloc(size);
    }
    mem_release(table);
    return nullptr;
}

// IPv4 listeners on 127.0.0.1 or on every address.
static bool net_scan_four(uint32_t port, NetListeners* found) {
    MIB_TCPTABLE_OWNER_PID* table = (MIB_TCPTABLE_OWNER_PID*)net_listener_table(AF_INET);
    if (!table) return false;
    for (DWORD i = 0; i < table->dwNumEntries; i++) {
        const MIB_TCPROW_OWNER_PID* row = &table->table[i];
        if (row->dwState != MIB_TCP_STATE_LISTEN || ntohs((u_short)row->dwLocalPort) != port) continue;
        if (row->dwLocalAddr != htonl(INADDR_LOOPBACK) && row->dwLocalAddr != htonl(INADDR_ANY)) continue;
        net_note_listener(found, row->dwOwningPid);
    }
    mem_release(table);
    return true;
}

// IPv6 listeners on the unspecified address (which takes IPv4 too unless it
// is v6-only; not told here, so counted) or on ::ffff:127.0.0.1.
static bool net_scan_six(uint32_t port, NetListeners* found) {
    static const unsigned char k_any[16] = {};
    static const unsigned char k_mapped_loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    MIB_TCP6TABLE_OWNER_PID* table = (MIB_TCP6TABLE_OWNER_PID*)net_listener_table(AF_INET6);
    if (!table) return false;
    for (DWORD i = 0; i < table->dwNumEntries; i++) {
        const MIB_TCP6ROW_OWNER_PID* row = &table->table[i];
        if (row->dwState != MIB_TCP_STATE_LISTEN || ntohs((u_short)row->dwLocalPort) != port) continue;
        if (memcmp(row->ucLocalAddr, k_any, 16) != 0 && memcmp(row->ucLocalAddr, k_mapped_loopback, 16) != 0) continue;
        net_note_listener(found, row->dwOwningPid);
    }
    mem_release(table);
    return true;
}

// Whether process `pid` runs as this process's user. False when it can't be
// told (a process of the system, or of another user, won't be opened).
static bool net_pid_is_ours(DWORD pid) {
    PSID user = win32_user_sid();
    if (pid == 0 || !user) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return false;
    HANDLE token = nullptr;
    bool ours = false;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        unsigned char room[512];
        DWORD got = 0;
        if (GetTokenInformation(token, TokenUser, room, sizeof room, &got))
            ours = EqualSid(((TOKEN_USER*)room)->User.Sid, user) != 0;
        CloseHandle(token);
    }
    CloseHandle(process);
    return ours;
}

// Wine names no listener's owner: every row says process 0, which on
// Windows (the idle process) never holds a socket. Wine on Linux keeps its
// programs' sockets in its server process (wineserver), and Linux tells in
// /proc (net_proc.cpp) whose every listener is and which process holds it.
// So there the listener must be this user's, and held by the process the
// session file names: a Linux one (a session of the same folder served by
// Linux's qor or Quenby), or one of this Wine, whose server then holds it
// while that process runs. Which of this Wine's programs holds it can't be
// told.

// Where Wine shows Linux's /proc to a Windows program ("Z:/proc" with the
// usual drive for "/"); absent when it shows it nowhere.
static char* net_wine_proc_root(void) {
    typedef WCHAR*(CDECL * DosName)(const char*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    DosName dos_name = kernel ? (DosName)(void*)GetProcAddress(kernel, "wine_get_dos_file_name") : nullptr;
    WCHAR* wide = dos_name ? dos_name("/proc") : nullptr;
    if (!wide) return nullptr;
    char* root = win32_utf8_path(wide, -1, MAX_PATH);
    HeapFree(GetProcessHeap(), 0, wide);
    return root;
}

// False when /proc can't be read (Wine on another system, or with no drive
// for it).
static bool net_wine_port_holder(uint32_t port, uint32_t pid, NetPortHolder* out) {
    char* root = net_wine_proc_root();
    // Wine's server opens the files its programs ask for, so "self" is the
    // server: its number, and its user, who is this program's.
    uint32_t server = 0, uid = 0;
    NetProcListeners found;
    bool read = root && net_proc_status(root, "self", &server, &uid) && net_proc_listeners(root, port, uid, &found);
    if (!read) {
        mem_release(root);
        return false;
    }
    *out = found.foreign ? NET_PORT_HELD_BY_OTHER : found.count == 0 ? NET_PORT_NO_LISTENER : NET_PORT_HELD_BY_PID;
    for (int i = 0; pid != 0 && *out == NET_PORT_HELD_BY_PID && i < found.count; i++) {
        // A socket still being set up shows inode 0 and is no one's yet.
        uint64_t inode = found.inodes[i];
        bool held = inode != 0 && (net_proc_holds(root, pid, inode) ||
                                   (pid_alive(pid) && net_proc_holds(root, server, inode)));
        if (!held) *out = NET_PORT_HELD_BY_OTHER;
    }
    mem_release(root);
    return true;
}

// Elsewhere under Wine a listener whose owner isn't named counts as held by
// the process asked about while it runs (or, asked with 0, as this user's):
// Wine runs all its processes as one user and can't tell more. So there a
// listener taken by another process is not told apart.
static bool net_unnamed_owner_is(uint32_t pid) {
    if (!runtime_under_wine()) return false;
    return pid == 0 || pid_alive(pid);
}

NetPortHolder net_port_holder(uint32_t port, uint32_t pid) {
    NetPortHolder wine = NET_PORT_HELD_BY_OTHER;
    if (runtime_under_wine() && net_wine_port_holder(port, pid, &wine)) return wine;
    NetListeners found = {};
    // Without the IPv4 table nothing can be said, and a secret must not go
    // out on a guess; a system without IPv6 simply has no such listeners.
    if (!net_scan_four(port, &found)) return NET_PORT_HELD_BY_OTHER;
    net_scan_six(port, &found);
    if (found.foreign) return NET_PORT_HELD_BY_OTHER;
    if (found.count == 0) return NET_PORT_NO_LISTENER;
    for (int i = 0; i < found.count; i++) {
        if (found.pids[i] == 0 && net_unnamed_owner_is(pid)) continue;
        if (pid != 0 && found.pids[i] != pid) return NET_PORT_HELD_BY_OTHER;
        if (!net_pid_is_ours(found.pids[i])) return NET_PORT_HELD_BY_OTHER;
    }
    return NET_PORT_HELD_BY_PID;
}
