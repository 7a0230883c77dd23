/*
 * Halves or doubles the rate by running samples through two allpass branches: their outputs are
 * averaged on the way down and interleaved on the way up. Resampler copies one channel at a time
 * out of the interleaved buffer, runs one stage for type 1 or two for type 2, and writes the
 * result back in place. Filter states, phases and pending samples live on between chunks and
 * calls, so a new stream needs Init first. The work arrays are shared, so calls on one object must
 * not overlap.
 */
#include "channels/Resampler.h"

#include <algorithm>
#include <cstring>

#include "channels/allpass_kernels.h"
#include "common/fixed_point.h"
#include "factory_owner.h"

using plenivox::ApInput;
using plenivox::ApOutput;
using plenivox::RunAllpassSection;

namespace {

// Headroom of the filter: samples enter shifted left by 4 and leave shifted back.
constexpr int kHeadroomBits = 4;
constexpr int kMaxBranchOrder = 6;

// Rounds up to whole second-order sections: orders 3 and 4 both need two.
int sections(int order) { return (order + 1) / 2; }

// One allpass branch of the given order: an odd order starts with a first-order section; a
// branch of several sections runs through `temp`.
void run_branch(int order, const short* coeffs, int* state, ApInput input, ApOutput output,
                int* out, const int* in, int count, int* temp) {
    // Each section owns two coefficients and two state words, even a first-order one, so section s
    // starts at offset 2 * s. Order 3 runs a first-order section and then one of second order.
    const int n = sections(order);
    const bool first_order = order % 2 == 1;
    if (n == 1) {
        RunAllpassSection(first_order, input, output, out, in, coeffs, state, count);
        return;
    }
    // The first section applies the input stride and packs its results into temp, so the later
    // sections read every entry. The output form is left to the last section, as averaging or
    // spacing out must happen once.
    RunAllpassSection(first_order, input, ApOutput::kSet, temp, in, coeffs, state, count);
    for (int s = 1; s < n - 1; ++s) {
        RunAllpassSection(false, ApInput::kEvery, ApOutput::kSet, temp, temp, coeffs + 2 * s,
                          state + 2 * s, count);
    }
    RunAllpassSection(false, ApInput::kEvery, output, out, temp, coeffs + 2 * (n - 1),
                      state + 2 * (n - 1), count);
}

// Three sections in total is what the six state words per stage and channel hold. Each branch
// needs at least one, so one branch may have two and the other one.
bool orders_valid(const char* orders) {
    return orders[0] >= 1 && orders[0] <= kMaxBranchOrder && orders[1] >= 1 &&
           orders[1] <= kMaxBranchOrder && sections(orders[0]) + sections(orders[1]) <= 3;
}

}  // namespace

// Each output averages one sample from either branch. With phase 0 and n = 5, branch B fills
// out[0] to out[2] and branch A completes the first two; out[2] goes to pending and phase becomes
// 1. If 3 samples follow, in[0] completes the pending output and in[1] and in[2] make another, so
// 8 inputs give 4 outputs.
extern "C" int Plenivox_DownSmpl2_polyphase(int* out, int* in, char* orders, short* coeffs,
                                            int* state, int n, int* phase, int* pending,
                                            int* temp) {
    if (n <= 0 || !orders_valid(orders)) return 0;
    const int a_sections = sections(orders[0]);
    const short* coeffs_b = coeffs + 2 * a_sections;
    int* state_b = state + 2 * a_sections;
    const int odd = n / 2, even = (n + 1) / 2;
    int complete, last_b;
    if (*phase == 0) {
        // Branch B on in[0], in[2], ...; branch A on in[1], in[3], ... averaged in.
        run_branch(orders[1], coeffs_b, state_b, ApInput::kEverySecond, ApOutput::kSet, out, in,
                   even, temp);
        // Must follow branch B, because it averages into the values B has just stored.
        run_branch(orders[0], coeffs, state, ApInput::kEverySecond, ApOutput::kAverage, out,
                   in + 1, odd, temp);
        complete = odd;
        last_b = even - 1;
    } else {
        // out[0] waits for its branch-A half, which is in[0].
        out[0] = *pending;
        run_branch(orders[1], coeffs_b, state_b, ApInput::kEverySecond, ApOutput::kSet, out + 1,
                   in + 1, odd, temp);
        run_branch(orders[0], coeffs, state, ApInput::kEverySecond, ApOutput::kAverage, out, in,
                   even, temp);
        // With phase 1 and an even n, branch B writes one entry beyond the returned count, so out
        // needs room for it.
        complete = even;
        last_b = odd;
    }
    *phase = (*phase + n) % 2;
    if (*phase == 1) *pending = out[last_b];
    return complete;
}

