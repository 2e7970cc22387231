// Loopback TCP for the agent link: non-blocking listen and receive, waiting
// on many sockets, and whole sends with a 10 second deadline.
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef uint64_t NetSocket;
#define NET_NONE ((NetSocket)~(uint64_t)0)

bool net_startup(void);
NetSocket net_listen(uint32_t port, uint32_t* out_port);
NetSocket net_accept(NetSocket listener);
NetSocket net_connect(uint32_t port);
// > 0 bytes read; 0 nothing waiting now; -1 peer closed or failure.
int64_t net_recv(NetSocket s, void* buffer, size_t size);
bool net_send_all(NetSocket s, const void* bytes, size_t count);
void net_wait(const NetSocket* sockets, int32_t count, int32_t ms);
// net_wait that also tells which sockets can be read now (data, a waiting
// connection, or a hang-up): out_ready[i] for sockets[i], false for NET_NONE.
// A socket it can't tell about (past the 64 watched, or a wait cut short by
// a signal) counts as ready. Gives how many are ready.
int32_t net_wait_ready(const NetSocket* sockets, int32_t count, int32_t ms, bool* out_ready);
// One socket of a net_wait_io: what the caller waits for, and what it got.
struct NetWatch {
    NetSocket socket;  // NET_NONE: left out
    bool want_read;    // data, a waiting connection, or a hang-up
    bool want_write;   // room to send (or an error that a send will report)
    bool can_read;     // set by the wait
    bool can_write;    // set by the wait
};
// Waits up to `ms` (0: only looks) until one of the wanted events comes.
// A socket it can't tell about (past the 64 watched, or a wait cut short by
// a signal) counts as ready for what it wanted. Gives how many are ready.
int32_t net_wait_io(NetWatch* watches, int32_t count, int32_t ms);
// Sends what the socket takes now without waiting: the bytes taken (0 when
// it has no room), or -1 when the peer has gone or the send failed.
int64_t net_send_some(NetSocket s, const void* bytes, size_t count);
void net_set_blocking(NetSocket s, bool blocking);

// Who holds the listening socket on 127.0.0.1 `port` (any listener a
// connection there would reach: 127.0.0.1, 0.0.0.0, or IPv6 :: taking IPv4).
enum NetPortHolder {
    NET_PORT_NO_LISTENER,  // nothing listens there
    NET_PORT_HELD_BY_PID,  // process `pid`, running as this user, holds every such listener
    NET_PORT_HELD_BY_OTHER,  // another process, or another user, holds one
};
// Asked before a secret is sent to the port: a listener that a session left
// behind when it ended may have been taken by someone else. A pid of 0
// checks only that the listener is this user's.
NetPortHolder net_port_holder(uint32_t port, uint32_t pid);
void net_close(NetSocket s);
// Closes at once with a reset: what waits unsent is dropped, and the peer
// hears of it without reading first. For a peer that takes nothing: a plain
// close would keep its unsent bytes (megabytes) in the system for minutes.
void net_abort(NetSocket s);
