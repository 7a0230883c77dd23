// The service registry node and its client calls.

#include "registry_notifier.h"

#include <platform/ipc/cursor.h>
#include <platform/ipc/endpoint.h>
#include <platform/ipc/service_registry.h>
#include <platform/paths.h>

#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace platform::ipc {
namespace {

using Key = std::pair<std::string, std::string>;  // descriptor, instance

// Longest descriptor or instance name, so that a registration costs about what it names.
constexpr size_t kMaxName = 1024;
// Names one client process may have registered, and watches it may hold, at once.
constexpr size_t kMaxPerClient = 256;

// The value stored for one name. The owner decides whose count in registered_ falls when the entry
// goes, which may be a different process from the one replacing it.
struct Service {
    BinderRef binder;
    pid_t owner;  // the process that registered it
};

struct Watcher {
    Key key;
    BinderRef callback;
    pid_t owner;  // the process that asked
};

// The payload is descriptor, instance, then one byte: 1 when the name was already registered as
// the watch was made, 0 for a registration that came later.
Message notification(const Key& key, bool preexisting) {
    Message m;
    ByteWriter w(&m.data);
    w.writeString(key.first);
    w.writeString(key.second);
    w.write<uint8_t>(preexisting ? 1 : 0);
    return m;
}

// The limit is inclusive: a name of 1024 bytes passes and one of 1025 is refused.
bool readName(ByteReader& r, std::string* name) { return r.readString(name) && name->size() <= kMaxName; }

// Maps names to binders and tells watchers when a name appears. The tables change under mutex_,
// and notifications are sent after it is released, because telling a watcher can lead back into
// the registry. Entries, per-process counts and death links must change together: unregister() and
// unwatch() keep the counts right, while link() and release() keep one death link for as long as
// an entry names the remote.
class Registry : public Node {
public:
    android::status_t onMessage(uint32_t code, Message&& request, Message* reply,
                                uint32_t) override {
        ByteReader r(request.data.data(), request.data.size());
        switch (code) {
            case kRegistryAdd: return add(r, request, reply);
            case kRegistryGet: return get(r, reply);
            case kRegistryWatch: return watch(r, request, reply);
            default: return android::UNKNOWN_TRANSACTION;
        }
    }

private:
    // Forgets what a dead process registered and watched, so lookups do not hand out dead
    // references and nothing of it stays behind.
    class Gone : public DeathObserver {
    public:
        Gone(const android::wp<Registry>& reg, const android::sp<Remote>& remote)
            : reg_(reg), remote_(remote) {}
        void onRemoteDied() override {
            if (android::sp<Registry> reg = reg_.promote()) reg->forget(remote_);
        }

    private:
        // Weak, because the registry holds this observer in linked_; a strong reference would form
        // a cycle and keep both alive.
        android::wp<Registry> reg_;
        android::sp<Remote> remote_;
    };

    // Links to the death of `remote` once, however many entries name it; with `mutex_` held.
    android::status_t link(const android::sp<Remote>& remote) {
        if (linked_.count(remote) != 0) return android::OK;
        android::sp<DeathObserver> gone(new Gone(this, remote));
        android::status_t status = remote->linkToDeath(gone);
        // Recorded only on success, so a later attempt with the same remote tries to link again.
        if (status == android::OK) linked_.emplace(remote, gone);
        return status;
    }

    // Unlinks `remote` when no entry names it any more; with `mutex_` held.
    void release(const android::sp<Remote>& remote) {
        // A binder of a node in this process has no remote, hence no death link to release.
        if (!remote) return;
        auto link = linked_.find(remote);
        if (link == linked_.end()) return;
        for (const auto& [key, service] : services_)
            if (service.binder.remote == remote) return;
        for (const Watcher& w : watchers_)
            if (w.callback.remote == remote) return;
        remote->unlinkToDeath(link->second);
        linked_.erase(link);
    }

    // With mutex_ held. The count's entry goes at zero so that departed processes leave nothing
    // behind. The death link is left to the caller, which may be about to list the same remote
    // again.
    void unregister(std::map<Key, Service>::iterator it) {
        if (auto c = registered_.find(it->second.owner); c != registered_.end() && --c->second == 0)
            registered_.erase(c);
        services_.erase(it);
    }

    void unwatch(std::vector<Watcher>::iterator it) {
        if (auto c = watching_.find(it->owner); c != watching_.end() && --c->second == 0) watching_.erase(c);
        watchers_.erase(it);
    }

