// Secure objects: content sealed on this device for one target application, recording the
// application that made it.
//
// Layout (40 bytes of overhead):
//   0   16  creator UUID (text byte order)
//   16   8  salt, random per object
//   24   n  AES-256-GCM ciphertext
//   24+n 16 tag
// The key is derived from the root key, the salt, the creator and the target (UUID and group),
// so the object opens only on this device, only for its target, and only with the recorded
// creator; the IV is fixed because no key is used twice.

#include "aead.h"
#include "caller.h"
#include "device_state.h"

#include <teeq_ext.h>

#include <openssl/crypto.h>

#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kCreatorOffset = 0;
constexpr uint32_t kSaltOffset = 16;
constexpr uint32_t kSaltSize = 8;
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kTagSize = 16;
static_assert(kHeaderSize + kTagSize == TEEQ_SO_OVERHEAD);

struct Party {
    uint8_t uuid[16];
    char group[16];
};

Party caller_party(const muraven::internal::Caller& c) {
    Party p{};
    std::memcpy(p.uuid, c.uuid, 16);
    std::memcpy(p.group, c.group, 16);
    return p;
}

std::array<uint8_t, 32> object_key(const uint8_t* salt, const uint8_t* creator, const Party& target) {
    std::vector<uint8_t> context(salt, salt + kSaltSize);
    context.insert(context.end(), creator, creator + 16);
    context.insert(context.end(), target.uuid, target.uuid + 16);
    context.insert(context.end(), target.group, target.group + 16);
    std::array<uint8_t, 32> key;
    muraven::internal::derive_device_key("muraven secure object", context, key);
    return key;
}

constexpr uint8_t kIv[12] = {};

// Opens `object` for `target` into `out` (capacity objectLen - 40).
bool open_for(const uint8_t* object, uint32_t objectLen, const Party& target, uint8_t* out) {
    std::array<uint8_t, 32> key = object_key(object + kSaltOffset, object + kCreatorOffset, target);
    uint32_t n = objectLen - TEEQ_SO_OVERHEAD;
    bool ok = muraven::internal::gcm_open(key, kIv, {}, {object + kHeaderSize, n}, out,
                                          {object + kHeaderSize + n, kTagSize});
    OPENSSL_cleanse(key.data(), key.size());
    return ok;
}

}  // namespace

extern "C" {

TEE_Result TEEQ_WrapSecureObject(const void* data, uint32_t dataLen, void* out, uint32_t* outLen,
                                 const SecureObjectTarget* target) {
    if ((data == nullptr && dataLen != 0) || out == nullptr || outLen == nullptr || target == nullptr)
        return TEE_ERROR_BAD_PARAMETERS;
    const muraven::internal::Caller* caller = muraven::internal::current_caller();
    if (caller == nullptr) return TEE_ERROR_ACCESS_DENIED;
    Party to{};
    if (target->kind == TEEQ_SO_KIND_NAMED) {
        std::memcpy(to.uuid, target->uuid, 16);
        std::memcpy(to.group, target->group, 16);
    } else if (target->kind == TEEQ_SO_KIND_NONE) {
        to = caller_party(*caller);
    } else {
        return TEE_ERROR_BAD_PARAMETERS;
    }
    uint64_t needed = static_cast<uint64_t>(dataLen) + TEEQ_SO_OVERHEAD;
    if (needed > UINT32_MAX) return TEE_ERROR_BAD_PARAMETERS;
    if (*outLen < needed) {
        *outLen = static_cast<uint32_t>(needed);
        return TEE_ERROR_SHORT_BUFFER;
    }
    auto* o = static_cast<uint8_t*>(out);
    std::memcpy(o + kCreatorOffset, caller->uuid, 16);
    muraven::internal::device_random(o + kSaltOffset, kSaltSize);
    std::array<uint8_t, 32> key = object_key(o + kSaltOffset, o + kCreatorOffset, to);
    bool ok = muraven::internal::gcm_seal(key, kIv, {}, {static_cast<const uint8_t*>(data), dataLen},
                                          o + kHeaderSize, {o + kHeaderSize + dataLen, kTagSize});
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) return TEE_ERROR_GENERIC;
    *outLen = static_cast<uint32_t>(needed);
    return TEE_SUCCESS;
}

TEE_Result TEEQ_UnwrapSecureObject(const void* object, uint32_t objectLen, void* out,
                                   uint32_t* outLen) {
    if (object == nullptr || outLen == nullptr || (out == nullptr && *outLen != 0))
        return TEE_ERROR_BAD_PARAMETERS;
    if (objectLen < TEEQ_SO_OVERHEAD) return TEE_ERROR_BAD_FORMAT;
    const muraven::internal::Caller* caller = muraven::internal::current_caller();
    if (caller == nullptr) return TEE_ERROR_ACCESS_DENIED;
    uint32_t n = objectLen - TEEQ_SO_OVERHEAD;
    if (*outLen < n) {
        *outLen = n;
        return TEE_ERROR_SHORT_BUFFER;
    }
    // Open into a private buffer so that a refused object leaves the caller's output untouched.
    std::vector<uint8_t> plain(n);
    if (!open_for(static_cast<const uint8_t*>(object), objectLen, caller_party(*caller), plain.data()))
        return TEE_ERROR_ACCESS_DENIED;
    if (n != 0) std::memcpy(out, plain.data(), n);
    OPENSSL_cleanse(plain.data(), plain.size());
    *outLen = n;
    return TEE_SUCCESS;
}

TEE_Result TEEQ_CheckSecureObjectCreator(const void* object, uint32_t objectLen,
                                         const SecureObjectTarget* creator) {
    if (object == nullptr || creator == nullptr || creator->kind != TEEQ_SO_KIND_NAMED)
        return TEE_ERROR_BAD_PARAMETERS;
    if (objectLen < TEEQ_SO_OVERHEAD) return TEE_ERROR_BAD_FORMAT;
    const muraven::internal::Caller* caller = muraven::internal::current_caller();
    if (caller == nullptr) return TEE_ERROR_ACCESS_DENIED;
    const auto* o = static_cast<const uint8_t*>(object);
    // The recorded creator counts only when the object authenticates on this device for the
    // caller, so a forged creator field or a foreign object is never taken for a match.
    std::vector<uint8_t> plain(objectLen - TEEQ_SO_OVERHEAD);
    bool genuine = open_for(o, objectLen, caller_party(*caller), plain.data());
    if (!plain.empty()) OPENSSL_cleanse(plain.data(), plain.size());
    if (!genuine) return TEE_ERROR_BAD_FORMAT;
    return std::memcmp(o + kCreatorOffset, creator->uuid, 16) == 0 ? TEE_SUCCESS
                                                                    : TEE_ERROR_ACCESS_DENIED;
}

}  // extern "C"
