// The encrypted remote-log client: the log stream, encrypted, forwarded to one peer of a
// loopback server. A new peer replaces the old one; the chip's debug output and the remote
// memory-dump flag are on while a peer is connected.
#include <string.h>

#include <atomic>

#include "util/config_mgr.h"
#include "util/ex_alloc.h"
#include "util/log/lal_log.h"
#include "util/log/lal_log_key.h"
#include "util/log/lal_log_util.h"
#include "util/log/lal_router_calls.h"
#include "util/posix/posix_sel_abortable.h"
#include "util/xport/log_clients.h"

namespace {

struct remote_log_t {
    xport_connection_t common;
    select_abortable_t* sel;
    lal_log_util_t* log;
    xport_t* server;  // the remote-log server (owned)
};

// The one peer. Its lock orders replacement against the peer's own late disconnect and
// against the senders; the peer's io worker is never waited for while it is held.
pthread_mutex_t g_peer_lock = PTHREAD_MUTEX_INITIALIZER;
xport_t* g_peer = nullptr;

// A short send to the peer reports its loss on the sending thread, inside the stream write
// that still uses the peer: the loss is noted and the peer dropped once the write is done and
// the lock released.
thread_local bool t_in_write = false;
thread_local xport_t* t_lost_peer = nullptr;

// A log line raised inside a write (the lost peer's own report, say) that comes back to this
// client on the same thread is dropped and counted: it cannot enter the write it came from.
std::atomic<uint64_t> g_dropped{0};

void drop_peer(xport_t* expected);

remote_log_t* as_remote(xport_connection_t* conn) { return reinterpret_cast<remote_log_t*>(conn); }

template <typename Write>
void write_to_peer(Write write) {
    if (t_in_write) {
        g_dropped.fetch_add(1);
        return;
    }
    pthread_mutex_lock(&g_peer_lock);
    t_in_write = true;
    if (g_peer) write(g_peer);
    t_in_write = false;
    pthread_mutex_unlock(&g_peer_lock);
    if (xport_t* lost = t_lost_peer) {
        t_lost_peer = nullptr;
        drop_peer(lost);
    }
}

int EncryptedTCPServerClient_send(xport_connection_t* conn, const uint8_t* data, int length) {
    remote_log_t* r = as_remote(conn);
    write_to_peer([&](xport_t* peer) { lal_log_write_to_xport(r->log, peer, data, length); });
    return length;
}

void EncryptedTCPServerClient_flush(xport_connection_t* conn) {
    remote_log_t* r = as_remote(conn);
    write_to_peer([&](xport_t* peer) { lal_log_flush_xport(r->log, peer); });
}

int EncryptedTCPServerClient_recv(xport_connection_t* conn, uint8_t*, int) {
    while (select_abortable_wait(as_remote(conn)->sel, 0) >= 0) {
    }
    return 0;
}

void EncryptedTCPServerClient_close(xport_connection_t* conn) { select_abortable_abort(as_remote(conn)->sel); }

void EncryptedTCPServerClient_destroy(xport_connection_t* conn) {
    remote_log_t* r = as_remote(conn);
    log_uni_text_stated_source_util(LAL_LOG_ALERT, "EncryptedTCPServerClient_destroy");
    select_abortable_abort(r->sel);
    if (r->server) XPORT_Destroy(r->server);
    QmnRemoteDisconnectedCb(nullptr);
    select_abortable_destroy(r->sel);
    close_lal_log_util(r->log);
    ExFree(r);
}

// Takes the current peer away (when it is `expected`, or any peer for null) and destroys it.
void drop_peer(xport_t* expected) {
    pthread_mutex_lock(&g_peer_lock);
    xport_t* peer = g_peer;
    if (peer && (!expected || peer == expected)) g_peer = nullptr;
    else peer = nullptr;
    pthread_mutex_unlock(&g_peer_lock);
    if (!peer) return;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: destroying remote logging port by myself (%llu lines dropped)",
                                    "QmnRemoteDisconnectedCb", static_cast<unsigned long long>(g_dropped.load()));
    if (!XPORT_GetXPortConnection(peer)) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: tenctcpserver.port->conn is NULL", "QmnRemoteDisconnectedCb");
    } else {
        XPORT_Destroy(peer);
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: destroyed remote logging port", "QmnRemoteDisconnectedCb");
    }
    const lal_router_calls_t* calls = lal_router_calls();
    if (calls->orvologger_debug) calls->orvologger_debug(0);
    if (calls->remote_memdump) calls->remote_memdump(0);
}

