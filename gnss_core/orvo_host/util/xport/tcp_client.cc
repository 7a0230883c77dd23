// TCP and local-socket client connections (kinds 5 and 6): a socket read through an
// abortable select, so that a close from any thread releases a blocked receive.
#include <android/log.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lal/lal_log.h"
#include "util/ex_alloc.h"
#include "util/posix/posix_sel_abortable.h"
#include "util/xport/xport.h"

namespace {

struct tcp_client_t {
    xport_connection_t common;
    int fd;  // -1 when closed
    select_abortable_t* sel;
};

tcp_client_t* as_client(xport_connection_t* conn) { return reinterpret_cast<tcp_client_t*>(conn); }

int TCPClient_send(xport_connection_t* conn, const uint8_t* data, int length) {
    tcp_client_t* c = as_client(conn);
    const int n = static_cast<int>(send(c->fd, data, static_cast<size_t>(length), MSG_NOSIGNAL));
    if (n < 0) __android_log_print(ANDROID_LOG_WARN, "GNSS", "%s: Error sending data:%d", "TCPClient_send", errno);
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
        const int n = static_cast<int>(recv(c->fd, buffer, static_cast<size_t>(size), 0));
        // Accepted sockets are non-blocking: a wake-up without data is not the end of the stream.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n < 0) __android_log_print(ANDROID_LOG_WARN, "GNSS", "%s: Error receiving data:%d", "TCPClient_recv", errno);
        return n;
    }
}

void TCPClient_close(xport_connection_t* conn) {
    tcp_client_t* c = as_client(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Closing TCP client XPORT");
    select_abortable_abort(c->sel);
    if (c->fd != -1) {
        // shutdown first: a send blocked on a full socket buffer in another thread returns.
        shutdown(c->fd, SHUT_RDWR);
        close(c->fd);
        c->fd = -1;
    }
}

void TCPClient_destroy(xport_connection_t* conn) {
    tcp_client_t* c = as_client(conn);
    log_uni_text_stated_source_util(LAL_LOG_INFO, "Destroying TCP client XPORT");
    TCPClient_close(conn);
    select_abortable_destroy(c->sel);
    ExFree(c);
}

int TCPClient_handle(xport_connection_t* conn) { return as_client(conn)->fd; }

}  // namespace

extern "C" {

xport_connection_t* XPORT_CreateTCPClientSOCK(int socket, int local) {
    if (socket < 0) return nullptr;
    select_abortable_t* sel = select_abortable_create();
    if (!sel) return nullptr;
    auto* c = static_cast<tcp_client_t*>(ExCalloc(sizeof(tcp_client_t)));
    c->common.kind = (local & 1) ? XPORT_KIND_LOCAL_CLIENT : XPORT_KIND_TCP_CLIENT;
    c->common.ops.send = TCPClient_send;
    c->common.ops.receive = TCPClient_recv;
    c->common.ops.close = TCPClient_close;
    c->common.ops.destroy = TCPClient_destroy;
    c->common.ops.get_handle = TCPClient_handle;
    c->fd = socket;
    c->sel = sel;
    select_abortable_add_socket(sel, socket, SELECT_ABORTABLE_READ);
    return XPORT_SetTCPClientSOCKOptions(&c->common);
}

xport_connection_t* XPORT_SetTCPClientSOCKOptions(xport_connection_t* conn) { return conn; }

xport_connection_t* XPORT_CreateTCPClient(const lal_port_union_t* port, const xport_callbacks_t*) {
    if (!port) return nullptr;
    const int fd = exTcpConnect(port->tcp.host, port->tcp.port, nullptr, nullptr);
    if (fd < 0) return nullptr;
    xport_connection_t* conn = XPORT_CreateTCPClientSOCK(fd, 0);
    if (!conn) close(fd);
    return conn;
}

}  // extern "C"
