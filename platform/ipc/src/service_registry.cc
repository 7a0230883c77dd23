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

struct Watcher {
    Key key;
    BinderRef callback;
};

Message notification(const Key& key, bool preexisting) {
    Message m;
    ByteWriter w(&m.data);
    w.writeString(key.first);
    w.writeString(key.second);
    w.write<uint8_t>(preexisting ? 1 : 0);
    return m;
}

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
    // Forgets a dead process's services, so lookups do not hand out dead references.
    class Forget : public DeathObserver {
    public:
        Forget(const android::wp<Registry>& reg, const android::sp<Remote>& remote)
            : reg_(reg), remote_(remote) {}
        void onRemoteDied() override {
            if (android::sp<Registry> reg = reg_.promote()) reg->forget(remote_);
        }

    private:
        android::wp<Registry> reg_;
        android::sp<Remote> remote_;
    };

    void forget(const android::sp<Remote>& remote) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = services_.begin(); it != services_.end();)
            it = it->second.remote == remote ? services_.erase(it) : std::next(it);
    }

    void dropWatcher(const android::sp<Remote>& remote) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::erase_if(watchers_, [&](const Watcher& w) { return w.callback.remote == remote; });
    }

    // A watcher in this process is told at once; one in another process through the
    // notifier's thread, never on the serving thread.
    void notify(const BinderRef& to, const Key& key, bool preexisting) {
        if (to.node) {
            Message ignored;
            to.node->onMessage(kRegistryNotify, notification(key, preexisting), &ignored, kFlagOneway);
            return;
        }
        if (!to.remote) return;
        RegistryNotifier* notifier;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!notifier_) {
                android::wp<Registry> self(this);
                notifier_ = std::make_unique<RegistryNotifier>([self](const android::sp<Remote>& r) {
                    if (android::sp<Registry> reg = self.promote()) reg->dropWatcher(r);
                });
            }
            notifier = notifier_.get();
        }
        notifier->post(to.remote, notification(key, preexisting));
    }

    android::status_t add(ByteReader& r, const Message& request, Message* reply) {
        uint32_t count;
        std::vector<std::string> chain;
        std::string instance;
        if (!r.read(&count) || count == 0 || count > 64 || request.binders.size() != 1 ||
            request.binders[0].is_null())
            return android::BAD_VALUE;
        chain.resize(count);
        for (auto& d : chain)
            if (!r.readString(&d)) return android::BAD_VALUE;
        if (!r.readString(&instance)) return android::BAD_VALUE;
        const BinderRef& service = request.binders[0];
        // A registrant that cannot be watched (gone already, or not accepting) is not listed:
        // its entry could never be forgotten.
        if (service.remote &&
            service.remote->linkToDeath(android::sp<DeathObserver>(new Forget(this, service.remote))) != android::OK)
            return android::DEAD_OBJECT;
        std::vector<std::pair<BinderRef, Key>> to_notify;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& d : chain) {
                Key key{d, instance};
                services_[key] = service;
                for (const Watcher& w : watchers_)
                    if (w.key == key) to_notify.emplace_back(w.callback, key);
            }
        }
        for (const auto& [to, key] : to_notify) notify(to, key, false);
        ByteWriter(&reply->data).write<int32_t>(android::OK);
        return android::OK;
    }

    android::status_t get(ByteReader& r, Message* reply) {
        Key key;
        if (!r.readString(&key.first) || !r.readString(&key.second)) return android::BAD_VALUE;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = services_.find(key);
        ByteWriter(&reply->data).write<int32_t>(it == services_.end() ? android::NAME_NOT_FOUND : android::OK);
        if (it != services_.end()) reply->binders.push_back(it->second);
        return android::OK;
    }

    android::status_t watch(ByteReader& r, const Message& request, Message* reply) {
        Key key;
        if (!r.readString(&key.first) || !r.readString(&key.second) || request.binders.size() != 1 ||
            request.binders[0].is_null())
            return android::BAD_VALUE;
        bool present;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            watchers_.push_back({key, request.binders[0]});
            present = services_.count(key) != 0;
        }
        if (present) notify(request.binders[0], key, true);
        ByteWriter(&reply->data).write<int32_t>(android::OK);
        return android::OK;
    }

    std::mutex mutex_;
    std::map<Key, BinderRef> services_;
    std::vector<Watcher> watchers_;
    std::unique_ptr<RegistryNotifier> notifier_;
};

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
    if (::access(path.c_str(), F_OK) == 0) return Endpoint::self().remote(path, 0);
    static android::sp<Remote> local = localRemote(makeServiceRegistry());
    return local;
}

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
    return call(kRegistryWatch, request, &reply);
}

}  // namespace platform::ipc
