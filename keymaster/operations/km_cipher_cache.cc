#include "operations/km_cipher_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

struct kept {
    uint8_t key[KM_CIPHER_CACHE_MAX_KEY];
    size_t key_len;
    const EVP_CIPHER* cipher;
    int enc;
    EVP_CIPHER_CTX* ctx;  // nullptr for a free slot
    uint64_t last_use;
};

// One keymaster instance per process, never entered again while it runs (keymaster/README.md):
// the cache is only ever used by one request at a time and needs no lock.
kept g_kept[KM_CIPHER_CACHE_SIZE];
uint64_t g_tick;
// The slot found or filled last. Operations mostly follow one another with one key, so it is
// looked at first: a hot key is found at once instead of after every slot before it, each of
// which costs a constant-time comparison of its key bytes. A slot emptied since just fails.
kept* g_recent = &g_kept[0];

bool holds(const kept& k, const uint8_t* key, size_t key_len, const EVP_CIPHER* cipher, int enc) {
    return k.ctx && k.cipher == cipher && k.enc == enc && k.key_len == key_len &&
           CRYPTO_memcmp(k.key, key, key_len) == 0;
}

kept* find_in_cache(const uint8_t* key, size_t key_len, const EVP_CIPHER* cipher, int enc) {
    if (holds(*g_recent, key, key_len, cipher, enc)) return g_recent;
    for (kept& k : g_kept) {
        if (&k != g_recent && holds(k, key, key_len, cipher, enc)) return g_recent = &k;
    }
    return nullptr;
}

// A free slot, else the slot used longest ago.
kept* slot_for_new_in_cache() {
    kept* oldest = &g_kept[0];
    for (kept& k : g_kept) {
        if (!k.ctx) return &k;
        if (k.last_use < oldest->last_use) oldest = &k;
    }
    return oldest;
}

// Empties the slot; its context is left to the caller to free.
EVP_CIPHER_CTX* drop_in_cache(kept* k) {
    EVP_CIPHER_CTX* ctx = k->ctx;
    OPENSSL_cleanse(k, sizeof(*k));
    return ctx;
}

}  // namespace

bool km_cipher_cache_copy(const uint8_t* key, size_t key_len, const EVP_CIPHER* cipher, int enc, EVP_CIPHER_CTX* ctx) {
    if (key_len > KM_CIPHER_CACHE_MAX_KEY) return false;
    kept* k = find_in_cache(key, key_len, cipher, enc);
    // Copying reads the kept context only; the copy has a key schedule of its own.
    bool copied = k && EVP_CIPHER_CTX_copy(ctx, k->ctx) == 1;
    if (copied) k->last_use = ++g_tick;
    // A failed copy may leave part of a context behind.
    if (k && !copied) EVP_CIPHER_CTX_reset(ctx);
    return copied;
}

void km_cipher_cache_add(const uint8_t* key, size_t key_len, const EVP_CIPHER* cipher, int enc,
                         const EVP_CIPHER_CTX* ctx) {
    if (key_len > KM_CIPHER_CACHE_MAX_KEY) return;
    // Copied first: copying may be refused, and then nothing is kept.
    EVP_CIPHER_CTX* copy = EVP_CIPHER_CTX_new();
    if (!copy || EVP_CIPHER_CTX_copy(copy, ctx) != 1) {
        EVP_CIPHER_CTX_free(copy);
        return;
    }
    // Two operations begun at once may both have set a context up; the later one replaces it.
    kept* k = find_in_cache(key, key_len, cipher, enc);
    if (!k) k = slot_for_new_in_cache();
    EVP_CIPHER_CTX* old = drop_in_cache(k);
    memcpy(k->key, key, key_len);
    k->key_len = key_len;
    k->cipher = cipher;
    k->enc = enc;
    k->ctx = copy;
    k->last_use = ++g_tick;
    g_recent = k;
    EVP_CIPHER_CTX_free(old);
}

void km_cipher_cache_clear() {
    EVP_CIPHER_CTX* dropped[KM_CIPHER_CACHE_SIZE] = {};
    for (size_t i = 0; i < KM_CIPHER_CACHE_SIZE; i++) dropped[i] = drop_in_cache(&g_kept[i]);
    for (EVP_CIPHER_CTX* ctx : dropped) EVP_CIPHER_CTX_free(ctx);
}
