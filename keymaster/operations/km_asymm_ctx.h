// The state and the shared steps of RSA and EC operations: set-up of the key and the library's
// public-key context at begin, buffering or hashing of the input at update, the release, and
// the sealing of signatures for a peer trusted application.
#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

#include "der/km_key_records.h"

// The largest result of a supported key: RSA-4096.
constexpr size_t KM_ASYMM_BUFFER_SIZE = 512;

struct km_asymm_ctx {
    uint32_t digest;     // keymaster digest; 0 (NONE) when absent
    uint32_t algorithm;  // 1 RSA or 3 EC
    uint32_t purpose;
    uint32_t padding;  // keymaster padding; 0 when absent
    uint8_t* peer;     // KM_TAG_SEALED_DATA_PEER: input and signature travel sealed for it
    uint32_t peer_len;
    EVP_MD_CTX* md_ctx;      // SIGN and VERIFY with a digest only
    EVP_PKEY_CTX* pkey_ctx;  // the private key and the operation's settings
    uint8_t data[KM_ASYMM_BUFFER_SIZE];  // raw input of unhashed operations
    uint32_t len;
    uint32_t cap;       // the key's largest output, set by the engines' begin
    uint32_t key_size;  // bits
    uint32_t hw_key;    // the key lives in the secure processor
    uint32_t lib_padding;
    uint32_t mgf_digest;  // RSA OAEP only
    uint8_t* msg;         // curve-25519 keys: the whole message
    uint32_t msg_len;
    uint32_t curve;
};

int asymmetric_init(km_asymm_ctx* ctx, const KM_KEY_BLOB* key, const km_stack* op_params);
int asymm_update(KM_OPERATION* operation, KM_OPERATION_ARGS* args);
int internal_buffer_append(km_asymm_ctx* ctx, const uint8_t* bytes, size_t len, uint32_t* consumed);
void km_asymm_release(KM_OPERATION* operation);
// Replaces `signature` (at most 512 bytes, `*len` long) by the object sealed for the peer; 0 or -1000.
int wrap_sealed_signature(uint8_t* signature, uint32_t* len, const uint8_t* peer, uint32_t peer_len);
int set_evp_ctx_operation(km_asymm_ctx* ctx);
int set_evp_ctx_padding(km_asymm_ctx* ctx);
// The key size in bits, or a negative error.
int get_ec_key_size(const km_stack* key_params, uint32_t algorithm);
int km_ec_size_to_curve(uint32_t bits);
int km_is_mgf_digest_supported(uint32_t digest);
