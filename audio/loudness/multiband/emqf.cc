// Allpass-bank path of the hybrid mode: two doubly-complementary allpass crossovers split the
// lowest part of the spectrum into three bands, each band gets a gain, and the bands are summed
// again with the phase compensation of the second crossover and a DC blocker.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/fixed_point.h"
#include "multiband/FFT_MB.h"

namespace {

constexpr int kBands = Plenivox_FFT_MB::kEmqfBands;
constexpr int64_t kFullScale = 1 << 23;
constexpr int64_t kMinNeighbourShare = 838860;  // 0.1 in Q23
// Largest band gain whose Q24 ramp still fits 32 bits.
constexpr int64_t kMaxGainQ15 = (int64_t{1} << 31) / 512 - 1;

// Crossovers at about 176 Hz and 451 Hz (48 kHz), Q30: branch 0 sections, branch 1 first-order
// coefficient and an unused word, branch 1 sections.
constexpr int32_t kCrossovers[2][kEmqfCrossoverWords] = {
        {-2104374097, 1031184530, -2129818676, 1056635787, -1049422621, 0, -2116754576, 1043568258,
         -2141449435, 1068269598},
        {-2050028367, 979848268, 0, 0, 0, 0, -1012285478, 0, -2109170168, 1039092823},
};

struct CrossoverRecords {
    int records[2][5][5];
    CrossoverRecords() {
        for (int x = 0; x < 2; ++x) plenivox::EmqfSectionRecords(kCrossovers[x], records[x]);
    }
};

const CrossoverRecords& Records() {
    static const CrossoverRecords records;
    return records;
}

double Db(double linearQ23) {
    return 20.0 * std::log10(linearQ23 / kFullScale);
}

// y[k] = y[k-1] - floor(y[k-1] / 1024) + x[k] - x[k-1], clamped to 32 bits; state holds x[-1]
// and y[-1]. The recursion leaks a telescoping sum of differences, so every y stays within
// |y[-1]| + 3 * peak + n, where peak is the largest |x| including x[-1] (the floor adds less
// than one per step). When that bound fits 32 bits no clamp can happen and the loop runs on
// plain 32-bit words without the range test, which is most of its cost.
void DcBlock(int* x, int n, int32_t* state) {
    int64_t x1 = state[0], y1 = state[1];
    const int64_t peak = std::max<int64_t>(plenivox::peak_magnitude(x, n), std::abs(x1));
    if (n > 0 && n <= Plenivox_FFT_MB::kHop &&
        std::abs(y1) + 3 * peak + n <= std::numeric_limits<int32_t>::max()) {
        // Unsigned words: the same bits as the exact sums, which the bound keeps in range. The
        // differences come first, four per SSE2 step, so that the serial loop is the recursion
        // alone.
        uint32_t d[Plenivox_FFT_MB::kHop];
        const int m = n;
        d[0] = static_cast<uint32_t>(x[0]) - static_cast<uint32_t>(x1);
        int k = 1;
#if defined(__x86_64__)
        for (; k + 4 <= m; k += 4) {
            const __m128i now = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k));
            const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + k - 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k), _mm_sub_epi32(now, before));
        }
#endif
        for (; k < m; ++k) d[k] = static_cast<uint32_t>(x[k]) - static_cast<uint32_t>(x[k - 1]);
        const uint32_t px = static_cast<uint32_t>(x[m - 1]);
        uint32_t py = static_cast<uint32_t>(y1);
#pragma GCC unroll 4
        for (k = 0; k < m; ++k) {
            py = py - static_cast<uint32_t>(static_cast<int32_t>(py) >> 10) + d[k];
            x[k] = static_cast<int32_t>(py);
        }
        state[0] = static_cast<int32_t>(px);
        state[1] = static_cast<int32_t>(py);
        return;
    }
    for (int k = 0; k < n; ++k) {
        const int64_t in = x[k];
        // The recursion waits only on y1 - (y1 >> 10); the clamp, rarely needed, is a branch
        // off that path.
        int64_t y = (y1 - (y1 >> 10)) + (in - x1);
        if (__builtin_expect(y != static_cast<int32_t>(y), 0)) {
            y = std::clamp<int64_t>(y, std::numeric_limits<int32_t>::min(),
                                    std::numeric_limits<int32_t>::max());
        }
        x[k] = static_cast<int32_t>(y);
        x1 = in;
        y1 = y;
    }
    state[0] = static_cast<int32_t>(x1);
    state[1] = static_cast<int32_t>(y1);
}

}  // namespace

