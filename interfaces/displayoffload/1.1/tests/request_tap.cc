/*
 * Wraps a local binder so that requests travel through an observer on their way to it.
 * tappedBinder puts a Tap around the local carrier and hands back a remote binder for a proxy to
 * use; tokenOf reads the token from a request the observer was shown.
 */
#include "request_tap.h"

#include <platform/ipc/node.h>

#include <hwbinder/Parcel.h>

namespace displayoffload_test {

namespace {

class Tap : public platform::ipc::Remote {
public:
    Tap(const android::sp<platform::ipc::Remote>& next, RequestObserver observer)
        : next_(next), observer_(std::move(observer)) {}
    android::status_t transact(uint32_t code, const platform::ipc::Message& request, platform::ipc::Message* reply,
                               uint32_t flags) override {
        // Runs before delivery, so a request is seen even when the target then refuses it.
        observer_(code, request);
        return next_->transact(code, request, reply, flags);
    }
    // Reports success without keeping the observer, so no death notice comes through the tap.
    android::status_t linkToDeath(const android::sp<platform::ipc::DeathObserver>&) override { return android::OK; }
    android::status_t unlinkToDeath(const android::sp<platform::ipc::DeathObserver>&) override { return android::OK; }

private:
    android::sp<platform::ipc::Remote> next_;
    RequestObserver observer_;
};

}  // namespace

android::sp<android::hardware::IBinder> tappedBinder(const android::sp<android::hardware::IBinder>& stub,
                                                    RequestObserver observer) {
    android::sp<platform::ipc::Remote> tap(new Tap(platform::ipc::localRemote(stub->localBinder()), std::move(observer)));
    return android::hardware::BpHwBinder::forRemote(tap);
}

std::string tokenOf(const platform::ipc::Message& request) {
    android::hardware::Parcel parcel(platform::ipc::transfer(request));
    const char* token = parcel.readCString();
    // A failed read gives null, from which a std::string must not be built.
    return token ? token : "";
}

}  // namespace displayoffload_test
