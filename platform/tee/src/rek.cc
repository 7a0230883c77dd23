// Sealing under the root encryption key: AES-256-GCM under a key derived from the device's root
// key and the request's salt, for payloads of at most 4096 bytes.

#include "aead.h"
#include "device_state.h"

#include <teeq_ext.h>

namespace {

using muraven::internal::GcmKey;

constexpr uint32_t kMinTag = 12;

bool fields_fit(const TEEQ_REKRequest& r) {
    return r.saltLen <= TEEQ_REK_MAX_SALT && r.ivLen >= 1 && r.ivLen <= TEEQ_REK_MAX_IV &&
           r.aadLen <= TEEQ_REK_MAX_AAD;
}

TEE_Result seal(TEEQ_REKRequest& r, GcmKey& key) {
    if (r.plaintextLen > TEEQ_REK_MAX_DATA) return TEE_ERROR_BAD_PARAMETERS;
    uint32_t tag_len = r.tagLen < TEEQ_REK_MAX_TAG ? r.tagLen : TEEQ_REK_MAX_TAG;
    if (r.ciphertextLen < r.plaintextLen || tag_len < kMinTag) {
        r.ciphertextLen = r.plaintextLen;
        r.tagLen = TEEQ_REK_MAX_TAG;
        return TEE_ERROR_SHORT_BUFFER;
    }
    if (!key.seal({r.iv, r.ivLen}, {r.aad, r.aadLen}, {r.plaintext, r.plaintextLen}, r.ciphertext, {r.tag, tag_len}))
        return TEE_ERROR_GENERIC;
    r.ciphertextLen = r.plaintextLen;
    r.tagLen = tag_len;
    return TEE_SUCCESS;
}

TEE_Result open(TEEQ_REKRequest& r, GcmKey& key) {
    if (r.ciphertextLen > TEEQ_REK_MAX_DATA || r.tagLen < kMinTag || r.tagLen > TEEQ_REK_MAX_TAG)
        return TEE_ERROR_BAD_PARAMETERS;
    if (r.plaintextLen < r.ciphertextLen) {
        r.plaintextLen = r.ciphertextLen;
        return TEE_ERROR_SHORT_BUFFER;
    }
    if (!key.open({r.iv, r.ivLen}, {r.aad, r.aadLen}, {r.ciphertext, r.ciphertextLen}, r.plaintext, {r.tag, r.tagLen}))
        return TEE_ERROR_MAC_INVALID;
    r.plaintextLen = r.ciphertextLen;
    return TEE_SUCCESS;
}

}  // namespace

extern "C" TEE_Result TEEQ_WrappedWithREK(TEEQ_REKRequest* request) {
    if (request == nullptr || !fields_fit(*request) ||
        (request->operation != TEEQ_REK_SEAL && request->operation != TEEQ_REK_OPEN))
        return TEE_ERROR_BAD_PARAMETERS;
    // The context kept for the salt's key belongs to the device state: it is used under the lock.
    auto lock = muraven::internal::lock_device();
    GcmKey scratch;
    GcmKey& key = muraven::internal::derived_gcm_key("muraven rek", {request->salt, request->saltLen}, scratch);
    return request->operation == TEEQ_REK_SEAL ? seal(*request, key) : open(*request, key);
}