    void forget(const android::sp<Remote>& remote) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = services_.begin(); it != services_.end();) {
            auto next = std::next(it);
            if (it->second.binder.remote == remote) unregister(it);
            it = next;
        }
        // Going backwards is what makes erasing by index work: removal shifts only later elements,
        // which have been looked at already.
        for (size_t i = watchers_.size(); i-- > 0;)
            if (watchers_[i].callback.remote == remote) unwatch(watchers_.begin() + static_cast<std::ptrdiff_t>(i));
        // The remote has died and no entry names it now, so the link is simply discarded without
        // unlinkToDeath().
        linked_.erase(remote);
    }

    // Removes only the watches. If the same remote also provides a service, that entry stays, and
    // release() then keeps the death link for it.
    void dropWatcher(const android::sp<Remote>& remote) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = watchers_.size(); i-- > 0;)
            if (watchers_[i].callback.remote == remote) unwatch(watchers_.begin() + static_cast<std::ptrdiff_t>(i));
        release(remote);
    }

    // A watcher in this process is told at once; one in another process through the
    // notifier's thread, never on the serving thread.
    void notify(const BinderRef& to, const Key& key, bool preexisting) {
        if (to.node) {
            Message ignored;
            // Runs the watcher's code directly, which may call the registry again, so notify()
            // must be entered without mutex_ held.
            to.node->onMessage(kRegistryNotify, notification(key, preexisting), &ignored, kFlagOneway);
            return;
        }
        if (!to.remote) return;
        RegistryNotifier* notifier;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!notifier_) {
                // The notifier's thread can outlive the registry, so the callback holds it weakly
                // and does nothing once it is gone.
                android::wp<Registry> self(this);
                notifier_ = std::make_unique<RegistryNotifier>([self](const android::sp<Remote>& r) {
                    if (android::sp<Registry> reg = self.promote()) reg->dropWatcher(r);
                });
            }
            notifier = notifier_.get();
        }
        // Posted after unlocking, since a full queue makes post() call dropWatcher(), which takes
        // mutex_. The plain pointer stays valid because notifier_ is not replaced once set.
        notifier->post(to.remote, notification(key, preexisting));
    }

    android::status_t add(ByteReader& r, const Message& request, Message* reply) {
        uint32_t count;
        std::vector<std::string> chain;
        std::string instance;
        // The count is bounded to 1 through 64 before the resize, so a claimed length cannot cause
        // a large allocation.
        if (!r.read(&count) || count == 0 || count > 64 || request.binders.size() != 1 ||
            request.binders[0].is_null())
            return android::BAD_VALUE;
        chain.resize(count);
        for (auto& d : chain)
            if (!readName(r, &d)) return android::BAD_VALUE;
        if (!readName(r, &instance)) return android::BAD_VALUE;
        const BinderRef& service = request.binders[0];
        const pid_t caller = Endpoint::callingPid();
        std::vector<std::pair<BinderRef, Key>> to_notify;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            size_t more = 0;
            for (const auto& d : chain) {
                auto it = services_.find({d, instance});
                // Only names the caller does not yet own add to its total. A caller with 250 names
                // that sends a chain of 8, 3 of them its own, needs 5 more and reaches 255, within
                // the limit of 256.
                more += it == services_.end() || it->second.owner != caller;
            }
            if (registered_[caller] + more > kMaxPerClient) {
                // Reading the count with [] created an entry; a zero one is removed again before
                // refusing.
                if (registered_[caller] == 0) registered_.erase(caller);
                return android::NO_MEMORY;
            }
            // A registrant that cannot be watched (gone already) is not listed: its entry
            // could never be forgotten.
            if (service.remote && link(service.remote) != android::OK) return android::DEAD_OBJECT;
            // Released only after the whole chain is listed. When a remote registers its own name
            // again, releasing it between unregister() and emplace() would find no entry and undo
            // the death link that link() had just confirmed.
            std::vector<android::sp<Remote>> replaced;
            for (const auto& d : chain) {
                Key key{d, instance};
                if (auto it = services_.find(key); it != services_.end()) {
                    replaced.push_back(it->second.binder.remote);
                    unregister(it);
                }
                services_.emplace(key, Service{service, caller});
                ++registered_[caller];
                for (const Watcher& w : watchers_)
                    if (w.key == key) to_notify.emplace_back(w.callback, key);
            }
            for (const auto& old : replaced) release(old);
        }
        for (const auto& [to, key] : to_notify) notify(to, key, false);
        ByteWriter(&reply->data).write<int32_t>(android::OK);
        return android::OK;
    }

    android::status_t get(ByteReader& r, Message* reply) {
        Key key;
        // No length check is needed: add() refuses longer names, so looking one up just finds
        // nothing.
        if (!r.readString(&key.first) || !r.readString(&key.second)) return android::BAD_VALUE;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(key);
        // A missing name is an answer inside the reply, not a failed transaction, so onMessage()
        // returns OK either way.
        ByteWriter(&reply->data).write<int32_t>(it == services_.end() ? android::NAME_NOT_FOUND : android::OK);
        if (it != services_.end()) reply->binders.push_back(it->second.binder);
        return android::OK;
    }

    android::status_t watch(ByteReader& r, const Message& request, Message* reply) {
        Key key;
        if (!readName(r, &key.first) || !readName(r, &key.second) || request.binders.size() != 1 ||
            request.binders[0].is_null())
            return android::BAD_VALUE;
        const BinderRef& callback = request.binders[0];
        const pid_t caller = Endpoint::callingPid();
        bool present;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Repeating a watch neither adds a second entry nor counts against the limit, but it
            // is still told below if the name is present.
            const bool again = std::any_of(watchers_.begin(), watchers_.end(), [&](const Watcher& w) {
                return w.key == key && w.callback.node == callback.node && w.callback.remote == callback.remote;
            });
            if (!again) {
                if (watching_[caller] >= kMaxPerClient) return android::NO_MEMORY;
                // A watcher is forgotten when its process goes, whether or not the name ever
                // comes.
                if (callback.remote && link(callback.remote) != android::OK) {
                    // Unlike the refusal above, where the count is at its limit, this one may
                    // leave a zero entry that [] has just created.
                    if (watching_[caller] == 0) watching_.erase(caller);
                    return android::DEAD_OBJECT;
                }
                watchers_.push_back({key, callback, caller});
                ++watching_[caller];
            }
            // Checked under the same lock that added the watcher, so no registration slips
            // between: an earlier one is seen here, and a later one finds the watcher in add().
            present = services_.count(key) != 0;
        }
        if (present) notify(callback, key, true);
        ByteWriter(&reply->data).write<int32_t>(android::OK);
        return android::OK;
    }

    std::mutex mutex_;
    std::map<Key, Service> services_;
    std::vector<Watcher> watchers_;
    std::map<pid_t, size_t> registered_;  // names per registering process
    std::map<pid_t, size_t> watching_;    // watches per watching process
    std::map<android::sp<Remote>, android::sp<DeathObserver>> linked_;  // one death link per peer
    // Stays null until a watcher in another process has to be told something.
    std::unique_ptr<RegistryNotifier> notifier_;
};

