// TCP server (kind 8): one accept thread listening on 127.0.0.1 or on a local stream socket;
// each admitted peer becomes a client connection handed to the owner's new-connection
// callback. Accepted sockets are non-blocking, so a peer that stops reading costs only its
// own connection (its send comes back short and the owner is told it is gone). Out of
// descriptors (for the socket or for its connection's select pipes), the peer is refused and
// the listener rests a moment before it accepts again, logging once per episode.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "util/log/lal_router_calls.h"
#include "util/posix/posix_sel_abortable.h"
#include "util/xport/local_address.h"
#include "util/xport/peer_check.h"
#include "util/xport/xport.h"

namespace {

// Connections the kernel completes while the accept thread is busy: a burst of users that
// connect at once (a connect-and-leave storm included) is taken, not refused.
constexpr int kBacklog = 128;
constexpr uint32_t kRebindDelayMs = 5000;
constexpr int kExhaustedRestMs = 100;  // descriptors or memory ran out: rest, then accept again
constexpr int kServerSlots = 64;

struct tcp_server_t {
    xport_connection_t common;
    select_abortable_t* sel;
    pthread_t thread;
    uint8_t thread_started;  // under g_servers_mutex
    uint8_t closing;         // under g_servers_mutex
    int listen_fd;
    uint16_t port;  // 0: local socket
    char* name;     // local-socket name (owned)
    xport_new_connection_fn new_connection;
    uint32_t serial;  // the rebind timer finds the server by it, never by a pointer
};

// Live servers by serial: a rebind timer that fires after the server is gone finds nothing.
pthread_mutex_t g_servers_mutex = PTHREAD_MUTEX_INITIALIZER;
tcp_server_t* g_servers[kServerSlots];
uint32_t g_next_serial = 1;

void* lal_tcp_server_thread(void* arg);

bool start_thread(tcp_server_t* s) {
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Creating TCP server on port %d", s->port);
    const int rc = pthread_create(&s->thread, nullptr, lal_tcp_server_thread, s);
    if (rc != 0) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "ERR: %s [errno: %d:%s]", "lal_tcp_server_start_thread", rc,
                                        strerror(rc));
        return false;
    }
    s->thread_started = 1;
    return true;
}

void rebind_timer(void* arg) {
    const auto serial = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
    pthread_mutex_lock(&g_servers_mutex);
    for (tcp_server_t* s : g_servers) {
        if (!s || s->serial != serial || s->closing) continue;
        if (s->thread_started) pthread_join(s->thread, nullptr);  // the failed attempt has ended
        s->thread_started = 0;
        start_thread(s);
    }
    pthread_mutex_unlock(&g_servers_mutex);
}

bool start_rebind_timer(tcp_server_t* s) {
    return lal_router_calls()->start_timer &&
           lal_router_calls()->start_timer(kRebindDelayMs, rebind_timer,
                                           reinterpret_cast<void*>(static_cast<uintptr_t>(s->serial))) != 0;
}

// The listening socket, or -1; `*rebind` tells whether a timer will try again.
int open_listener(tcp_server_t* s, bool* rebind) {
    *rebind = false;
    const int fd = socket(s->port ? AF_INET : AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        const int error = errno;
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "LAL TCP Server error creating socket %s", strerror(error));
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) *rebind = start_rebind_timer(s);
        return -1;
    }
    const int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) perror("setsockopt");
    int rc;
    if (s->port) {
        // Loopback only: the remote users and the log peer are processes of this device.
        sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_family = AF_INET;
        a.sin_port = htons(s->port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        log_uni_text_stated_source_util(LAL_LOG_NOTICE, "server - No port defined, using unix domain socket %s",
                                        s->name);
        sockaddr_un a;
        socklen_t len;
        xport_local_address(s->name, &a, &len);
        rc = bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    }
    if (rc != 0) {
        const int error = errno;
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "LAL TCP Server - error binding socket to port %d : %s",
                                        s->port, strerror(error));
        close(fd);
        if (error != EADDRINUSE) *rebind = start_rebind_timer(s);
        return -1;
    }
    if (listen(fd, kBacklog) != 0) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "listen error %s", strerror(errno));
        close(fd);
        return -1;
    }
    if (!select_abortable_add_socket(s->sel, fd, SELECT_ABORTABLE_READ)) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "add_socket error");
        close(fd);
        return -1;
    }
    return fd;
}

// Waits `ms` unless the server is being closed; false when it is.
bool rest(tcp_server_t* s, int ms) {
    pollfd p = {s->sel->abort_pipe[0], POLLIN, 0};
    return poll(&p, 1, ms) == 0;
}

// The start of a shortage episode is logged once, and its end.
void exhausted(tcp_server_t* s, bool* episode, const char* what) {
    if (!*episode)
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "LAL TCP Server - %s; resting %d ms between tries", what,
                                        kExhaustedRestMs);
    *episode = true;
    rest(s, kExhaustedRestMs);
}

