// A service process for the thread rule: configured as its arguments say
// (`hidltest_thread_probe MAX_THREADS JOINS`), it makes every runtime call that starts the pool
// implicitly (a registration watch, a death link, a proxy call handing out an object), then
// registers the test service and serves, joining with the main thread when JOINS is 1.

#include <hidl/HidlTransportSupport.h>

#include <unistd.h>

#include <cstdlib>

#include "test_service.h"

namespace {

struct Watch : public ::android::hidl::manager::V1_0::IServiceNotification {
    ::android::hardware::Return<void> onRegistration(const ::android::hardware::hidl_string&,
                                                     const ::android::hardware::hidl_string&, bool) override {
        return ::android::hardware::Void();
    }
};

struct Obituary : public ::android::hardware::hidl_death_recipient {
    void serviceDied(uint64_t, const ::android::wp<::android::hidl::base::V1_0::IBase>&) override {}
};

struct Callback : public hidltest::ITestCallback {
    ::android::hardware::Return<int32_t> onEvent(uint32_t, const ::android::hardware::hidl_string&) override {
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool joins = std::atoi(argv[2]) != 0;
    ::android::hardware::configureRpcThreadpool(static_cast<size_t>(std::atoi(argv[1])), joins);
    ::android::sp<hidltest::TestService> service(new hidltest::TestService);
    ::android::hardware::defaultServiceManager()->registerForNotifications(hidltest::V1_0::ITest::descriptor,
                                                                           "default", new Watch);
    ::android::sp<hidltest::V1_0::ITest> proxy = hidltest::inProcessProxy(service);
    proxy->linkToDeath(new Obituary, 1);
    proxy->setCallback(new Callback);
    if (service->registerAsService("default") != ::android::OK) return 1;
    if (joins) ::android::hardware::joinRpcThreadpool();
    for (;;) ::pause();
}
