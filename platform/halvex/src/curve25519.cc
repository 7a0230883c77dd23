// X25519 and Ed25519 on raw keys, through the host library's EVP interface.

#include <halvex/curve25519.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>

namespace {

// Raw public key of a raw private key of the given type; false on failure.
bool public_of(int type, const uint8_t* private_key, uint8_t out[32]) {
    // Both the key load and the public-key read report failure through the return value, so
    // callers must not use out when this gives false.
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(type, nullptr, private_key, 32);
    // The length goes in as the room in out and comes back as the bytes written, hence the second
    // look at it after the call.
    size_t len = 32;
    bool ok = key != nullptr && EVP_PKEY_get_raw_public_key(key, out, &len) == 1 && len == 32;
    EVP_PKEY_free(key);
    return ok;
}

// RAND_bytes takes an int length, so len must fit in one; the callers here pass 32.
void random_or_abort(uint8_t* out, size_t len) {
    // Key generation has no failure result; a generator that cannot run must not yield a key.
    if (RAND_bytes(out, static_cast<int>(len)) != 1) std::abort();
}

}  // namespace

extern "C" {

// The private key is filled first because the public value is computed from it.
void X25519_keypair(uint8_t out_public_value[32], uint8_t out_private_key[32]) {
    random_or_abort(out_private_key, 32);
    X25519_public_from_private(out_public_value, out_private_key);
}

// There is no return value to carry a failure, so a key that cannot be processed ends the process.
void X25519_public_from_private(uint8_t out_public_value[32], const uint8_t private_key[32]) {
    if (!public_of(EVP_PKEY_X25519, private_key, out_public_value)) std::abort();
}

// Returns 1 only when the derivation succeeds and the secret is not all zeros. A 0 does not mean
// out_shared_key is untouched, since the zero check runs after the derivation has written there.
int X25519(uint8_t out_shared_key[32], const uint8_t private_key[32],
           const uint8_t peer_public_value[32]) {
    EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, private_key, 32);
    EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public_value, 32);
    EVP_PKEY_CTX* ctx = own ? EVP_PKEY_CTX_new(own, nullptr) : nullptr;
    size_t len = 32;
    // The && chain fixes the order: the context is initialised for derivation before the peer is
    // set, and a null handle stops the chain before it is used.
    int ok = ctx && peer && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
             EVP_PKEY_derive(ctx, out_shared_key, &len) == 1 && len == 32;
    // The free functions accept null, so one cleanup path serves every outcome above.
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(own);
    if (!ok) return 0;
    // An all-zero result means a peer value of small order.
    uint8_t zeros[32] = {};
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing tells nothing about
    // the secret.
    return CRYPTO_memcmp(out_shared_key, zeros, 32) != 0;
}

void ED25519_keypair(uint8_t out_public_key[32], uint8_t out_private_key[64]) {
    uint8_t seed[32];
    random_or_abort(seed, sizeof seed);
    ED25519_keypair_from_seed(out_public_key, out_private_key, seed);
    // The seed is the secret half of the key; after this only the caller's out_private_key holds
    // it.
    OPENSSL_cleanse(seed, sizeof seed);
}

// Builds the 64-byte private key as seed followed by public key. The public key is written before
// the seed is copied, so seed must not overlap out_public_key.
void ED25519_keypair_from_seed(uint8_t out_public_key[32], uint8_t out_private_key[64],
                               const uint8_t seed[32]) {
    if (!public_of(EVP_PKEY_ED25519, seed, out_public_key)) std::abort();
    // memmove lets the caller pass a seed that already lies in out_private_key.
    std::memmove(out_private_key, seed, 32);
    std::memcpy(out_private_key + 32, out_public_key, 32);
}

// Only the first 32 bytes of private_key, the seed, are read; the public half stored behind it is
// ignored.
int ED25519_sign(uint8_t out_sig[64], const uint8_t* message, size_t message_len,
                 const uint8_t private_key[64]) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, private_key, 32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t len = 64;
    // No digest is named because Ed25519 does its own hashing, which is also why the message goes
    // in with a single call.
    int ok = key && ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
             EVP_DigestSign(ctx, out_sig, &len, message, message_len) == 1 && len == 64;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

// Comparing with 1 folds a wrong signature, an unusable public key and an internal error into the
// same 0.
int ED25519_verify(const uint8_t* message, size_t message_len, const uint8_t signature[64],
                   const uint8_t public_key[32]) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key, 32);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    int ok = key && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
             EVP_DigestVerify(ctx, signature, 64, message, message_len) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

}  // extern "C"
