/*
 * Limits audio in blocks of up to 256 frames with a gain taken from each block's peak, letting
 * peaks pass full scale by an over-gain predicted from the signal. Exe hands over a block, the
 * analysis turns the latest 512 samples per channel into 40 network features, and ApplyGain
 * smooths the resulting gain and ramps it over audio delayed by one block. A spectrum given to
 * SpectrumPreprocess beforehand replaces the internal FFT for the first block processed. Gain,
 * delay line, frames and spectrum slots carry over between calls, so an object serves a single
 * stream.
 */
#include "padrc/PADRC.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/chunks.h"
#include "fft_kernels.h"
#include "padrc/ff_nnet.h"
#include "padrc/padrc_kernels.h"
#include "factory_owner.h"

namespace {

constexpr char kVersion[] = "Plenivox_PADRC ver 1.03. Release: 2017.08.29";

constexpr int64_t kUnity = int64_t{1} << 22;    // Q22 gain 1.0
// A gain of 128, about what 2^23 / peak gives at the threshold below, so without over-gain the
// target does not jump when a block crosses it.
constexpr int64_t kNoLimit = int64_t{1} << 29;  // target of a block too quiet to limit
constexpr int32_t kLimitThreshold = 65537;      // about -42 dBFS: quieter blocks pass
constexpr int32_t kFullScale = 1 << 23;
constexpr float kMinOvergainDb = 0.7f;  // smaller predictions are not worth it
constexpr int kDelayFrames = 256;       // look-ahead, one block
constexpr int kCentroidBins = 170;      // bins 0..169, up to about 15.8 kHz
constexpr int kHistogramBins = 19;
constexpr int32_t kSpectrumTopQ15 = 3145728;  // 96 dB in Q15: the loudest bin after shift
// Level histogram: 17 bins of about 4.22 dB between 22.1 and 93.9 dB, plus under and overflow.
constexpr int32_t kLevelLow = 724537;
constexpr int32_t kLevelHigh = 3076551;
// One bin is 2^32 / (4 * 7760) = 138369 Q15 units wide. The range from kLevelLow to kLevelHigh
// then gives 16.998, which truncates to 16 and keeps the lowest level in bin 1; a new range or bin
// count needs a new scale.
constexpr int32_t kLevelScale = 7760;
// Features 0 and 1 are centroid and spread, 2 to 20 the level histogram and 21 to 39 the amplitude
// histogram. The network scales its inputs by position, so this order must match MakeFeatureScale.
constexpr int kSpectrumFeature = 2;
constexpr int kAmplitudeFeature = 21;

struct AnalysisTables {
    int16_t halfWindow[Plenivox_PADRC::kHop];
    int32_t edges[kHistogramBins - 1];
};

// The analysis half-window rises along a smoothstep (3t^2 - 2t^3, t = k / 127: 0, 6, 24, 54, 95,
// ...) to full scale at entry 127 and stays there, so the analysed frame is flat over its middle
// half. Amplitude edges divide 0..2^16 in 38 equal steps.
AnalysisTables MakeTables() {
    AnalysisTables t{};
    for (int k = 0; k < Plenivox_PADRC::kHop; ++k) {
        const double x = std::min(k, 127) / 127.0;
        t.halfWindow[k] = static_cast<int16_t>(std::lround(32767.0 * x * x * (3 - 2 * x)));
    }
    for (int k = 1; k < kHistogramBins; ++k)
        t.edges[k - 1] = static_cast<int32_t>(std::lround(65536.0 * k / 38));
    return t;
}

const AnalysisTables& Tables() {
    static const AnalysisTables tables = MakeTables();
    return tables;
}

// Works in 64 bits because the absolute value of INT32_MIN does not fit in 32; that case returns
// INT32_MAX.
int32_t AbsPeak(const int32_t* x, int n) {
    int64_t peak = 0;
    for (int k = 0; k < n; ++k)
        peak = std::max<int64_t>(peak, std::llabs(static_cast<int64_t>(x[k])));
    return static_cast<int32_t>(std::min<int64_t>(peak, INT32_MAX));
}

// Share of the old gain kept per ApplyGain call, in Q22. At 48000 Hz, 100 ms gives exp(-0.117),
// about 0.889; a time of zero or less gives 0, so the gain goes straight to its target.
int32_t SmoothingCoefficient(int rate, int time_us, int max_us) {
    const double t = std::clamp(time_us, 0, max_us) * 1e-6;
    if (t <= 0) return 0;
    return static_cast<int32_t>(0.5 + 4194304.0 * std::exp(-563.2 / rate / t));
}

// Shifts a dB spectrum so its loudest of the first n bins sits at 96 dB, clamps at 0, and
// returns the index of that bin.
int NormaliseSpectrum(int32_t* db, int n) {
    const int strongest = static_cast<int>(std::max_element(db, db + n) - db);
    const int32_t shift = kSpectrumTopQ15 - db[strongest];
    // With the loudest bin at 60 dB the shift is 36 dB, so a bin at -40 dB would land at -4 and
    // becomes 0. The features thus depend on spectral shape, not on level.
    for (int k = 0; k < n; ++k) db[k] = std::max(0, db[k] + shift);
    return strongest;
}

}  // namespace

