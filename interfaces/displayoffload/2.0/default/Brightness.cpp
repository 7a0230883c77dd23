// Brightness curve and sensor snapshot calls of the service object.
#include <cstring>

#include "DisplayOffload.h"
#include "LpdControl.h"
#include "Saturate.h"
#include "ServiceLog.h"
#include "ServiceState.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

// Two checks decide where the curve goes. A curve too short to use only marks the feature
// unsupported; otherwise the record is rebuilt, then either written at once or left for
// endDisplayControl. The threshold values are only logged, but the length of that vector still
// limits which points are filled.
Return<V2_0::Status> DisplayOffload::setAutoBrightnessConfiguration(
    bool autoBrightnessOn, const hidl_vec<uint32_t>& alsThresholdsUp,
    const hidl_vec<uint32_t>& brightnessValues, const hidl_vec<float>& brightnessValuesNits) {
    DO_LOGI("setAutoBrightnessConfiguration: autoBrightnessOn(%d), alsThresholdsUp.size(%d), "
            "brightnessValues.size(%d), brightnessValuesNits.size(%d)",
            autoBrightnessOn, static_cast<int>(alsThresholdsUp.size()),
            static_cast<int>(brightnessValues.size()), static_cast<int>(brightnessValuesNits.size()));
    // A curve needs two points. With fewer, the caller still gets OK and mBrightnessMeta keeps its
    // previous contents.
    if (brightnessValues.size() < 2) {
        DO_LOGD("not supported");
        mAutoBrightnessSupported = false;
        return kStatusOk;
    }
    mAutoBrightnessSupported = true;
    // Clears the old points so that a shorter curve leaves no tail of a longer one. The first four
    // bytes of the record are skipped and keep their value.
    std::memset(reinterpret_cast<uint8_t*>(&mBrightnessMeta) + 4, 0, sizeof mBrightnessMeta - 4);
    mBrightnessMeta.autoBrightnessOn = autoBrightnessOn ? 1 : 0;
    const size_t count = brightnessValues.size() < LPD_MAX_BRIGHTNESS_POINTS
                             ? brightnessValues.size()
                             : LPD_MAX_BRIGHTNESS_POINTS;
    mBrightnessMeta.count = static_cast<uint32_t>(count);
    DO_LOGI("Auto Brightness %s", autoBrightnessOn ? "ON" : "OFF");
    // The three vectors need not be of one length: a point the others do not reach stays 0.
    for (size_t i = 0; i < count; ++i) {
        // With 5 brightness values, 3 thresholds and 5 nits, count is 5 but only points 0 to 2 are
        // filled; 3 and 4 stay zero from the memset.
        if (i >= alsThresholdsUp.size() || i >= brightnessValuesNits.size()) continue;
        DO_LOGI("\t[%d] %d : %d : %.2f", static_cast<int>(i), alsThresholdsUp[i], brightnessValues[i],
                brightnessValuesNits[i]);
        mBrightnessMeta.points[i].nits = saturateToUint32(brightnessValuesNits[i]);
        mBrightnessMeta.points[i].brightness = brightnessValues[i];
    }
    DO_LOGI("mDisplayOffloadEnabled: %d, mDisplayOffloadControlling: %d", mDisplayOffloadEnabled,
            mDisplayOffloadControlling);
    // OK here means stored, not yet written. A later curve overwrites the same record, so the
    // newest one is applied.
    if (mDisplayOffloadControlling) {
        mBrightnessUpdatePending = true;  // applied by endDisplayControl
        return kStatusOk;
    }
    const V2_0::Status status = setBrightness();
    // Activation follows a successful write only; a failure goes back to the caller as it is.
    if (status == kStatusOk) setActivation();
    return status;
}

// Every snapshot is delivered once: a cached read-back goes out and is dropped, otherwise the
// driver is read afresh.
Return<void> DisplayOffload::fetchDataSnapshot(fetchDataSnapshot_cb _hidl_cb) {
    DO_LOGI("fetchDataSnapshot");
    if (mSensorSnapshot.size() != 0) {
        DO_LOGI("send snapshot with cache data");
    } else {
        updateCurrentSensorData(-1);
    }
    // The callback must run before the snapshot is emptied, or the client would receive no data.
    _hidl_cb(mSensorSnapshot);
    mSensorSnapshot = {};
    return {};
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
