// The block paths of the equaliser, the biquad and the allpass crossovers against sample-by-sample
// models of their arithmetic: every output word must match, on full-scale input that saturates
// as well as on program-level input.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>
#include <vector>

#include "common/fixed_point.h"
#include "eq/Plenivox_EQ_classic.h"
#include "filter/Filter.h"
#include "multiband/emqf_kernels.h"
#include "signal_helpers.h"

namespace {

using namespace plenivox;
using plenivox_test::random_samples;

// Inputs: program level, full scale (the 32-bit range) and program level with full-scale bursts,
// which moves the crossovers between their narrow and saturating forms within a block.
std::vector<std::vector<int>> Inputs(int n) {
    std::vector<std::vector<int>> inputs;
    inputs.push_back(random_samples(n, 1 << 23, 11));
    inputs.push_back(random_samples(n, std::numeric_limits<int>::max(), 12));
    auto bursts = random_samples(n, 1 << 22, 13);
    const auto loud = random_samples(n, std::numeric_limits<int>::max(), 14);
    for (int i = 0; i < n; ++i) {
        if ((i / 40) % 5 == 3) bursts[i] = loud[i];
    }
    inputs.push_back(bursts);
    return inputs;
}

// ---- Equaliser: the eight parallel peaking bands and the two shelves, one sample at a time.

class EqModel {
public:
    explicit EqModel(const Plenivox_EQ_classic& eq) : eq_(eq) {}

    int32_t Sample(int32_t x, int ch) {
        const int32_t xs = x >> 4;
        int32_t y = wrap_add(xs, Peaking(1, x, xs, ch));
        for (int band = 2; band <= 8; ++band) {
            if (eq_.PeakingGain(band) == 0 || eq_.PeakingCoefficients(band)[0] == 0) continue;
            y = wrap_add(y, Peaking(band, x, xs, ch));
        }
        for (int band : {0, 9}) {
            const auto& c = eq_.ShelfCoefficients(band);
            const bool unity = (c[0] == 8192 || c[0] == (1 << 29)) && c[1] == 0 && c[2] == 0 &&
                               c[3] == 0 && c[4] == 0;
            if (unity) continue;
            ShelfState& s = shelf_[ch][band == 0 ? 0 : 1];
            y = eq_.HighPrecision(band) ? shelf_precise(c.data(), s, y) : shelf_normal(c.data(), s, y);
        }
        return wrap_shl(y, 4);
    }

private:
    int32_t Peaking(int band, int32_t x, int32_t xs, int ch) {
        const auto& c = eq_.PeakingCoefficients(band);
        const int64_t gain = eq_.PeakingGain(band);
        PeakingState& s = peak_[ch][band - 1];
        if (eq_.HighPrecision(band)) return peaking_precise(s, x & ~0xF, c[1], c[2], (gain * c[0]) >> 28);
        return peaking_normal(s, xs, saturate16(c[1]), saturate16(c[2]),
                              (gain * saturate16(c[0])) >> 12);
    }

