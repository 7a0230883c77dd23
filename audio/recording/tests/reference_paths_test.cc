// The fast paths of the chain against straightforward forms of the same arithmetic: each
// reference below is the plain per-sample loop, and the library must match it bit for bit on
// random data, random states and extreme values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "fixedpoint/basic_op.h"
#include "level/ombrix_biquad.h"
#include "mic/Tessalune_MicBlock.h"
#include "mic/q14_biquad.h"

namespace tessalune::test {
namespace {

// The Q30 biquad one sample at a time, as it is defined.
void ReferenceBiquad(int* data, int stride, const int* c, int* state, int count) {
    // The state holds the last two inputs and outputs, all scaled by 4, and then the low 32 bits
    // left over from the previous sum.
    int32_t x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
    uint32_t e = static_cast<uint32_t>(state[4]);
    for (int n = 0; n < count; ++n) {
        // A Q30 coefficient times a sample scaled by 4 is in Q32, so the upper half of the sum is
        // the output: gain 1 << 30 and sample 5 give 20 * 2^30 = 5 * 2^32, hence 5. The shift goes
        // through uint32_t because samples of 2^29 and more wrap.
        const int32_t x = static_cast<int32_t>(static_cast<uint32_t>(data[n * stride]) * 4u);
        // Each product fits int64_t, but the sum of five may not, so they are added as unsigned
        // and wrap. The feedback terms are added, not subtracted, so c[3] and c[4] carry that
        // sign.
        const uint64_t acc = uint64_t{e} + static_cast<uint64_t>(int64_t{c[0]} * x) +
                             static_cast<uint64_t>(int64_t{c[1]} * x1) + static_cast<uint64_t>(int64_t{c[2]} * x2) +
                             static_cast<uint64_t>(int64_t{c[3]} * y1) + static_cast<uint64_t>(int64_t{c[4]} * y2);
        const int32_t out = static_cast<int32_t>(acc >> 32);
        // The fraction that the output drops is carried into the next sample's sum instead of
        // being lost.
        e = static_cast<uint32_t>(acc);
        data[n * stride] = out;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = static_cast<int32_t>(static_cast<uint32_t>(out) * 4u);
    }
    state[0] = x1;
    state[1] = x2;
    state[2] = y1;
    state[3] = y2;
    state[4] = static_cast<int32_t>(e);
}

// Both bounds are inclusive, which lets callers ask for the full int32 range.
std::vector<int> RandomInts(std::mt19937& rng, int n, int lo, int hi) {
    std::uniform_int_distribution<int> d(lo, hi);
    std::vector<int> v(n);
    for (int& x : v) x = d(rng);
    return v;
}

TEST(ReferencePaths, BiquadKernelsMatchThePlainRecurrence) {
    std::mt19937 rng(11);
    const std::array<int, 5> passThrough{1 << 30, 0, 0, 0, 0};
    const std::array<int, 5> lowPass{1 << 26, 1 << 27, 1 << 26, 1793060000, -825520000};
    for (int trial = 0; trial < 40; ++trial) {
        // Samples from 24-bit audio up to the full int32 range, where 4x wraps.
        const int range = trial % 2 ? INT32_MAX : (1 << 23);
        // A count of 0 must leave samples and state untouched, and 7 leaves a remainder for a
        // kernel that takes samples in pairs.
        for (int count : {0, 1, 2, 7, 256}) {
            const auto coefsFor = [&](int which) {
                if (which == 0) return passThrough;
                if (which == 1) return lowPass;
                std::array<int, 5> c{};
                for (int& v : c) v = RandomInts(rng, 1, INT32_MIN, INT32_MAX)[0];
                return c;
            };
            // The two indices run through all nine left and right pairings every 9 trials, and 40
            // trials meet each pairing with both sample ranges.
            const auto cl = coefsFor(trial % 3), cr = coefsFor((trial / 3) % 3);
            // One frame more than count: the reference never touches it, so a kernel writing past
            // the end fails the comparison.
            const std::vector<int> data = RandomInts(rng, 2 * count + 2, -range, range);
            // Five state words per channel, with the right channel's starting at index 5.
            const std::vector<int> st = RandomInts(rng, 10, INT32_MIN, INT32_MAX);

            std::vector<int> want = data, got = data, gotStereo = data;
            std::vector<int> wantSt = st, gotSt = st, stereoSt = st;
            ReferenceBiquad(want.data(), 2, cl.data(), wantSt.data(), count);
            ReferenceBiquad(want.data() + 1, 2, cr.data(), wantSt.data() + 5, count);
            Ombrix_BQ_narrow_int2int(got.data(), cl.data(), gotSt.data(), count);
            Ombrix_BQ_narrow_int2int(got.data() + 1, cr.data(), gotSt.data() + 5, count);
            BiquadStereo(gotStereo.data(), cl.data(), stereoSt.data(), cr.data(), stereoSt.data() + 5, count);
            EXPECT_EQ(got, want) << trial << " " << count;
            EXPECT_EQ(gotSt, wantSt) << trial << " " << count;
            EXPECT_EQ(gotStereo, want) << trial << " " << count;
            EXPECT_EQ(stereoSt, wantSt) << trial << " " << count;

            // Two sections in one pass (the second with coefficients of its own).
            const auto dl = coefsFor(trial % 3 == 2 ? 1 : 2), dr = coefsFor(2);
            const std::vector<int> st2 = RandomInts(rng, 10, INT32_MIN, INT32_MAX);
            std::vector<int> two = data, twoSt = st, twoSt2 = st2, twoWantSt2 = st2;
            // The reference runs on in place over the first section's output, so from here want
            // holds the cascade. The single-section checks must therefore come before this.
            ReferenceBiquad(want.data(), 2, dl.data(), twoWantSt2.data(), count);
            ReferenceBiquad(want.data() + 1, 2, dr.data(), twoWantSt2.data() + 5, count);
            BiquadStereoTwo(two.data(), {cl.data(), twoSt.data(), cr.data(), twoSt.data() + 5},
                            {dl.data(), twoSt2.data(), dr.data(), twoSt2.data() + 5}, count);
            EXPECT_EQ(two, want) << trial << " " << count;
            EXPECT_EQ(twoSt, wantSt) << trial << " " << count;
            EXPECT_EQ(twoSt2, twoWantSt2) << trial << " " << count;

            std::vector<int> mono(data.begin(), data.begin() + count), monoWant = mono;
            std::vector<int> monoSt = st, monoWantSt = st;
            // Only the first five state words are in use here; the other five must come back
            // unchanged.
            ReferenceBiquad(monoWant.data(), 1, cl.data(), monoWantSt.data(), count);
            Ombrix_BQ_narrow_int2int_m(mono.data(), cl.data(), monoSt.data(), count);
            EXPECT_EQ(mono, monoWant);
            EXPECT_EQ(monoSt, monoWantSt);
        }
    }
}

TEST(ReferencePaths, MicBlockBandFiltersMatchInBothForms) {
    // A call with no frames only asks whether the vector form can run. The temporaries live until
    // the whole condition has been evaluated.
    if (!BandEnergiesVector(nullptr, 0, {}, *std::make_unique<MicBlockStates>(), std::array<int64_t, 2>{}.data())) {
        GTEST_SKIP() << "no vector unit";
    }
    std::mt19937 rng(3);
    for (int trial = 0; trial < 30; ++trial) {
        MicBlockSections k{};
        for (auto& section : k) {
            for (auto& c : section) c = static_cast<int16_t>(RandomInts(rng, 1, INT16_MIN, INT16_MAX)[0]);
        }
        MicBlockStates w{}, wv{};
        for (int c = 0; c < 2; ++c) {
            for (auto& s : w[c]) s = {RandomInts(rng, 1, INT32_MIN, INT32_MAX)[0], RandomInts(rng, 1, INT32_MIN, INT32_MAX)[0]};
        }
        wv = w;
        const int range = trial % 3 == 0 ? INT32_MAX : (1 << 23);
        const std::vector<int> data = RandomInts(rng, 2 * 200, -range, range);
        const auto* frames = reinterpret_cast<const StereoFrame*>(data.data());
        // The sums start at nonzero values after trial 0, such as 7 and -7, so a form that
        // overwrites them differs from one that adds to them.
        int64_t sum[2] = {trial, -trial}, sumv[2] = {trial, -trial};
        BandEnergiesScalar(frames, 200, k, w, sum);
        ASSERT_TRUE(BandEnergiesVector(frames, 200, k, wv, sumv));
        EXPECT_EQ(w, wv) << trial;
        EXPECT_EQ(sum[0], sumv[0]) << trial;
        EXPECT_EQ(sum[1], sumv[1]) << trial;
    }
}

// norm_ll by shifting until the value reaches the top, as it is defined.
short ReferenceNormLL(long long a) {
    // Zero and -1, whose complement is zero, would never reach the top by shifting, so they are
    // answered first.
    if (a == 0) return 0;
    if (a == -1) return 63;
    // The complement, unlike negation, cannot overflow: INT64_MIN becomes INT64_MAX and gives 0,
    // while -2 becomes 1 and gives 62.
    if (a < 0) a = ~a;
    short n = 0;
    for (; a < (1LL << 62); ++n) a <<= 1;
    return n;
}

TEST(ReferencePaths, NormLLMatchesTheShiftLoop) {
    std::mt19937_64 rng(5);
    // The values around 2^62 sit where the result changes: 2^62 gives 0 and 2^62 - 1 gives 1, but
    // -(2^62) gives 1 and -(2^62) - 1 gives 0.
    std::vector<long long> values = {0, 1, -1, -2, 2, INT64_MAX, INT64_MIN, 1LL << 62, -(1LL << 62), (1LL << 62) - 1,
                                     -(1LL << 62) - 1};
    // The growing shift varies the magnitude over all bit lengths. Only odd i negates, where the
    // shift is at least 1, so the value is below 2^63 and the product cannot overflow.
    for (int i = 0; i < 2000; ++i) values.push_back(static_cast<long long>(rng() >> (i % 64)) * (i % 2 ? -1 : 1));
    for (long long v : values) EXPECT_EQ(norm_ll(v), ReferenceNormLL(v)) << v;
}

}  // namespace
}  // namespace tessalune::test
