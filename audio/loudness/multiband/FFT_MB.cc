/*
 * Runs interleaved integer audio through a chain of level and frequency-dependent gain stages, one
 * hop of 256 frames at a time. Exe cuts its input into whole hops and hands each to ProcessHop,
 * which works in place on mWork; Exe_Buffered accepts other block sizes by collecting samples in
 * mRing first. The SetPar methods turn dB and millisecond settings into curves and fixed-point
 * values that the next hop picks up. Init has to come before them, because it sets the rate that
 * the smoothing coefficients depend on and puts several settings back to defaults. Stages can be
 * released and rebuilt while tuning, so their pointers are tested before use.
 */
#include "multiband/FFT_MB.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "common/chunks.h"
#include "fft_kernels.h"
#include "filter/Filter.h"
#include "multiband/curve_points.h"
#include "padrc/PADRC.h"
#include "factory_owner.h"

namespace {

constexpr char kVersion[] = "Plenivox MB Hybrid ver. 1.00 (2018.11.02)";

// Default filtered-X tuning loaded by Init: band gains and limits (dB), attack and release (ms).
constexpr int kDefaultG[11] = {0, 13, 7, 4, 6, 8, 5, 10, 14, 14, 0};
constexpr int kDefaultL[11] = {-5, -9, -13, -18, -16, -9, -9, -9, -8, -8, -8};
constexpr int kDefaultAttack[11] = {40, 40, 20, 10, 10, 5, 20, 50, 100, 100, 100};
constexpr int kDefaultRelease[11] = {300, 300, 300, 800, 800, 100, 500, 600, 300, 300, 300};

// Sampling rates from 10 kHz up use a 512-point transform; the band tables are laid out for it.
constexpr int kMinRate = 10000;

// Gives the Q15 share of the old value kept per hop, exp(-2.2 * hop time / time constant). At 48
// kHz a hop lasts 5.33 ms, so 40 ms gives exp(-0.293), about 0.746. A longer time moves the result
// towards 1.
int16_t SmoothingCoefficient(int rate, int hop, int time_ms) {
    // Also keeps the division below away from zero; a coefficient of 0 keeps nothing of the old
    // value.
    if (time_ms <= 0) return 0;
    const double c = 32768.0 * std::exp(-2.2 / rate * hop / (time_ms * 0.001));
    // For very long times c approaches 32768, which does not fit in int16_t, hence the cap at
    // 32767.
    return static_cast<int16_t>(std::min(32767.0, c));
}

}  // namespace

Plenivox_FFT_MB::Plenivox_FFT_MB() {
    mOutputDrc.reset(Plenivox_DRC_classic_Factory::Create());
    mLimiter.reset(Plenivox_DRC_classic_Factory::Create());
    mPreDrc.reset(Plenivox_DRC_classic_Factory::Create());
    mOutputDrc2.reset(Plenivox_DRC_classic_Factory::Create());
    mPadrc.reset(Plenivox_PADRC_Factory::Create());
    for (auto& f : mHpf) f.reset(Filter_Factory::Create());
    // A factory may yield null, so setup runs only when each block exists; Complete() lets the
    // creator find out.
    if (Complete()) Init(48000, 2, 0);
}

const char* Plenivox_FFT_MB::Get_Version() {
    return kVersion;
}

