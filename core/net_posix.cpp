// Loopback TCP on POSIX sockets. Only 127.0.0.1 is ever bound or dialled.
#include "core/net.h"
#include "core/runtime.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Connections waiting to be accepted. The server accepts every round, but a
// burst of strangers' connections must not fill the queue and leave a real
// client's connect to the kernel's one-second retry.
static const int k_backlog = 128;
// Sockets one net_wait watches; the rest are left out of that wait.
static const int k_wait_max = 64;
// The most handed to send() at once, so the deadline is checked between.
static const size_t k_send_piece = 65536;
// Seconds a peer that reads nothing may hold a send before it is given up.
static const double k_send_deadline = 10.0;
// How long one wait for room to send lasts before the deadline is looked at.
static const int k_send_poll_ms = 100;

static int net_fd(NetSocket s) {
    return s > (NetSocket)INT_MAX ? -1 : (int)s;
}

static struct sockaddr_in net_loopback(uint32_t port) {
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

static void net_no_delay(int fd) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// POSIX sockets need no start-up.
bool net_startup(void) {
    return true;
}

NetSocket net_listen(uint32_t port, uint32_t* out_port) {
    if (port > 65535) return NET_NONE;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return NET_NONE;
    // Lets a restarted session take a port whose old connections linger in
    // TIME_WAIT; a port with a live listener still refuses the bind.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr = net_loopback(port);
    if (bind(fd, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(fd, k_backlog) != 0) {
        close(fd);
        return NET_NONE;
    }
    if (out_port) {
        struct sockaddr_in bound;
        socklen_t length = sizeof bound;
        if (getsockname(fd, (struct sockaddr*)&bound, &length) != 0) {
            close(fd);
            return NET_NONE;
        }
        *out_port = ntohs(bound.sin_port);
    }
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return NET_NONE;
    }
    return (NetSocket)fd;
}

NetSocket net_accept(NetSocket listener) {
    int lfd = net_fd(listener);
    if (lfd < 0) return NET_NONE;
    int fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return NET_NONE;
    net_no_delay(fd);
    return (NetSocket)fd;
}

NetSocket net_connect(uint32_t port) {
    if (port == 0 || port > 65535) return NET_NONE;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return NET_NONE;
    struct sockaddr_in addr = net_loopback(port);
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
        // An interrupted connect goes on in the background; wait for its end.
        bool connected = false;
        if (errno == EINTR) {
            struct pollfd p = {fd, POLLOUT, 0};
            int ready;
            do {
                ready = poll(&p, 1, -1);
            } while (ready < 0 && errno == EINTR);
            int err = 0;
            socklen_t length = sizeof err;
            connected = ready == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) == 0 && err == 0;
        }
        if (!connected) {
            close(fd);
            return NET_NONE;
        }
    }
    net_no_delay(fd);
    return (NetSocket)fd;
}

int64_t net_recv(NetSocket s, void* buffer, size_t size) {
    int fd = net_fd(s);
    if (fd < 0) return -1;
    if (size == 0) return 0;
    ssize_t got = recv(fd, buffer, size, 0);
    if (got > 0) return (int64_t)got;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    return -1;
}

bool net_send_all(NetSocket s, const void* bytes, size_t count) {
    if (count == 0) return true;
    int fd = net_fd(s);
    if (fd < 0) return false;
    const unsigned char* at = (const unsigned char*)bytes;
    double start = clock_seconds();
    while (count > 0) {
        size_t piece = count < k_send_piece ? count : k_send_piece;
        // MSG_NOSIGNAL: a peer that hangs up must not kill the process.
        // MSG_DONTWAIT: the deadline holds for blocking sockets too.
        ssize_t sent = send(fd, at, piece, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            at += sent;
            count -= (size_t)sent;
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (clock_seconds() - start >= k_send_deadline) return false;
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, k_send_poll_ms);
            continue;
        }
        return false;
    }
    return true;
}

