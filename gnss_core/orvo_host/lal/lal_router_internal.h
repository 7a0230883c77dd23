// Module state of the router, shared by its files (lal_router*.cc) and nobody else.
#pragma once

#include <pthread.h>

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "lal/lal_router.h"
#include "util/array.h"
#include "util/threaded_list.h"

namespace lal_router_detail {

struct router_t {
    std::atomic<bool> initialised{false};
    tBETP_COMMON_OPSTATE_tag* opstate = nullptr;
    array_t local_users{};   // lal_registered_user_t*, state thread only
    array_t remote_users{};  // lal_registered_user_t*, state thread; readers elsewhere take users_lock
    array_t interceptors{};  // lal_chip_interceptor_t*, registration order
    array_t servers{};       // xport_t*
    threaded_list_t additions{};
    threaded_list_t removals{};
    threaded_list_t rx{};
    threaded_list_t tx{};
    std::atomic<int> max_rx{0};
    // User counts for the log lines of registering threads; the arrays are the state thread's.
    std::atomic<int> local_count{0};
    std::atomic<int> remote_count{0};
    lal_filter_t* device_filter = nullptr;
    // Held by the state thread while it changes the remote-user array, and by the log
    // sink's direct write while it uses a log client found there: the write runs on the
    // logging thread, so the client it found must not be removed and freed under it.
    pthread_mutex_t users_lock;
};

router_t& router();

// The one place a drop before lal_router_init is reported: once per thread at a time,
// because the report is itself a log line that may come back through the router.
void report_not_ready(const char* who);

// A queue's length, read under its lock (producers change it from any thread).
int queue_length(threaded_list_t& queue);

// Destroys a user's XPORT and stream reader (remote) and filter, and frees the record.
void free_user(lal_registered_user_t* user);

// Queued items are one heap block each, the record followed by its copy of the bytes: one
// allocation per item instead of two. A receive item's copy starts at kRxItemHeader, aligned
// for any field of a decoded structure.
constexpr size_t kRxItemHeader = (sizeof(lal_rx_msg_t) + alignof(max_align_t) - 1) / alignof(max_align_t) * alignof(max_align_t);
inline void* rx_inline_data(lal_rx_msg_t* item) { return reinterpret_cast<uint8_t*>(item) + kRxItemHeader; }
void free_tx_item(lal_tx_msg_t* item);

}  // namespace lal_router_detail