long long Plenivox_FFT_MB::AP_filter_pair(int* low, int* high, const int* in, int crossover,
                                          int* state, int n) {
    return Plenivox_EMQF_MB_ap_double_analysis_IIR9_NEON(low, high, in,
                                                         Records().records[crossover], state, n);
}

void Plenivox_FFT_MB::AP_filter_add(int* out, const int* band, const int* lower, int crossover,
                                    int* state, int n, int band_index) {
    const EmqfBand& b = mEmqf[band_index];
    Plenivox_EMQF_MB_ap_IIR4_applygain_add(out, band, lower, Records().records[crossover], state,
                                           n, b.rampStart, b.rampStep);
}

void Plenivox_FFT_MB::Analysis_Bank(int (*bands)[kHop], int* in, int (*state)[kEmqfStateWords],
                                    int n, long long* powers) {
    // The first crossover leaves band 0 and the remainder above it; the second splits that.
    powers[0] = AP_filter_pair(bands[0], bands[2], in, 0, state[0], n);
    powers[1] = AP_filter_pair(bands[1], bands[2], bands[2], 1, state[1], n);
    powers[2] = Plenivox_EMQF_MB_rms(bands[2], n);
}

void Plenivox_FFT_MB::Synthesis_Bank(int* out, int (*bands)[kHop],
                                     int (*state)[kEmqfSynthesisStateWords], int n) {
    Plenivox_EMQF_MB_band_gain_mul_lin(bands[0], mEmqf[0].rampStart, mEmqf[0].rampStep, n);
    // Band 0 passes the second crossover's branch 0 so that its phase matches bands 1 and 2.
    AP_filter_add(out, bands[1], bands[0], 1, state[0], n, 1);
    Plenivox_EMQF_MB_band_gain_mul_lin(bands[2], mEmqf[2].rampStart, mEmqf[2].rampStep, n);
    plenivox::SaturatingSum(out, bands[2], out, n);
}

int32_t Plenivox_FFT_MB::EmqfTarget(const EmqfBand& band, int64_t rms, int64_t cap) const {
    const double capQ15 =
            rms > 0 ? static_cast<double>(cap) * 32768.0 / static_cast<double>(rms) : 0;
    if (mEmqfCurveType == -1) {
        if (rms < 1) return band.gain;
        const double d = Db(static_cast<double>(rms)), e = Db(static_cast<double>(cap));
        if (e - band.gainDb / 0.3 >= d) return band.gain;
        if (e > d) return static_cast<int32_t>(32768.0 * std::pow(10.0, 0.3 * (e - d) / 20.0));
        return static_cast<int32_t>(capQ15);
    }
    if (mEmqfCurveType == 1) {
        if (rms >= 1 && cap < ((rms * band.gain) >> 15)) return static_cast<int32_t>(capQ15);
        return band.gain;
    }
    const double d = rms < 1 ? -96.0 : std::max(Db(static_cast<double>(rms)), -96.0);
    const double o = Plenivox_DRC_classic::CurveOutput(band.curve, static_cast<float>(d));
    const double capDb = cap > 0 ? Db(static_cast<double>(cap)) : -200.0;
    return static_cast<int32_t>(std::min(32768.0 * std::pow(10.0, (std::min(capDb, o) - d) / 20.0),
                                         static_cast<double>(kMaxGainQ15)));
}

