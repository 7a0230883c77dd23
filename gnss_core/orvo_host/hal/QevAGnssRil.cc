// Assisted-GNSS injection: each method logs and calls one glue sender. Coordinates,
// accuracies and cell identifiers are personal data and stay out of the log lines.
#include <android/log.h>

#include "glue/gl_target.h"
#include "hal/QevGnss.h"
#include "util/log/lal_log.h"

namespace vendor::vorlane::hardware::gnss::implementation {

namespace {

// Passes the service's assistance data and callbacks on to the glue and keeps no state of its own,
// so every object of the class acts on the same process-wide glue state. Registering a callback of
// either version ends in enableQevAGnssRilCallback, which makes registration and switching on one
// step for the service. The inject methods return true as soon as the glue sender returns. The
// senders return void, so true means handed over and says nothing about the daemon having received
// or accepted the data.
constexpr const char* kTag = "QevAGnssRil_2_1";
namespace glue20 = V2_0::implementation;
namespace glue21 = V2_1::implementation;

// The A-marked methods also write to the platform log.
void called(const char* method) {
    // The method name is passed as text because __func__ in this helper would name the helper and
    // not its caller.
    log_uni_text_stated_source_util(7, "QevAGnssRil_2_1::%s: Called", method);
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s: Called", method);
}

}  // namespace

// A null callback returns before the glue is touched: an earlier registration stays in place and
// the enable state does not change. Passing null is therefore not a way to unregister;
// enableQevAGnssRilCallback(false) is the call that asks for silence.
Return<void> QevAGnssRil::setCallback_2_0(const sp<V2_0::IQevAGnssRilCallback>& callback) {
    called("setCallback_2_0");
    if (!callback) {
        log_uni_text_stated_source_util(7, "QevAGnssRil_2_1::%s: callback is NULL", "setCallback_2_0");
        return ::android::hardware::Void();
    }
    // The callback is handed over before callbacks are enabled. In the reverse order there would
    // be a moment with callbacks enabled and the new object not yet known to the glue.
    glue20::QevGNSSLocxInit(callback);
    enableQevAGnssRilCallback(true);
    return ::android::hardware::Void();
}

Return<void> QevAGnssRil::setCallback_2_1(const sp<V2_1::IQevAGnssRilCallback>& callback) {
    called("setCallback_2_1");
    if (!callback) {
        log_uni_text_stated_source_util(7, "QevAGnssRil_2_1::%s: callback is NULL", "setCallback_2_1");
        return ::android::hardware::Void();
    }
    // Both glue namespaces have a QevGNSSLocxInit, and the glue state has a separate field for
    // each callback version, so the namespace alias here has to match the callback's type.
    glue21::QevGNSSLocxInit(callback);
    enableQevAGnssRilCallback(true);
    return ::android::hardware::Void();
}

Return<void> QevAGnssRil::sendSuplNiMessage(const hidl_string& msgData, uint16_t length) {
    log_uni_text_stated_source_util(7, "QevAGnssRil_2_1::%s: Len1=%d Len2=%d", "sendSuplNiMessage",
                                    static_cast<int>(msgData.size()), length);
    // Both lengths go along: the one the caller states and the bytes the string really holds. With
    // length 48 and a 40-byte string the glue receives 48 and 40 and can see the difference. The
    // pointer belongs to msgData and is good only during this call.
    glue20::QevGNSSSendNiMssage(msgData.c_str(), length, static_cast<uint32_t>(msgData.size()));
    return ::android::hardware::Void();
}

Return<bool> QevAGnssRil::injectNlpInfo(const V2_0::QevNetworkLocation& l) {
    // Only the flags are logged, since the other fields would reveal the position.
    log_uni_text_stated_source_util(7, "QevAGnssRil::%s: flags=%x", "injectNlpInfo", l.flags);
    // The order follows the sender's parameters: altAcc is passed as the vertical accuracy and
    // int64Value as the time. The values are plain numbers that convert silently, so the compiler
    // would not notice two of them swapped.
    glue20::QevGNSSInjectLocxNLPInfo(l.flags, l.lat, l.lon, l.alt, l.horAcc, l.altAcc, l.int64Value);
    return true;
}

Return<bool> QevAGnssRil::injectNlpError(uint8_t errorCause) {
    log_uni_text_stated_source_util(7, "QevAGnssRil::%s: errorCause=%d", "injectNlpError", errorCause);
    glue20::QevGNSSInjectLocxNLPError(errorCause);
    return true;
}

Return<bool> QevAGnssRil::injectUbpCapability(bool motion, bool secondary, bool adsSupport, bool support) {
    log_uni_text_stated_source_util(7, "QevAGnssRil::%s: motion=%d secondary=%d adsSupport=%d support=%d",
                                    "injectUbpCapability", motion, secondary, adsSupport, support);
    glue20::QevGNSSInjectLocxUBPCapability(motion, secondary, adsSupport, support);
    return true;
}

Return<bool> QevAGnssRil::injectUbpInfo(uint8_t sensorType, uint32_t sensorMeas) {
    log_uni_text_stated_source_util(7, "QevAGnssRil::%s: sensorType=%d sensorMeas=%u", "injectUbpInfo", sensorType,
                                    sensorMeas);
    // The sensor type arrives in the sender's parameter called mask; it is passed through
    // unchanged.
    glue20::QevGNSSInjectLocxUBPInfo(sensorType, sensorMeas);
    return true;
}

Return<bool> QevAGnssRil::injectUbpError(uint8_t errorCause) {
    log_uni_text_stated_source_util(7, "QevAGnssRil::%s: errorCause=%u", "injectUbpError", errorCause);
    glue20::QevGNSSInjectLocxUBPError(errorCause);
    return true;
}

Return<bool> QevAGnssRil::injectWlanCapability(const V2_0::QevWlanCapability& c) {
    log_uni_text_stated_source_util(7, "QevAGnssRil::%s: meas=%x wlanTypes=%x apTypes=%d wlanApAD=%d additionalWLANMeas=%d",
                                    "injectWlanCapability", c.meas, c.wlanTypes, c.apTypes, c.wlanApAD,
                                    c.additionalWLANMeas);
    // int64Value is passed as the sender's 64-bit word, between the WLAN types and the AP types.
    // It is the one field the log line above leaves out.
    glue20::QevGNSSInjectLocxWLANCapability(c.meas, c.wlanTypes, c.int64Value, c.apTypes, c.wlanApAD,
                                            c.additionalWLANMeas);
    return true;
}

Return<bool> QevAGnssRil::injectWlanInfo(const hidl_array<int64_t, 64>& identifiers,
                                         const hidl_array<int16_t, 64>& rssi, const hidl_array<int16_t, 64>& channels,
                                         uint16_t size) {
    log_uni_text_stated_source_util(7, "QevAGnssRil::%s: size=%d", "injectWlanInfo", size);
    // The glue gets pointers into the caller's arrays, not copies, with one count for all three.
    // Only that count is logged.
    glue20::QevGNSSInjectLocxWLANInfo(identifiers.data(), rssi.data(), channels.data(), size);
    return true;
}

Return<bool> QevAGnssRil::injectWlanError(uint8_t errorCause) {
    log_uni_text_stated_source_util(7, "QevAGnssRil::%s: errorCause=%u", "injectWlanError", errorCause);
    glue20::QevGNSSInjectLocxWLANError(errorCause);
    return true;
}

Return<bool> QevAGnssRil::injectLppeCommonIesCapability(const V2_0::QevCommonIesCapability& c) {
    log_uni_text_stated_source_util(
        7, "QevAGnssRil::%s: ipaddr=%d ass=%d loc=%d rel=%d high=%d seg=%d ref=%d sch=%d access=%d segLoc=%d",
        "injectLppeCommonIesCapability", c.ipaddr, c.ass, c.loc, c.rel, c.high, c.seg, c.ref, c.sch, c.access,
        c.segLoc);
    // ipaddr and high are bytes and the other eight values are flags. They convert into each other
    // without a warning, so a new or moved field must be placed by hand in the same position here
    // and in the sender.
    glue20::QevGNSSInjectLocxLPPeComIEsCapability(c.ipaddr, c.ass, c.loc, c.rel, c.high, c.seg, c.ref, c.sch, c.access,
                                                  c.segLoc);
    return true;
}

Return<void> QevAGnssRil::setRefLocation(const QevAGnssRefLocation& refLocation) {
    called("setRefLocation");
    // The location is passed whole, by reference, and the log shows just the method name.
    glue21::QevGNSSSetRefLocation(refLocation);
    return ::android::hardware::Void();
}

Return<void> QevAGnssRil::enableQevAGnssRilCallback(bool enable) {
    log_uni_text_stated_source_util(7, "QevAGnssRil_2_1::%s: enabled=%d", "enableQevAGnssRilCallback", enable);
    __android_log_print(ANDROID_LOG_INFO, kTag, "%s: enabled=%d", "enableQevAGnssRilCallback", enable);
    // Reached from the service directly and from both setCallback methods, so a later registration
    // turns callbacks on again after an earlier disable.
    glue21::QevGNSSEnableQevAGnssRilCallback(enable);
    return ::android::hardware::Void();
}

}  // namespace vendor::vorlane::hardware::gnss::implementation