// Restarts the stage from silence. It also returns to hybrid mode and the default filtered-X
// tuning, so band settings made earlier must be sent again.
int Plenivox_FFT_MB::Init(int rate, int channels, int shift) {
    // BufInit and mChannels both treat anything but 2 as mono, which keeps the ring size and the
    // sample layout in step.
    BufInit(channels);
    mChannels = channels == 2 ? 2 : 1;
    // The band tables cover a 512-point spectrum: lower rates, which would need 256 points and
    // tables of their own, run at the 512-point layout as well.
    mRate = rate;
    // 2^9 = 512 = kN; the two must stay matched.
    mOrder = 9;
    Plenivox_FFT_NEON_Init(mOrder);
    for (int k = 0; k < kHop; ++k) {
        // Rising half of a 512-point sine window. The half-sample offset makes the squares of
        // entries k and 255 - k add up to one. The last entry rounds to 32768 and is capped to fit
        // int16_t.
        const double w = 32768.0 * std::sin(M_PI * (k + 0.5) / kN);
        mWindow[k] = static_cast<int16_t>(std::min(32767L, std::lround(w)));
    }
    mTapWindow[0] = 0;
    for (int k = 1; k < kN; ++k) {
        // A 511-point Hamming window at indices 1 to 511, symmetric about index 256: 2621 at index
        // 1 and the capped 32767 at 256. Index 0 has no mirror partner and stays zero.
        const double w = 32768.0 * (0.54 - 0.46 * std::cos(2 * M_PI * (k - 1) / 510.0));
        mTapWindow[k] = static_cast<int32_t>(std::min(32767L, std::lround(w)));
    }
    std::memset(mFrames, 0, sizeof(mFrames));
    std::memset(mSpectra, 0, sizeof(mSpectra));
    std::memset(mResponse, 0, sizeof(mResponse));
    std::memset(mTaps, 0, sizeof(mTaps));
    std::memset(mHistory, 0, sizeof(mHistory));
    std::memset(mEmqfBandBuf, 0, sizeof(mEmqfBandBuf));
    std::memset(mAnalysisState, 0, sizeof(mAnalysisState));
    std::memset(mSynthesisState, 0, sizeof(mSynthesisState));
    std::memset(mDcState, 0, sizeof(mDcState));
    mWork.fill(0);
    mCurrentFrame = 0;
    mCurrentTaps = 0;
    mToggle = 0;
    // With mode 0 neither output DRC runs until SetPar_OBDRC selects one.
    mObdrcMode = 0;
    // Needs mRate, which the attack and release coefficients are computed from.
    SpectralProcessing_Init();
    mShift = shift;

    ResetOutputDrc();
    ResetLimiter();
    if (mPreDrc) {
        mPreDrc->Init(mRate, mChannels, mShift, 0);
        mPreDrc->SetMode(0);
    }
    if (mOutputDrc2) {
        mOutputDrc2->Init(mRate, mChannels, mShift, 0);
        mOutputDrc2->SetMode(1);
    }
    if (mPadrc) mPadrc->Init(mRate, mChannels);
    mMode = -1;
    // Only the gain state of the allpass bands is reset here; their curves, gains, limits and
    // times survive from the last EMQF_MBDRC_SetPar.
    for (EmqfBand& band : mEmqf) {
        band.smoothed = 46286;
        band.previous = 32768;
        band.applied = 32768;
        band.rampStart = 0;
        band.rampStep = 0;
    }
    return 0;
}

void Plenivox_FFT_MB::SpectralProcessing_Init() {
    FILX_MBDRC_SetPar(0, kDefaultG, kDefaultL, kDefaultAttack, kDefaultRelease, kFilteredXBands, 2);
    for (FilteredXBand& band : mFx) band.smoothed = 32768;
}

// Shared by Init and Configure_OBDRC, so a rebuilt stage starts with the same rate, channels and
// mode as the first one. The curve is set separately by SetPar_OBDRC.
void Plenivox_FFT_MB::ResetOutputDrc() {
    if (mOutputDrc == nullptr) return;
    mOutputDrc->Init(mRate, mChannels, mShift, 0);
    mOutputDrc->SetMode(2);
}

void Plenivox_FFT_MB::ResetLimiter() {
    if (mLimiter == nullptr) return;
    // A look-ahead of one hop.
    const int lookahead_us = static_cast<int>(0.5 + 256.0 / std::max(mRate, kMinRate) * 1e6);
    mLimiter->Init(mRate, mChannels, mShift, lookahead_us);
    mLimiter->SetMode(1);
}

