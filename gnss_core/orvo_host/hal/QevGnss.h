// The vendor GNSS extension objects the platform's GNSS service fetches from this library:
// thin adapters that log, turn HIDL arguments into plain values and call the glue.
#pragma once

#include <pthread.h>

#include <vendor/vorlane/hardware/gnss/2.0/IQevGnssConfiguration.h>
#include <vendor/vorlane/hardware/gnss/2.0/IQevGnssExtra.h>
#include <vendor/vorlane/hardware/gnss/2.1/IQevAGnssRil.h>
#include <vendor/vorlane/hardware/gnss/2.1/IQevGnss.h>

namespace vendor::vorlane::hardware::gnss::implementation {

using ::android::sp;
using ::android::hardware::hidl_array;
using ::android::hardware::hidl_string;
using ::android::hardware::Return;

// Declares the entry object and the extension objects it hands out. A client calls a getter on
// QevGnss, which prepares the HAL connection when needed and returns a process-wide singleton;
// from then on the client talks to that extension directly. The extension classes have no data
// members, since what they receive goes on to the glue. QevGnss holds the shared flags and
// singletons as statics, plus one mutex for each object.
class QevAGnssRil;

// Several instances may exist in a process. They share all the statics, so destroying one does not
// disturb the others.
class QevGnss : public V2_1::IQevGnss {
public:
    QevGnss();
    ~QevGnss() override;

    // The getters hand their singleton to the result callback, as the interfaces declare.
    Return<void> getExtensionAGnssRil(getExtensionAGnssRil_cb _hidl_cb) override;
    Return<void> getExtensionGnssConfiguration(getExtensionGnssConfiguration_cb _hidl_cb) override;
    Return<void> getExtensionExtra(getExtensionExtra_cb _hidl_cb) override;
    // Returns the object getExtensionAGnssRil returns, seen through the 2.1 interface.
    Return<void> getExtensionAGnssRil_2_1(getExtensionAGnssRil_2_1_cb _hidl_cb) override;

    // Must be paired with mutexUnlock on the same thread, once for each lock, because the mutex is
    // recursive and counts.
    void mutexLock();
    void mutexUnlock();

    // The static members are guarded by a process-wide mutex in the source file, not by mMutex,
    // which covers a single object.
    static bool mQevGnssHalInitialized;
    static bool mQevGnssHalOpened;
    // Typed by class and not by interface, because it is given out as both a 2.0 and a 2.1
    // interface.
    static sp<QevAGnssRil> mQevAGnssRil;
    static sp<V2_0::IQevGnssConfiguration> mQevGnssConf;
    static sp<V2_0::IQevGnssExtra> mQevGnssExtra;

private:
    // Opens the HAL on the first request of the process and hands out the singleton.
    template <typename T, typename Make>
    sp<T> extension(const char* method, sp<T>& singleton, bool short_text, Make make);

    // Set up in the constructor, so it is usable only during the object's lifetime.
    pthread_mutex_t mMutex;
};

// One class implements both interface versions, so the 2.0 and 2.1 callbacks can be registered on
// the same object.
class QevAGnssRil : public V2_1::IQevAGnssRil {
public:
    Return<void> setCallback_2_0(const sp<V2_0::IQevAGnssRilCallback>& callback) override;
    Return<void> sendSuplNiMessage(const hidl_string& msgData, uint16_t length) override;
    Return<bool> injectNlpInfo(const V2_0::QevNetworkLocation& location) override;
    Return<bool> injectNlpError(uint8_t errorCause) override;
    Return<bool> injectUbpCapability(bool motion, bool secondary, bool adsSupport, bool support) override;
    Return<bool> injectUbpInfo(uint8_t sensorType, uint32_t sensorMeas) override;
    Return<bool> injectUbpError(uint8_t errorCause) override;
    Return<bool> injectWlanCapability(const V2_0::QevWlanCapability& capability) override;
    // The fixed array size is part of the interface type; size carries the caller's entry count
    // separately.
    Return<bool> injectWlanInfo(const hidl_array<int64_t, 64>& identifiers, const hidl_array<int16_t, 64>& rssi,
                                const hidl_array<int16_t, 64>& channels, uint16_t size) override;
    Return<bool> injectWlanError(uint8_t errorCause) override;
    Return<bool> injectLppeCommonIesCapability(const V2_0::QevCommonIesCapability& capability) override;
    Return<void> setCallback_2_1(const sp<V2_1::IQevAGnssRilCallback>& callback) override;
    Return<void> setRefLocation(const QevAGnssRefLocation& refLocation) override;
    Return<void> enableQevAGnssRilCallback(bool enable) override;
};

}  // namespace vendor::vorlane::hardware::gnss::implementation

namespace vendor::vorlane::hardware::gnss::V2_0::implementation {

// Stateless: the text goes to the glue during the call.
class QevGnssConfiguration : public V2_0::IQevGnssConfiguration {
public:
    ::android::hardware::Return<void> setExtensionConfiguration(const ::android::hardware::hidl_string& config) override;
};

class QevGnssExtra : public V2_0::IQevGnssExtra {
public:
    ::android::hardware::Return<void> setCallback(const ::android::sp<V2_0::IQevGnssExtraCallback>& callback) override;
};

}  // namespace vendor::vorlane::hardware::gnss::V2_0::implementation
