/*
 * Runs a small two-layer integer network over the features of the current call and of earlier
 * ones, and returns a single score. Exe shifts both histories before filling their front, so the
 * result depends on the order of calls; Reset restores the starting history.
 */
#include <algorithm>
#include <cstdlib>

#include "wrapper/wind_detector.h"

namespace tessalune {
namespace {

// Input scaling of the first two features: gain (Q15) and offset that centre them.
constexpr int32_t kF1Gain = 35910, kF1Offset = 3142;
constexpr int32_t kF2Gain = 36691, kF2Offset = 3923;
constexpr int64_t kOutputBias = 63496192;  // 7751 * 2^13

}  // namespace

WindDet_NN::WindDet_NN(const Weights& w) : w_(w) {
    Reset();
}

void WindDet_NN::Reset() {
    inputs_.fill(-32768);
    hidden_.fill(0);
}

int32_t WindDet_NN::Exe(const int32_t f[kFeatures]) {
    std::copy_backward(inputs_.begin(), inputs_.end() - kFeatures, inputs_.end());
    // A feature of 32768 gives 35910 - 3142 = 32768 here and 36691 - 3923 = 32768 below.
    inputs_[0] = ((f[0] * kF1Gain) >> 15) - kF1Offset;
    inputs_[1] = ((f[1] * kF2Gain) >> 15) - kF2Offset;
    inputs_[2] = f[2];

    std::copy_backward(hidden_.begin(), hidden_.end() - kHidden, hidden_.end());
    for (int j = 0; j < kHidden; ++j) {
        int64_t acc = static_cast<int64_t>(w_.hiddenBias[j]) << 11;
        for (int i = 0; i < kInputs; ++i) acc += static_cast<int32_t>(w_.hidden[j][i] * inputs_[i]);
        const int64_t h = static_cast<int32_t>(static_cast<uint64_t>(acc >> 11));
        // h = 32768 gives 16384; however large h is, the result stays within -32767 to 32767.
        hidden_[j] = static_cast<int32_t>((h << 15) / (std::llabs(h) + 32768));  // softsign
    }
    int64_t out = kOutputBias;
    for (int i = 0; i < kOutputs; ++i) out += static_cast<int32_t>(w_.output[i] * hidden_[i]);
    return static_cast<int32_t>(((out >> 13) + 32768) >> 1);
}

}  // namespace tessalune
