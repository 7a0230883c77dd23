// One-microphone path: with the other microphone blocked there is no coherence to measure, so
// the path looks for broad sudden rises of level in the low bins (a gust) and pulls down each
// bin's power rise over its smoothed power while such a rise is marked.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "wind/Tessalune_WindNR.h"
#include "wind/wind_math.h"

using namespace tessalune::wind;

namespace {

constexpr int32_t kLowCut = 5827;      // bins 0 to 2: the deepest shelf gain
constexpr int32_t kLowEdge = 13818;    // bin 3
constexpr int64_t kPowerKeep = 29491;  // 0.9 in Q15: power smoothing
constexpr int64_t kPowerNew = 3277;
constexpr int64_t kTenthOfMax = 3276;  // 0.1 in Q15
constexpr double kDbQ19 = 524288.0;
constexpr int64_t kRiseMark = 1048576;  // 2 dB in Q19
constexpr int kLowBins = 20;            // bins that must show the rise
constexpr int kLowBinsNeeded = 10;
constexpr int kNeighbours = 4;  // cleaning window: k - 4 .. k + 4
constexpr int kNeighboursNeeded = 5;
constexpr int32_t kMaskDecay = 31129;     // 0.95 in Q15 per frame
constexpr int64_t kRatioOne = 524288;     // Q19
constexpr int64_t kExcessWeight = 49152;  // 1.5 in Q15
constexpr int32_t kMinGain = 33;

int Clz64(uint64_t v) {
    return v == 0 ? 64 : __builtin_clzll(v);
}

}  // namespace

void Tessalune_WindNR::Init_mono() {
    powL_.fill(0);
    powR_.fill(0);
    normL_.fill(0);
    normR_.fill(0);
    magnitude_.fill(0);
    for (auto& b : maxBlocks_) b.fill(0);
    blockFrame_ = 0;
    currentBlock_ = 0;
    maxTracked_.fill(0);
    levelDb_.fill(0);
    smoothedDbPrev_.fill(0);
    rawMarks_.fill(0);
    cleanMarks_.fill(0);
    marks_.fill(0);
    prevMarks_.fill(0);
    mask_.fill(0);
}

void Tessalune_WindNR::MonoPowers(const ComplexInt* spectrum) {
    for (int k = 0; k < Bins(); ++k) {
        const int64_t re = spectrum[k].re, im = spectrum[k].im;
        const int64_t a = std::llabs(re), b = std::llabs(im);
        // powL_ holds the current power, powR_ the smoothed one.
        powL_[k] = (re * re + im * im) >> 19;
        magnitude_[k] = static_cast<int32_t>(tessalune::RoundShift(2 * std::max(a, b) * 31471, 16) +
                                             tessalune::RoundShift(2 * std::min(a, b) * 13036, 16));
        powR_[k] = tessalune::RoundShift(kPowerKeep * powR_[k] + kPowerNew * powL_[k], 15);
        const int z =
            std::min(Clz64(static_cast<uint64_t>(powL_[k])), Clz64(static_cast<uint64_t>(powR_[k])));
        const int s = std::max(0, 35 - z);
        normL_[k] = static_cast<int32_t>(powL_[k] >> s);
        normR_[k] = static_cast<int32_t>(powR_[k] >> s);
    }
}

void Tessalune_WindNR::SpectralProcessing_max_tracking() {
    auto& current = maxBlocks_[currentBlock_];
    for (int k = 0; k < Bins(); ++k) {
        current[k] = std::max(current[k], magnitude_[k]);
        int32_t m = 0;
        for (const auto& block : maxBlocks_) m = std::max(m, block[k]);
        maxTracked_[k] = m;
    }
    if (++blockFrame_ == kBlockFrames) {
        // The oldest block is dropped and starts again as the current one.
        blockFrame_ = 0;
        currentBlock_ = (currentBlock_ + 1) % kMaxBlocks;
        maxBlocks_[currentBlock_].fill(0);
    }
}

void Tessalune_WindNR::MonoMarks() {
    const int bins = Bins();
    for (int k = 0; k < bins; ++k) {
        // A maximum below 10 leaves a tenth of it at 0; the level is then taken against 1.
        const int64_t t = std::max<int64_t>((static_cast<int64_t>(maxTracked_[k]) * kTenthOfMax) >> 15, 1);
        levelDb_[k] =
            magnitude_[k] > t
                ? static_cast<int32_t>(
                      10.0 * std::log10(static_cast<double>(magnitude_[k]) / static_cast<double>(t)) * kDbQ19)
                : 0;
    }
    auto db = [&](int k) -> int64_t { return (k < 0 || k >= bins) ? 0 : levelDb_[k]; };
    bool lowMarked = false;
    for (int k = 0; k < bins; ++k) {
        const int64_t e = ((db(k - 2) + 4 * db(k - 1) + 6 * db(k) + 4 * db(k + 1) + db(k + 2)) * 4096) >> 16;
        rawMarks_[k] = (e - smoothedDbPrev_[k] > kRiseMark) ? 1 : 0;
        smoothedDbPrev_[k] = e;
        if (k < kLowBins && rawMarks_[k]) lowMarked = true;
    }
    cleanMarks_.fill(0);
    if (lowMarked) {
        for (int k = 0; k < bins; ++k) {
            if (k < kLowBins) {
                cleanMarks_[k] = rawMarks_[k];
                continue;
            }
            int votes = 0;
            for (int j = k - kNeighbours; j <= k + kNeighbours; ++j) votes += (j < bins) ? rawMarks_[j] : 0;
            cleanMarks_[k] = votes >= kNeighboursNeeded ? 1 : 0;
        }
    }
    int lowCount = 0;
    for (int k = 0; k < kLowBins && k < bins; ++k) lowCount += (cleanMarks_[k] || prevMarks_[k]) ? 1 : 0;
    if (lowCount >= kLowBinsNeeded) {
        marks_ = cleanMarks_;
    } else {
        marks_.fill(0);
    }
    prevMarks_ = marks_;
}

void Tessalune_WindNR::MonoGains(ComplexInt* spectrum) {
    for (int k = 0; k < Bins(); ++k) {
        mask_[k] =
            marks_[k] ? 32768 : static_cast<int32_t>((static_cast<int64_t>(mask_[k]) * kMaskDecay) >> 15);
        int64_t ratio = kRatioOne;
        const int32_t p = normL_[k];
        if (p > 0) {
            ratio = std::clamp<int64_t>((std::max<int64_t>(p - normR_[k], 0) * Reciprocal(p)) >> 15, 0,
                                        kRatioOne);
        }
        const int64_t cut = ((((ratio * mask_[k]) >> 15) * kExcessWeight) >> 19);
        const int32_t g = static_cast<int32_t>(std::max<int64_t>(32768 - cut, kMinGain));
        spectrum[k].re = MulQ15(spectrum[k].re, g);
        spectrum[k].im = MulQ15(spectrum[k].im, g);
    }
}

void Tessalune_WindNR::Exe_mono(ComplexInt* spectrum) {
    for (int k = 0; k <= 3 && k < Bins(); ++k) {
        const int32_t g = k < 3 ? kLowCut : kLowEdge;
        spectrum[k].re = MulQ15(spectrum[k].re, g);
        spectrum[k].im = MulQ15(spectrum[k].im, g);
    }
    MonoPowers(spectrum);
    SpectralProcessing_max_tracking();
    MonoMarks();
    MonoGains(spectrum);
}