// Every input sample yields one output from each branch: for n = 3, branch A fills out[0], out[2]
// and out[4], and branch B the odd places. The second branch reads in after the first has written
// out, so the two must not overlap.
extern "C" int Plenivox_SRC_all_Fs_U2_polyphase(int* out, int* in, char* orders, short* coeffs,
                                                int* state, int n, int* temp) {
    if (n <= 0 || !orders_valid(orders)) return 0;
    const int a_sections = sections(orders[0]);
    run_branch(orders[0], coeffs, state, ApInput::kEvery, ApOutput::kEverySecond, out, in, n, temp);
    run_branch(orders[1], coeffs + 2 * a_sections, state + 2 * a_sections, ApInput::kEvery,
               ApOutput::kEverySecond, out + 1, in, n, temp);
    return 2 * n;
}

void Resampler::Init() {
    std::memset(mPhase, 0, sizeof(mPhase));
    std::memset(mPending, 0, sizeof(mPending));
    std::memset(mState, 0, sizeof(mState));
}

namespace {

// The kernels take non-const pointers but just read the tables, so the cast leads to no write.
char* half_band_orders() { return const_cast<char*>(D2ord); }
short* half_band_coeffs() { return const_cast<short*>(D2coeff); }

}  // namespace

// One chunk of at most kWorkSamples frames per channel from src to dst (which may lie
// earlier in the same buffer: each channel is read whole before its output is written, and
// the output never reaches past the chunk's input); returns the frames written per channel.
int Resampler::DownChunk(int* dst, const int* src, int frames, int channels, int stages) {
    int written = 0;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) mIn[i] = plenivox::wrap_shl(src[i * channels + c], kHeadroomBits);
        int count = Plenivox_DownSmpl2_polyphase(mOut, mIn, half_band_orders(), half_band_coeffs(),
                                                 mState[kDown][0][c], frames, &mPhase[0][c],
                                                 &mPending[0][c], mTemp);
        int* result = mOut;
        // The second stage reads mOut and writes mIn, whose samples are no longer needed. It has
        // its own phase, since the first stage may deliver an odd count: 6 frames become 3, then 1
        // with one pending.
        if (stages == 2) {
            count = Plenivox_DownSmpl2_polyphase(mIn, mOut, half_band_orders(), half_band_coeffs(),
                                                 mState[kDown][1][c], count, &mPhase[1][c],
                                                 &mPending[1][c], mTemp);
            result = mIn;
        }
        for (int i = 0; i < count; ++i) dst[i * channels + c] = result[i] >> kHeadroomBits;
        // One count stands for both channels, which holds when they have had the same frame counts
        // since Init.
        written = count;
    }
    return written;
}

int Resampler::down(int* buf, int frames, int channels, int type) {
    if (buf == nullptr || frames <= 0 || channels < 1 || channels > kMaxChannels) return 0;
    if (type != 1 && type != 2) return frames;
    int written = 0;
    for (int done = 0; done < frames;) {
        const int n = std::min(kWorkSamples, frames - done);
        // Output is packed behind the input already read. For 20000 frames of type 1 from phase 0,
        // the second chunk reads from frame 16384 and writes from frame 8192.
        written += DownChunk(buf + int64_t{written} * channels, buf + int64_t{done} * channels, n,
                             channels, type);
        done += n;
    }
    return written;
}

int Resampler::up(int* buf, int frames, int channels, int type) {
    if (buf == nullptr || frames <= 0 || channels < 1 || channels > kMaxChannels) return 0;
    if (type != 1 && type != 2) return frames;
    const int factor = type == 1 ? 2 : 4;
    // Move the input to the end of the output area, so that writing the output from the start
    // in chunks never overtakes the input still to be read.
    const int64_t words = int64_t{frames} * channels;
    int* src = buf + (factor - 1) * words;
    std::memmove(src, buf, sizeof(int) * words);
    // Leaves room for the grown output: at factor 4 a chunk has 4096 frames, which fill the 16384
    // entries exactly.
    const int chunk = kWorkSamples / factor;
    for (int done = 0; done < frames;) {
        const int n = std::min(chunk, frames - done);
        // In the last chunks the output can run over this chunk's own input. Channel 0 then lands
        // on channel 0 slots alone, so channel 1 is still intact when its turn comes.
        for (int c = 0; c < channels; ++c) {
            for (int i = 0; i < n; ++i) {
                mIn[i] = plenivox::wrap_shl(src[(done + i) * channels + c], kHeadroomBits);
            }
            int count = Plenivox_SRC_all_Fs_U2_polyphase(mOut, mIn, half_band_orders(),
                                                         half_band_coeffs(), mState[kUp][0][c], n,
                                                         mTemp);
            int* result = mOut;
            if (type == 2) {
                count = Plenivox_SRC_all_Fs_U2_polyphase(mIn, mOut, half_band_orders(),
                                                         half_band_coeffs(), mState[kUp][1][c],
                                                         count, mTemp);
                result = mIn;
            }
            int* dst = buf + int64_t{done} * factor * channels;
            for (int i = 0; i < count; ++i) dst[i * channels + c] = result[i] >> kHeadroomBits;
        }
        done += n;
    }
    return factor * frames;
}

Resampler* Resampler_Factory::Create() { return audio_blocks::MakeBlock<Resampler>(); }

void Resampler_Factory::Destroy(Resampler* resampler) { delete resampler; }
