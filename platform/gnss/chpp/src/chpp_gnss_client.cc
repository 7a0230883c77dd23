// The GNSS client's PAL. The requests it would send to the chip's GNSS service are kept as
// a call record for the host side to be checked against.
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "chpp/gnss.h"
#include "chpp/memory.h"

namespace {

constexpr size_t kMaxCalls = 64;
std::mutex g_mutex;
char g_calls[kMaxCalls][48];
size_t g_count = 0;
const chrePalSystemApi* g_system = nullptr;
const chrePalGnssCallbacks* g_callbacks = nullptr;

// "name", then the given values separated by spaces.
void record(const char* name, int values, unsigned a = 0, unsigned b = 0, unsigned c = 0) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_count >= kMaxCalls) return;
    const unsigned v[3] = {a, b, c};
    int used = snprintf(g_calls[g_count], sizeof g_calls[0], "%s", name);
    for (int i = 0; i < values; i++)
        used += snprintf(g_calls[g_count] + used, sizeof g_calls[0] - static_cast<size_t>(used), " %u", v[i]);
    g_count++;
}

bool gnss_open(const chrePalSystemApi* system, const chrePalGnssCallbacks* callbacks) {
    g_system = system;
    g_callbacks = callbacks;
    record("open", 0);
    return true;
}
void gnss_close() {
    record("close", 0);
    g_callbacks = nullptr;
}
uint32_t gnss_capabilities() { return 0x7; }  // location, measurements, gnss engine based passive listener
bool gnss_location(bool enable, uint32_t interval, uint32_t next) {
    record("location", 3, enable, interval, next);
    return true;
}
bool gnss_measurement(bool enable, uint32_t interval) {
    record("measurement", 2, enable, interval);
    return true;
}
bool gnss_passive(bool enable) {
    record("passive", 1, enable);
    return true;
}
void release_location(chreGnssLocationEvent* event) { chppFree(event); }
void release_data(chreGnssDataEvent* event) { chppFree(event); }

const chrePalGnssApi kApi = {CHPP_PAL_GNSS_API_VERSION, gnss_open,        gnss_close,      gnss_capabilities,
                             gnss_location,             release_location, gnss_measurement, release_data,
                             gnss_passive};

}  // namespace

extern "C" {

const chrePalGnssApi* chppPalGnssGetApi(uint32_t requestedApiVersion) {
    return (requestedApiVersion >> 24) == (CHPP_PAL_GNSS_API_VERSION >> 24) ? &kApi : nullptr;
}

size_t chppGnssClientTakeCalls(char (*out)[48], size_t capacity) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const size_t n = g_count < capacity ? g_count : capacity;
    for (size_t i = 0; i < n; i++) memcpy(out[i], g_calls[i], sizeof g_calls[0]);
    g_count = 0;
    return n;
}

}  // extern "C"
