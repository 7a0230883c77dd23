// Tuning sections of the calibration and hiss stages from arbitrary int32 arrays: the reads
// stay inside the array, and the stages then process a frame with whatever was accepted.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "hiss/Tessalune_HissNR.h"
#include "mic/Tessalune_MicCalibration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool iirPresent = data[0] & 1;
    const int mode = (data[0] >> 1) & 7;
    const int start = data[1] % 8;
    std::vector<int> values((size - 2) / sizeof(int));
    if (!values.empty()) std::memcpy(values.data(), data + 2, values.size() * sizeof(int));
    const int count = static_cast<int>(values.size());

    Tessalune_MicCalibration calibration;
    Tessalune_HissNR hiss;
    calibration.Init(48000, 16, 2);
    calibration.MicCalibMod(mode);
    int index = calibration.SetPar(values.data(), start, count, iirPresent);
    index = hiss.SetPar(values.data(), index, count);
    if (index > count) __builtin_trap();
    hiss.SetHISSMod(mode);

    StereoFrame frames[256];
    for (int n = 0; n < 256; ++n) {
        frames[n][0] = count ? values[n % count] : n;
        frames[n][1] = ~frames[n][0];
    }
    calibration.Exe(frames, frames, 256);
    ComplexInt left[Tessalune_HissNR::kBins];
    ComplexInt right[Tessalune_HissNR::kBins];
    for (int k = 0; k < Tessalune_HissNR::kBins; ++k) {
        left[k] = {frames[k % 256][0], frames[(k + 1) % 256][0]};
        right[k] = {frames[k % 256][1], k};
    }
    hiss.Exe(left, right);
    hiss.Exe(left, right);
    return 0;
}
