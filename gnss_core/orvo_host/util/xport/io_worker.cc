// The io worker: one receive thread per handle, and the transmit and close paths that share
// its one-time disconnect notification.
#include <errno.h>
#include <string.h>
#include <time.h>

#include "util/ex_alloc.h"
#include "util/log/lal_assert.h"
#include "util/log/lal_log.h"
#include "util/xport/xport.h"

namespace {

// One connection reports its loss once, from whichever side sees it first.
void deliver_disconnect(xport_t* handle, const char* who) {
    // The callback is taken and cleared under the lock and called after it: an owner that
    // closes the handle from its callback must not wait for a receive thread that in turn
    // waits for this lock.
    pthread_mutex_lock(&handle->disconnect_lock);
    void (*disconnect)(void*) = handle->cb.disconnect;
    handle->cb.disconnect = nullptr;
    pthread_mutex_unlock(&handle->disconnect_lock);
    if (disconnect) {
        disconnect(handle->user_data);
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: disconnected event delivered", who);
    } else {
        log_uni_text_stated_source_util(LAL_LOG_WARNING, "%s: cb.client.disconnect is NULL", who);
    }
}

void release(xport_t* handle) {
    xport_connection_t* conn = handle->conn;
    if (conn && conn->ops.destroy) conn->ops.destroy(conn);
    handle->conn = nullptr;
    pthread_mutex_destroy(&handle->disconnect_lock);
    pthread_mutex_destroy(&handle->thread_lock);
    pthread_cond_destroy(&handle->thread_cond);
}

// How long close waits for the receive thread after aborting its wait.
constexpr int kRxJoinTimeoutMs = 5000;

}  // namespace

extern "C" {

void* io_worker_rx_thread(void* arg) {
    auto* handle = static_cast<xport_t*>(arg);
    logthreadid("io_worker_rx_thread");
    // rx_running was set by XPORT_CreateIOWorkers before the thread was made.

    uint8_t buffer[XPORT_RX_CHUNK];
    for (;;) {
        xport_connection_t* conn = handle->conn;
        const int n = (conn && conn->ops.receive) ? conn->ops.receive(conn, buffer, sizeof buffer) : 0;
        if (n <= 0) break;
        if (handle->cb.receive) handle->cb.receive(handle->user_data, buffer, n);
    }
    deliver_disconnect(handle, "io_worker_rx_thread");

    pthread_mutex_lock(&handle->thread_lock);
    handle->rx_running = 0;
    const bool self_destroy = handle->destroy_on_exit;
    if (!self_destroy) pthread_cond_broadcast(&handle->thread_cond);
    pthread_mutex_unlock(&handle->thread_lock);
    if (self_destroy) {
        // The owner destroyed the handle from this thread (its disconnect callback): the
        // record is released here, after its last use.
        release(handle);
        ExFree(handle);
    }
    return nullptr;
}

bool io_worker_tx(xport_t* handle, const void* data, int length) {
    xport_connection_t* conn = handle->conn;
    const int sent =
        (conn && conn->ops.send) ? conn->ops.send(conn, static_cast<const uint8_t*>(data), length) : -1;
    if (sent == length) return true;
    deliver_disconnect(handle, "io_worker_tx");
    return false;
}

void io_worker_close(xport_t* handle) {
    if (!handle || !handle->conn) return;
    xport_connection_t* conn = handle->conn;
    if (conn->ops.close) conn->ops.close(conn);
    pthread_mutex_lock(&handle->thread_lock);
    const bool started = handle->rx_started;
    const bool on_rx_thread = started && pthread_equal(handle->rx_thread, pthread_self());
    if (on_rx_thread) {
        // Closing from the receive thread itself (a disconnect callback): it cannot wait for
        // itself, so the thread releases the handle when it ends.
        handle->destroy_on_exit = 1;
        pthread_detach(handle->rx_thread);
    }
    pthread_mutex_unlock(&handle->thread_lock);
    if (on_rx_thread) return;
    bool running = false;
    if (started) {
        // Bounded wait: a receive that ignores the abort must not hang the closing thread.
        // The thread says it has stopped, then is joined (at once: it is on its way out).
        timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += kRxJoinTimeoutMs / 1000;
        pthread_mutex_lock(&handle->thread_lock);
        while (handle->rx_running &&
               pthread_cond_timedwait(&handle->thread_cond, &handle->thread_lock, &deadline) != ETIMEDOUT) {
        }
        running = handle->rx_running;
        pthread_mutex_unlock(&handle->thread_lock);
        if (!running) {
            pthread_join(handle->rx_thread, nullptr);
            pthread_mutex_lock(&handle->thread_lock);
            handle->rx_started = 0;
            pthread_mutex_unlock(&handle->thread_lock);
        }
    } else {
        pthread_mutex_lock(&handle->thread_lock);
        running = handle->rx_running;
        pthread_mutex_unlock(&handle->thread_lock);
    }
    if (running) {
        lal_util_assert("rx_thread not getting exited", "gnss_core/orvo_host/util/xport/io_worker", 58);
        return;
    }
    release(handle);
}

}  // extern "C"
