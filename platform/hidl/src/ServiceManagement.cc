// Service registration and lookup over the transport's registry, and the runtime's tables.

#define LOG_TAG "HidlServiceManagement"

#include <android/hidl/base/1.0/BpHwBase.h>
#include <hidl/HidlPassthroughSupport.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/ServiceManagement.h>
#include <hwbinder/ProcessState.h>
#include <log/log.h>
#include <platform/ipc/cursor.h>
#include <platform/ipc/service_registry.h>
#include <sys/system_properties.h>

#include <unistd.h>

#include <chrono>
#include <thread>

namespace android::hardware {

using hidl::base::V1_0::BpHwBase;
using hidl::base::V1_0::IBase;
using hidl::manager::V1_0::IServiceManager;
using hidl::manager::V1_0::IServiceNotification;

namespace details {

// Connects interface objects to the transport's service registry and keeps the process-wide tables
// the runtime consults. Registration turns an object into a binder and publishes it under its
// interface chain; lookup does the reverse and yields either the local implementation or a proxy.
// The service manager handed to clients is a thin local object that forwards to these two
// functions and wraps notification callbacks in a transport node. The tables are allocated once
// and never freed, so they remain usable while libraries load and static destructors run.
BnConstructorMap& getBnConstructorMap() {
    static auto* m = new BnConstructorMap;  // used by library constructors and destructors
    return *m;
}

BsConstructorMap& getBsConstructorMap() {
    static auto* m = new BsConstructorMap;
    return *m;
}

// Bound to a heap object that is never deleted, so code running during process exit can still use
// it.
BnMap& gBnMap = *new BnMap;

namespace {
struct SchedSetting {
    int policy = 0;
    int priority = 0;
    bool requestingSid = false;
};
// Settings are keyed by the object's address. The setters below hold the map's lock while they
// change an entry, so policy and priority are updated together.
ConcurrentMap<const IBase*, SchedSetting>& schedSettings() {
    static auto* m = new ConcurrentMap<const IBase*, SchedSetting>;
    return *m;
}

// How long getService waits for a service that is not registered yet.
constexpr auto kServiceWait = std::chrono::seconds(5);
constexpr auto kServicePoll = std::chrono::milliseconds(20);
}  // namespace

std::pair<int, int> getMinSchedulerPolicy(const sp<IBase>& object) {
    SchedSetting s = schedSettings().get(object.get());
    return {s.policy, s.priority};
}

bool getRequestingSid(const sp<IBase>& object) { return schedSettings().get(object.get()).requestingSid; }

int32_t getPidIfSharable() { return static_cast<int32_t>(::getpid()); }

bool debuggable() {
    char value[PROP_VALUE_MAX];
    // A property that is not set leaves an empty string, which gives false.
    __system_property_get("ro.debuggable", value);
    return std::string(value) == "1";
}

sp<IBase> wrapPassthrough(const sp<IBase>& iface) {
    if (iface == nullptr) return nullptr;
    std::string descriptor;
    // The descriptor is copied into a std::string because the callback's argument need not outlive
    // the call.
    if (!iface->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk()) return nullptr;
    auto make = getBsConstructorMap().get(descriptor);
    // An interface without a registered constructor gives null, not the bare object.
    return make ? make(static_cast<void*>(iface.get())) : nullptr;
}

status_t registerAsServiceInternal(const sp<IBase>& service, const std::string& name) {
    if (service == nullptr) return UNEXPECTED_NULL;
    sp<IBinder> binder = getOrCreateCachedBinder(service.get());
    if (binder == nullptr) return UNKNOWN_ERROR;
    std::vector<std::string> chain;
    // The names are copied out inside the callback, since the chain is only lent to it. The
    // registry then receives the whole chain, not just the object's own interface.
    Return<void> ret = service->interfaceChain([&](const hidl_vec<hidl_string>& c) {
        for (const auto& d : c) chain.emplace_back(d);
    });
    if (!ret.isOk()) return UNKNOWN_ERROR;
    platform::ipc::BinderRef ref;
    // An object of this process is published as its node; a proxy passes on the remote reference
    // it already holds, so no second layer is wrapped around it.
    if (BHwBinder* local = binder->localBinder()) ref.node = local;
    else ref.remote = binder->remoteBinder()->remote();
    status_t err = platform::ipc::registryAdd(chain, name, ref);
    if (err != OK) ALOGE("could not register %s/%s: %d", chain.front().c_str(), name.c_str(), err);
    return err;
}

sp<IBase> getRawServiceInternal(const std::string& descriptor, const std::string& instance,
                                bool retry, bool getStub) {
    // A steady clock keeps the wait at its intended length even if the system time is changed.
    auto deadline = std::chrono::steady_clock::now() + kServiceWait;
    platform::ipc::BinderRef ref;
    for (;;) {
        status_t err = platform::ipc::registryGet(descriptor, instance, &ref);
        if (err == OK) break;
        // The registry is asked before this test, so a call without retry still makes one attempt.
        if (!retry) return nullptr;
        // With a poll every 20 ms and a limit of 5 s, a missing service is asked for about 250
        // times before null is returned. The calling thread is blocked all that time.
        if (std::chrono::steady_clock::now() >= deadline) {
            ALOGW("getService: %s/%s not found after %lld s; giving up", descriptor.c_str(), instance.c_str(),
                  static_cast<long long>(kServiceWait.count()));
            return nullptr;
        }
        std::this_thread::sleep_for(kServicePoll);
    }
    if (ref.node) {
        // A node of another kind has no HIDL implementation behind it and yields null.
        auto* local = dynamic_cast<BHwBinder*>(ref.node.get());
        sp<IBase> impl = local ? implementationOf(local) : nullptr;
        // For a local object, getStub chooses the pass-through wrapper; otherwise the caller gets
        // the implementation itself and calls it directly.
        return getStub ? wrapPassthrough(impl) : impl;
    }
    if (getStub || !ref.remote) return nullptr;  // no pass-through for another process's object
    // The proxy has the base type only; a caller that wants a derived interface has to cast it.
    return sp<IBase>(new BpHwBase(BpHwBinder::forRemote(ref.remote)));
}

}  // namespace details

bool setMinSchedulerPolicy(const sp<IBase>& service, int policy, int priority) {
    // Held until the function returns, because s refers to the entry inside the map.
    auto lock = details::schedSettings().lock();
    auto& s = details::schedSettings().getLocked(service.get());
    s.policy = policy;
    s.priority = priority;
    return true;
}

bool setRequestingSid(const sp<IBase>& service, bool requesting) {
    auto lock = details::schedSettings().lock();
    details::schedSettings().getLocked(service.get()).requestingSid = requesting;
    return true;
}

namespace {

// Delivers the registry's one-way notifications to a client's notification object.
class NotificationNode : public platform::ipc::Node {
public:
    explicit NotificationNode(const sp<IServiceNotification>& n) : mNotification(n) {}
    status_t onMessage(uint32_t code, platform::ipc::Message&& request, platform::ipc::Message*,
                       uint32_t) override {
        // The payload is read in a fixed order: interface name, instance name, then one byte for
        // the pre-existing flag. A wrong code or a short message is refused before the client is
        // called.
        platform::ipc::ByteReader r(request.data.data(), request.data.size());
        std::string fqName, name;
        uint8_t preexisting;
        if (code != platform::ipc::kRegistryNotify || !r.readString(&fqName) ||
            !r.readString(&name) || !r.read(&preexisting))
            return BAD_VALUE;
        // Asking isOk() marks the returned status as checked; a failed one that nobody looked at
        // would abort the process in its destructor. The client's failure is not reported back.
        mNotification->onRegistration(fqName, name, preexisting != 0).isOk();
        return OK;
    }

private:
    sp<IServiceNotification> mNotification;
};

class ServiceManagerShim : public IServiceManager {
public:
    Return<sp<IBase>> get(const hidl_string& fqName, const hidl_string& name) override {
        // Makes a single attempt and does not wait, unlike a lookup with retry.
        return details::getRawServiceInternal(fqName, name, false, false);
    }
    Return<bool> add(const hidl_string& name, const sp<IBase>& service) override {
        return details::registerAsServiceInternal(service, name) == OK;
    }
    Return<bool> registerForNotifications(const hidl_string& fqName, const hidl_string& name,
                                          const sp<IServiceNotification>& callback) override {
        if (callback == nullptr) return false;
        // Notifications arrive as incoming calls, so a thread must be there to serve them before
        // the watch is set up.
        ProcessState::self()->startThreadPool();  // notifications from the service manager
        sp<platform::ipc::Node> node(new NotificationNode(callback));
        return platform::ipc::registryWatch(fqName, name, node) == OK;
    }
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
    // Created on first use and shared by all callers; C++ makes this initialisation thread-safe.
    static sp<IServiceManager> shim(new ServiceManagerShim);
    return shim;
}

}  // namespace android::hardware