Plenivox_PADRC::Plenivox_PADRC() {
    Init(48000, 1);
}

int Plenivox_PADRC::Init(int rate, int channels) {
    mChannels = channels == 2 ? 2 : 1;
    mRate = std::clamp(rate, 8000, 192000);
    mPrevSmoothed = kNoLimit;
    mApplied = kUnity;
    // Forces SetPar to clear the delay line; later SetPar calls find the length already set and
    // keep the buffered audio. mRate must be set before that call, since the coefficients derive
    // from it.
    mDelayLength = -1;
    SetPar(0, 5, -3, 5, 100, 5);
    FreqAnalysis_Init();
    for (auto& channel : mHistory) {
        for (auto& slot : channel) slot.fill(0);
    }
    mCurrentSlot = 0;
    mAnalysisSlot = 0;
    mSpectrumSupplied = false;
    return 0;
}

// limit_dB caps the gain, not the output level: 5 allows a factor of about 1.778, which quiet
// blocks are raised towards.
int Plenivox_PADRC::SetPar(int enable, int limit_dB, int, int attack_us, int release_us, int) {
    mEnable = enable == 1;
    mAttack = SmoothingCoefficient(mRate, attack_us, 500000);
    mRelease = SmoothingCoefficient(mRate, release_us, 2000000);
    mLimitGain = static_cast<int64_t>(0.5 + 4194304.0 * std::pow(10.0, limit_dB / 20.0));
    // Smoothing restarts from the cap, but mApplied is kept, so the next block ramps from the gain
    // last used instead of jumping.
    mSmoothed = mLimitGain;
    if (mDelayLength != kDelayFrames) {
        mDelayLength = kDelayFrames;
        mDelay.fill(0);
        mDelayPos = 0;
    }
    return 0;
}

// The 9 goes with kFrame, 2^9 = 512. Spectrum slots are not cleared here; Init does that itself.
void Plenivox_PADRC::FreqAnalysis_Init() {
    Plenivox_FFT_NEON_Init(9);
    mRe.fill(0);
    mIm.fill(0);
    for (auto& frame : mFrame) frame.fill(0);
    for (auto& f : mFeatures) f.fill(0);
    mStrongestBin.fill(0);
}

const char* Plenivox_PADRC::Get_Version() {
    return kVersion;
}

