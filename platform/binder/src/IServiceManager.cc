// Native binder services in the host service registry, which they share with HIDL services.

#include <binder/BpBinder.h>
#include <binder/IServiceManager.h>
#include <platform/ipc/service_registry.h>

#include <chrono>
#include <thread>

namespace android {
namespace {

// "a.b.IFoo/instance" as the registry's descriptor and instance.
std::pair<std::string, std::string> split(const String16& name) {
    const std::string text = String8(name).text();
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) return {text, std::string()};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

class ServiceManager : public IServiceManager {
public:
    status_t addService(const String16& name, const sp<IBinder>& service, bool, int) override {
        if (service == nullptr) return UNEXPECTED_NULL;
        platform::ipc::BinderRef ref;
        if (BBinder* local = service->localBinder()) ref.node = local;
        else if (BpBinder* proxy = service->remoteBinder()) ref.remote = proxy->remote();
        else return BAD_TYPE;
        auto [descriptor, instance] = split(name);
        return platform::ipc::registryAdd({descriptor}, instance, ref);
    }

    sp<IBinder> checkService(const String16& name) const override {
        auto [descriptor, instance] = split(name);
        platform::ipc::BinderRef ref;
        if (platform::ipc::registryGet(descriptor, instance, &ref) != OK) return nullptr;
        if (ref.node) return sp<IBinder>(dynamic_cast<BBinder*>(ref.node.get()));
        return BpBinder::create(ref.remote);
    }

    sp<IBinder> waitForService(const String16& name) override {
        // Polled rather than watched: a watch would stay registered with the service manager
        // after the wait ends.
        constexpr auto kStep = std::chrono::milliseconds(10);
        for (int waited = 0;; waited += static_cast<int>(kStep.count())) {
            if (sp<IBinder> binder = checkService(name)) return binder;
            if (waited >= kWaitLimitMs) return nullptr;
            std::this_thread::sleep_for(kStep);
        }
    }
};

}  // namespace

sp<IServiceManager> defaultServiceManager() {
    static sp<IServiceManager>* sm = new sp<IServiceManager>(new ServiceManager);
    return *sm;
}

}  // namespace android