int32_t net_wait_ready(const NetSocket* sockets, int32_t count, int32_t ms, bool* out_ready) {
    struct pollfd set[k_wait_max];
    int used = 0;
    for (int32_t i = 0; sockets && i < count && used < k_wait_max; i++) {
        int fd = net_fd(sockets[i]);
        if (fd < 0) continue;
        bool seen = false;
        for (int j = 0; j < used && !seen; j++) seen = set[j].fd == fd;
        if (seen) continue;
        set[used].fd = fd;
        set[used].events = POLLIN;
        set[used].revents = 0;
        used++;
    }
    // A negative time would mean "forever" to poll; treat it as no wait.
    int got = used == 0 ? 0 : poll(set, (nfds_t)used, ms < 0 ? 0 : ms);
    int32_t ready = 0;
    for (int32_t i = 0; out_ready && i < count; i++) {
        int fd = net_fd(sockets[i]);
        int at = 0;
        while (at < used && set[at].fd != fd) at++;
        // A socket left out of the wait, or a wait that failed (a signal),
        // tells nothing: those count as ready, so that they are still read.
        out_ready[i] = fd >= 0 && (at == used || got < 0 || set[at].revents != 0);
        ready += out_ready[i] ? 1 : 0;
    }
    return ready;
}

int32_t net_wait_io(NetWatch* watches, int32_t count, int32_t ms) {
    struct pollfd set[k_wait_max];
    int32_t slot_of[k_wait_max];
    int used = 0;
    for (int32_t i = 0; watches && i < count; i++) {
        watches[i].can_read = false;
        watches[i].can_write = false;
        int fd = net_fd(watches[i].socket);
        short events = (short)((watches[i].want_read ? POLLIN : 0) | (watches[i].want_write ? POLLOUT : 0));
        if (fd < 0 || events == 0 || used == k_wait_max) continue;
        set[used].fd = fd;
        set[used].events = events;
        set[used].revents = 0;
        slot_of[used] = i;
        used++;
    }
    int got = used == 0 ? (ms > 0 ? poll(nullptr, 0, ms) : 0) : poll(set, (nfds_t)used, ms < 0 ? 0 : ms);
    for (int j = 0; j < used; j++) {
        NetWatch* w = &watches[slot_of[j]];
        short r = got < 0 ? set[j].events : set[j].revents;
        // A hang-up or an error is news for either side: the read sees the
        // end, the send the failure.
        bool trouble = (r & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        w->can_read = w->want_read && ((r & POLLIN) || trouble);
        w->can_write = w->want_write && ((r & POLLOUT) || trouble);
    }
    int32_t ready = 0;
    for (int32_t i = 0; watches && i < count; i++) {
        NetWatch* w = &watches[i];
        // Past the sockets one wait can watch: counted as ready, so that
        // they are still served.
        bool watched = false;
        for (int j = 0; j < used && !watched; j++) watched = slot_of[j] == i;
        if (!watched && net_fd(w->socket) >= 0) {
            w->can_read = w->want_read;
            w->can_write = w->want_write;
        }
        ready += (w->can_read || w->can_write) ? 1 : 0;
    }
    return ready;
}

int64_t net_send_some(NetSocket s, const void* bytes, size_t count) {
    int fd = net_fd(s);
    if (fd < 0) return -1;
    if (count == 0) return 0;
    for (;;) {
        ssize_t sent = send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return (int64_t)sent;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

void net_wait(const NetSocket* sockets, int32_t count, int32_t ms) {
    net_wait_ready(sockets, count, ms, nullptr);
}

void net_set_blocking(NetSocket s, bool blocking) {
    int fd = net_fd(s);
    if (fd < 0) return;
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return;
    fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

void net_abort(NetSocket s) {
    int fd = net_fd(s);
    if (fd < 0) return;
    struct linger now = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    close(fd);
}

void net_close(NetSocket s) {
    int fd = net_fd(s);
    if (fd >= 0) close(fd);
}
