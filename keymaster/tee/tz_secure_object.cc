/*
 * Wraps and unwraps buffers with the TEE's secure-object calls. Both directions describe the other
 * application with make_target, allocate the output themselves and hand it to the caller only on
 * success. Unwrapping first has the TEE check the creator, and decrypts only after that check has
 * passed.
 */
#include "tee/tz_secure_object.h"

#include <teeq_ext.h>

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"

namespace {

constexpr size_t kWrapOverhead = 512;
constexpr char kGroup[] = "vorlane_ta";

bool peer_named(const km_blob* uuid) { return uuid && uuid->data && uuid->len != 0; }

// Kind 4 with the peer's UUID (at most 16 bytes, zero-padded) when one is named, else kind 1.
SecureObjectTarget make_target(const km_blob* uuid) {
    SecureObjectTarget target;
    memset(&target, 0, sizeof(target));
    target.kind = TEEQ_SO_KIND_NONE;
    if (peer_named(uuid)) {
        target.kind = TEEQ_SO_KIND_NAMED;
        memcpy(target.uuid, uuid->data, uuid->len < sizeof(target.uuid) ? uuid->len : sizeof(target.uuid));
    }
    // The group, with its terminating zero, is set for both kinds.
    memcpy(target.group, kGroup, sizeof(kGroup));
    return target;
}

// Takes the capacity because out->len is not set yet when the TEE call fails. The whole buffer is
// wiped, and the null pointer keeps the caller from freeing it twice.
void release_output(km_bytes* out, size_t capacity) {
    OPENSSL_cleanse(out->data, capacity);
    free(out->data);
    *out = {nullptr, 0};
}

}  // namespace

int tz_wrap_object(const km_blob* in, km_bytes* out, const km_blob* peer_uuid) {
    // A null data pointer is accepted with length 0, so an empty payload can be sealed. The upper
    // bound keeps the length plus 512 within the 32-bit size the TEE call takes.
    if (!in || !out || (!in->data && in->len) || in->len > UINT32_MAX - kWrapOverhead) {
        KM_LOGE("%sinvalid null input!");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    SecureObjectTarget target = make_target(peer_uuid);
    size_t capacity = in->len + kWrapOverhead;
    out->data = static_cast<uint8_t*>(malloc(capacity));
    if (!out->data) {
        out->len = 0;
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    // Passes the capacity in and receives the object's real length; a 100-byte input offers 612
    // bytes.
    uint32_t out_len = static_cast<uint32_t>(capacity);
    TEE_Result r = TEEQ_WrapSecureObject(in->data, static_cast<uint32_t>(in->len), out->data, &out_len, &target);
    if (r != TEE_SUCCESS) {
        KM_LOGE("%sTEEQ_WrapSecureObject failed, error %u", r);
        release_output(out, capacity);
        return KM_ERROR_TEE_SECURE_OBJECT;
    }
    out->len = out_len;
    return 0;
}

int tz_unwrap_object(const km_blob* in, km_bytes* out, const km_blob* creator_uuid) {
    // Unlike wrapping, an empty input is refused, as it cannot hold an object.
    if (!in || !out || !in->data || in->len == 0 || in->len > UINT32_MAX) {
        KM_LOGE("%sinvalid null input!");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // Opening an object without knowing who made it would accept any application's object.
    if (!peer_named(creator_uuid)) {
        KM_LOGE("%sinvalid null input!");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    SecureObjectTarget creator = make_target(creator_uuid);
    // Must precede the unwrap call, which is not given the expected creator.
    TEE_Result r = TEEQ_CheckSecureObjectCreator(in->data, static_cast<uint32_t>(in->len), &creator);
    if (r != TEE_SUCCESS) {
        KM_LOGE("%sTEEQ_CheckSecureObjectCreator FAILED [0x%x]", r);
        return KM_ERROR_TEE_SECURE_OBJECT;
    }
    size_t capacity = in->len;
    out->data = static_cast<uint8_t*>(malloc(capacity));
    if (!out->data) {
        out->len = 0;
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    uint32_t out_len = static_cast<uint32_t>(capacity);
    r = TEEQ_UnwrapSecureObject(in->data, static_cast<uint32_t>(in->len), out->data, &out_len);
    if (r != TEE_SUCCESS) {
        KM_LOGE("%sTEEQ_UnwrapSecureObject FAILED [0x%x]", r);
        release_output(out, capacity);
        return KM_ERROR_TEE_SECURE_OBJECT;
    }
    out->len = out_len;
    return 0;
}