int Plenivox_PADRC::Exe(int* out, const int* in, int frames) {
    if (frames <= 0) return 0;
    // Bypassed audio skips the one-block delay and leaves the delay line and analysis history as
    // they were.
    if (!mEnable) {
        if (out != in) std::memmove(out, in, sizeof(int) * static_cast<size_t>(frames) * mChannels);
        return frames;
    }
    // The analysis reads whole blocks of kHop frames: a shorter tail is analysed zero-padded.
    return plenivox::ForEachChunk(frames, kHop, [&](int done, int n) {
        const int* src = in + static_cast<std::ptrdiff_t>(done) * mChannels;
        int* dst = out + static_cast<std::ptrdiff_t>(done) * mChannels;
        if (mChannels == 2) {
            amplify_predict(reinterpret_cast<int(*)[2]>(dst),
                            reinterpret_cast<const int(*)[2]>(src), n);
        } else {
            amplify_predict(dst, src, n);
        }
        // A supplied spectrum serves one block; further blocks of the same call use the internal
        // FFT.
        mSpectrumSupplied = false;
    });
}

// samples must not exceed kHop. The padded copy feeds the analysis, zeros included, while
// ApplyGain sees just the real samples.
void Plenivox_PADRC::amplify_predict(int* out, const int* in, int samples) {
    int32_t block[kHop] = {};
    std::copy(in, in + samples, block);
    ApplyGain(out, in, samples, Get_overgain(block));
}

void Plenivox_PADRC::amplify_predict(int (*out)[2], const int (*in)[2], int frames) {
    int32_t block[kHop][2] = {};
    std::memcpy(block, in, sizeof(int32_t) * 2 * static_cast<size_t>(frames));
    ApplyGain(out[0], in[0], frames, Get_overgain(block));
}

// One gain serves all channels, since the peak is taken over the interleaved samples, which
// preserves the stereo balance. A peak of 2^24 gives a target of 0.5 without over-gain and about
// 1.0 with 6 dB. frames must be positive because the ramp divides by it.
int Plenivox_PADRC::ApplyGain(int* out, const int* in, int frames, float overgain) {
    const int c = mChannels;
    const int32_t peak = AbsPeak(in, frames * c);
    int64_t target = kNoLimit;
    if (peak >= kLimitThreshold) {
        const double og = overgain >= kMinOvergainDb ? overgain : 0.0f;
        target = static_cast<int64_t>(static_cast<float>(
                std::pow(10.0f, static_cast<float>(og) / 20.0f) * kFullScale / peak * 4194304.0f));
    }
    target = std::min(target, mLimitGain);
    // A rising gain moves at the release rate, a falling one at the attack rate.
    const int64_t coefficient = mSmoothed < target ? mRelease : mAttack;
    mSmoothed = (target * (kUnity - coefficient) + coefficient * mSmoothed) >> 22;
    // With full blocks, the samples leaving now are the previous block's. Taking the minimum keeps
    // both ends of a steady-state ramp at or below that block's smoothed gain, and lowers the gain
    // before a louder block comes out.
    const int64_t end = std::min(mPrevSmoothed, mSmoothed);
    const int64_t step = (end - mApplied) / frames;
    mPrevSmoothed = mSmoothed;

    for (int j = 0; j < frames; ++j) {
        const int64_t g = mApplied + j * step;
        for (int ch = 0; ch < c; ++ch) {
            int32_t x = in[j * c + ch];
            if (mDelayLength > 0) {
                // The slot holds the sample from 256 frames ago; the swap emits it and stores the
                // new one. Input is read before the same position is written, so out may equal in.
                int32_t& slot = mDelay[static_cast<size_t>(mDelayPos) * c + ch];
                std::swap(x, slot);
            }
            out[j * c + ch] = static_cast<int32_t>((x * g) >> 22);
        }
        if (mDelayLength > 0 && ++mDelayPos >= mDelayLength) mDelayPos = 0;
    }
    // Takes the exact end value, so the remainder lost in the integer step does not build up over
    // blocks.
    mApplied = end;
    return frames;
}

// Factor that brings the windowed peak to 32768 when NormalizeMono or NormalizeStereo applies it.
// A silent frame gets 0x8000, which is unity there, and avoids dividing by zero.
int32_t Plenivox_PADRC::NormalisationFactor(const int32_t* windowed) const {
    const int32_t e = AbsPeak(windowed, kFrame);
    return e == 0 ? 0x8000 : static_cast<int32_t>((int64_t{1} << 30) / e);
}

