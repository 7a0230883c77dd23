// Attestation certificates: one builder for the attest-key command and for key generation and
// import, and the key-description record it puts into the certificate.
#pragma once

#include <openssl/evp.h>

#include "der/km_attest_records.h"

constexpr size_t KM_ATTEST_CHALLENGE_MAX = 128;
constexpr size_t KM_UNIQUE_ID_SIZE = 16;
#define KM_KEY_DESCRIPTION_OID "1.3.6.1.4.1.11129.2.1.17"

// Fills out->bin0 (DER certificate), int0 (algorithm) and long0 (TAK flag); 0 or an error.
// `own_key` is the attested key's private key when the caller has it.
int _swd_key_attest(const KM_INDATA* in, KM_OUTDATA* out, EVP_PKEY* own_key);

// 1 when KM_TAG_VORLANE_INTEGRITY_REQUIRED is true in the set; 0 when false, absent or unreadable.
int swd_is_attest_integrity_required(const km_stack* par);

// The key-description record of a key; 0 or -21.
int build_attestation_record(km_stack* key_par, const km_stack* attest_par, uint32_t algorithm,
                             KM_KEY_DESCRIPTION** out);
// The 16-byte unique id: HMAC-SHA256 under the unique-id key over the creation period, the
// application id, the reset flag count and 32 zero bytes; 0 or -1.
int calculate_unique_id(uint64_t creation_ms, const uint8_t* app_id, size_t app_id_len, uint8_t reset_count,
                        uint8_t out[KM_UNIQUE_ID_SIZE]);
