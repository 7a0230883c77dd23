// The one proxy of each remote while that proxy lives, as both interface runtimes keep their
// proxies: a remote asked for again gives the proxy made before, so death links and cached
// answers are shared by everyone who holds the same node.
#pragma once

#include <map>
#include <mutex>

#include <platform/ipc/node.h>
#include <utils/RefBase.h>

namespace platform::ipc {

template <typename Proxy>
class ProxyTable {
public:
    // The live proxy of `remote`, else the one `make()` gives, kept for the next asker.
    template <typename Make>
    android::sp<Proxy> get(const android::sp<Remote>& remote, Make make) {
        std::lock_guard<std::mutex> lock(mutex_);
        android::wp<Proxy>& slot = proxies_[remote.get()];
        android::sp<Proxy> proxy = slot.promote();
        if (!proxy) {
            proxy = make();
            slot = proxy;
        }
        return proxy;
    }

    // From the proxy's destructor: forgets `remote` unless a newer proxy took its place.
    void forget(const Remote* remote, const Proxy* proxy) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = proxies_.find(remote);
        if (it != proxies_.end() && it->second.unsafe_get() == proxy) proxies_.erase(it);
    }

private:
    std::mutex mutex_;
    std::map<const Remote*, android::wp<Proxy>> proxies_;
};

}  // namespace platform::ipc
