// TCP and local-socket client connections (kinds 5 and 6): a socket read through an
// abortable select, so that a close from any thread releases a blocked receive. Every socket
// is non-blocking: what the socket does not take is kept, up to a bound, and written first on
// the next call (or by `pending`), so the sender never waits. A peer that lets more than the
// bound pile up has stopped reading: the send fails and the owner drops it. An accepted
// connection has no such room until its owner gives it some (XPORT_TCPClientSendBacklog).
#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "util/posix/posix_sel_abortable.h"
#include "util/xport/xport.h"

namespace {

// Unwritten bytes the link to a service (the GNSS daemon) may hold. Its one sender (the state
// thread) sends the next frame only once the last one is out: at most one frame in practice.
constexpr int kServiceBacklogCap = 64 * 1024;

struct tcp_client_t {
    xport_connection_t common;
    int fd;  // closed by destroy only: never reused under a thread that still reads it
    select_abortable_t* sel;
    pthread_mutex_t out_lock;  // backlog and sends
    uint8_t* backlog;          // made when first needed
    int backlog_length;
    int backlog_cap;
};

tcp_client_t* as_client(xport_connection_t* conn) { return reinterpret_cast<tcp_client_t*>(conn); }

// Writes what the socket takes; -1 on an error other than a full socket.
int write_some(int fd, const uint8_t* data, int length) {
    for (;;) {
        const ssize_t n = send(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

// With out_lock held: writes the backlog's head; false on a socket error.
bool flush_backlog(tcp_client_t* c) {
    if (c->backlog_length == 0) return true;
    const int n = write_some(c->fd, c->backlog, c->backlog_length);
    if (n < 0) return false;
    c->backlog_length -= n;
    memmove(c->backlog, c->backlog + n, static_cast<size_t>(c->backlog_length));
    return true;
}

int TCPClient_send(xport_connection_t* conn, const uint8_t* data, int length) {
    tcp_client_t* c = as_client(conn);
    pthread_mutex_lock(&c->out_lock);
    int result = -1;
    if (flush_backlog(c)) {
        const int n = c->backlog_length ? 0 : write_some(c->fd, data, length);
        const int rest = n < 0 ? 0 : length - n;
        if (n < 0) {
            result = -1;
        } else if (rest == 0) {
            result = n;
        } else if (c->backlog_length + rest <= c->backlog_cap) {
            if (!c->backlog) c->backlog = static_cast<uint8_t*>(ExMalloc(static_cast<size_t>(c->backlog_cap)));
            memcpy(c->backlog + c->backlog_length, data + n, static_cast<size_t>(rest));
            c->backlog_length += rest;
            result = length;
        } else {
            result = n;  // a peer that has not read a whole backlog: the link is lost
        }
    }
    const int error = errno;
    pthread_mutex_unlock(&c->out_lock);
    if (result < 0) __android_log_print(ANDROID_LOG_WARN, "GNSS", "%s: Error sending data:%d", "TCPClient_send", error);
    return result;
}

int TCPClient_pending(xport_connection_t* conn) {
    tcp_client_t* c = as_client(conn);
    pthread_mutex_lock(&c->out_lock);
    const int n = flush_backlog(c) ? c->backlog_length : -1;
    pthread_mutex_unlock(&c->out_lock);
    return n;
}

int TCPClient_recv(xport_connection_t* conn, uint8_t* buffer, int size) {
    tcp_client_t* c = as_client(conn);
    for (;;) {
        const int rc = select_abortable_wait(c->sel, 0);
        if (rc < 0) return 0;
        if (rc == SELECT_ABORTABLE_EVENT) {  // a wake-up for someone else: nothing to read
            select_abortable_event_clear(c->sel);
            continue;
        }
        const int n = static_cast<int>(recv(c->fd, buffer, static_cast<size_t>(size), MSG_DONTWAIT));
        // A wake-up without data is not the end of the stream.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n < 0) __android_log_print(ANDROID_LOG_WARN, "GNSS", "%s: Error receiving data:%d", "TCPClient_recv", errno);
        return n;
    }
}

void TCPClient_close(xport_connection_t* conn) {
    tcp_client_t* c = as_client(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Closing TCP client XPORT");
    select_abortable_abort(c->sel);
    // The peer sees the end now; the descriptor itself stays until destroy, after the
    // reader has gone.
    shutdown(c->fd, SHUT_RDWR);
}

void TCPClient_destroy(xport_connection_t* conn) {
    tcp_client_t* c = as_client(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Destroying TCP client XPORT");
    TCPClient_close(conn);
    close(c->fd);
    select_abortable_destroy(c->sel);
    pthread_mutex_destroy(&c->out_lock);
    ExFree(c->backlog);
    ExFree(c);
}

int TCPClient_handle(xport_connection_t* conn) { return as_client(conn)->fd; }

tcp_client_t* make_client(int socket, int local) {
    // Without its select pipes the connection could never be closed from another thread:
    // refused rather than made.
    select_abortable_t* sel = select_abortable_create();
    if (!sel) return nullptr;
    if (sel->abort_pipe[0] < 0 || sel->event_pipe[0] < 0) {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "TCP client: no descriptors for its select, refused");
        select_abortable_destroy(sel);
        return nullptr;
    }
    auto* c = static_cast<tcp_client_t*>(ExCalloc(sizeof(tcp_client_t)));
    c->common.kind = (local & 1) ? XPORT_KIND_LOCAL_CLIENT : XPORT_KIND_TCP_CLIENT;
    c->common.ops.send = TCPClient_send;
    c->common.ops.receive = TCPClient_recv;
    c->common.ops.close = TCPClient_close;
    c->common.ops.destroy = TCPClient_destroy;
    c->common.ops.get_handle = TCPClient_handle;
    c->common.ops.pending = TCPClient_pending;
    c->fd = socket;
    c->sel = sel;
    pthread_mutex_init(&c->out_lock, nullptr);
    select_abortable_add_socket(sel, socket, SELECT_ABORTABLE_READ);
    return c;
}

}  // namespace

extern "C" {

xport_connection_t* XPORT_CreateTCPClientSOCK(int socket, int local) {
    if (socket < 0) return nullptr;
    tcp_client_t* c = make_client(socket, local);
    return c ? XPORT_SetTCPClientSOCKOptions(&c->common) : nullptr;
}

xport_connection_t* XPORT_SetTCPClientSOCKOptions(xport_connection_t* conn) { return conn; }

void XPORT_TCPClientSendBacklog(xport_connection_t* conn, int bytes) {
    if (!conn || conn->ops.send != TCPClient_send || bytes < 0) return;
    tcp_client_t* c = as_client(conn);
    pthread_mutex_lock(&c->out_lock);
    if (!c->backlog && c->backlog_length == 0) c->backlog_cap = bytes;
    pthread_mutex_unlock(&c->out_lock);
}

xport_connection_t* XPORT_CreateTCPClient(const lal_port_union_t* port, const xport_callbacks_t*) {
    if (!port) return nullptr;
    const int fd = exTcpConnect(port->tcp.host, port->tcp.port, nullptr, nullptr);
    if (fd < 0) return nullptr;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    tcp_client_t* c = make_client(fd, 0);
    if (!c) {
        close(fd);
        return nullptr;
    }
    c->backlog_cap = kServiceBacklogCap;
    return XPORT_SetTCPClientSOCKOptions(&c->common);
}

}  // extern "C"