float Plenivox_PADRC::Get_overgain(const int* in) {
    Frame& f = mFrame[0];
    std::copy(f.begin() + kHop, f.end(), f.begin());
    // Dropping 8 bits brings full scale from 2^23 to 2^15.
    for (int k = 0; k < kHop; ++k) f[kHop + k] = in[k] >> 8;

    int32_t windowed[kFrame];
    Plenivox_PADRC_windowing_mono(windowed, f.data(), Tables().halfWindow, kHop, kHop);
    const int32_t norm = NormalisationFactor(windowed);
    int32_t amplitudes[kFrame];
    // The factor comes from the windowed frame but is applied to the unwindowed one, so samples
    // near the frame's ends can exceed 32768; they count in the top bin.
    Plenivox_PADRC_NormalizeMono(amplitudes, f.data(), norm, kFrame);
    GetHistogram_int(&mFeatures[0][kAmplitudeFeature], Tables().edges, kHistogramBins, amplitudes,
                     kFrame);
    return ChannelOvergain(0, windowed, norm);
}

float Plenivox_PADRC::Get_overgain(const int (*in)[2]) {
    int32_t interleaved[2 * kFrame];
    for (int ch = 0; ch < 2; ++ch) {
        Frame& f = mFrame[ch];
        std::copy(f.begin() + kHop, f.end(), f.begin());
        for (int k = 0; k < kHop; ++k) f[kHop + k] = in[k][ch] >> 8;
        for (int k = 0; k < kFrame; ++k) interleaved[2 * k + ch] = f[k];
    }
    int32_t windowed[2][kFrame];
    Plenivox_PADRC_windowing_stereo(windowed[0], windowed[1], interleaved, Tables().halfWindow,
                                    kHop, kHop);
    const int32_t normL = NormalisationFactor(windowed[0]);
    const int32_t normR = NormalisationFactor(windowed[1]);
    int32_t amplitudes[2 * kFrame];
    Plenivox_PADRC_NormalizeStereo(amplitudes, interleaved, normL, normR, kFrame);
    GetHistogram2_int(&mFeatures[0][kAmplitudeFeature], Tables().edges, kHistogramBins, amplitudes,
                      kFrame);
    // The histogram covers the first channel, and both feature vectors share it.
    std::copy_n(&mFeatures[0][kAmplitudeFeature], kHistogramBins, &mFeatures[1][kAmplitudeFeature]);
    const float left = ChannelOvergain(0, windowed[0], normL);
    const float right = ChannelOvergain(1, windowed[1], normR);
    // The shared gain follows the channel that tolerates less over-gain.
    return std::min(left, right);
}

float Plenivox_PADRC::ChannelOvergain(int ch, const int32_t* windowed, int32_t norm) {
    Slot& slot = mHistory[ch][mAnalysisSlot];
    // A supplied spectrum is already in the slot as normalised dB values, so the FFT would
    // overwrite it.
    if (!mSpectrumSupplied) {
        int32_t scaled[kFrame];
        Plenivox_PADRC_NormalizeMono(scaled, windowed, norm, kFrame);
        real_fft_mono(mSpectrum.data(), scaled);
        Plenivox_FFT_MB_Power_density_spectrum(slot.data(), mSpectrum.data(), kHop);
        slot[kHop] = 0;
        mStrongestBin[ch] = NormaliseSpectrum(slot.data(), kHop);
    }
    int32_t* features = mFeatures[ch].data();
    // GetHistogram_dB_asm adds to the existing counts, unlike GetHistogram_int, which clears them
    // first.
    std::fill_n(features + kSpectrumFeature, kHistogramBins, 0);
    GetHistogram_dB_asm(features + kSpectrumFeature, kHistogramBins, slot.data(), kHop, kLevelLow,
                        kLevelHigh, kLevelScale);

    int64_t sum = 0, moment = 0;
    for (int k = 0; k < kCentroidBins; ++k) {
        sum += slot[k];
        moment += static_cast<int64_t>(k) * slot[k];
    }
    // Centroid as a bin index in Q15: a flat spectrum gives 84.5, stored as 2768896.
    features[0] = sum > 0 ? static_cast<int32_t>((moment << 15) / sum) : 0;
    const int64_t mean = sum / kCentroidBins;
    int64_t variance = 0;
    for (int k = 0; k < kCentroidBins; ++k) variance += (slot[k] - mean) * (slot[k] - mean);
    // Standard deviation in Q15 dB; slot values lie between 0 and 96 dB, so it stays within about
    // 48 dB.
    features[1] = static_cast<int32_t>(std::sqrt(static_cast<double>(variance / kCentroidBins)));

    // A spectrum whose loudest bin lies above the centroid range gets no over-gain, and the
    // network is not run.
    if (mStrongestBin[ch] >= kCentroidBins) return 0.0f;
    const int rc = Plenivox_FF_nnet_calc(features);
    // The network result is in Q14 dB, 16384 being 1 dB, and can leave its nominal range, hence
    // the clamp.
    return static_cast<float>(std::clamp(rc, 0, plenivox::kNnetMaxResult)) / 16384.0f;
}

