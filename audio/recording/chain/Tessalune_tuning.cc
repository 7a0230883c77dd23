// The tuning array handed over by the host: calibration, hiss profiles, microphone type, then
// behind a marker the PreDRC gains and the stage switches. Every read checks the count first.
#include <android/log.h>

#include <algorithm>

#include "chain/Tessalune.h"
#include "mic/Tessalune_MicCalibration.h"
#include "wrapper/Tessalune_WindHissNR.h"

namespace {

constexpr char kTag[] = "VorlaneRec";
constexpr int kMarker = 12345678;
// Where the marker stands behind the calibration and hiss sections with 64-tap FIR sets:
// without the tuned biquad block, and with it (246 values later).
constexpr int kMarkerWithoutBiquads = 1796;
constexpr int kMarkerWithBiquads = 2042;

}  // namespace

int Tessalune::SetMicCal(int* p, int count) {
    if (p == nullptr || count <= 0) {
        __android_log_print(ANDROID_LOG_ERROR, kTag, "SetMicCal: no tuning values (%d)", count);
        return 0;
    }
    // The tuned biquad block is present when the marker stands where it puts it and not where
    // it would stand without it; an array too short to hold either position has no block.
    const bool iirPresent =
        count > kMarkerWithBiquads && p[kMarkerWithoutBiquads] != kMarker && p[kMarkerWithBiquads] == kMarker;
    int i = micCal_->SetPar(p, 0, count, iirPresent);
    i = windHiss_->SetPar_HissNR_param(p, i, count);
    i = VorlaneRecMicTypeConfig(p, i, count);
    if (i < count && p[i] == kMarker) {
        i = Tessalune_PreDRCgain_Config(p, i + 1, count);
        i = Tessalune_Private_Config(p, i, count);
    }
    return i;
}

int Tessalune::VorlaneRecMicTypeConfig(const int* p, int index, int count) {
    if (index < 0 || index >= count) return index;
    micType_ = p[index] == 1 ? 1 : 0;
    return index + 1;
}

int Tessalune::Tessalune_PreDRCgain_Config(const int* p, int index, int count) {
    for (auto* gains : {&gains1_, &gains2_, &gains3_}) {
        for (AddGain_T& g : *gains) {
            if (index >= count) return index;
            g.left = p[index++];
            if (index >= count) return index;
            g.right = p[index++];
        }
    }
    return index;
}

int Tessalune::Tessalune_Private_Config(const int* p, int index, int count) {
    // One switch per word while words remain; counting the switches (rather than a range-for over
    // the array) also keeps g++ 12's -Wstringop-overflow from misreading the loop's end.
    const int n = std::min<int>(static_cast<int>(switches_.size()), count - index);
    for (int i = 0; i < n; ++i) switches_[static_cast<size_t>(i)] = static_cast<uint8_t>(p[index + i] & 0xFF);
    return n > 0 ? index + n : index;
}
