// XPORT: every byte stream the library reads or writes (the device link, remote users, the
// log file, the remote log peer) is a connection record with a table of operations, wrapped
// in a handle that owns a receive thread (the io worker) and the owner's callbacks.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "util/xport/lal_port_config.h"

// Connection kinds.
#define XPORT_KIND_UART 1
#define XPORT_KIND_ZELMAR_DRV 2
#define XPORT_KIND_GPIO 4
#define XPORT_KIND_TCP_CLIENT 5
#define XPORT_KIND_LOCAL_CLIENT 6  // accepted local-socket client
#define XPORT_KIND_LOG_CLIENT 7    // file writer or encrypted remote log
#define XPORT_KIND_TCP_SERVER 8
#define XPORT_KIND_SPI 10
#define XPORT_KIND_CHPP 11
#define XPORT_KIND_ZELSLIM 12

#define XPORT_RX_CHUNK 1024  // bytes per receive call

extern "C" {

struct xport_connection_t;

// Operations, each taking the connection first; absent ones are null.
struct xport_ops_t {
    int (*send)(xport_connection_t* conn, const uint8_t* data, int length);  // bytes sent
    int (*receive)(xport_connection_t* conn, uint8_t* buffer, int size);     // <= 0 ends the stream
    void (*close)(xport_connection_t* conn);  // aborts a blocked receive, closes the descriptor
    void (*destroy)(xport_connection_t* conn);  // frees the record
    int (*get_handle)(xport_connection_t* conn);
    void (*flush)(xport_connection_t* conn);
    int (*loopback)(xport_connection_t* conn, int on);
    int (*boot_count)(xport_connection_t* conn);
    // Bytes a send accepted but the connection has not written yet (it writes what it can
    // first); -1 when the connection failed. Absent: every send writes all or fails.
    int (*pending)(xport_connection_t* conn);
};

// Common part of every connection; each kind embeds it first and its own data after it.
struct xport_connection_t {
    uint8_t kind;  // XPORT_KIND_*
    xport_ops_t ops;
};

struct xport_callbacks_t {
    void (*receive)(void* user_data, const uint8_t* bytes, int length);
    void (*before_transmit)(void* user_data);  // never called by the io worker
    void (*after_transmit)(void* user_data);   // never called by the io worker
    void (*disconnect)(void* user_data);
};

struct xport_t {
    xport_connection_t* conn;  // owned
    uint8_t rx_running;        // under thread_lock
    pthread_t rx_thread;
    uint8_t rx_started;        // a receive thread was created and not yet joined (under thread_lock)
    uint8_t destroy_on_exit;   // destroyed from its own receive thread, which frees it at its end
    xport_callbacks_t cb;
    void* user_data;
    pthread_mutex_t disconnect_lock;  // the one-time disconnect notification
    pthread_mutex_t thread_lock;      // running flag and thread creation
    pthread_cond_t thread_cond;       // signalled when the receive thread stops running
};

typedef xport_connection_t* (*xport_create_fn)(const lal_port_union_t* port, const xport_callbacks_t* callbacks);

// Transports outside this folder (UART, chip driver, SPI, CHPP, slim SPI) register their
// create function for their port type; TCP client (5) and server (6) are built in.
void XPORT_RegisterCreate(int port_type, xport_create_fn create);

xport_t* XPORT_Create(const xport_callbacks_t* callbacks, void* user_data, const lal_port_config_t* port_config);
xport_t* XPORT_Init(const xport_callbacks_t* callbacks, void* user_data, xport_connection_t* conn);
void XPORT_CreateIOWorkers(xport_t* handle);
bool XPORT_TX_Data(xport_t* handle, const void* data, int length);
int XPORT_Pending(xport_t* handle);  // ops.pending, or 0
xport_connection_t* XPORT_GetXPortConnection(xport_t* handle);
void XPORT_Destroy(xport_t* handle);

// io worker (io_worker.cc).
void* io_worker_rx_thread(void* handle);
bool io_worker_tx(xport_t* handle, const void* data, int length);
void io_worker_close(xport_t* handle);

// TCP and local sockets (tcp_connect.cc, tcp_client.cc, tcp_server.cc).
int exTcpInit(void);
int exTcpConnect(const char* host, const char* service, void* peer_address_out, unsigned* peer_length_inout);
int exTcpConnectEx(const char* host, const char* service, int* status_out);
xport_connection_t* XPORT_CreateTCPClient(const lal_port_union_t* port, const xport_callbacks_t* callbacks);
xport_connection_t* XPORT_CreateTCPClientSOCK(int socket, int local);
xport_connection_t* XPORT_SetTCPClientSOCKOptions(xport_connection_t* conn);
// Lets a TCP or local-socket client connection keep up to `bytes` its peer has not taken yet
// (an accepted one has none: a send the socket cannot take whole fails). Before any send only.
void XPORT_TCPClientSendBacklog(xport_connection_t* conn, int bytes);
// The new-connection callback travels in the receive slot of `callbacks`: a function of
// type xport_new_connection_fn stored there with xport_new_connection_slot() and called with
// the accepted connection, which it owns from then on.
typedef void (*xport_new_connection_fn)(xport_connection_t* conn);
typedef void (*xport_receive_fn)(void* user_data, const uint8_t* bytes, int length);
// Through void(*)(void), the generic function-pointer type; the server converts it back
// before calling, so the function is only ever called through its own type.
inline xport_receive_fn xport_new_connection_slot(xport_new_connection_fn fn) {
    return reinterpret_cast<xport_receive_fn>(reinterpret_cast<void (*)(void)>(fn));
}
inline xport_new_connection_fn xport_new_connection_from_slot(xport_receive_fn fn) {
    return reinterpret_cast<xport_new_connection_fn>(reinterpret_cast<void (*)(void)>(fn));
}
xport_connection_t* XPORT_CreateTCPServer(const lal_port_union_t* port, const xport_callbacks_t* callbacks);

// Status bits of exTcpConnectEx.
#define EXTCP_STATUS_CONNECTED 64
#define EXTCP_STATUS_NO_ARGS 128
#define EXTCP_STATUS_LOOKUP 256
#define EXTCP_STATUS_SOCKET 512
#define EXTCP_STATUS_CONNECT 1024
#define EXTCP_STATUS_TIMEOUT 2048
#define EXTCP_STATUS_SOCKOPT 4096

}  // extern "C"