// Failures come at two levels: the transaction's own status first, then the int32 that opens the
// reply. A reply too short to hold it becomes BAD_VALUE.
android::status_t call(uint32_t code, const Message& request, Message* reply) {
    android::status_t status = serviceRegistry()->transact(code, request, reply, 0);
    if (status != android::OK) return status;
    ByteReader r(reply->data.data(), reply->data.size());
    int32_t answer;
    return r.read(&answer) ? answer : android::BAD_VALUE;
}

}  // namespace

android::sp<Node> makeServiceRegistry() { return android::sp<Node>(new Registry); }

std::string serviceManagerPath() { return paths::resolve("/dev/hwbinder"); }

android::sp<Remote> serviceRegistry() {
    std::string path = serviceManagerPath();
    // The path is checked on every call, so a process that began with its own local registry moves
    // to the shared one when the path appears; names added locally stay in the local one.
    if (::access(path.c_str(), F_OK) == 0) return Endpoint::self().remote(path, 0);
    static android::sp<Remote> local = localRemote(makeServiceRegistry());
    return local;
}

// The order written here must match what add() reads: count, chain, instance, with the service as
// the only binder. An empty chain is refused there with BAD_VALUE.
android::status_t registryAdd(const std::vector<std::string>& chain, const std::string& instance,
                              const BinderRef& service) {
    Message request, reply;
    ByteWriter w(&request.data);
    w.write<uint32_t>(static_cast<uint32_t>(chain.size()));
    for (const auto& d : chain) w.writeString(d);
    w.writeString(instance);
    request.binders.push_back(service);
    return call(kRegistryAdd, request, &reply);
}

android::status_t registryGet(const std::string& descriptor, const std::string& instance,
                              BinderRef* service) {
    Message request, reply;
    ByteWriter w(&request.data);
    w.writeString(descriptor);
    w.writeString(instance);
    android::status_t status = call(kRegistryGet, request, &reply);
    // The output is set only on success. An OK answer without exactly one binder is turned into
    // BAD_VALUE.
    if (status == android::OK && reply.binders.size() == 1) *service = reply.binders[0];
    else if (status == android::OK) status = android::BAD_VALUE;
    return status;
}

android::status_t registryWatch(const std::string& descriptor, const std::string& instance,
                                const android::sp<Node>& watcher) {
    Message request, reply;
    ByteWriter w(&request.data);
    w.writeString(descriptor);
    w.writeString(instance);
    request.binders.push_back({watcher, nullptr});
    // With the in-process registry, a name already present reaches the watcher before this call
    // returns, on the calling thread, so the caller must not hold a lock its watcher needs.
    return call(kRegistryWatch, request, &reply);
}

}  // namespace platform::ipc
