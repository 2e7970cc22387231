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
void net_set_blocking(NetSocket s, bool blocking);
void net_close(NetSocket s);
