// The simulated device: its state, the device lock, and the controls of <muraven/device.h>.

#include "device_state.h"

#include "algorithms.h"
#include "hkdf.h"

#include <muraven/device.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <pthread.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace muraven::internal {
namespace {

// The root key of a device nobody configured: fixed, so runs are reproducible.
constexpr std::string_view kDefaultRootKeySeed = "muraven simulated device: default root key";

std::recursive_mutex g_mutex;

DeviceState fresh_state() {
    DeviceState s;
    SHA256(reinterpret_cast<const uint8_t*>(kDefaultRootKeySeed.data()), kDefaultRootKeySeed.size(),
           s.root_key.data());
    return s;
}

DeviceState& state_storage() {
    static DeviceState* s = new DeviceState(fresh_state());  // outlives static teardown
    return *s;
}

uint64_t host_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// A forked child must not serve the bytes its parent will serve too. The child runs alone, so
// it wipes the pool without the lock, which a parent thread may have held at the fork.
void discard_pool_in_child() { state_storage().random_pool.clear(); }

// At exit the pool is wiped unless a thread is drawing from it right then.
void wipe_pool_at_exit() {
    std::unique_lock<std::recursive_mutex> lock(g_mutex, std::try_to_lock);
    if (lock.owns_lock()) state_storage().random_pool.clear();
}

bool register_pool_hooks() {
    return pthread_atfork(nullptr, nullptr, discard_pool_in_child) == 0 && std::atexit(wipe_pool_at_exit) == 0;
}

}  // namespace

std::unique_lock<std::recursive_mutex> lock_device() {
    return std::unique_lock<std::recursive_mutex>(g_mutex);
}

DeviceState& device_state() { return state_storage(); }

void derive_device_key(std::string_view purpose, std::span<const uint8_t> context,
                       std::span<uint8_t> out) {
    auto lock = lock_device();
    DeviceState& s = device_state();
    if (s.derived_keys.find(purpose, context, out)) return;
    // The host library cannot fail here short of memory exhaustion; a device key that silently
    // came out wrong would be worse than stopping.
    if (!hkdf_sha256({reinterpret_cast<const uint8_t*>(purpose.data()), purpose.size()}, s.root_key,
                     context, out))
        std::abort();
    s.derived_keys.insert(purpose, context, out);
}

GcmKey& derived_gcm_key(std::string_view purpose, std::span<const uint8_t> context, GcmKey& scratch) {
    DerivedKeyCache& cache = device_state().derived_keys;
    if (GcmKey* kept = cache.gcm_key(purpose, context)) return *kept;
    std::array<uint8_t, 32> key;
    derive_device_key(purpose, context, key);  // kept from here on unless the context is too long
    GcmKey* kept = cache.gcm_key(purpose, context);
    if (kept == nullptr) scratch.set(key);
    OPENSSL_cleanse(key.data(), key.size());
    return kept ? *kept : scratch;
}

void device_random(void* out, size_t size) {
    auto lock = lock_device();
    DeviceState& s = device_state();
    auto* p = static_cast<uint8_t*>(out);
    if (s.random_stuck_at_zero) {
        std::memset(p, 0, size);
        return;
    }
    if (s.random_seed.empty()) {
        // Without its fork hook the pool could hand a child its parent's bytes.
        static const bool hooks = register_pool_hooks();
        bool ok = hooks ? s.random_pool.draw({p, size}) : RAND_bytes(p, static_cast<int>(size)) == 1;
        if (!ok) std::abort();
        return;
    }
    // Deterministic source: SHA-256(seed || counter) blocks, the counter as 8 bytes little-endian.
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    while (size > 0) {
        uint8_t counter[8];
        for (int i = 0; i < 8; ++i) counter[i] = static_cast<uint8_t>(s.random_counter >> (8 * i));
        uint8_t block[SHA256_DIGEST_LENGTH];
        if (md == nullptr || EVP_DigestInit_ex(md, sha256_md(), nullptr) != 1 ||
            EVP_DigestUpdate(md, s.random_seed.data(), s.random_seed.size()) != 1 ||
            EVP_DigestUpdate(md, counter, sizeof counter) != 1 || EVP_DigestFinal_ex(md, block, nullptr) != 1)
            std::abort();
        ++s.random_counter;
        size_t n = size < sizeof block ? size : sizeof block;
        std::memcpy(p, block, n);
        p += n;
        size -= n;
    }
    EVP_MD_CTX_free(md);
}

uint64_t device_time_ms() {
    auto lock = lock_device();
    const DeviceState& s = device_state();
    return s.clock_frozen ? s.frozen_ms : host_clock_ms();
}

}  // namespace muraven::internal

namespace muraven::device {

using internal::device_state;
using internal::lock_device;

void reset() {
    auto lock = lock_device();
    device_state() = internal::fresh_state();
}

void set_root_key(std::span<const uint8_t> key) {
    auto lock = lock_device();
    device_state().derived_keys.clear();
    auto& root = device_state().root_key;
    root.fill(0);
    std::memcpy(root.data(), key.data(), key.size() < root.size() ? key.size() : root.size());
}

void set_random_seed(std::span<const uint8_t> seed) {
    auto lock = lock_device();
    device_state().random_pool.clear();
    device_state().random_seed.assign(seed.begin(), seed.end());
    device_state().random_counter = 0;
}

void set_random_stuck_at_zero(bool stuck) {
    auto lock = lock_device();
    device_state().random_stuck_at_zero = stuck;
}

void set_time_ms(uint64_t ms) {
    auto lock = lock_device();
    device_state().clock_frozen = true;
    device_state().frozen_ms = ms;
}

void advance_time_ms(uint64_t ms) {
    auto lock = lock_device();
    device_state().frozen_ms += ms;
}

void use_host_clock() {
    auto lock = lock_device();
    device_state().clock_frozen = false;
}

void set_flag(uint32_t id, uint32_t value) {
    auto lock = lock_device();
    device_state().flags[id] = value;
}

void set_flag_failure(TEE_Result result) {
    auto lock = lock_device();
    device_state().flag_failure = result;
}

void set_gatekeeper_key(std::span<const uint8_t> key) {
    auto lock = lock_device();
    auto& k = device_state().gatekeeper_key;
    k.fill(0);
    std::memcpy(k.data(), key.data(), key.size() < k.size() ? key.size() : k.size());
}

void set_gatekeeper_status(uint32_t status) {
    auto lock = lock_device();
    device_state().gatekeeper_status = status;
}

void set_node_failure(const char* path, const char* call) {
    auto lock = lock_device();
    if (call == nullptr || *call == '\0')
        device_state().node_failures.erase(path);
    else
        device_state().node_failures[path] = call;
}

void set_crypto_manager_result(int result) {
    auto lock = lock_device();
    device_state().crypto_manager_result = result;
}

void set_tavo_item(uint32_t id, std::vector<uint8_t> data, uint32_t status) {
    auto lock = lock_device();
    device_state().tavo_items[id] = {std::move(data), status};
}

void set_tavo_reachable(bool reachable) {
    auto lock = lock_device();
    device_state().tavo_reachable = reachable;
}

void set_tavo_command_fails(bool fails) {
    auto lock = lock_device();
    device_state().tavo_command_fails = fails;
}

uint32_t tavo_sessions_opened() {
    auto lock = lock_device();
    return device_state().tavo_sessions;
}

}  // namespace muraven::device
