#include "util/xport/xport.h"

#include <string.h>

#include <atomic>

#include "util/ex_alloc.h"
#include "util/log/lal_log.h"

namespace {

constexpr int kPortTypes = 16;

xport_connection_t* create_tcp_server(const lal_port_union_t* port, const xport_callbacks_t* callbacks) {
    return XPORT_CreateTCPServer(port, callbacks);
}

// Registered create functions by port type; TCP client and server are this folder's own.
std::atomic<xport_create_fn> g_create[kPortTypes] = {
    {nullptr}, {nullptr}, {nullptr}, {nullptr}, {nullptr}, {XPORT_CreateTCPClient}, {create_tcp_server},
};

}  // namespace

extern "C" {

void XPORT_RegisterCreate(int port_type, xport_create_fn create) {
    if (port_type > 0 && port_type < kPortTypes) g_create[port_type].store(create);
}

xport_t* XPORT_Create(const xport_callbacks_t* callbacks, void* user_data, const lal_port_config_t* port_config) {
    if (!port_config) return nullptr;
    log_uni_text_stated_source_util(LAL_LOG_DEBUG, "XPORT_Create Port type %d, name: %s", port_config->type,
                                    port_config->name);
    const int type = port_config->type;
    xport_create_fn create = (type > 0 && type < kPortTypes) ? g_create[type].load() : nullptr;
    if (!create) {
        log_uni_text_stated_source_util(LAL_LOG_ERR, "Port type %d does not have a registered Create function", type);
        return nullptr;
    }
    xport_connection_t* conn = create(&port_config->port, callbacks);
    if (!conn) return nullptr;
    return XPORT_Init(callbacks, user_data, conn);
}

xport_t* XPORT_Init(const xport_callbacks_t* callbacks, void* user_data, xport_connection_t* conn) {
    if (!conn) return nullptr;
    auto* handle = static_cast<xport_t*>(ExCalloc(sizeof(xport_t)));
    handle->conn = conn;
    if (callbacks) handle->cb = *callbacks;
    handle->user_data = user_data;
    pthread_mutex_init(&handle->disconnect_lock, nullptr);
    pthread_mutex_init(&handle->thread_lock, nullptr);
    pthread_cond_init(&handle->thread_cond, nullptr);
    return handle;
}

void XPORT_CreateIOWorkers(xport_t* handle) {
    if (!handle) return;
    pthread_mutex_lock(&handle->thread_lock);
    if (!handle->rx_running && !handle->rx_started) {
        // The flag is set here as well as in the thread, so a second call made before the
        // thread has run cannot start a second reader on the same connection.
        handle->rx_running = 1;
        if (pthread_create(&handle->rx_thread, nullptr, io_worker_rx_thread, handle) == 0) {
            handle->rx_started = 1;
        } else {
            handle->rx_running = 0;
            log_uni_text_stated_source_util(LAL_LOG_WARNING, "Unable to start RX worker thread");
        }
    }
    pthread_mutex_unlock(&handle->thread_lock);
}

bool XPORT_TX_Data(xport_t* handle, const void* data, int length) {
    if (!handle || !data || length <= 0) return false;
    return io_worker_tx(handle, data, length);
}

int XPORT_Pending(xport_t* handle) {
    xport_connection_t* conn = handle ? handle->conn : nullptr;
    return conn && conn->ops.pending ? conn->ops.pending(conn) : 0;
}

xport_connection_t* XPORT_GetXPortConnection(xport_t* handle) { return handle ? handle->conn : nullptr; }

void XPORT_Destroy(xport_t* handle) {
    if (!handle) return;
    io_worker_close(handle);
    if (handle->destroy_on_exit) return;  // freed by its receive thread as it ends
    // A receive thread that would not end still uses the handle: keep it rather than free
    // memory under it (io_worker_close has reported the failure).
    if (handle->conn) return;
    ExFree(handle);
}

}  // extern "C"