void create_tcp_server(remote_log_t* r) {
    const int allowed = config_int("OrvoLogger_Allowed", 1);
    const char* default_port;
    if (allowed == 1) {
        default_port = "7557";
    } else if (allowed == 2) {
        default_port = "7558";
    } else {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: undefined TAG_ORVOLOGGER_CONNECTION_ALLOWED value: %u",
                                        "create_tcp_server", static_cast<unsigned>(allowed));
        return;
    }
    lal_port_config_t port;
    memset(&port, 0, sizeof port);
    port.type = LAL_PORT_TCP_SERVER;
    strncpy(port.name, "Encrypted log", sizeof port.name - 1);
    port.port.tcp.port = config_string("encrypted_tcp_server_port", default_port);
    port.port.tcp.host = config_string("encrypted_tcp_server_host", "127.0.0.1");
    xport_callbacks_t cb;
    memset(&cb, 0, sizeof cb);
    cb.receive = xport_new_connection_slot(QmnRemoteConnectionCb);
    r->server = XPORT_Create(&cb, nullptr, &port);
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: created remote logging server on port %s", "create_tcp_server",
                                    port.port.tcp.port);
}

}  // namespace

extern "C" {

xport_connection_t* XPORT_CreateEncryptedTCPServerClient(const uint8_t* log_key, unsigned log_key_arg) {
    if (!log_key || log_key_arg != 32) {
        lal_log_key_missing("XPORT_CreateEncryptedTCPServerClient");
        return nullptr;
    }
    select_abortable_t* sel = select_abortable_create();
    if (!sel) return nullptr;
    auto* r = static_cast<remote_log_t*>(ExCalloc(sizeof(remote_log_t)));
    r->common.kind = XPORT_KIND_LOG_CLIENT;
    r->common.ops.send = EncryptedTCPServerClient_send;
    r->common.ops.receive = EncryptedTCPServerClient_recv;
    r->common.ops.close = EncryptedTCPServerClient_close;
    r->common.ops.destroy = EncryptedTCPServerClient_destroy;
    r->common.ops.flush = EncryptedTCPServerClient_flush;
    r->sel = sel;
    r->log = init_lal_log_util(log_key, log_key_arg);
    create_tcp_server(r);
    return &r->common;
}

void QmnRemoteConnectionCb(xport_connection_t* conn) {
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: new remote logging connection", "QmnRemoteConnectionCb");
    pthread_mutex_lock(&g_peer_lock);
    const bool replacing = g_peer != nullptr;
    pthread_mutex_unlock(&g_peer_lock);
    if (replacing) {
        log_uni_text_stated_source_util(LAL_LOG_DEBUG,
                                        "%s: only one concurrent remote logging connection supported; disconnect first.",
                                        "QmnRemoteConnectionCb");
        drop_peer(nullptr);
    }
    const lal_router_calls_t* calls = lal_router_calls();
    if (calls->orvologger_debug) calls->orvologger_debug(1);
    if (calls->remote_memdump) calls->remote_memdump(1);
    xport_callbacks_t cb;
    memset(&cb, 0, sizeof cb);
    cb.disconnect = QmnRemoteDisconnectedCb;
    xport_t* peer = XPORT_Init(&cb, nullptr, conn);
    if (!peer) return;
    // The handle is its own disconnect token: a late notification from a replaced peer
    // names a handle that is no longer the current one and changes nothing.
    peer->user_data = peer;
    pthread_mutex_lock(&g_peer_lock);
    g_peer = peer;
    pthread_mutex_unlock(&g_peer_lock);
    XPORT_CreateIOWorkers(peer);
    if (calls->request_icd_hash) calls->request_icd_hash();
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "%s: done", "QmnRemoteConnectionCb");
}

void QmnRemoteDisconnectedCb(void* user_data) {
    if (t_in_write) {
        t_lost_peer = static_cast<xport_t*>(user_data);
        return;
    }
    drop_peer(static_cast<xport_t*>(user_data));
}

uint64_t xport_remote_log_dropped(void) { return g_dropped.load(); }

xport_t* xport_remote_log_peer(void) {
    pthread_mutex_lock(&g_peer_lock);
    xport_t* peer = g_peer;
    pthread_mutex_unlock(&g_peer_lock);
    return peer;
}

}  // extern "C"
