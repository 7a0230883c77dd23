#include "lal/lal_router_calls.h"

#include <atomic>

namespace {

// Until the router is part of the library there are no queues, users or connections: a
// record or report for them is not delivered (the log sink keeps its own system-log and
// console lines), and nothing is touched that does not exist yet.
int no_router_send(const void*, int, unsigned, uint16_t) { return 0; }
int no_file_writer(const lal_log_record_t*) { return 0; }
void no_user_xports() {}
void no_device(const char*) {}
int no_timer(uint32_t, void (*)(void*), void*) { return 0; }
void no_icd_hash() {}
void no_switch(int) {}

constexpr lal_router_calls_t kLibraryCalls = {
    no_router_send, no_router_send, no_file_writer, no_user_xports, no_device,
    no_timer,       no_icd_hash,    no_switch,      no_switch,
};
std::atomic<const lal_router_calls_t*> g_calls{&kLibraryCalls};

}  // namespace

extern "C" {

const lal_router_calls_t* lal_router_calls(void) { return g_calls.load(std::memory_order_acquire); }

const lal_router_calls_t* lal_router_calls_set(const lal_router_calls_t* calls) {
    return g_calls.exchange(calls ? calls : &kLibraryCalls, std::memory_order_acq_rel);
}

}  // extern "C"
