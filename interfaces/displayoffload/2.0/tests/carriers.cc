/*
 * Puts proxies in front of the recording implementations, so that a test call is marshalled into a
 * request and unpacked by a stub. InProcess ties one script, both implementations, their proxies
 * and the request captures together; send skips the proxy and hands a raw request to the stub.
 */
#include "carriers.h"

#include <vendor/tiskra_brennimar/displayoffload/2.0/BpHwDisplayOffload.h>
#include <vendor/tiskra_brennimar/displayoffload/2.0/BpHwDisplayOffloadNavigation.h>

namespace displayoffload_test {

sp<IDisplayOffload> inProcessProxy(const sp<IDisplayOffload>& impl, sp<Capture>* wire) {
    return platform::hidl::testing::inProcessProxy<V2_0::BpHwDisplayOffload>(impl, wire);
}

sp<IDisplayOffloadNavigation> inProcessProxy(const sp<IDisplayOffloadNavigation>& impl, sp<Capture>* wire) {
    return platform::hidl::testing::inProcessProxy<V2_0::BpHwDisplayOffloadNavigation>(impl, wire);
}

InProcess::InProcess(std::vector<Case> cases)
    : script(std::move(cases)),
      offload(new RecordingDisplayOffload(&script)),
      navigation(new RecordingNavigation(&script)) {
    // The explicit sp to the interface type selects the overload, and through it the matching
    // proxy class.
    proxies.offload = inProcessProxy(sp<IDisplayOffload>(offload), &offloadWire);
    proxies.navigation = inProcessProxy(sp<IDisplayOffloadNavigation>(navigation), &navigationWire);
}

::android::status_t InProcess::send(const sp<::android::hidl::base::V1_0::IBase>& impl, uint32_t code,
                                    const platform::ipc::Message& request, platform::ipc::Message* reply) {
    return stubOf(impl)->transact(code, request, reply, 0);
}

}  // namespace displayoffload_test
