// The test package's service and callback: they record what reached them and answer from
// settable values, so tests can compare both ends of a call.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <vendor/host/aidltest/BnTest.h>
#include <vendor/host/aidltest/BnTestCallback.h>

namespace aidltest {

using namespace ::vendor::host::aidltest;
using ::android::binder::Status;

// The registered name: descriptor and instance.
inline const char* kServiceName = "vendor.host.aidltest.ITest/default";

class TestCallback : public BnTestCallback {
public:
    Status onRequest() override;
    Status onValue(int32_t value) override;
    Status onPosition(double latitude, double longitude, double altitude) override;

    std::vector<std::string> calls() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class TestService : public BnTest {
public:
    Status setCallback(const ::android::sp<ITestCallback>& callback) override;
    Status sendText(const ::android::String16& text, int32_t length) override;
    Status injectLocation(const Location& location) override;
    Status injectCause(int8_t cause) override;
    Status injectSwitches(bool motion, bool secondary, bool ads, bool support) override;
    Status injectSample(int8_t kind, int32_t value) override;
    Status injectScan(const std::vector<int64_t>& ids, const std::vector<int32_t>& levels,
                      const std::vector<int32_t>& channels, int32_t count) override;
    Status injectFlags(const Flags& flags) override;
    Status setRefLocation(const RefLocation& location) override;
    Status sendStream(const std::vector<uint8_t>& data, int32_t length) override;
    // True when all three are equal; text "throw" as the first answers an exception instead.
    Status matchAll(const ::android::String16& first, const ::android::String16& second,
                    const ::android::String16& third, bool* _aidl_return) override;
    // The registered callback; null when none is set, which a reply cannot carry as a result.
    Status getCallback(::android::sp<ITestCallback>* _aidl_return) override;
    Status add(int32_t value, const ::android::String16& label, int32_t* _aidl_return) override;
    // Calls every method of the registered callback, so callbacks cross back to the client.
    Status ping() override;
#ifndef AIDLTEST_V1
    Status lateAddition(int32_t value) override;
#endif

    // One line per call: the method's name and its arguments as text.
    std::vector<std::string> calls() const;

private:
    void record(std::string line);

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    ::android::sp<ITestCallback> callback_;
};

}  // namespace aidltest
