// A map under its own lock, for the runtime's process-wide tables.
#pragma once

#include <map>
#include <mutex>

namespace android::hardware {

template <typename K, typename V>
class ConcurrentMap {
public:
    void set(const K& k, V v) {
        std::lock_guard<std::mutex> lock(mMutex);
        mMap[k] = std::move(v);
    }
    // The value under `k`, or a default-constructed one.
    V get(const K& k) const {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mMap.find(k);
        return it == mMap.end() ? V{} : it->second;
    }
    size_t erase(const K& k) {
        std::lock_guard<std::mutex> lock(mMutex);
        return mMap.erase(k);
    }
    // Erases `k` only while it still maps to `v`.
    template <typename Eq>
    size_t eraseIf(const K& k, Eq matches) {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mMap.find(k);
        if (it == mMap.end() || !matches(it->second)) return 0;
        mMap.erase(it);
        return 1;
    }
    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mMutex); }
    // With lock() held.
    V& getLocked(const K& k) { return mMap[k]; }

private:
    mutable std::mutex mMutex;
    std::map<K, V> mMap;
};

}  // namespace android::hardware
