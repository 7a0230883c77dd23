#include "tee/km_algorithms.h"

#include <cstring>
#include <mutex>

namespace {

// Enough for every digest and cipher name this application uses.
constexpr int kSlots = 32;

template <typename T, T* (*Fetch)(OSSL_LIB_CTX*, const char*, const char*)>
class fetch_cache {
public:
    const T* get(const char* name) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Callers pass literals, so a name asked for before is mostly the very same pointer:
        // those are found without comparing any string.
        for (int i = 0; i < used_; i++) {
            if (names_[i] == name) return objects_[i];
        }
        for (int i = 0; i < used_; i++) {
            if (strcmp(names_[i], name) == 0) return objects_[i];
        }
        if (used_ == kSlots) return nullptr;
        // A failed fetch is not remembered: the next call asks the library again.
        T* object = Fetch(nullptr, name, nullptr);
        if (!object) return nullptr;
        names_[used_] = name;
        objects_[used_++] = object;
        return object;
    }

private:
    std::mutex mutex_;
    const char* names_[kSlots] = {};
    T* objects_[kSlots] = {};
    int used_ = 0;
};

}  // namespace

const EVP_MD* km_fetched_md(const char* name) {
    static auto* cache = new fetch_cache<EVP_MD, EVP_MD_fetch>;  // lives for the instance
    return cache->get(name);
}

const EVP_CIPHER* km_fetched_cipher(const char* name) {
    static auto* cache = new fetch_cache<EVP_CIPHER, EVP_CIPHER_fetch>;
    return cache->get(name);
}
