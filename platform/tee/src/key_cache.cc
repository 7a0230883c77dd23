// The derived-key cache: a linear search of a few entries, cheaper than one HMAC.

#include "key_cache.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace muraven::internal {
namespace {

// Longer contexts and keys are rare (application KDF inputs) and derived afresh each time.
constexpr size_t kMaxContext = 256;
constexpr size_t kMaxKey = 64;

bool same(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

DerivedKeyCache::Entry* DerivedKeyCache::lookup(std::string_view purpose, std::span<const uint8_t> context,
                                                size_t key_size) {
    if (key_size == 0) return nullptr;
    // The sizes, held in the entry itself, rule out most entries before any bytes are compared.
    for (Entry& e : entries_) {
        if (e.key.size() != key_size || e.context.size() != context.size() || e.purpose != purpose ||
            !same(e.context, context))
            continue;
        e.last_use = ++uses_;
        return &e;
    }
    return nullptr;
}

bool DerivedKeyCache::find(std::string_view purpose, std::span<const uint8_t> context,
                           std::span<uint8_t> out) {
    Entry* e = lookup(purpose, context, out.size());
    if (e == nullptr) return false;
    std::copy(e->key.begin(), e->key.end(), out.begin());
    return true;
}

GcmKey* DerivedKeyCache::gcm_key(std::string_view purpose, std::span<const uint8_t> context) {
    Entry* e = lookup(purpose, context, 32);
    if (e == nullptr || (!e->gcm.ready() && !e->gcm.set(e->key))) return nullptr;
    return &e->gcm;
}

void DerivedKeyCache::insert(std::string_view purpose, std::span<const uint8_t> context,
                             std::span<const uint8_t> key) {
    if (key.empty() || key.size() > kMaxKey || context.size() > kMaxContext) return;
    // A free slot has last_use 0, so it is taken before any key in use.
    Entry& e = *std::min_element(entries_.begin(), entries_.end(),
                                 [](const Entry& a, const Entry& b) { return a.last_use < b.last_use; });
    wipe(e);
    e.purpose.assign(purpose);
    e.context.assign(context.begin(), context.end());
    e.key.assign(key.begin(), key.end());
    e.last_use = ++uses_;
}

void DerivedKeyCache::clear() {
    for (Entry& e : entries_) wipe(e);
    uses_ = 0;
}

void DerivedKeyCache::wipe(Entry& e) {
    // Contexts may carry an application's KDF input, so they go the same way as the keys.
    if (!e.context.empty()) OPENSSL_cleanse(e.context.data(), e.context.size());
    if (!e.key.empty()) OPENSSL_cleanse(e.key.data(), e.key.size());
    e.gcm.clear();
    e.purpose.clear();
    e.context.clear();
    e.key.clear();
    e.last_use = 0;
}

}  // namespace muraven::internal