int Plenivox_FFT_MB::SetPar_HPF(int enable, int cutoff, int, int delay) {
    // mWork has room for just kMaxMonoDelay extra samples, so a delay outside 0 to 16 is dropped
    // rather than clamped.
    mMonoDelay = (delay >= 0 && delay <= kMaxMonoDelay) ? delay : 0;
    if (enable == 1) {
        // Enabling again after a disable builds the sections anew rather than using the
        // released ones.
        for (auto& f : mHpf) {
            if (f == nullptr) f.reset(Filter_Factory::Create());
        }
        mHpfEnable = 1;
        if (mHpf[0] != nullptr) mHpf[0]->GetHPFcoeffs(mHpfCoeffs, cutoff, 48000);
    } else {
        mHpfEnable = 0;
        // Released sections are skipped by the pointer tests in ProcessHop. Complete() is false
        // from here until the filter is enabled again.
        for (auto& f : mHpf) f.reset();
    }
    return 0;
}

// The arrays are indexed up to element 11 in both modes, so callers must supply kMbdrcValues
// entries even when few bands matter.
int Plenivox_FFT_MB::SetPar_MBDRC(int enable, int* G, int* L, int* attack, int* release, int,
                                  int curveType, int mode) {
    mMbdrcEnable = enable;
    int fxG[kFilteredXBands], fxL[kFilteredXBands], fxA[kFilteredXBands], fxR[kFilteredXBands];
    int apG[kEmqfBands] = {}, apL[kEmqfBands] = {}, apA[kEmqfBands] = {}, apR[kEmqfBands] = {};
    if (mode == 1) {
        // Filtered-X only: bands 0..10 take elements 1..11; the allpass bank keeps its values.
        mMode = 1;
        for (int i = 0; i < kFilteredXBands; ++i) {
            fxG[i] = G[i + 1], fxL[i] = L[i + 1], fxA[i] = attack[i + 1], fxR[i] = release[i + 1];
        }
        // Element 0 is not used in this mode.
        FILX_MBDRC_SetPar(enable, fxG, fxL, fxA, fxR, kFilteredXBands, curveType);
        return 0;
    }
    // Hybrid: the allpass bank takes the two lowest bands, filtered-X the rest.
    mMode = -1;
    for (int i = 0; i < 2; ++i)
        apG[i] = G[i], apL[i] = L[i], apA[i] = attack[i], apR[i] = release[i];
    // Filtered-X band 0 is made neutral: 0 dB gives a gain and limit of 32768, and zero times give
    // coefficients of 0. Elements 0 and 1 go to the allpass bank, so filtered-X band 1 starts at
    // element 2. The third allpass band stays at zero settings in the same way.
    fxG[0] = fxL[0] = fxA[0] = fxR[0] = 0;
    for (int i = 1; i < kFilteredXBands; ++i) {
        fxG[i] = G[i + 1], fxL[i] = L[i + 1], fxA[i] = attack[i + 1], fxR[i] = release[i + 1];
    }
    FILX_MBDRC_SetPar(enable, fxG, fxL, fxA, fxR, kFilteredXBands, curveType);
    EMQF_MBDRC_SetPar(enable, apG, apL, apA, apR, kEmqfBands, curveType);
    return 0;
}

