// Resampler (allpass kernels, halving and doubling stages, split calls) and Plenivox_LBM.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <memory>

#include "channels/Plenivox_LBM.h"
#include "channels/Resampler.h"
#include "channels/allpass_kernels.h"
#include "signal_helpers.h"

namespace {

using namespace plenivox_test;

// The factory made the object, so the factory must take it back; the plain delete of unique_ptr
// would go round Destroy.
struct ResamplerDeleter {
    void operator()(Resampler* r) const { Resampler_Factory::Destroy(r); }
};
using ResamplerPtr = std::unique_ptr<Resampler, ResamplerDeleter>;

// An allpass passes the energy of an impulse unchanged (up to rounding).
TEST(AllpassKernels, SectionsPreserveEnergy) {
    const short first[2] = {763, 0};
    const short second[2] = {19760, 4998};
    for (bool first_order : {true, false}) {
        // The whole impulse response has to fade within these 4000 samples, because energy that
        // comes later is not counted. The impulse is large so that integer rounding stays small
        // beside it.
        std::vector<int> in(4000, 0), out(4000);
        in[0] = 1 << 24;
        int state[2] = {0, 0};
        if (first_order) {
            Plenivox_SRC_all_Fs_ap_IIR1(out.data(), in.data(), first, state, 4000);
        } else {
            Plenivox_SRC_all_Fs_ap_biquad(out.data(), in.data(), second, state, 4000);
        }
        double energy = 0;
        // The product is formed in double: the square of 1 << 24 is 2^48, far beyond an int.
        for (int y : out) energy += double(y) * y;
        EXPECT_NEAR(energy / (double(in[0]) * in[0]), 1.0, 1e-3) << first_order;
    }
}

// The plain biquad is the reference for its three variants. Each call gets its own zeroed state,
// since a state left by an earlier call would change the output.
TEST(AllpassKernels, StrideAndAverageVariants) {
    const short c[2] = {12436, 1676};
    const auto in = random_samples(64, 1 << 20, 3);
    std::vector<int> even(32), ref(32);
    int s1[2] = {}, s2[2] = {};
    // The count is in output samples: 32 outputs consume 64 inputs. The result must equal the
    // plain section run on the even-indexed inputs alone.
    Plenivox_SRC_all_Fs_ap_biquad_down2(ref.data(), in.data(), c, s1, 32);
    for (int i = 0; i < 32; ++i) even[i] = in[2 * i];
    std::vector<int> plain(32);
    Plenivox_SRC_all_Fs_ap_biquad(plain.data(), even.data(), c, s2, 32);
    EXPECT_EQ(ref, plain);

    // The odd prefill makes the rounding visible. With a filter output of 4 the mean is 502.5, and
    // (1001 + 4 + 1) >> 1 gives 503 where plain truncation would give 502.
    std::vector<int> acc(32, 1001);
    int s3[2] = {};
    Plenivox_SRC_all_Fs_ap_biquad_add(acc.data(), even.data(), c, s3, 32);
    for (int i = 0; i < 32; ++i) ASSERT_EQ(acc[i], (1001 + plain[i] + 1) >> 1);

    // The prefill of 7 proves that only the even slots are written and the odd ones keep what they
    // held.
    std::vector<int> up(64, 7);
    int s4[2] = {};
    Plenivox_SRC_all_Fs_ap_biquad_up2(up.data(), even.data(), c, s4, 32);
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(up[2 * i], plain[i]);
        ASSERT_EQ(up[2 * i + 1], 7);
    }
}

// An odd call leaves one input without a partner. State, phase and the pending sample must carry
// it into the next call, or the second half would pair the wrong samples.
TEST(Resampler, HalvingInTwoCallsOfFiveEqualsOneCallOfTen) {
    const auto in = random_samples(10, 1 << 24, 5);
    int temp[16];
    std::vector<int> whole(16), parts(16);
    int state_a[6] = {}, phase_a = 0, pending_a = 0;
    EXPECT_EQ(Plenivox_DownSmpl2_polyphase(whole.data(), const_cast<int*>(in.data()),
                                           const_cast<char*>(D2ord), const_cast<short*>(D2coeff),
                                           state_a, 10, &phase_a, &pending_a, temp), 5);
    int state_b[6] = {}, phase_b = 0, pending_b = 0;
    EXPECT_EQ(Plenivox_DownSmpl2_polyphase(parts.data(), const_cast<int*>(in.data()),
                                           const_cast<char*>(D2ord), const_cast<short*>(D2coeff),
                                           state_b, 5, &phase_b, &pending_b, temp), 2);
    // Five inputs make two pairs and one sample over, and phase 1 records that. The next five then
    // count as six and give three outputs, so 2 + 3 matches the five of the single call.
    EXPECT_EQ(phase_b, 1);
    EXPECT_EQ(Plenivox_DownSmpl2_polyphase(parts.data() + 2, const_cast<int*>(in.data()) + 5,
                                           const_cast<char*>(D2ord), const_cast<short*>(D2coeff),
                                           state_b, 5, &phase_b, &pending_b, temp), 3);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(parts[i], whole[i]) << i;
}

