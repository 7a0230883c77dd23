/*
 * Sends brightness, activation and sensor requests to the driver outside a full flush.
 * setActivation() stops a running controller, settles the enabled flag and brightness mode through
 * recomputeAutoBrightnessControl(), then sends the sensor record before the layout record.
 * updateCurrentSensorData() goes the other way, turning the driver's sensor values into the shared
 * snapshot. All of them work on the process-wide records, so what one call leaves there is what
 * the next one sends.
 */
#include "LpdControl.h"

#include <fcntl.h>
#include <platform/lpd_node.h>

#include <string>

#include "LpdDescriptor.h"
#include "ServiceLog.h"
#include "ServiceState.h"

namespace vendor::tiskra_brennimar::displayoffload::implementation {

// Sends mBrightnessMeta as it stands, so the record has to be filled in before the call.
V2_0::Status setBrightness() {
    const LpdDescriptor node;
    const int fd = node.get();
    if (fd < 0) {
        DO_LOGE("failed to open LPD : %s, %d", LPD_NODE_PATH, fd);
        return kStatusFailed;
    }
    DO_LOGI("ioctl set brightness");
    const int result = lpd_ioctl(fd, LPD_IOCTL_SET_BRIGHTNESS, &mBrightnessMeta);
    if (result < 0) {
        DO_LOGW("failed to LPD set brightness %d", result);
        return kStatusFailed;
    }
    return kStatusOk;
}

// Applies the current mDisplayOffloadEnabled to the driver without rewriting any image. Nothing is
// returned; failures show up in the log alone.
void setActivation() {
    const LpdDescriptor node;
    const int fd = node.get();
    if (fd < 0) {
        DO_LOGE("failed to open LPD : %s, %d", LPD_NODE_PATH, fd);
        return;
    }
    bool stopped = false;
    if (mDisplayOffloadControlling) {
        if (!mDisplayOffloadEnabled) {
            DO_LOGI("ioctl get sensor data before disable lpd...........");
            // When offloading is being turned off, the sensor values are read before the stop
            // below. The open descriptor is passed along, so the node is not opened twice.
            updateCurrentSensorData(fd);
        }
        DO_LOGI("ioctl stop for activation(true)...........");
        const int result = lpd_ioctl(fd, LPD_IOCTL_STOP, &mComposerMeta);
        if (result < 0)
            DO_LOGW("failed to LPD preapre update meta data %d", result);
        else
            stopped = true;
    }
    // This is a first value: the recompute below may raise it to 1 for automatic brightness or
    // drop it to 0 when no layout exists, so the order matters.
    mComposerMeta.enabled = mDisplayOffloadEnabled ? 1 : 0;
    DO_LOGD("mDisplayOffloadEnabled(%d) when set activation", mDisplayOffloadEnabled);
    recomputeAutoBrightnessControl();

    DO_LOGI("ioctl set sensor ...........");
    int result = lpd_ioctl(fd, LPD_IOCTL_SET_SENSOR, &mSensorMeta);
    if (result < 0) DO_LOGI("failed to LPD set sensor data %d", result);

    // A restart needs a stop that succeeded. If the controller was not running, or the stop
    // failed, the record is only prepared.
    if (mDisplayOffloadControlling && stopped) {
        DO_LOGI("ioctl update & start for activation(%d) ...........", mDisplayOffloadControlling);
        result = lpd_ioctl(fd, LPD_IOCTL_UPDATE_AND_START, &mComposerMeta);
        if (result < 0) DO_LOGW("failed to LPD update meta data %d", result);
    } else {
        DO_LOGI("ioctl prepare for activation(%d) ...........", mDisplayOffloadControlling);
        result = lpd_ioctl(fd, LPD_IOCTL_PREPARE, &mComposerMeta);
        if (result < 0) DO_LOGW("failed to LPD set meta data %d", result);
    }
}

bool isLayoutExist() {
    DO_LOGD("mRootResourceId: %d", mRootResourceId);
    return mRootResourceId != 0;
}

// Derives the brightness mode, and corrects the enabled flag where needed, from four inputs:
// support, the automatic setting, offload being enabled, and a root id. With automatic brightness
// on but offload disabled, the result is enabled = 1 and LPD_BRIGHTNESS_AUTO_ONLY. Callers must
// set enabled beforehand, since some branches leave it untouched.
void recomputeAutoBrightnessControl() {
    if (mAutoBrightnessSupported) {
        if (mBrightnessMeta.autoBrightnessOn != 0) {
            // The controller also runs for brightness alone, so it is enabled either way.
            mComposerMeta.enabled = 1;
            if (mDisplayOffloadEnabled && isLayoutExist()) {
                DO_LOGD("set auto brightness mode");
                mSensorMeta.brightnessMode = LPD_BRIGHTNESS_AUTO;
            } else {
                DO_LOGD("set auto brightness only mode");
                mSensorMeta.brightnessMode = LPD_BRIGHTNESS_AUTO_ONLY;
            }
        } else {
            DO_LOGD("set manual brightness mode");
            mSensorMeta.brightnessMode = LPD_BRIGHTNESS_MANUAL;
            // Covers offload being enabled with nothing to show. With offload disabled,
            // lpd_flush() and setActivation() have already written 0.
            if (mDisplayOffloadEnabled && !isLayoutExist()) {
                DO_LOGI("disable lpd if there is no layout when auto brightness setting is off");
                mComposerMeta.enabled = 0;
            }
        }
        return;
    }
    // Without support the automatic setting is not consulted, so a stored autoBrightnessOn has no
    // effect.
    DO_LOGD("set manual brightness mode, auto brightness not support");
    mSensorMeta.brightnessMode = LPD_BRIGHTNESS_MANUAL;
    if (mDisplayOffloadEnabled && !isLayoutExist()) {
        DO_LOGI("disable lpd if there is no layout when auto brightness does not supported");
        mComposerMeta.enabled = 0;
    }
}

namespace {

// Sensor entry i of a read-back as a snapshot pair: key "uint32:<id>", value big-endian.
KeyValuePair snapshotPair(const lpd_sensor_meta& record, int i) {
    // Sensor id 5 with value 258 becomes the key "uint32:5" and the bytes 0, 0, 1, 2. The shifts
    // fix the byte order whatever the processor's own is.
    const uint32_t value = lpdSensorValue(record, i);
    KeyValuePair pair;
    pair.key = "uint32:" + std::to_string(record.sensorIds[i]);
    pair.value = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    return pair;
}

}  // namespace

// Replaces the snapshot with fresh driver values. A negative fd asks the function to open the node
// itself. Each early return leaves the previous snapshot in place.
void updateCurrentSensorData(int fd) {
    if (!mDisplayOffloadControlling) {
        DO_LOGD("only available while offloading");
        return;
    }
    if (mSensorMeta.count == 0) {
        DO_LOGD("not sensor offloading");
        return;
    }
    const LpdDescriptor own(fd < 0);  // opened here only when the caller has none
    if (fd < 0) {
        fd = own.get();
        if (fd < 0) {
            DO_LOGE("failed to open LPD : %s, %d", LPD_NODE_PATH, fd);
            return;
        }
    }
    // Read into a local record, so mSensorMeta, which is sent to the driver elsewhere, is not
    // overwritten by the reply.
    lpd_sensor_meta record{};
    DO_LOGI("ioctl get sensor data ...........");
    const int result = lpd_ioctl(fd, LPD_IOCTL_GET_SENSOR, &record);
    if (result < 0) {
        DO_LOGW("failed to LPD get sensor meta %d", result);
        return;
    }
    if (record.count == 0) {
        DO_LOGW("no fetch data");
        return;
    }
    // The driver's count is not trusted beyond the entries the record can hold.
    int count = static_cast<int>(record.count > LPD_MAX_SENSORS ? LPD_MAX_SENSORS : record.count);
    if (record.count > LPD_MAX_SENSORS) DO_LOGW("read-back count(%u) above %d", record.count, LPD_MAX_SENSORS);
    ::android::hardware::hidl_vec<KeyValuePair> snapshot(count);
    for (int i = 0; i < count; ++i) {
        snapshot[i] = snapshotPair(record, i);
        DO_LOGI("[%d] id(%d), data(%d) => key(%s), value(%d)", i, record.sensorIds[i],
                lpdSensorValue(record, i), snapshot[i].key.c_str(), lpdSensorValue(record, i));
    }
    // Assigned once all pairs are built, so a partly filled list does not reach the shared
    // snapshot.
    mSensorSnapshot = std::move(snapshot);
}

}  // namespace vendor::tiskra_brennimar::displayoffload::implementation
