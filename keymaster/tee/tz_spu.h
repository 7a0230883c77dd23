// Secure-processor entry points. This device has no secure processor: the stubs answer -100 and
// every caller takes its software path. The crypto-manager driver calls behind the signing
// methods of secure-processor keys are kept so that such keys can be served once loading them
// is supported.
#pragma once

#include <cstddef>
#include <cstdint>

#include "km_errors.h"

constexpr int TZ_SPU_UNIMPLEMENTED = KM_ERROR_UNIMPLEMENTED;

int tz_spu_generate_key(const uint8_t* params, size_t params_len, uint64_t* key_ref);
int tz_spu_import_key(const uint8_t* key, size_t key_len);
int tz_spu_export_key(const uint8_t* key, size_t key_len, uint8_t** out, size_t* out_len);
int tz_spu_load_key(const uint8_t* key, size_t key_len);
int tz_spu_generate_attestation_key(const uint8_t* params, size_t params_len);
int tz_spu_get_attestation_key(const uint8_t* key, size_t key_len);
int tz_spu_sign_hash(const uint8_t* der_key, size_t der_len, const uint8_t hash[32], uint8_t* sig, size_t* sig_len);

// Signing with a secure-processor key through the crypto manager: 1 success, 0 failure.
int tz_spu_sign(const uint32_t handle[2], const uint8_t* data, size_t len, uint8_t* sig, size_t* sig_len);
int tz_spu_verify(const uint32_t handle[2], const uint8_t* data, size_t len, const uint8_t* sig, size_t sig_len);
// The signature size of a secure-processor EC key of `bits`.
int tz_spu_sig_size(int bits);
// Certificate signing with a secure-processor key is not available: always 0 (failure).
int tz_spu_pkey_sign(const uint8_t* tbs, size_t tbs_len, uint8_t* sig, size_t* sig_len);
int tz_spu_pkey_size();

// The crypto-manager driver "/dev/crypto_manager".
int cm_drv_open();
int cm_drv_close();
int cm_ice_sign(uint32_t handle0, uint32_t handle1, const uint8_t* data, uint32_t len, uint8_t* sig,
                uint32_t* sig_len);
int cm_ice_verify(uint32_t handle0, uint32_t handle1, const uint8_t* data, uint32_t len, const uint8_t* sig,
                  uint32_t sig_len);
