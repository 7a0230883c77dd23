#include "operations/km_key_cache.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <pthread.h>

#include <cstring>

#include "operations/km_algorithms.h"

namespace {

struct entry {
    km_key_id id;
    EVP_PKEY* pkey;     // nullptr for a free slot
    uint64_t last_use;  // tick of the last find or add
};

// Operations of one application instance never run at once, but several instances may share
// this process; the lock keeps them apart.
pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
entry g_entries[KM_KEY_CACHE_SIZE];
uint64_t g_tick;

bool same_id(const km_key_id& a, const km_key_id& b) {
    return a.type == b.type && CRYPTO_memcmp(a.digest, b.digest, sizeof(a.digest)) == 0;
}

entry* find_locked(const km_key_id* id) {
    for (entry& e : g_entries) {
        if (e.pkey && same_id(e.id, *id)) return &e;
    }
    return nullptr;
}

// A free slot, else the slot used longest ago.
entry* slot_for_new_locked() {
    entry* oldest = &g_entries[0];
    for (entry& e : g_entries) {
        if (!e.pkey) return &e;
        if (e.last_use < oldest->last_use) oldest = &e;
    }
    return oldest;
}

}  // namespace

bool km_key_id_of(int type, const uint8_t* bytes, size_t len, km_key_id* id) {
    memset(id, 0, sizeof(*id));
    id->type = type;
    unsigned int digest_len = 0;
    const EVP_MD* sha256 = km_fetched_md("SHA2-256");
    return bytes && len > 0 && sha256 && EVP_Digest(bytes, len, id->digest, &digest_len, sha256, nullptr) == 1 &&
           digest_len == sizeof(id->digest);
}

EVP_PKEY* km_key_cache_find(const km_key_id* id) {
    pthread_mutex_lock(&g_lock);
    entry* e = find_locked(id);
    EVP_PKEY* pkey = nullptr;
    if (e && EVP_PKEY_up_ref(e->pkey) == 1) {
        e->last_use = ++g_tick;
        pkey = e->pkey;
    }
    pthread_mutex_unlock(&g_lock);
    return pkey;
}

void km_key_cache_add(const km_key_id* id, EVP_PKEY* pkey) {
    if (!pkey || EVP_PKEY_up_ref(pkey) != 1) return;
    EVP_PKEY* dropped = nullptr;
    pthread_mutex_lock(&g_lock);
    entry* e = find_locked(id);
    if (!e) e = slot_for_new_locked();
    dropped = e->pkey;
    e->id = *id;
    e->pkey = pkey;
    e->last_use = ++g_tick;
    pthread_mutex_unlock(&g_lock);
    EVP_PKEY_free(dropped);
}

void km_key_cache_clear() {
    EVP_PKEY* dropped[KM_KEY_CACHE_SIZE];
    pthread_mutex_lock(&g_lock);
    for (size_t i = 0; i < KM_KEY_CACHE_SIZE; i++) {
        dropped[i] = g_entries[i].pkey;
        g_entries[i] = entry{};
    }
    pthread_mutex_unlock(&g_lock);
    for (EVP_PKEY* pkey : dropped) EVP_PKEY_free(pkey);
}