// down() in calls of any size (odd ones included) gives the output of one whole call.
TEST(Resampler, SplitCallsMatchOneCall) {
    // Type 1 halves the rate and type 2 quarters it: 2000 frames become 1000 or 500.
    for (int type : {1, 2}) {
        const int frames = 2000;
        const auto in = random_samples(2 * frames, 1 << 22, 7);
        ResamplerPtr whole(Resampler_Factory::Create()), split(Resampler_Factory::Create());
        // down() overwrites its input buffer with the output, so it works on a copy and the split
        // run below still finds the original samples.
        auto a = in;
        const int na = whole->down(a.data(), frames, 2, type);
        EXPECT_EQ(na, frames / (2 * type));
        std::vector<int> b;
        int done = 0;
        // The sizes must add up to 2000. After 37, 3 and 400 frames the total is 440, so the
        // single frame makes it 441 and completes no pair: that call may return 0 and append
        // nothing.
        for (int n : {37, 3, 400, 1, 559, 1000}) {
            std::vector<int> piece(in.begin() + 2 * done, in.begin() + 2 * (done + n));
            const int got = split->down(piece.data(), n, 2, type);
            // Only the first got frames of the piece are output; what follows them in the buffer
            // must not enter the comparison.
            b.insert(b.end(), piece.begin(), piece.begin() + 2 * got);
            done += n;
        }
        ASSERT_EQ(done, frames);
        // The buffer still has its input length, so it is cut to the frames that down() reported
        // before the vectors are compared.
        a.resize(2 * na);
        EXPECT_EQ(b, a) << type;
    }
}

// A sine well inside the passband keeps its level through down then up; one beyond the new
// Nyquist frequency is removed by the halving.
TEST(Resampler, HalfBandResponse) {
    ResamplerPtr r(Resampler_Factory::Create());
    r->Init();
    auto low = sine(2000, 48000, 4096, 1 << 22);
    ASSERT_EQ(r->down(low.data(), 4096, 1, 1), 2048);
    // up() also works in place and doubles the count, so the buffer needs room for 4096 samples
    // although only 2048 are valid here.
    low.resize(2 * 2048);
    ASSERT_EQ(r->up(low.data(), 2048, 1, 1), 4096);
    // Measuring from sample 2048 on skips the filters' start-up, which would otherwise disturb the
    // peak.
    EXPECT_NEAR(db(peak(low, 2048) / (1 << 22)), 0.0, 0.2);

    // A second object keeps the filter history of the low sine out of this measurement.
    ResamplerPtr r2(Resampler_Factory::Create());
    auto high = sine(18000, 48000, 4096, 1 << 22);
    ASSERT_EQ(r2->down(high.data(), 4096, 1, 1), 2048);
    // peak() reads to the end of the vector. Without this cut it would find the untouched 18 kHz
    // input behind the 2048 outputs and report almost full level. The new rate is 24 kHz, so 18
    // kHz lies above its 12 kHz limit.
    high.resize(2048);
    EXPECT_LT(db(peak(high, 1024) / (1 << 22)), -30.0);
}

