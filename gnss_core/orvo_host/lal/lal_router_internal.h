// Module state of the router, shared by its files (lal_router*.cc) and nobody else.
#pragma once

#include <pthread.h>

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "lal/lal_router.h"
#include "util/array.h"
#include "util/threaded_list.h"

// What one remote user has in the router's queues. Each queued item holds a reference, so an
// item that outlives its user still finds the account it was charged to.
struct lal_user_account_t {
    std::atomic<int64_t> bytes{0};
    std::atomic<int32_t> refs{1};  // the user's own, plus one per queued item
    std::atomic<bool> waiting{false};  // its reader waits for room
};

namespace lal_router_detail {

// User changes, in the order they were asked for: a user's removal always follows its addition.
constexpr int32_t kChangeAdd = 1;
constexpr int32_t kChangeRemove = 2;

struct router_t {
    std::atomic<bool> initialised{false};
    tBETP_COMMON_OPSTATE_tag* opstate = nullptr;
    array_t local_users{};   // lal_registered_user_t*, state thread only
    array_t remote_users{};  // lal_registered_user_t*, state thread; readers elsewhere take users_lock
    array_t interceptors{};  // lal_chip_interceptor_t*, registration order
    array_t servers{};       // xport_t*
    threaded_list_t changes{};  // lal_registered_user_t*, value kChangeAdd or kChangeRemove
    threaded_list_t rx{};
    threaded_list_t tx{};
    std::atomic<int> max_rx{0};
    // User counts for the log lines of registering threads; the arrays are the state thread's.
    std::atomic<int> local_count{0};
    std::atomic<int> remote_count{0};
    lal_filter_t* device_filter = nullptr;
    // Held by the state thread while it changes the remote-user array and by other threads
    // while they look a user up there (and pin it). Nothing that can log or send is called
    // with it held.
    pthread_mutex_t users_lock;
    // Pins: a user another thread holds is freed only once it is let go.
    pthread_mutex_t pin_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t pin_cond = PTHREAD_COND_INITIALIZER;
    // Throttled readers wait here for their account to drop below its bound (or to leave).
    pthread_mutex_t flow_lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t flow_cond = PTHREAD_COND_INITIALIZER;
    // The op-state fields are written under opstate_lock; `enabled` is also read without it.
    pthread_mutex_t opstate_lock = PTHREAD_MUTEX_INITIALIZER;
    std::atomic<bool> opstate_changed{false};  // the users are told in the next pass
    std::atomic<bool> write_retry{false};      // a timer brings the next pass for unwritten bytes
};

router_t& router();

// True on the thread inside lal_router_process_pending.
bool in_pass();
// Tells every user the op-state; the state thread's pass (or shutdown) only.
void broadcast_opstate();
// The op-state's current values, copied under its lock.
tBETP_COMMON_OPSTATE_tag opstate_snapshot();
bool opstate_enabled();

bool user_leaving(const lal_registered_user_t* user);
// Queues the user's removal unless it is already leaving (any thread).
void request_removal(lal_registered_user_t* user);
void pin_user(lal_registered_user_t* user);
void unpin_user(lal_registered_user_t* user);
// Sets the leaving flag, wakes a throttled reader and waits until no other thread holds it.
void settle_user(lal_registered_user_t* user);

// Charges the calling thread's remote user (set while its reader hands bytes to the router)
// for an item of `bytes`; returns the account, or null when the thread is no user's reader.
lal_user_account_t* charge_current(size_t bytes);
void release_charge(lal_user_account_t* account, size_t bytes);
void release_account(lal_user_account_t* account);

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
inline size_t tx_item_size(uint32_t length) { return sizeof(lal_tx_msg_t) + length; }
inline size_t rx_item_size(uint32_t length) { return kRxItemHeader + length; }
void free_tx_item(lal_tx_msg_t* item);

}  // namespace lal_router_detail
