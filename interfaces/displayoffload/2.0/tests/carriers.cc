#include "carriers.h"

#include <vendor/tiskra_brennimar/displayoffload/2.0/BpHwDisplayOffload.h>
#include <vendor/tiskra_brennimar/displayoffload/2.0/BpHwDisplayOffloadNavigation.h>

namespace displayoffload_test {

::android::status_t Capture::transact(uint32_t code, const platform::ipc::Message& request,
                                      platform::ipc::Message* reply, uint32_t flags) {
    codes.push_back(code);
    requests.push_back(platform::ipc::transfer(request));
    return next_->transact(code, request, reply, flags);
}

namespace {

sp<platform::ipc::Remote> stubOf(const sp<::android::hidl::base::V1_0::IBase>& impl) {
    sp<::android::hardware::IBinder> stub = ::android::hardware::getOrCreateCachedBinder(impl.get());
    return stub ? platform::ipc::localRemote(stub->localBinder()) : nullptr;
}

template <typename Proxy, typename I>
sp<I> proxyOver(const sp<I>& impl, sp<Capture>* wire) {
    sp<Capture> capture = new Capture(stubOf(impl));
    if (wire) *wire = capture;
    return new Proxy(::android::hardware::BpHwBinder::forRemote(capture));
}

}  // namespace

sp<IDisplayOffload> inProcessProxy(const sp<IDisplayOffload>& impl, sp<Capture>* wire) {
    return proxyOver<V2_0::BpHwDisplayOffload>(impl, wire);
}

sp<IDisplayOffloadNavigation> inProcessProxy(const sp<IDisplayOffloadNavigation>& impl, sp<Capture>* wire) {
    return proxyOver<V2_0::BpHwDisplayOffloadNavigation>(impl, wire);
}

InProcess::InProcess(std::vector<Case> cases)
    : script(std::move(cases)),
      offload(new RecordingDisplayOffload(&script)),
      navigation(new RecordingNavigation(&script)) {
    proxies.offload = inProcessProxy(sp<IDisplayOffload>(offload), &offloadWire);
    proxies.navigation = inProcessProxy(sp<IDisplayOffloadNavigation>(navigation), &navigationWire);
}

::android::status_t InProcess::send(const sp<::android::hidl::base::V1_0::IBase>& impl, uint32_t code,
                                    const platform::ipc::Message& request, platform::ipc::Message* reply) {
    return stubOf(impl)->transact(code, request, reply, 0);
}

}  // namespace displayoffload_test
