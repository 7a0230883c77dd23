#include "operations/km_key_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <cstring>
#include <utility>

namespace {

struct prepared {
    km_ctx_settings settings;
    EVP_PKEY_CTX* ctx;  // nullptr for a free slot
    uint64_t last_use;
};

struct entry {
    km_key_id id;
    EVP_PKEY* pkey;     // nullptr for a free slot
    uint64_t last_use;  // tick of the last find or add
    prepared contexts[KM_KEY_CACHE_CONTEXTS];
};

// What leaves the cache, freed once the cache is consistent again.
struct dropped {
    EVP_PKEY* pkey = nullptr;
    EVP_PKEY_CTX* contexts[KM_KEY_CACHE_CONTEXTS] = {};

    ~dropped() {
        for (EVP_PKEY_CTX* ctx : contexts) EVP_PKEY_CTX_free(ctx);
        EVP_PKEY_free(pkey);
    }
};

// One keymaster instance per process, never entered again while it runs (keymaster/README.md):
// the cache is only ever used by one request at a time and needs no lock.
entry g_entries[KM_KEY_CACHE_SIZE];
uint64_t g_tick;

bool same_id(const km_key_id& a, const km_key_id& b) {
    return a.type == b.type && CRYPTO_memcmp(a.digest, b.digest, sizeof(a.digest)) == 0;
}

entry* find_in_cache(const km_key_id* id) {
    for (entry& e : g_entries) {
        if (e.pkey && same_id(e.id, *id)) return &e;
    }
    return nullptr;
}

prepared* find_context_in_cache(entry* e, const km_ctx_settings* settings) {
    for (prepared& p : e->contexts) {
        if (p.ctx && p.settings == *settings) return &p;
    }
    return nullptr;
}

// A free slot, else the slot used longest ago.
template <typename Slot, size_t N, typename Used>
Slot* slot_for_new(Slot (&slots)[N], Used used) {
    Slot* oldest = &slots[0];
    for (Slot& s : slots) {
        if (!used(s)) return &s;
        if (s.last_use < oldest->last_use) oldest = &s;
    }
    return oldest;
}

// Empties `e` into `out`.
void drop_in_cache(entry* e, dropped* out) {
    out->pkey = e->pkey;
    for (size_t i = 0; i < KM_KEY_CACHE_CONTEXTS; i++) out->contexts[i] = e->contexts[i].ctx;
    *e = entry{};
}

}  // namespace

bool km_key_id_of(int type, const uint8_t* bytes, size_t len, km_key_id* id) {
    memset(id, 0, sizeof(*id));
    id->type = type;
    if (!bytes || len == 0) return false;
    // The direct SHA-256 calls need no digest context from the heap, which the generic
    // interface takes and frees on every call; naming a key is on every begin's path.
    SHA256_CTX sha;
    bool ok = SHA256_Init(&sha) == 1 && SHA256_Update(&sha, bytes, len) == 1 && SHA256_Final(id->digest, &sha) == 1;
    OPENSSL_cleanse(&sha, sizeof(sha));  // it held a copy of the key bytes
    return ok;
}

EVP_PKEY* km_key_cache_find(const km_key_id* id) {
    entry* e = find_in_cache(id);
    EVP_PKEY* pkey = nullptr;
    if (e && EVP_PKEY_up_ref(e->pkey) == 1) {
        e->last_use = ++g_tick;
        pkey = e->pkey;
    }
    return pkey;
}

void km_key_cache_add(const km_key_id* id, EVP_PKEY* pkey) {
    if (!pkey || EVP_PKEY_up_ref(pkey) != 1) return;
    dropped old;
    entry* e = find_in_cache(id);
    if (!e) e = slot_for_new(g_entries, [](const entry& s) { return s.pkey != nullptr; });
    drop_in_cache(e, &old);
    e->id = *id;
    e->pkey = pkey;
    e->last_use = ++g_tick;
}

EVP_PKEY_CTX* km_key_cache_find_context(const km_key_id* id, const km_ctx_settings* settings) {
    EVP_PKEY_CTX* copy = nullptr;
    entry* e = find_in_cache(id);
    prepared* p = e ? find_context_in_cache(e, settings) : nullptr;
    if (p && (copy = EVP_PKEY_CTX_dup(p->ctx)) != nullptr) p->last_use = e->last_use = ++g_tick;
    return copy;
}

void km_key_cache_add_context(const km_key_id* id, const km_ctx_settings* settings, const EVP_PKEY_CTX* ctx) {
    // Copied first: copying may be refused, and then nothing is kept.
    EVP_PKEY_CTX* copy = EVP_PKEY_CTX_dup(ctx);
    if (!copy) return;
    entry* e = find_in_cache(id);
    if (e && e->pkey == EVP_PKEY_CTX_get0_pkey(copy)) {
        // A context already kept for these settings is replaced by the later one.
        prepared* p = find_context_in_cache(e, settings);
        if (!p) p = slot_for_new(e->contexts, [](const prepared& s) { return s.ctx != nullptr; });
        std::swap(p->ctx, copy);  // `copy` now holds the context pushed out, if any
        p->settings = *settings;
        p->last_use = ++g_tick;
    }
    EVP_PKEY_CTX_free(copy);
}

void km_key_cache_clear() {
    dropped old[KM_KEY_CACHE_SIZE];
    for (size_t i = 0; i < KM_KEY_CACHE_SIZE; i++) drop_in_cache(&g_entries[i], &old[i]);
}
