// Proxies over the in-process carrier for the tests of HIDL packages: a proxy reaching an
// implementation through the stub its package's registered factory makes, with every request
// and reply kept for inspection.
#pragma once

#include <hidl/HidlBinderSupport.h>
#include <platform/ipc/message.h>

#include <functional>
#include <mutex>
#include <vector>

namespace platform::hidl::testing {

// Forwards to another remote and keeps the code and a copy of each request and reply; a test
// may alter each reply before the proxy reads it, as a faulty peer would send it.
class Capture : public platform::ipc::Remote {
public:
    explicit Capture(const ::android::sp<platform::ipc::Remote>& next) : next_(next) {}
    ::android::status_t transact(uint32_t code, const platform::ipc::Message& request, platform::ipc::Message* reply,
                                 uint32_t flags) override;
    ::android::status_t linkToDeath(const ::android::sp<platform::ipc::DeathObserver>&) override {
        return ::android::OK;
    }
    ::android::status_t unlinkToDeath(const ::android::sp<platform::ipc::DeathObserver>&) override {
        return ::android::OK;
    }

    std::vector<uint32_t> codes;
    std::vector<platform::ipc::Message> requests;
    std::vector<platform::ipc::Message> replies;
    std::function<void(platform::ipc::Message*)> alterReply;

private:
    std::mutex mutex_;  // callers on several threads may share one proxy
    ::android::sp<platform::ipc::Remote> next_;
};

// The stub of `impl` as a remote of the in-process carrier.
::android::sp<platform::ipc::Remote> stubOf(const ::android::sp<::android::hidl::base::V1_0::IBase>& impl);

// A proxy of type Proxy (a BpHw class) reaching `impl`; `wire` (when given) keeps its requests.
template <typename Proxy>
::android::sp<typename Proxy::Pure> inProcessProxy(const ::android::sp<::android::hidl::base::V1_0::IBase>& impl,
                                                   ::android::sp<Capture>* wire = nullptr) {
    ::android::sp<Capture> capture = new Capture(stubOf(impl));
    if (wire) *wire = capture;
    return new Proxy(::android::hardware::BpHwBinder::forRemote(capture));
}

}  // namespace platform::hidl::testing
