// The state of a symmetric operation (AES, triple DES, HMAC), kept in the operation record.
#pragma once

#include <openssl/types.h>

#include <cstdint>

#include "der/km_key_records.h"

struct km_symm_ctx {
    km_asn1_string* gcm_tail;  // GCM decryption: the last bytes seen, held back as the candidate tag
    km_asn1_string* key;       // the raw key, wiped before it is freed
    uint8_t data_seen;         // an update carried input: associated data is refused from then on
    uint32_t tag_len;          // MAC length in bytes
    EVP_CIPHER_CTX* cipher_ctx;
    HMAC_CTX* hmac_ctx;
    const EVP_CIPHER* cipher;
    uint32_t algorithm;
    uint32_t purpose;
    uint32_t padding;
    uint32_t digest;  // HMAC only
    uint32_t block_mode;
    uint32_t mac_length;      // bits, from the operation
    uint32_t min_mac_length;  // bits, from the key
    uint32_t caller_nonce;    // the key lets the caller choose the nonce
    km_asn1_string* nonce;
    uint64_t processed;  // input bytes given to the cipher; tells why a final step failed
    uint32_t block_size;  // the cipher's block size, read once when the cipher is set up
    // Set by km_symm_ctx_cleanup once it has freed and wiped everything else: a finish cleans
    // up and the release that follows would repeat the work on a wiped context.
    bool cleaned;
};

// Fills the context from the operation's and the key's parameters; 0 or -1.
int symm_ctx_init_params(km_symm_ctx* ctx, const km_stack* op_params, const km_stack* key_params);
// Frees everything the context holds (the key wiped first); `owns_cipher` is kept for the
// shape of the call: the cipher descriptions in use are the library's own.
void km_symm_ctx_cleanup(int owns_cipher, km_symm_ctx* ctx);
void km_symm_release(KM_OPERATION* operation);
