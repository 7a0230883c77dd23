#include "util/host/lal_host_services.h"

#include <atomic>

namespace {

// Until the LAL has installed its table nothing is done and every answer is "none".
constexpr lal_host_services_t kNone = {
    [](int) {},
    []() { return -1; },
    []() -> xport_t* { return nullptr; },
    []() { return ""; },
    []() { return ""; },
    []() {},
    [](const void*, int, unsigned, uint16_t) { return 0; },
    [](const void*, int, unsigned, uint16_t) { return 0; },
    [](const void*, int, unsigned, uint16_t) { return 0; },
    [](const void*, int, unsigned, uint16_t, xport_t*, int32_t) { return 0; },
    [](const lal_registration_t*, lal_filter_t*) -> lal_registered_user_t* { return nullptr; },
    [](lal_chip_interceptor_t*) { return 0; },
    [](lal_chip_interceptor_t*) {},
    [](uint32_t) -> const lal_chip_interceptor_t* { return nullptr; },
    []() -> tBETP_COMMON_OPSTATE_tag* {
        // Static, so the pointer stays valid after the call; callers before the install share this
        // one zeroed record.
        static tBETP_COMMON_OPSTATE_tag none{};
        return &none;
    },
    [](bool) {},
    []() -> uint8_t { return 0; },
    []() {},
    [](unsigned, const void*, uint32_t, uint16_t, unsigned) { return -1; },
    [](const char*) {},
    [](unsigned, lal_host_timer_cb_t, int) { return -1; },
    [](int, unsigned) { return false; },
    [](int) {},
    []() { return 0; },
    [](int) { return false; },
    []() { return 0; },
    []() {},
    [](int) {},
    [](const void*, uint32_t, unsigned, uint16_t) {},
    [](int, bool) {},
    [](bool) { return false; },
};

std::atomic<const lal_host_services_t*> g_services{&kNone};

}  // namespace

extern "C" {

// The acquire load pairs with the release store below, so a thread that sees a new table also sees
// its contents filled in.
const lal_host_services_t* lal_host_services(void) { return g_services.load(std::memory_order_acquire); }

void lal_host_services_install(const lal_host_services_t* services) {
    // Only the pointer is kept, so the table must outlive its use.
    g_services.store(services ? services : &kNone, std::memory_order_release);
}

}  // extern "C"
