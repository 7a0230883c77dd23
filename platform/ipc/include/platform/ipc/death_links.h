// The death links of a proxy of a remote node, as both interface runtimes keep them: the
// recipients its users linked, each with a cookie, told once, in the order they were linked,
// when the process that owns the node goes away. The first link starts watching the remote.
#pragma once

#include <mutex>
#include <vector>

#include <platform/ipc/node.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace platform::ipc {

// `Binder` is the runtime's binder interface, which the proxy implements; its DeathRecipient
// hears binderDied with the proxy.
template <typename Binder>
class DeathLinks {
public:
    using Recipient = typename Binder::DeathRecipient;

    // `proxy` holds these links and `remote`, which outlives them.
    DeathLinks(Binder* proxy, Remote* remote) : proxy_(proxy), remote_(remote) {}
    DeathLinks(const DeathLinks&) = delete;
    DeathLinks& operator=(const DeathLinks&) = delete;
    ~DeathLinks() {
        if (watch_) remote_->unlinkToDeath(watch_);
    }

    // BAD_VALUE without a recipient, DEAD_OBJECT once the remote died, or the remote's refusal
    // to be watched (nothing linked then).
    android::status_t link(const android::sp<Recipient>& recipient, void* cookie) {
        if (!recipient) return android::BAD_VALUE;
        std::lock_guard<std::mutex> lock(mutex_);
        if (dead_) return android::DEAD_OBJECT;
        if (!watch_) {
            android::sp<DeathObserver> watch(new Watch(proxy_, this));
            android::status_t err = remote_->linkToDeath(watch);
            if (err != android::OK) return err;
            watch_ = watch;
        }
        links_.push_back({recipient, cookie});
        return android::OK;
    }

    // Removes the newest link of `recipient` with `cookie` (handing out its recipient):
    // NAME_NOT_FOUND when there is none, DEAD_OBJECT once the remote died.
    android::status_t unlink(const android::wp<Recipient>& recipient, void* cookie,
                             android::wp<Recipient>* outRecipient) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (dead_) return android::DEAD_OBJECT;
        for (auto it = links_.rbegin(); it != links_.rend(); ++it) {
            if (it->recipient.get() != recipient.unsafe_get() || it->cookie != cookie) continue;
            if (outRecipient) *outRecipient = it->recipient;
            links_.erase(std::next(it).base());
            return android::OK;
        }
        return android::NAME_NOT_FOUND;
    }

    bool dead() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return dead_;
    }

private:
    struct Link {
        android::sp<Recipient> recipient;
        void* cookie;
    };

    // Holds the proxy weakly: a proxy nobody holds any more tells nobody.
    class Watch : public DeathObserver {
    public:
        Watch(Binder* proxy, DeathLinks* links) : proxy_(proxy), links_(links) {}
        void onRemoteDied() override {
            // The promoted proxy keeps its links alive while they are told.
            if (android::sp<Binder> proxy = proxy_.promote()) links_->die();
        }

    private:
        android::wp<Binder> proxy_;
        DeathLinks* links_;
    };

    void die() {
        std::vector<Link> links;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (dead_) return;
            dead_ = true;
            links.swap(links_);
        }
        for (const Link& l : links) l.recipient->binderDied(android::wp<Binder>(proxy_));
    }

    Binder* const proxy_;
    Remote* const remote_;
    mutable std::mutex mutex_;
    bool dead_ = false;
    android::sp<DeathObserver> watch_;
    std::vector<Link> links_;
};

}  // namespace platform::ipc