template <typename Band, size_t Count>
void Plenivox_FFT_MB::SetBands(std::array<Band, Count>& bands, const int* G, const int* L,
                               const int* attack, const int* release, int count, int curveType,
                               double limitUnity) {
    // The curves sit inside the band structs, but CalcGainCurveTable wants a plain array, so they
    // are copied out and then back. Bands from count upwards keep their old settings.
    GainCurve_T curves[Count];
    for (int i = 0; i < count; ++i) curves[i] = bands[i].curve;
    CalcGainCurveTable(G, L, 0, 0, count, curveType, curves);
    const int rate = std::max(mRate, kMinRate);
    for (int i = 0; i < count; ++i) {
        Band& band = bands[i];
        band.curve = curves[i];
        // Only FilteredXBand has a ceiling member, so this must be dropped at compile time for the
        // other type.
        if constexpr (std::is_same_v<Band, FilteredXBand>) {
            // The point count is tested first because an empty curve would index out[-1].
            const int points = band.curve.points;
            band.ceiling = points > 0 ? static_cast<int64_t>(
                                                32768.0 * std::pow(10.0, band.curve.out[points - 1] / 20.0))
                                      : 0;
        }
        band.gainDb = G[i];
        // dB to Q15: 0 dB gives 32768 and 6 dB gives 65380, so gains above unity need the 32-bit
        // field.
        band.gain = static_cast<int32_t>(std::pow(10.0, G[i] / 20.0) * 32768);
        // limitUnity sets the scale of 0 dB. A limit of -20 dB becomes 3276 in Q15 and 838860 in
        // Q23.
        band.limit = static_cast<int32_t>(std::pow(10.0, L[i] / 20.0) * limitUnity);
        band.attack = SmoothingCoefficient(rate, kHop, attack[i]);
        band.release = SmoothingCoefficient(rate, kHop, release[i]);
    }
}

void Plenivox_FFT_MB::FILX_MBDRC_SetPar(int, const int* G, const int* L, const int* attack,
                                        const int* release, int count, int curveType) {
    // Keeps SetBands inside its fixed-size arrays whatever count is passed.
    count = std::clamp(count, 0, kFilteredXBands);
    SetBands(mFx, G, L, attack, release, count, curveType, 32768.0);  // limits in Q15
    mCurveType = curveType;
    mFilteredXBands = count;
}

void Plenivox_FFT_MB::EMQF_MBDRC_SetPar(int, const int* G, const int* L, const int* attack,
                                        const int* release, int count, int curveType) {
    count = std::clamp(count, 0, kEmqfBands);
    SetBands(mEmqf, G, L, attack, release, count, curveType, 8388608.0);  // limits in Q23
    mEmqfCurveType = curveType;
}

int Plenivox_FFT_MB::SetPar_OBDRC(int mode, int b, int c, int attack, int release, int f, int g,
                                  int h) {
    // Kept so that Configure_OBDRC can replay the call for a stage it rebuilds.
    mObdrc = {mode, b, c, attack, release, f, g, h};
    mObdrcMode = mode;
    const float fb = static_cast<float>(b), fc = static_cast<float>(c);
    if (mOutputDrc) {
        // Points are input and output levels in dB. With b = 10 and c = -1, -70 goes to -60 and
        // -14 to -4, a lift of 10 dB; from there the curve flattens to reach -1 at 0 dB. At -96
        // only a third of the lift applies.
        GainCurve_T curve = plenivox::MakeCurve(
                {{-96.f, fb / 3 - 96}, {-70.f, fb - 70}, {fc - fb - 3, fc - 3}, {0.f, fc}});
        mOutputDrc->SetPar(&curve, attack, release);
    }
    // At 15 the -15 dB point already maps to 0 dB; a larger boost would push it above full scale.
    mPreDrcBoost = std::min(g, 15);
    if (mPreDrc) {
        const float gb = static_cast<float>(mPreDrcBoost);
        GainCurve_T curve = plenivox::MakeCurve({{-96.f, gb / 3 - 96},
                                                 {-20.f, gb - 20},
                                                 {-15.f, gb - 15},
                                                 {12.f, 12.f},
                                                 {15.f, 15.f}});
        mPreDrc->SetPar(&curve, 100, 500);
    }
    if (mLimiter) {
        // The ceiling cannot be above 0 dB. Levels below r pass unchanged, and anything from r to
        // 6 dB is held at r.
        const float r = static_cast<float>(std::min(h, 0));
        GainCurve_T curve = plenivox::MakeCurve({{-96.f, -96.f}, {r, r}, {6.f, r}});
        mLimiter->SetPar(&curve, 0, 50);
    }
    if (mOutputDrc2) {
        // Unlike the mode 1 curve, this one returns to unity at the top: with b = 10 and c = -6,
        // -22 goes to -12, while -6 and 0 stay where they are.
        GainCurve_T curve = plenivox::MakeCurve(
                {{-96.f, -96.f}, {-80.f, fb - 80}, {fc - fb - 6, fc - 6}, {fc, fc}, {0.f, 0.f}});
        mOutputDrc2->SetPar(&curve, attack, release);
    }
    return 0;
}

