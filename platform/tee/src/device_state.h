// What the simulated device holds, for the services of libmuraven. Tests change it through
// <muraven/device.h>; the services read it under the device lock.
#pragma once

#include "key_cache.h"
#include "random_pool.h"

#include <tee_internal_api.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace muraven::internal {

struct TavoItem {
    std::vector<uint8_t> data;
    uint32_t status = 0;
};

struct DeviceState {
    std::array<uint8_t, 32> root_key{};
    std::vector<uint8_t> random_seed;  // empty: the host's random source
    uint64_t random_counter = 0;
    bool random_stuck_at_zero = false;  // a failed generator that serves only zero bytes
    RandomPool random_pool;  // the host's source, for small draws
    bool clock_frozen = false;
    uint64_t frozen_ms = 0;
    std::map<uint32_t, uint32_t> flags;
    TEE_Result flag_failure = TEE_SUCCESS;
    std::array<uint8_t, 32> gatekeeper_key{};
    uint32_t gatekeeper_status = 0;
    std::map<std::string, std::string> node_failures;  // node path -> "open" or "ioctl"
    int crypto_manager_result = 0;
    std::map<uint32_t, TavoItem> tavo_items;
    bool tavo_reachable = true;
    bool tavo_command_fails = false;
    uint32_t tavo_sessions = 0;
    DerivedKeyCache derived_keys;  // under root_key; cleared when it changes
};

// The device lock serialises every read and change of the state.
std::unique_lock<std::recursive_mutex> lock_device();
DeviceState& device_state();

// A key of `out.size()` bytes derived from the root key for one purpose of the TEE (HKDF-SHA256
// with the purpose as salt and the context as info), so that each service has keys of its own.
void derive_device_key(std::string_view purpose, std::span<const uint8_t> context,
                       std::span<uint8_t> out);

// The AES-256-GCM context under the 32-byte key derive_device_key gives for (purpose, context):
// the one kept beside that key, or else `scratch` set up under it. Call with the device lock held
// and use the context before releasing it. A context that could not be set up fails every message.
GcmKey& derived_gcm_key(std::string_view purpose, std::span<const uint8_t> context, GcmKey& scratch);

// The device's random source.
void device_random(void* out, size_t size);

// Milliseconds of the device clock.
uint64_t device_time_ms();

}  // namespace muraven::internal
