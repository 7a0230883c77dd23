// Keys the device derived from its root key, kept so that opening the same blob again costs no
// derivation, each with the cipher context set up under it once it serves as an AES-256-GCM key.
// A few keys only: the least recently used gives way, and every key and context is wiped when it
// leaves. The cache belongs to one root key; whoever changes the root key clears it.
#pragma once

#include "aead.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace muraven::internal {

class DerivedKeyCache {
public:
    DerivedKeyCache() = default;
    // A copy of the device state starts with no keys; assigning over one wipes those it held.
    DerivedKeyCache(const DerivedKeyCache&) {}
    DerivedKeyCache& operator=(const DerivedKeyCache&) {
        clear();
        return *this;
    }
    ~DerivedKeyCache() { clear(); }

    // Copies the key kept for (purpose, context) of exactly out.size() bytes into `out`.
    bool find(std::string_view purpose, std::span<const uint8_t> context, std::span<uint8_t> out);
    // Keeps `key` for (purpose, context), unless either is too long to be worth keeping.
    void insert(std::string_view purpose, std::span<const uint8_t> context, std::span<const uint8_t> key);
    // The AES-256-GCM context under the 32-byte key kept for (purpose, context), set up on its
    // first use; null when no such key is kept or the context cannot be set up.
    GcmKey* gcm_key(std::string_view purpose, std::span<const uint8_t> context);
    void clear();

private:
    struct Entry {
        std::string purpose;
        std::vector<uint8_t> context;
        std::vector<uint8_t> key;  // empty: a free slot
        GcmKey gcm;                // under `key`, once asked for
        uint64_t last_use = 0;
    };
    static constexpr size_t kEntries = 16;

    Entry* lookup(std::string_view purpose, std::span<const uint8_t> context, size_t key_size);
    static void wipe(Entry& e);

    std::array<Entry, kEntries> entries_;
    uint64_t uses_ = 0;
};

}  // namespace muraven::internal
