// Command 38: a remote-provisioning attestation key (ECDSA P-256, purpose ATTEST_KEY) and its
// MACed public key, a COSE_Key in an untagged COSE_Mac0.
#pragma once

#include <cstdint>

#include "provisioning/km_rkp.h"
#include "der/km_records.h"

// 0, -38 (a range, its pointer or the output missing) or 1; the output then holds the encoded
// COSE_Mac0 (OPENSSL_malloc).
int32_t get_maced_pubkey(int32_t test_mode, const km_rkp_bytes* cert, km_rkp_buffer* maced_key);
// The affine coordinates of the EC public key of a DER certificate, 32 bytes each; 0, -1 or -32
// (empty certificate, KM_ERROR_UNEXPECTED_NULL_POINTER).
int32_t getEcdsa256KeyFromCert(const km_rkp_bytes* cert, uint8_t x[32], uint8_t y[32]);