int Plenivox_FFT_MB::SetPar_PADRC(int, int) {
    if (mPadrc) mPadrc->SetPar(1, 0, 0, 0, 50, 256);
    return 0;
}

int Plenivox_FFT_MB::SetPar_PreDRC_Mode(int mode) {
    if (mPreDrc) mPreDrc->SetMode(mode);
    return 0;
}

int Plenivox_FFT_MB::Configure_OBDRC(int keep, int drop) {
    // A stage kept after it was released is built again with the last output settings.
    bool rebuilt = false;
    if (keep == 0) {
        mOutputDrc.reset();
    } else if (mOutputDrc == nullptr) {
        mOutputDrc.reset(Plenivox_DRC_classic_Factory::Create());
        ResetOutputDrc();
        rebuilt = true;
    }
    if (drop != 0) {
        mLimiter.reset();
    } else {
        // Keeping the limiter gives up the PADRC block. Only the constructor makes one, so
        // SetPar_PADRC has no effect afterwards.
        mPadrc.reset();
        if (mLimiter == nullptr) {
            mLimiter.reset(Plenivox_DRC_classic_Factory::Create());
            ResetLimiter();
            rebuilt = true;
        }
    }
    // A new stage has no curve yet. The replay sets the curves of the other existing stages again
    // too, with the same values.
    if (rebuilt) {
        const auto& o = mObdrc;
        SetPar_OBDRC(o[0], o[1], o[2], o[3], o[4], o[5], o[6], o[7]);
    }
    return 0;
}

ComplexInt* Plenivox_FFT_MB::GetSpectrumMag(CHNUM_T ch) {
    // Points into the object's own storage of kBins entries, so the caller must not free it or
    // keep it beyond the object's life.
    return mSpectra[ch == 1 ? 1 : 0];
}

int Plenivox_FFT_MB::Exe(int* out, int* in, int frames) {
    if (frames <= 0) return 0;
    // Fewer than 256 frames make no hop at all, and the whole output is then silence.
    const int hops = frames / kHop;
    for (int h = 0; h < hops; ++h) {
        const int words = kHop * mChannels;
        const int offset = h * words;
        if (mChannels == 1) {
            // Mono runs behind the delayed samples of the previous hop.
            std::copy(in + offset, in + offset + words, mWork.begin() + mMonoDelay);
            // With a delay of 10 the new samples sit at 10 to 265, while only 0 to 255 are
            // processed here.
            ProcessHop(mWork.data());
            std::copy(mWork.begin(), mWork.begin() + words, out + offset);
            std::copy(in + offset + words - mMonoDelay, in + offset + words, mWork.begin());
        } else {
            std::copy(in + offset, in + offset + words, mWork.begin());
            ProcessHop(mWork.data());
            std::copy(mWork.begin(), mWork.begin() + words, out + offset);
        }
    }
    // A tail shorter than a hop cannot be processed; it leaves as silence rather than as
    // whatever the caller's buffer held.
    const int done = hops * kHop * mChannels;
    // For 600 frames two hops are processed and the last 88 frames are zeroed, yet 600 is
    // returned.
    std::fill(out + done, out + frames * mChannels, 0);
    return frames;
}