void Plenivox_PADRC::real_fft_mono(ComplexInt* out, const int* in) {
    std::copy(in, in + kFrame, mRe.begin());
    mIm.fill(0);
    Plenivox_FFT_NEON(mRe.data(), mIm.data());
    // For real input the upper half mirrors the lower, so the first 256 bins are enough.
    for (int k = 0; k < kHop; ++k) out[k] = ComplexInt{mRe[k], mIm[k]};
}

// Scales each bin by the real part of its weight in Q15 and approximates the magnitude as max +
// 3/8 min: 3000 and 4000 give 5125 where the exact value is 5000. The floor of 1 keeps the
// logarithm defined.
int Plenivox_PADRC::gotSP_ComputePowerSpectrum(int* out, const ComplexInt* spectrum,
                                               const ComplexInt* weights, int) {
    for (int k = 0; k < kHop; ++k) {
        const int64_t a = weights[k].re;
        const int64_t b = std::llabs((spectrum[k].re * a) >> 15);
        const int64_t c = std::llabs((spectrum[k].im * a) >> 15);
        const int64_t lo = std::min(b, c);
        const int64_t m = std::max(b, c) + ((lo * 3 * (int64_t{1} << 28)) >> 31);
        out[k] = plenivox::MagnitudeToDbQ15(
                static_cast<uint32_t>(std::clamp<int64_t>(m, 1, UINT32_MAX)));
    }
    out[kHop] = 0;
    return NormaliseSpectrum(out, kHop);
}

// Call before the Exe that processes the matching block. A missing spectrum returns -1 and changes
// no state.
int Plenivox_PADRC::SpectrumPreprocess(ComplexInt* left, ComplexInt* right, ComplexInt* weights,
                                       int, int delayHops) {
    if (left == nullptr || weights == nullptr || (mChannels == 2 && right == nullptr)) return -1;
    mSpectrumSupplied = true;
    mCurrentSlot = (mCurrentSlot + 1) % 3;
    mStrongestBin[0] =
            gotSP_ComputePowerSpectrum(mHistory[0][mCurrentSlot].data(), left, weights, 0);
    if (mChannels == 2) {
        mStrongestBin[1] =
                gotSP_ComputePowerSpectrum(mHistory[1][mCurrentSlot].data(), right, weights, 0);
    }
    // The second modulo step keeps the index non-negative: slot 0 with a delay of 1 gives 2. Three
    // slots tell delays of 0 to 2 apart; 3 wraps to the current one.
    mAnalysisSlot = ((mCurrentSlot - delayHops) % 3 + 3) % 3;
    return 0;
}

Plenivox_PADRC_Interface* Plenivox_PADRC_Factory::Create() {
    return audio_blocks::MakeBlock<Plenivox_PADRC>();
}

// The interface's virtual destructor lets this delete destroy the whole object; null does nothing.
void Plenivox_PADRC_Factory::Destroy(Plenivox_PADRC_Interface* padrc) {
    delete padrc;
}
