#include "util/log/lal_router_calls.h"

#include <atomic>

namespace {

// Until the LAL's table is installed (as the library loads) every call answers "no router":
// nothing is delivered and the caller's fallback applies.
int no_send(const void*, int, unsigned, uint16_t) { return 0; }
int no_file_writer(const lal_log_record_t*) { return 0; }
void no_flush(void) {}
void no_device_error(const char*) {}
int no_timer(uint32_t, void (*)(void*), void*) { return 0; }

constexpr lal_router_calls_t kNoRouter = {no_send, no_send, no_file_writer, no_flush, no_device_error,
                                          no_timer, nullptr, nullptr, nullptr};
std::atomic<const lal_router_calls_t*> g_library{&kNoRouter};
std::atomic<const lal_router_calls_t*> g_calls{nullptr};  // null: the library's

}  // namespace

extern "C" {

const lal_router_calls_t* lal_router_calls(void) {
    const lal_router_calls_t* calls = g_calls.load(std::memory_order_acquire);
    return calls ? calls : g_library.load(std::memory_order_acquire);
}

const lal_router_calls_t* lal_router_calls_set(const lal_router_calls_t* calls) {
    const lal_router_calls_t* previous = g_calls.exchange(calls, std::memory_order_acq_rel);
    return previous ? previous : g_library.load(std::memory_order_acquire);
}

void lal_router_calls_install_library(const lal_router_calls_t* calls) {
    g_library.store(calls ? calls : &kNoRouter, std::memory_order_release);
}

}  // extern "C"