    const Plenivox_EQ_classic& eq_;
    PeakingState peak_[2][8]{};
    ShelfState shelf_[2][2]{};
};

TEST(BlockExactness, EqualiserMatchesItsSampleModel) {
    // Precise and normal peaking bands in every mix the lanes take (one or two vectors of
    // normal bands, with and without precise ones), bands switched off by a zero gain, both
    // shelf forms.
    const int low_freqs[10] = {120, 60, 150, 400, 1100, 3100, 8000, 12000, 16000, 3000};
    const int high_freqs[10] = {120, 1000, 1500, 2400, 3100, 5100, 8000, 12000, 16000, 3000};
    const float qs[10] = {0.7f, 1, 2, 1, 0.5f, 1, 3, 1.24f, 5, 0.7f};
    const struct {
        const int* freqs;
        int gains[10];
    } cases[] = {{low_freqs, {6, 15, -15, 3, 0, 9, -6, 0, 12, -6}},
                 {low_freqs, {-9, 1, 0, 0, 15, 0, 0, 0, 0, 9}},
                 {low_freqs, {0, 0, 4, 0, 0, 0, 0, 0, 0, 0}},
                 {low_freqs, {0, 0, 0, 3, 5, -4, 7, 2, -3, 0}},
                 {high_freqs, {0, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
                 {high_freqs, {0, 1, 0, 3, 0, 0, 0, 0, 0, 0}},
                 {high_freqs, {3, 6, -2, 4, 1, 9, -8, 5, 2, 0}}};
    for (const auto& [freqs, gains] : cases) {
        for (int channels : {1, 2}) {
            for (const auto& in : Inputs(2 * 1000)) {
                Plenivox_EQ_classic eq;
                eq.Init(48000);
                eq.SetPar(gains, freqs, qs);
                EqModel model(eq);
                const int frames = static_cast<int>(in.size()) / channels;
                std::vector<int> want(frames * channels);
                for (int i = 0; i < frames * channels; ++i) want[i] = model.Sample(in[i], i % channels);
                std::vector<int> got(in.size());
                // Uneven calls, the last one in place.
                int done = 0;
                for (int n : {1, 127, 300, 129}) {
                    const int* src = in.data() + done * channels;
                    int* dst = got.data() + done * channels;
                    if (channels == 2) {
                        eq.Exe(reinterpret_cast<int(*)[2]>(dst), reinterpret_cast<const int(*)[2]>(src), n);
                    } else {
                        eq.Exe(dst, src, n);
                    }
                    done += n;
                }
                std::copy(in.begin() + done * channels, in.begin() + frames * channels,
                          got.begin() + done * channels);
                int* rest = got.data() + done * channels;
                if (channels == 2) {
                    eq.Exe(reinterpret_cast<int(*)[2]>(rest), reinterpret_cast<const int(*)[2]>(rest), frames - done);
                } else {
                    eq.Exe(rest, rest, frames - done);
                }
                got.resize(want.size());
                ASSERT_EQ(got, want) << "channels " << channels << " gains " << gains[0];
            }
        }
    }
}

// ---- Biquad: the section with its carried low word, one sample at a time.

int32_t SectionModel(const int* c, int* st, int32_t in) {
    int64_t acc = int64_t{c[0]} * in;
    acc = wrap_add64(acc, int64_t{c[1]} * st[0]);
    acc = wrap_add64(acc, int64_t{c[2]} * st[1]);
    acc = wrap_add64(acc, int64_t{c[3]} * st[2]);
    acc = wrap_add64(acc, int64_t{c[4]} * st[3]);
    acc = wrap_add64(acc, static_cast<int64_t>(static_cast<uint32_t>(st[4])));
    const int32_t h = high32(acc);
    st[1] = st[0];
    st[0] = in;
    st[3] = st[2];
    st[2] = wrap_shl(h, 2);
    st[4] = static_cast<int32_t>(low32(acc));
    return h;
}

TEST(BlockExactness, BiquadMatchesItsSampleModel) {
    Filter f;
    int sections[3][5];
    f.GetHPFcoeffs(sections, 150, 48000);
    f.BQcoeff_compute(sections[2], 1000, 500, 12, 48000, kFilterPeaking);
    for (const auto& c : sections) {
        for (int channels : {1, 2}) {
            for (const auto& in : Inputs(2 * 700)) {
                int model[2][5] = {};
                std::vector<int> want(in);
                for (size_t i = 0; i < want.size(); ++i) {
                    int* st = model[channels == 2 ? i % 2 : 0];
                    const int32_t h = SectionModel(c, st, wrap_shl(in[i], channels == 1 ? 4 : 2));
                    want[i] = channels == 1 ? wrap_add(h, 2) >> 2 : h;
                }
                std::vector<int> got(in);
                int state[2][5] = {};
                const int frames = static_cast<int>(in.size()) / channels;
                f.IIRExe_frame(got.data(), 333, channels, const_cast<int*>(c), state);
                f.IIRExe_frame(got.data() + 333 * channels, frames - 333, channels,
                               const_cast<int*>(c), state);
                ASSERT_EQ(got, want) << "channels " << channels;
            }
        }
    }
}

// A cascade of two, three or four sections run through its pair or chain lane forms gives
// what its sections give one after another, also across a coefficient change, whose fade runs
// the sections in turn meanwhile. Short blocks reach the first and last frames of the lane
// forms, which run some of their sections apart.
TEST(BlockExactness, ChainedSectionsMatchSectionsInTurn) {
    Filter design;
    int sections[4][5], changed[5];
    design.GetHPFcoeffs(sections, 150, 48000);
    design.BQcoeff_compute(sections[2], 1000, 500, 12, 48000, kFilterPeaking);
    design.BQcoeff_compute(sections[3], 5000, 2000, -6, 48000, kFilterPeaking);
    design.BQcoeff_compute(changed, 3000, 800, -9, 48000, kFilterPeaking);
    constexpr int kBlocks = 24;
    for (int count : {2, 3, 4}) {
        for (int block : {480, 1, 2, 3, 7}) {
            for (int channels : {1, 2}) {
                for (const auto& in : Inputs(2 * 480 * kBlocks)) {
                    Filter chained[4], alone[4];
                    Filter* chain[4] = {&chained[0], &chained[1], &chained[2], &chained[3]};
                    int* coeffs[4] = {sections[0], sections[1], sections[2], sections[3]};
                    std::vector<int> got(in.begin(), in.begin() + block * kBlocks * channels),
                            want(got);
                    for (int b = 0; b < kBlocks; ++b) {
                        // Block 3 moves the middle section to new coefficients; block 9 moves
                        // it back while another change is still fading.
                        if (b == 3) coeffs[1] = changed;
                        if (b == 9) coeffs[1] = sections[1];
                        int* g = got.data() + b * block * channels;
                        int* w = want.data() + b * block * channels;
                        Filter::IIRExe_chain(chain, coeffs, count, g, block, channels);
                        for (int k = 0; k < count; ++k) alone[k].IIRExe(w, block, channels, coeffs[k]);
                        ASSERT_EQ(got, want) << "sections " << count << " block " << block
                                             << " channels " << channels << " at " << b;
                    }
                }
            }
        }
    }
}

// The level scans' peak: the largest |x| saturated at INT32_MAX, INT32_MIN included.
TEST(BlockExactness, PeakMagnitudeMatchesWideAbsolute) {
    for (auto in : Inputs(999)) {
        for (int corner : {INT32_MIN, INT32_MAX, INT32_MIN + 1}) {
            in[500] = corner;
            for (int n : {0, 1, 7, 999}) {
                int64_t want = 0;
                for (int i = 0; i < n; ++i) want = std::max<int64_t>(want, std::llabs(int64_t{in[i]}));
                ASSERT_EQ(plenivox::peak_magnitude(in.data(), n), std::min<int64_t>(want, INT32_MAX))
                        << "n " << n << " corner " << corner;
            }
        }
    }
}

// ---- Allpass crossovers: doubled products, saturating sums and a saturated rounded output.

struct AllpassModel {
    int32_t c[5];
    int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    static int64_t Add(int64_t a, int64_t b) {
        int64_t sum;
        if (__builtin_add_overflow(a, b, &sum)) {
            return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
        }
        return sum;
    }
    static int64_t Doubled(int32_t k, int32_t v) {
        const int64_t p = int64_t{k} * v;
        return p == (int64_t{1} << 62) ? std::numeric_limits<int64_t>::max() : 2 * p;
    }
    int32_t Run(int32_t x) {
        int64_t acc = Doubled(c[0], x);
        acc = Add(acc, Doubled(c[1], x1));
        acc = Add(acc, Doubled(c[2], x2));
        acc = Add(acc, Doubled(c[3], y1));
        acc = Add(acc, Doubled(c[4], y2));
        const int64_t y = Add(acc, int64_t{1} << 30) >> 31;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = static_cast<int32_t>(std::clamp<int64_t>(y, INT32_MIN, INT32_MAX));
        return y1;
    }
};

int32_t RampModel(int32_t x, int64_t g) {
    const __int128 rounded = (static_cast<__int128>(int64_t{x} * 128) * g + (int64_t{1} << 30)) >> 31;
    const auto wide = static_cast<int64_t>(std::clamp<__int128>(rounded, INT64_MIN, INT64_MAX));
    return static_cast<int32_t>(std::clamp<int64_t>(wide, INT32_MIN, INT32_MAX));
}

TEST(BlockExactness, CrossoversMatchTheirSampleModel) {
    // A crossover of realistic allpass sections, and one with extreme words (-2^31 included).
    const int32_t kOne = (1 << 30) - 1;
    int records[2][5][5];
    const int32_t weights[10] = {-1288490189, 536870912, -966367642, 805306368, 429496730, 0,
                                 -1503238554, 322122547, 214748365, 751619277};
    EmqfSectionRecords(weights, records[0]);
    const int32_t extreme[5][5] = {{INT32_MIN, INT32_MAX, kOne, INT32_MIN, -kOne},
                                   {kOne, INT32_MIN, INT32_MIN, kOne, INT32_MAX},
                                   {INT32_MAX, kOne, 0, INT32_MIN, 0},
                                   {-kOne, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN},
                                   {INT32_MIN, INT32_MIN, kOne, -kOne, kOne}};
    std::copy(&extreme[0][0], &extreme[0][0] + 25, &records[1][0][0]);
    // Two calls of 101 and 199 samples: chunks of 64 and shorter ones with odd lengths.
    constexpr int n = 300, kFirst = 101;
    for (const auto& c : records) {
        for (const auto& in : Inputs(n)) {
            AllpassModel m[5];
            for (int i = 0; i < 5; ++i) std::copy(c[i], c[i] + 5, m[i].c);
            std::vector<int> want_low(n), want_high(n), want_sum(n);
            int64_t want_power[2] = {};
            const int g0 = 1 << 25, step = -70000;
            for (int k = 0; k < n; ++k) {
                const int32_t a0 = m[1].Run(m[0].Run(in[k]));
                const int32_t a1 = m[4].Run(m[3].Run(m[2].Run(in[k])));
                want_low[k] = static_cast<int32_t>((int64_t{a0} + a1) >> 1);
                want_high[k] = static_cast<int32_t>((int64_t{a0} - a1) >> 1);
                int64_t& p = want_power[k < kFirst ? 0 : 1];
                p = AllpassModel::Add(p, int64_t{want_low[k]} * want_low[k]);
            }
            AllpassModel b[2] = {m[0], m[1]};
            b[0].x1 = b[0].x2 = b[0].y1 = b[0].y2 = 0;
            b[1].x1 = b[1].x2 = b[1].y1 = b[1].y2 = 0;
            for (int k = 0; k < n; ++k) {
                const int32_t allpass = b[1].Run(b[0].Run(want_high[k]));
                want_sum[k] = static_cast<int32_t>(std::clamp<int64_t>(
                        int64_t{allpass} + RampModel(in[k], g0 + int64_t{k} * step), INT32_MIN,
                        INT32_MAX));
            }

            // In place as the bank calls it (high over the input), in two calls.
            std::vector<int> low(n), high(in);
            int state[kEmqfStateWords] = {};
            EXPECT_EQ(Plenivox_EMQF_MB_ap_double_analysis_IIR9_NEON(low.data(), high.data(),
                                                                     high.data(), c, state, kFirst),
                      want_power[0]);
            EXPECT_EQ(Plenivox_EMQF_MB_ap_double_analysis_IIR9_NEON(
                              low.data() + kFirst, high.data() + kFirst, high.data() + kFirst, c,
                              state, n - kFirst),
                      want_power[1]);
            ASSERT_EQ(low, want_low);
            ASSERT_EQ(high, want_high);

            std::vector<int> sum(n);
            int synthesis[kEmqfSynthesisStateWords] = {};
            Plenivox_EMQF_MB_ap_IIR4_applygain_add(sum.data(), in.data(), want_high.data(), c,
                                                   synthesis, n, g0, step);
            ASSERT_EQ(sum, want_sum);

            // A gain ramp that leaves int32 partway takes the wide product throughout.
            const int64_t wide_step = (int64_t{INT32_MAX} - g0) / (n / 2);
            for (int k = 0; k < n; ++k) {
                const int32_t allpass = b[1].Run(b[0].Run(want_high[k]));
                want_sum[k] = static_cast<int32_t>(std::clamp<int64_t>(
                        int64_t{allpass} + RampModel(in[k], g0 + k * wide_step), INT32_MIN,
                        INT32_MAX));
            }
            Plenivox_EMQF_MB_ap_IIR4_applygain_add(sum.data(), in.data(), want_high.data(), c,
                                                   synthesis, n, g0,
                                                   static_cast<int>(wide_step));
            ASSERT_EQ(sum, want_sum);

            // Blocks of one, two, three... samples: the sections' first and last steps alone.
            std::vector<int> whole(n), pieces(n);
            int whole_state[kEmqfSynthesisStateWords] = {};
            int piece_state[kEmqfSynthesisStateWords] = {};
            Plenivox_EMQF_MB_ap_IIR4_applygain_add(whole.data(), in.data(), want_high.data(), c,
                                                   whole_state, n, g0, step);
            for (int k0 = 0, len = 1; k0 < n; k0 += len, ++len) {
                const int m = std::min(len, n - k0);
                Plenivox_EMQF_MB_ap_IIR4_applygain_add(pieces.data() + k0, in.data() + k0,
                                                       want_high.data() + k0, c, piece_state, m,
                                                       g0 + k0 * step, step);
            }
            ASSERT_EQ(pieces, whole);
        }
    }
}

// Band gain ramps against the 128-bit product, for ramps within int32 (the usual gains, and
// both ends of the range) and ramps that leave it, over full-scale samples.
TEST(BlockExactness, BandGainRampsMatchTheirSampleModel) {
    struct Ramp {
        int g0, step;
    };
    constexpr int n = 240;
    const Ramp ramps[] = {{1 << 24, 3000},       {1 << 25, -70000},     {INT32_MAX, 0},
                          {INT32_MIN, 0},        {INT32_MIN, 8947848},  {INT32_MAX, -8947848},
                          {INT32_MAX - 5, 1},    {INT32_MIN + 5, -1},   {0, INT32_MAX}};
    for (auto in : Inputs(n)) {
        in[0] = INT32_MIN;
        in[1] = INT32_MAX;
        for (const Ramp& r : ramps) {
            // A length that is not a multiple of eight or four runs the narrower forms on its
            // tail after the grouped samples.
            for (const int len : {n, n - 3}) {
                std::vector<int> got(in.begin(), in.begin() + len), want(len);
                for (int k = 0; k < len; ++k) {
                    want[k] = RampModel(in[k], r.g0 + int64_t{k} * r.step);
                }
                Plenivox_EMQF_MB_band_gain_mul_lin(got.data(), r.g0, r.step, len);
                ASSERT_EQ(got, want) << "ramp " << r.g0 << " step " << r.step << " length " << len;
            }
        }
    }
}

// Saturating sums of every sign combination at and near the limits, over a length with a tail.
TEST(BlockExactness, SaturatingSumsMatchWideSums) {
    const int32_t values[] = {INT32_MIN, INT32_MIN + 1, -(1 << 30), -1, 0, 1, 1 << 30,
                              INT32_MAX - 1, INT32_MAX};
    std::vector<int32_t> a, b, want;
    for (const int32_t x : values) {
        for (const int32_t y : values) {
            a.push_back(x);
            b.push_back(y);
            want.push_back(static_cast<int32_t>(
                    std::clamp<int64_t>(int64_t{x} + y, INT32_MIN, INT32_MAX)));
        }
    }
    std::vector<int32_t> got(a.size());
    SaturatingSum(a.data(), b.data(), got.data(), static_cast<int>(a.size()));
    EXPECT_EQ(got, want);
    SaturatingSum(a.data(), b.data(), a.data(), static_cast<int>(a.size()));
    EXPECT_EQ(a, want);
}

}  // namespace

// The band power: half of the saturating sum of 2 x^2 (rounded up), against a 128-bit sum.
// Samples just inside and outside 2^26, full-scale ones and blocks longer than 512 take the
// saturating form in place of the eight-lane one; some lengths leave a tail.
TEST(BlockExactness, BandPowerMatchesWideSum) {
    for (auto in : Inputs(700)) {
        for (int corner : {1 << 26, (1 << 26) + 1, -(1 << 26), INT32_MAX, 0}) {
            if (corner != 0) in[3] = corner;
            for (int n : {0, 5, 8, 256, 509, 512, 700}) {
                __int128 wide = 0;
                for (int k = 0; k < n; ++k) wide += 2 * static_cast<__int128>(in[k]) * in[k];
                const int64_t saturated = static_cast<int64_t>(
                        std::min<__int128>(wide + 1, std::numeric_limits<int64_t>::max()));
                ASSERT_EQ(Plenivox_EMQF_MB_rms(in.data(), n), saturated >> 1)
                        << "n " << n << " corner " << corner;
            }
        }
    }
}
