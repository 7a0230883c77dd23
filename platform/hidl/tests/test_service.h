// The implementation of the test package's interfaces that the tests, the fuzz target, the
// benchmark and the test service process serve.
#pragma once

#include <vendor/host/hidltest/1.1/ITest.h>

#include <atomic>
#include <functional>

namespace hidltest {

using ::vendor::host::hidltest::V1_0::ITestCallback;
namespace V1_0 = ::vendor::host::hidltest::V1_0;
namespace V1_1 = ::vendor::host::hidltest::V1_1;

// Keys of echoPairs' first pair that make the service break the callback rule.
inline constexpr const char* kNeverCall = "never";
inline constexpr const char* kCallTwice = "twice";

struct TestService : public V1_1::ITest {
    using Return = ::android::hardware::Return<void>;
    Return reset() override;
    ::android::hardware::Return<int32_t> add(int32_t a, int32_t b) override;
    Return echoRecord(const V1_0::Record& r, echoRecord_cb cb) override;
    Return echoPairs(const ::android::hardware::hidl_vec<V1_0::Pair>& pairs, echoPairs_cb cb) override;
    Return echoChoice(const V1_0::Choice& c, echoChoice_cb cb) override;
    Return echoTagged(const V1_0::Tagged& t, echoTagged_cb cb) override;
    ::android::hardware::Return<int32_t> setCallback(const ::android::sp<ITestCallback>& cb) override;
    Return getCallback(getCallback_cb cb) override;
    ::android::hardware::Return<V1_0::Mode> getMode() override;
    Return getQueue(getQueue_cb cb) override;
    ::android::hardware::Return<uint32_t> version() override;
    Return notifySyspropsChanged() override;

    // Whether the kNeverCall and kCallTwice keys are obeyed (the fuzz target keeps the rules).
    bool breakRulesOnRequest = true;
    std::atomic<int> resets{0};
    std::atomic<int> syspropsChanged{0};
    // Runs inside notifySyspropsChanged (tests use it to hold the one-way queue's worker).
    std::function<void()> onSysprops;
    ::android::sp<ITestCallback> callback;
};

// A 1.0 proxy reaching `service` through the in-process carrier (its stub made by the factory
// registered when the package library loaded).
::android::sp<V1_0::ITest> inProcessProxy(const ::android::sp<TestService>& service);

}  // namespace hidltest
