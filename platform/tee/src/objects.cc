// Transient objects holding one secret value (AES keys and generic secrets).

#include "objects.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

namespace muraven::internal {
namespace {

// Creates, fills, reads and frees objects that each hold at most one secret. Allocation fixes the
// type and the largest size in bits; set_object_secret, reached from TEE_PopulateTransientObject
// and from key derivation, then copies the secret in and marks the object initialized. From then
// on reads succeed and a second store is refused until TEE_ResetTransientObject wipes the object.
// Freeing wipes as well, so the secret is overwritten before its memory is released.
constexpr uint32_t kMaxSecretBits = kMaxObjectSecret * 8;

bool size_allowed(uint32_t type, uint32_t bits) {
    switch (type) {
        case TEE_TYPE_AES:
            return bits == 128 || bits == 192 || bits == 256;
        case TEE_TYPE_GENERIC_SECRET:
        case TEE_TYPE_HMAC_SHA1:
        case TEE_TYPE_HMAC_SHA256:
            return bits % 8 == 0 && bits > 0 && bits <= kMaxSecretBits;
        default:
            return false;
    }
}

// Clearing secret_len bytes is enough, because a store writes no further than that. Type and
// max_bits stay, so the object can be filled again.
void wipe(TEE_ObjectHandle object) {
    if (object->secret_len != 0) OPENSSL_cleanse(object->secret_bytes.data(), object->secret_len);
    object->secret_len = 0;
    object->initialized = false;
}

}  // namespace

TEE_Result set_object_secret(TEE_ObjectHandle object, std::span<const uint8_t> secret) {
    if (object == nullptr || object->initialized) return TEE_ERROR_BAD_PARAMETERS;
    // max_bits was checked at allocation to be at most 4096, which keeps the copy below within the
    // 512-byte array. For a 256-bit object, 33 bytes make 264 bits and are refused.
    if (secret.size() * 8 > object->max_bits) return TEE_ERROR_BAD_PARAMETERS;
    // Fitting under max_bits is not enough for AES: 20 bytes fit a 256-bit object, but 160 bits is
    // no AES key size.
    if (object->type == TEE_TYPE_AES && !size_allowed(TEE_TYPE_AES, static_cast<uint32_t>(secret.size() * 8)))
        return TEE_ERROR_BAD_PARAMETERS;
    if (!secret.empty()) std::memcpy(object->secret_bytes.data(), secret.data(), secret.size());
    object->secret_len = static_cast<uint32_t>(secret.size());
    object->initialized = true;
    return TEE_SUCCESS;
}

}  // namespace muraven::internal

extern "C" {

TEE_Result TEE_AllocateTransientObject(uint32_t objectType, uint32_t maxObjectSize,
                                       TEE_ObjectHandle* object) {
    if (object == nullptr) return TEE_ERROR_BAD_PARAMETERS;
    *object = TEE_HANDLE_NULL;
    if (!muraven::internal::size_allowed(objectType, maxObjectSize)) return TEE_ERROR_NOT_SUPPORTED;
    auto* o = new (std::nothrow) __TEE_ObjectHandle{objectType, maxObjectSize};
    if (o == nullptr) return TEE_ERROR_OUT_OF_MEMORY;
    *object = o;
    return TEE_SUCCESS;
}

void TEE_FreeTransientObject(TEE_ObjectHandle object) {
    if (object == TEE_HANDLE_NULL) return;
    muraven::internal::wipe(object);
    delete object;
}

void TEE_CloseObject(TEE_ObjectHandle object) { TEE_FreeTransientObject(object); }

void TEE_ResetTransientObject(TEE_ObjectHandle object) {
    if (object != TEE_HANDLE_NULL) muraven::internal::wipe(object);
}

TEE_Result TEE_PopulateTransientObject(TEE_ObjectHandle object, const TEE_Attribute* attrs,
                                       uint32_t attrCount) {
    if (object == TEE_HANDLE_NULL || (attrs == nullptr && attrCount != 0))
        return TEE_ERROR_BAD_PARAMETERS;
    // The first TEE_ATTR_SECRET_VALUE decides the result and later attributes are not looked at.
    // Other ids are skipped, and a list without a secret ends in TEE_ERROR_BAD_PARAMETERS.
    for (uint32_t i = 0; i < attrCount; ++i) {
        if (attrs[i].attributeID != TEE_ATTR_SECRET_VALUE) continue;
        const auto* p = static_cast<const uint8_t*>(attrs[i].content.ref.buffer);
        if (p == nullptr && attrs[i].content.ref.length != 0) return TEE_ERROR_BAD_PARAMETERS;
        return muraven::internal::set_object_secret(object, {p, attrs[i].content.ref.length});
    }
    return TEE_ERROR_BAD_PARAMETERS;
}

void TEE_InitRefAttribute(TEE_Attribute* attr, uint32_t attributeID, const void* buffer,
                          uint32_t length) {
    if (attr == nullptr) return;
    attr->attributeID = attributeID;
    attr->content.ref.buffer = const_cast<void*>(buffer);
    attr->content.ref.length = length;
}

void TEE_InitValueAttribute(TEE_Attribute* attr, uint32_t attributeID, uint32_t a, uint32_t b) {
    if (attr == nullptr) return;
    attr->attributeID = attributeID;
    attr->content.value.a = a;
    attr->content.value.b = b;
}

TEE_Result TEE_GetObjectBufferAttribute(TEE_ObjectHandle object, uint32_t attributeID,
                                        void* buffer, uint32_t* size) {
    if (object == TEE_HANDLE_NULL || size == nullptr) return TEE_ERROR_BAD_PARAMETERS;
    if (!object->initialized || attributeID != TEE_ATTR_SECRET_VALUE) return TEE_ERROR_ITEM_NOT_FOUND;
    uint32_t needed = object->secret_len;
    // A null buffer serves as a size query: the caller gets the length in bytes, then calls again
    // with enough room.
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return TEE_ERROR_SHORT_BUFFER;
    }
    if (needed != 0) std::memcpy(buffer, object->secret_bytes.data(), needed);
    *size = needed;
    return TEE_SUCCESS;
}

TEE_Result TEE_GetObjectInfo1(TEE_ObjectHandle object, TEE_ObjectInfo* info) {
    if (object == TEE_HANDLE_NULL || info == nullptr) return TEE_ERROR_BAD_PARAMETERS;
    *info = TEE_ObjectInfo{};
    info->objectType = object->type;
    info->maxObjectSize = object->max_bits;
    // In bits, unlike secret_len: a 32-byte key reports 256, and an object without a secret
    // reports 0.
    info->objectSize = object->secret_len * 8;
    info->handleFlags = object->initialized ? TEE_HANDLE_FLAG_INITIALIZED : 0;
    return TEE_SUCCESS;
}

}  // extern "C"