void accept_one(tcp_server_t* s, bool* episode) {
    sockaddr_storage peer;
    socklen_t len = sizeof peer;
    const int fd = accept4(s->listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EINTR || error == ECONNABORTED) return;
        if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
            char what[96];
            snprintf(what, sizeof what, "error accepting connection : %s", strerror(error));
            exhausted(s, episode, what);
            return;
        }
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "LAL TCP Server - error accepting connection : %s",
                                        strerror(error));
        return;
    }
    if (s->port) {
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
        log_uni_text_stated_source_util(LAL_LOG_INFO, "LAL TCP Server - connection from %s", text);
    } else {
        log_uni_text_stated_source_util(LAL_LOG_INFO, "LAL TCP Server - connection over UDS");
    }
    if (!xport_peer_allowed(fd, s->port == 0)) {
        close(fd);
        return;
    }
    xport_connection_t* conn = XPORT_CreateTCPClientSOCK(fd, s->port == 0);
    if (!conn) {
        // No descriptors for the connection's select: refused now, never half-made.
        close(fd);
        exhausted(s, episode, "no descriptors for a connection, refused");
        return;
    }
    if (*episode) log_uni_text_stated_source_util(LAL_LOG_INFO, "LAL TCP Server - accepting connections again");
    *episode = false;
    if (s->new_connection) s->new_connection(conn);
    else conn->ops.destroy(conn);
}

void* lal_tcp_server_thread(void* arg) {
    auto* s = static_cast<tcp_server_t*>(arg);
    logthreadid("lal_tcp_server_thread");
    bool rebind = false;
    const int fd = open_listener(s, &rebind);
    if (fd < 0) {
        // With a retry coming, its timer joins this thread (holding the servers lock, so the
        // thread must not wait for that lock). Without one nobody waits for the thread: it
        // leaves detached, touching the server no more after the unlock.
        if (rebind) return nullptr;
        pthread_mutex_lock(&g_servers_mutex);
        if (s->thread_started && pthread_equal(s->thread, pthread_self())) {
            s->thread_started = 0;
            pthread_detach(pthread_self());
        }
        pthread_mutex_unlock(&g_servers_mutex);
        return nullptr;
    }
    s->listen_fd = fd;
    log_uni_text_stated_source_util(LAL_LOG_INFO, "LAL TCP Server - listening for connections on port %d (select_abortable %p)",
                                    s->port, static_cast<void*>(s->sel));
    bool episode = false;
    int rc;
    while ((rc = select_abortable_wait(s->sel, 0)) >= 0) accept_one(s, &episode);
    log_uni_text_stated_source_util(LAL_LOG_WARNING, "select_abortable_wait returned %d", rc);
    if (rc == SELECT_ABORTABLE_ERROR)
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "select_abortable_wait: errno: %d (%s)", errno, strerror(errno));
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "TCP server thread down");
    return nullptr;
}

tcp_server_t* as_server(xport_connection_t* conn) { return reinterpret_cast<tcp_server_t*>(conn); }

void TCPServer_close(xport_connection_t* conn) {
    tcp_server_t* s = as_server(conn);
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Stopping TCP server on port %d", s->port);
    select_abortable_abort(s->sel);
    pthread_mutex_lock(&g_servers_mutex);
    s->closing = 1;
    const bool started = s->thread_started;
    s->thread_started = 0;
    pthread_mutex_unlock(&g_servers_mutex);
    if (started) pthread_join(s->thread, nullptr);
    if (s->listen_fd >= 0) close(s->listen_fd);
    s->listen_fd = -1;
}

void TCPServer_destroy(xport_connection_t* conn) {
    tcp_server_t* s = as_server(conn);
    log_uni_text_stated_source_util(LAL_LOG_NOTICE, "Destroying TCP server on port %d", s->port);
    pthread_mutex_lock(&g_servers_mutex);
    for (tcp_server_t*& slot : g_servers)
        if (slot == s) slot = nullptr;
    pthread_mutex_unlock(&g_servers_mutex);
    select_abortable_destroy(s->sel);
    ExFree(s->name);
    ExFree(s);
}

int TCPServer_handle(xport_connection_t* conn) { return as_server(conn)->listen_fd; }

uint16_t port_number(const char* text) {
    if (!text) return 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (end == text || *end || v <= 0 || v > 65535) return 0;
    return static_cast<uint16_t>(v);
}

}  // namespace

extern "C" {

xport_connection_t* XPORT_CreateTCPServer(const lal_port_union_t* port, const xport_callbacks_t* callbacks) {
    if (!port) return nullptr;
    const uint16_t number = port_number(port->tcp.port);
    if (!number && !port->tcp.host) return nullptr;
    select_abortable_t* sel = select_abortable_create();
    if (!sel) return nullptr;
    auto* s = static_cast<tcp_server_t*>(ExCalloc(sizeof(tcp_server_t)));
    s->common.kind = XPORT_KIND_TCP_SERVER;
    s->common.ops.close = TCPServer_close;
    s->common.ops.destroy = TCPServer_destroy;
    s->common.ops.get_handle = TCPServer_handle;
    s->sel = sel;
    s->listen_fd = -1;
    s->port = number;
    if (!number) s->name = ExStrDup(port->tcp.host);
    if (callbacks) s->new_connection = xport_new_connection_from_slot(callbacks->receive);

    pthread_mutex_lock(&g_servers_mutex);
    bool registered = false;
    for (tcp_server_t*& slot : g_servers)
        if (!slot) {
            slot = s;
            registered = true;
            break;
        }
    s->serial = g_next_serial++;
    if (!registered) log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: no rebind slot", "XPORT_CreateTCPServer");
    start_thread(s);
    pthread_mutex_unlock(&g_servers_mutex);
    return &s->common;
}

}  // extern "C"