void Plenivox_FFT_MB::EmqfGains(const int64_t* m, const int32_t* peaks, int n) {
    for (int i = 0; i < kBands; ++i) {
        EmqfBand& band = mEmqf[i];
        const int64_t rms = static_cast<int64_t>(std::sqrt(static_cast<double>(m[i])));
        const int64_t below = i > 0 ? m[i - 1] : 0;
        const int64_t above = i + 1 < kBands ? m[i + 1] : 0;
        const int64_t f = m[i] / (((below + m[i]) >> 23) + 2);
        const int64_t g = m[i] / (((m[i] + above) >> 23) + 2);
        const double share =
                static_cast<double>(std::max(std::min(f, g), kMinNeighbourShare)) / kFullScale;
        const int64_t cap = static_cast<int64_t>(band.limit * std::sqrt(share));

        const int64_t t = std::clamp<int64_t>(EmqfTarget(band, rms, cap), 0, kMaxGainQ15);
        const int64_t c = band.smoothed < t ? band.release : band.attack;
        int64_t s = std::clamp<int64_t>(t + (((band.smoothed - t) * c) >> 15), 0, kMaxGainQ15);
        // The band may not be driven past full scale within this hop.
        if (peaks[i] > 0 && ((peaks[i] * s) >> 15) >= kFullScale) s = (kFullScale << 15) / peaks[i];
        band.smoothed = static_cast<int32_t>(s);

        // A falling gain takes effect one hop early (the minimum with the previous hop's gain).
        const int32_t applied = std::min(band.smoothed, band.previous);
        band.previous = band.smoothed;
        const int64_t start = static_cast<int64_t>(band.applied) * 512;
        band.rampStart = static_cast<int32_t>(start);
        band.rampStep = static_cast<int32_t>((static_cast<int64_t>(applied) * 512 - start) / n);
        band.applied = applied;
    }
}

void Plenivox_FFT_MB::emqf_band_processing_mono(int (*bands)[kHop], long long* powers, int n) {
    int64_t m[kBands];
    int32_t peaks[kBands];
    for (int i = 0; i < kBands; ++i) {
        m[i] = powers[i] / n;
        peaks[i] = plenivox::peak_magnitude(bands[i], n);
    }
    EmqfGains(m, peaks, n);
}

void Plenivox_FFT_MB::emqf_band_processing_stereo(int (*left)[kHop], int (*right)[kHop],
                                                  long long* powersLeft, long long* powersRight,
                                                  int n) {
    int64_t m[kBands];
    int32_t peaks[kBands];
    for (int i = 0; i < kBands; ++i) {
        m[i] = std::max(powersLeft[i], powersRight[i]) / n;
        peaks[i] = std::max(plenivox::peak_magnitude(left[i], n),
                            plenivox::peak_magnitude(right[i], n));
    }
    EmqfGains(m, peaks, n);
}

void Plenivox_FFT_MB::emqf_mono(int* out, int* in) {
    auto& bands = mEmqfBandBuf[0];
    long long powers[kBands];
    Analysis_Bank(bands, in, mAnalysisState[0], kHop, powers);
    emqf_band_processing_mono(bands, powers, kHop);
    Synthesis_Bank(out, bands, mSynthesisState[0], kHop);
    DcBlock(out, kHop, mDcState[0]);
}

void Plenivox_FFT_MB::emqf_stereo(int (*out)[2], int (*in)[2]) {
    int channel[2][kHop];
    for (int k = 0; k < kHop; ++k) {
        channel[0][k] = in[k][0];
        channel[1][k] = in[k][1];
    }
    long long powers[2][kBands];
    for (int ch = 0; ch < 2; ++ch) {
        Analysis_Bank(mEmqfBandBuf[ch], channel[ch], mAnalysisState[ch], kHop, powers[ch]);
    }
    emqf_band_processing_stereo(mEmqfBandBuf[0], mEmqfBandBuf[1], powers[0], powers[1], kHop);
    for (int ch = 0; ch < 2; ++ch) {
        Synthesis_Bank(channel[ch], mEmqfBandBuf[ch], mSynthesisState[ch], kHop);
        DcBlock(channel[ch], kHop, mDcState[ch]);
    }
    for (int k = 0; k < kHop; ++k) {
        out[k][0] = channel[0][k];
        out[k][1] = channel[1][k];
    }
}
