#include "tee/tz_wrap.h"

#include <teeq_ext.h>

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "tee/km_aes_gcm.h"
#include "log/km_log.h"
#include "tee/tz_keys.h"

namespace {

// The service record is large; it lives in the application's globals and is wiped after use.
TEEQ_REKRequest g_rek_request;

bool wrap_fields_present(const KM_WRAP* w) { return w && w->data && w->salt && w->iv && w->aad && w->tag; }

// Large payloads: AES-256-GCM in place under the key that type 3 derives from the salt.
int tz_wrap_unwrap_gcm(KM_WRAP* w, bool seal) {
    uint8_t key[TZ_KEY_SIZE];
    if (w->iv->length < KM_GCM_IV_SIZE || (!seal && w->tag->length != KM_GCM_TAG_SIZE) ||
        (seal && w->tag->length < KM_GCM_TAG_SIZE) ||
        tz_get_key_ex(key, TZ_KEY_BLOB, w->salt->data, w->salt->length) != 0) {
        KM_LOGE("%sGet key FAILED");
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    size_t out_len = 0;
    int r;
    if (seal) {
        r = aes256_gcm_encrypt(w->data->data, w->data->length, w->aad->data, w->aad->length, key, w->iv->data,
                               w->data->data, &out_len, w->tag->data);
        if (r == 0) w->tag->length = KM_GCM_TAG_SIZE;
    } else {
        r = aes256_gcm_decrypt(w->data->data, w->data->length, w->aad->data, w->aad->length, w->tag->data, key,
                               w->iv->data, w->data->data, &out_len);
    }
    OPENSSL_cleanse(key, sizeof(key));
    if (r != 0) {
        KM_LOGE("%stz_wrap_unwrap FAILED [%d]", r);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    return 0;
}

// Copies the sealing fields into the service record within its limits.
bool rek_copy_fields(TEEQ_REKRequest* r, const KM_WRAP* w) {
    if (w->salt->length > sizeof(r->salt) || w->iv->length > sizeof(r->iv) || w->aad->length > sizeof(r->aad) ||
        w->tag->length > sizeof(r->tag)) {
        return false;
    }
    if (w->salt->length) memcpy(r->salt, w->salt->data, w->salt->length);
    if (w->iv->length) memcpy(r->iv, w->iv->data, w->iv->length);
    if (w->aad->length) memcpy(r->aad, w->aad->data, w->aad->length);
    r->saltLen = static_cast<uint32_t>(w->salt->length);
    r->ivLen = static_cast<uint32_t>(w->iv->length);
    r->aadLen = static_cast<uint32_t>(w->aad->length);
    return true;
}

int rek_seal(TEEQ_REKRequest* r, KM_WRAP* w) {
    uint32_t len = static_cast<uint32_t>(w->data->length);
    if (len) memcpy(r->plaintext, w->data->data, len);
    r->plaintextLen = len;
    r->ciphertextLen = len;
    r->tagLen = static_cast<uint32_t>(w->tag->length);
    r->operation = TEEQ_REK_SEAL;
    TEE_Result res = TEEQ_WrappedWithREK(r);
    if (res != TEE_SUCCESS) {
        KM_LOGE("%sTEEQ_WrappedWithREK() failed: 0x%08x", res);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    // The plaintext does not outlive its replacement.
    km_asn1_string_cleanse(w->data);
    if (r->ciphertextLen > TZ_REK_MAX_PAYLOAD || r->tagLen > sizeof(r->tag) || r->tagLen > w->tag->length ||
        !km_asn1_string_set(w->data, r->ciphertext, r->ciphertextLen)) {
        KM_LOGE("%skm_copy failed");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    memcpy(w->tag->data, r->tag, r->tagLen);
    w->tag->length = r->tagLen;
    return 0;
}

int rek_open(TEEQ_REKRequest* r, KM_WRAP* w) {
    uint32_t len = static_cast<uint32_t>(w->data->length);
    if (len) memcpy(r->ciphertext, w->data->data, len);
    r->ciphertextLen = len;
    r->plaintextLen = len;
    memcpy(r->tag, w->tag->data, w->tag->length);
    r->tagLen = static_cast<uint32_t>(w->tag->length);
    r->operation = TEEQ_REK_OPEN;
    TEE_Result res = TEEQ_WrappedWithREK(r);
    if (res != TEE_SUCCESS) {
        KM_LOGE("%sTEEQ_WrappedWithREK() failed: 0x%08x", res);
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    if (r->plaintextLen > TZ_REK_MAX_PAYLOAD) {
        KM_LOGE("%sfailed to km_copy plaintext_key");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // The service hands back the tag it checked: it must be the stored one.
    if (r->tagLen != w->tag->length || CRYPTO_memcmp(r->tag, w->tag->data, r->tagLen) != 0) {
        KM_LOGE("%sinvalid key blob");
        return KM_ERROR_INVALID_KEY_BLOB;
    }
    if (!km_asn1_string_set(w->data, r->plaintext, r->plaintextLen)) {
        KM_LOGE("%sfailed to km_copy plaintext_key");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    return 0;
}

// The two data buffers make up almost all of the record, and a payload of `data_len` bytes
// touches them only up to that length: the rest of each stays as the last wipe left it.
void rek_clear(TEEQ_REKRequest* r, size_t data_len) {
    constexpr size_t kHead = offsetof(TEEQ_REKRequest, plaintext);
    constexpr size_t kTail = offsetof(TEEQ_REKRequest, ciphertextLen);
    OPENSSL_cleanse(r, kHead);
    OPENSSL_cleanse(r->plaintext, data_len);
    OPENSSL_cleanse(&r->plaintextLen, sizeof(r->plaintextLen));
    OPENSSL_cleanse(r->ciphertext, data_len);
    OPENSSL_cleanse(reinterpret_cast<uint8_t*>(r) + kTail, sizeof(*r) - kTail);
}

int tz_wrap_unwrap(KM_WRAP* w, bool seal) {
    if (!wrap_fields_present(w)) return KM_ERROR_INVALID_ARGUMENT;
    if (w->data->length > TZ_REK_MAX_PAYLOAD) return tz_wrap_unwrap_gcm(w, seal);
    TEEQ_REKRequest* r = &g_rek_request;
    // Sealing or opening writes no more data than it was given.
    const size_t data_len = w->data->length;
    rek_clear(r, data_len);
    int result;
    if (!rek_copy_fields(r, w)) {
        KM_LOGE("%skm_copy failed");
        result = KM_ERROR_INVALID_ARGUMENT;
    } else {
        result = seal ? rek_seal(r, w) : rek_open(r, w);
    }
    rek_clear(r, data_len);
    return result;
}

}  // namespace

int _tz_wrap(KM_WRAP* wrap) { return tz_wrap_unwrap(wrap, true); }

int _tz_unwrap(KM_WRAP* wrap) { return tz_wrap_unwrap(wrap, false); }
