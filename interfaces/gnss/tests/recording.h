// Recording servers of the six GNSS extension interfaces: each call leaves one line in a
// journal ("Interface::method arguments"), so tests compare what arrived with what was sent.
#pragma once

#include <vendor/vorlane/hardware/gnss/BnQevAGnssRil.h>
#include <vendor/vorlane/hardware/gnss/BnQevAGnssRilCallback.h>
#include <vendor/vorlane/hardware/gnss/BnQevGnss.h>
#include <vendor/vorlane/hardware/gnss/BnQevGnssConfiguration.h>
#include <vendor/vorlane/hardware/gnss/BnQevGnssExtra.h>
#include <vendor/vorlane/hardware/gnss/BnQevGnssExtraCallback.h>

#include <mutex>
#include <string>
#include <vector>

namespace gnss_aidl {

using namespace ::vendor::vorlane::hardware::gnss;
using ::android::sp;
using ::android::String16;
using ::android::binder::Status;

// The registered name: descriptor and instance.
inline const char* kServiceName = "vendor.vorlane.hardware.gnss.IQevGnss/default";
// Callback objects also serve from the service process, so that their version and hash can be
// asked across processes.
inline const char* kRilCallbackName = "vendor.vorlane.hardware.gnss.IQevAGnssRilCallback/default";
inline const char* kExtraCallbackName = "vendor.vorlane.hardware.gnss.IQevGnssExtraCallback/default";

// Lines of one side, and the callbacks the server was given. Bounded: a fuzzer calls millions
// of times.
class Journal : public ::android::RefBase {
public:
    void record(std::string line);
    std::vector<std::string> lines() const;
    void clear();

    void setRilCallback(const sp<IQevAGnssRilCallback>& c);
    void setExtraCallback(const sp<IQevGnssExtraCallback>& c);
    sp<IQevAGnssRilCallback> rilCallback() const;
    sp<IQevGnssExtraCallback> extraCallback() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    sp<IQevAGnssRilCallback> rilCallback_;
    sp<IQevGnssExtraCallback> extraCallback_;
};

// Text forms of the argument types, exact for every value.
std::string text(const String16& s);
std::string text(double v);
std::string text(float v);
std::string text(const QevNetworkLocation& v);
std::string text(const QevWlanCapability& v);
std::string text(const QevCommonIesCapability& v);
std::string text(const QevAGnssRefLocation& v);

// injectCivicAddresses answers true unless the country is "no"; a country "throw" gets an
// illegal-argument exception. enableQevAGnssRilCallback(true) calls every callback of the
// call table back, then tells the extra callback this journal's lines (one per line), so that
// a client in another process sees what arrived.
class RecordingAGnssRil : public BnQevAGnssRil {
public:
    explicit RecordingAGnssRil(const sp<Journal>& journal) : journal_(journal) {}
    Status setCallback(const sp<IQevAGnssRilCallback>& callback) override;
    Status sendSuplNiMessage(const String16& message, int32_t length) override;
    Status injectNlpInfo(const QevNetworkLocation& location) override;
    Status injectNlpError(int8_t cause) override;
    Status injectUbpCapability(bool motion, bool secondary, bool adsSupport, bool support) override;
    Status injectUbpInfo(int8_t sensorType, int32_t measurement) override;
    Status injectUbpError(int8_t cause) override;
    Status injectWlanCapability(const QevWlanCapability& capability) override;
    Status injectWlanInfo(const std::vector<int64_t>& ids, const std::vector<int32_t>& rssi,
                          const std::vector<int32_t>& channels, int32_t count) override;
    Status injectWlanError(int8_t cause) override;
    Status injectLppeCommonIesCapability(const QevCommonIesCapability& capability) override;
    Status setRefLocation(const QevAGnssRefLocation& location) override;
    Status enableQevAGnssRilCallback(bool enable) override;
    Status sendSuplNiStream(const std::vector<uint8_t>& data, int32_t length) override;
    Status injectCivicAddresses(const String16& country, const String16& state, const String16& county,
                                const String16& city, const String16& district, const String16& street,
                                const String16& number, const String16& building, const String16& floor,
                                const String16& room, const String16& postalCode,
                                bool* _aidl_return) override;

private:
    sp<Journal> journal_;
};

class RecordingConfiguration : public BnQevGnssConfiguration {
public:
    explicit RecordingConfiguration(const sp<Journal>& journal) : journal_(journal) {}
    Status setExtensionConfiguration(const String16& configuration) override;

private:
    sp<Journal> journal_;
};

class RecordingExtra : public BnQevGnssExtra {
public:
    explicit RecordingExtra(const sp<Journal>& journal) : journal_(journal) {}
    Status setCallback(const sp<IQevGnssExtraCallback>& callback) override;

private:
    sp<Journal> journal_;
};

// Hands out its three extension objects, or none when `empty`.
class RecordingGnss : public BnQevGnss {
public:
    explicit RecordingGnss(const sp<Journal>& journal, bool empty = false);
    Status getExtensionAGnssRil(sp<IQevAGnssRil>* _aidl_return) override;
    Status getExtensionGnssConfiguration(sp<IQevGnssConfiguration>* _aidl_return) override;
    Status getExtensionExtra(sp<IQevGnssExtra>* _aidl_return) override;

    const sp<RecordingAGnssRil> ril;
    const sp<RecordingConfiguration> configuration;
    const sp<RecordingExtra> extra;

private:
    sp<Journal> journal_;
    bool empty_;
};

class RecordingRilCallback : public BnQevAGnssRilCallback {
public:
    explicit RecordingRilCallback(const sp<Journal>& journal) : journal_(journal) {}
    Status requestLppeCommonIesCapabilityCb() override;
    Status requestNetworkLocationCb(int32_t request) override;
    Status requestUbpCapabilityCb() override;
    Status requestUbpInfoCb(int32_t request) override;
    Status requestWifiCapabilityCb() override;
    Status requestWifiScanCb(int32_t request) override;
    Status requestRefLocationCb() override;
    Status getAddressCb(double latitude, double longitude, double altitude) override;

private:
    sp<Journal> journal_;
};

class RecordingExtraCallback : public BnQevGnssExtraCallback {
public:
    explicit RecordingExtraCallback(const sp<Journal>& journal) : journal_(journal) {}
    Status serviceAssertMessageCb(const String16& message) override;

private:
    sp<Journal> journal_;
};

}  // namespace gnss_aidl
