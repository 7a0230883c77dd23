// Remote-provisioning certificate requests. Version 1 (command 39) encrypts the device's proof
// to the provisioning server's endpoint encryption key (EEK): a MAC key signed with the device
// key, the boot certificate chain and the factory-key chain, with a MAC over the public keys
// beside it. Version 2 (command 44) signs the keys, the device information and the challenge
// in the clear with the device key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "provisioning/km_device_info.h"
#include "provisioning/km_rkp.h"
#include "der/km_records.h"

// The encoded DeviceInfo map in the response of command 39.
constexpr uint32_t KM_TAG_VORLANE_RKP_DEVICE_INFO = 0x9000092E;

// Links of an EEK chain beyond this many are refused as an invalid chain: a server's chain is
// a root and the EEK, perhaps an intermediate or two, and every link costs a verification.
constexpr size_t KM_RKP_EEK_CHAIN_MAX = 5;
// The longest challenge a version-2 request accepts.
constexpr size_t KM_RKP_CSR_V2_CHALLENGE_MAX = 64;

// The MACed public keys of a request, viewed in place in the request's `sk_bin`.
struct km_rkp_keys_to_sign {
    km_rkp_bytes* keys;
    size_t count;
};

// The EEK that ends a chain: its X25519 public key and its key identifier.
struct km_rkp_eek {
    uint8_t pub[32];
    vcbor::Bytes kid;
};

// Checks an EEK chain (an array of COSE_Sign1, each signed by the key in the payload of the
// one before it, the first by its own) and extracts the EEK. A production request also needs
// the first key to be the built-in root. Status 0, 1 (not a CBOR array) or 5.
int32_t validateAndExtractEekPubAndId(bool test_mode, const km_rkp_bytes* eek_chain, km_rkp_eek* eek);

// Command 39's builder. 0, a status 1 to 5, -38 or -1000. Each output is a new buffer
// (OPENSSL_malloc) of exactly its encoding; on failure none is left to release.
int32_t gen_rkp_csr(km_stack* par, int32_t test_mode, uint64_t key_count, const km_rkp_keys_to_sign* keys,
                    const km_rkp_bytes* eek_chain, const km_rkp_bytes* challenge, const km_device_info* info,
                    km_rkp_buffer* device_info, km_rkp_buffer* protected_data, km_rkp_buffer* keys_to_sign_mac);

// Command 44's builder: the CSR [1, factory-key certificate map, BCC, signed data]. 0, a
// status 1, 2 or 4, -38 (an argument missing, a challenge longer than 64 bytes) or -1000.
int32_t gen_rkp_csr_v2(km_stack* par, uint64_t key_count, const km_rkp_keys_to_sign* keys,
                       const km_rkp_bytes* challenge, const km_device_info* info, km_rkp_buffer* csr);