// Blocks longer than the work buffers run in chunks: the same output as two half calls.
TEST(Resampler, LongUpsamplingRunsInChunks) {
    const int frames = 10000;
    const auto in = random_samples(2 * frames, 1 << 20, 9);
    ResamplerPtr whole(Resampler_Factory::Create()), halves(Resampler_Factory::Create());
    // Room for the result, not just the input: 10000 stereo frames are 20000 values, and four
    // times as many come out in the same buffer.
    std::vector<int> a(4 * 2 * frames);
    std::copy(in.begin(), in.end(), a.begin());
    ASSERT_EQ(whole->up(a.data(), frames, 2, 2), 4 * frames);
    std::vector<int> b;
    for (int h = 0; h < 2; ++h) {
        std::vector<int> part(4 * frames);
        // Half the input is 5000 stereo frames, which is 10000 values, so the offset in values
        // happens to equal frames. The same object takes both halves, because its filter history
        // must run on across the join.
        std::copy(in.begin() + h * frames, in.begin() + (h + 1) * frames, part.begin());
        halves->up(part.data(), frames / 2, 2, 2);
        b.insert(b.end(), part.begin(), part.end());
    }
    EXPECT_EQ(a, b);
    std::vector<int> odd = {1, 2, 3};
    EXPECT_EQ(whole->down(odd.data(), 1, 3, 1), 0);  // at most two channels
}

struct LbmDeleter {
    void operator()(Plenivox_LBM_IF* l) const { Plenivox_LBM_Factory::Destroy(l); }
};

TEST(Lbm, MixGainAndLogs) {
    // The capture has to exist before Create(), or the lines logged during construction would be
    // missed.
    platform::log::Capture logs;
    std::unique_ptr<Plenivox_LBM_IF, LbmDeleter> lbm(Plenivox_LBM_Factory::Create());
    auto& l = static_cast<Plenivox_LBM&>(*lbm);
    // The gain is a factor scaled by 32768: -20 dB is 0.1 * 32768 = 3276.8, rounded to 3277.
    // Requests outside -20 to 20 dB are held at the nearer limit, so -40 gives the gain of -20 and
    // 33 that of 20.
    const struct { int db; int32_t gain; } cases[] = {{0, 32768}, {-20, 3277}, {20, 327680},
                                                      {-40, 3277}, {33, 327680}};
    for (const auto& c : cases) {
        l.SetPar(1, 200, c.db);
        EXPECT_EQ(l.MixGain(), c.gain) << c.db;
    }
    // Destroying the object here lets the destruction lines reach the log before it is searched.
    // The reference l is dangling from this point on.
    lbm.reset();
    for (const char* line : {"LBM_Factory::Create()", "LBM()", "Init() bitdepth : 0",
                             "LBM_Factory::Destroy()", "~LBM()"}) {
        EXPECT_TRUE(logs.contains(line)) << line;
    }
}

// The low band of L + R reaches both channels; high frequencies stay on their channel.
TEST(Lbm, LowBandBecomesMono) {
    for (const auto& c : {std::pair{60.0, true}, std::pair{6000.0, false}}) {
        std::unique_ptr<Plenivox_LBM_IF, LbmDeleter> lbm(Plenivox_LBM_Factory::Create());
        lbm->SetPar(1, 300, 0);
        // 9600 is not a multiple of 256: after 37 full pieces a last one of 128 frames remains, so
        // a short piece is covered too.
        const int frames = 9600;
        auto in = sine(c.first, 48000, frames, 1 << 20, 2);
        // With the right input silent, whatever appears on the right output came across from the
        // left.
        for (int i = 0; i < frames; ++i) in[2 * i + 1] = 0;  // left only
        std::vector<int> out(in.size());
        lbm->Exe(out.data(), in.data(), frames);  // one call: runs in 256-frame pieces
        const double right = peak(out, frames / 2, 2, 1) / (1 << 20);
        if (c.second) {
            // The bound lies well above 0.5, the level an average of left and right would give, so
            // the low band has to be the full sum.
            EXPECT_GT(right, 0.8) << c.first;
        } else {
            EXPECT_LT(right, 0.01) << c.first;
        }
    }
}

TEST(Lbm, OutputIsClampedAndDisabledCopies) {
    std::unique_ptr<Plenivox_LBM_IF, LbmDeleter> lbm(Plenivox_LBM_Factory::Create());
    // 600 frames run as pieces of 256, 256 and 88. The value 8000000 still fits 24 bits, but the
    // sum of both channels is 16000000 and does not, even before the 6 dB below.
    std::vector<int> in(2 * 600, 8000000), out(in.size());
    lbm->SetPar(0, 200, 0);
    lbm->Exe(out.data(), in.data(), 600);
    EXPECT_EQ(out, in);
    lbm->SetPar(1, 200, 6);
    lbm->Exe(out.data(), in.data(), 600);
    // The last frame is checked because the low band needs time to build up to the constant input.
    EXPECT_EQ(out[2 * 599], 8388607);
    EXPECT_EQ(out[2 * 599 + 1], 8388607);
}

}  // namespace