// Works in place on kHop frames, and the order matters: each stage measures levels left by the one
// before it.
void Plenivox_FFT_MB::ProcessHop(int* hop) {
    const bool hpfBefore = mHpfEnable == 1 && mHpf[0] && mHpf[1];
    int* hpfSections[2] = {mHpfCoeffs[0], mHpfCoeffs[1]};
    if (hpfBefore) {
        // The same two coefficient sets serve this pair and the pair after the band stages, so the
        // signal passes each section twice.
        Filter* const before[2] = {mHpf[0].get(), mHpf[1].get()};
        Filter::IIRExe_chain(before, hpfSections, 2, hop, kHop, mChannels);
    }
    if (mPreDrc) mPreDrc->Exe(hop, hop, kHop);
    // Mode 1 skips the allpass bank; the filtered-X stage below runs in both modes.
    if (mMode != 1) {
        if (mChannels == 2) {
            // Interleaved stereo is viewed as 256 left and right pairs, without copying.
            emqf_stereo(reinterpret_cast<int(*)[2]>(hop), reinterpret_cast<int(*)[2]>(hop));
        } else {
            emqf_mono(hop, hop);
        }
    }
    if (mChannels == 2) {
        filteredX_stereo(reinterpret_cast<int(*)[2]>(hop), reinterpret_cast<int(*)[2]>(hop));
    } else {
        filteredX_mono(hop, hop);
    }
    if (mHpfEnable == 1 && mHpf[2] && mHpf[3]) {
        Filter* const after[2] = {mHpf[2].get(), mHpf[3].get()};
        Filter::IIRExe_chain(after, hpfSections, 2, hop, kHop, mChannels);
    }
    // The mode tests exclude each other, so at most one output DRC runs.
    if (mObdrcMode == 1 && mOutputDrc) mOutputDrc->Exe(hop, hop, kHop);
    if (mObdrcMode == 2 && mOutputDrc2) mOutputDrc2->Exe(hop, hop, kHop);
    // Comes last so that it also acts on peaks raised by the gains before it.
    if (mLimiter) mLimiter->Exe(hop, hop, kHop);
}

void Plenivox_FFT_MB::BufInit(int channels) {
    mRing.Init(kHop * (channels == 2 ? 2 : 1));
}

int Plenivox_FFT_MB::PUSHbuf(const int* in, int words) {
    return mRing.Push(in, words) ? 1 : 0;
}

void Plenivox_FFT_MB::POPbuf(int* out, int words) {
    mRing.Pop(out, words);
}

// frames must not exceed kHop. A push can then complete at most one half of the ring, so a single
// Exe call is enough.
int Plenivox_FFT_MB::BufProc(int* out, int* in, int frames) {
    const int words = frames * mChannels;
    if (PUSHbuf(in, words) == 1) {
        int* half = mRing.CompletedHalf();
        // A completed half is exactly one hop, so Exe leaves no silent tail; the result replaces
        // the input inside the ring.
        Exe(half, half, kHop);
    }
    POPbuf(out, words);
    return frames;
}

int Plenivox_FFT_MB::Exe_Buffered(int* out, int* in, int frames) {
    // Limits each BufProc call to one hop. Positions are counted in frames and multiplied by
    // mChannels to reach the interleaved samples.
    return plenivox::ForEachChunk(frames, kHop, [&](int done, int n) {
        BufProc(out + done * mChannels, in + done * mChannels, n);
    });
}

Plenivox_FFT_MB_Interface* Plenivox_FFT_MB_Factory::Create() {
    return audio_blocks::MakeBlock<Plenivox_FFT_MB>();
}

void Plenivox_FFT_MB_Factory::Destroy(Plenivox_FFT_MB_Interface* mb) {
    // The interface's virtual destructor makes this release the owned blocks as well; null is
    // allowed.
    delete mb;
}
