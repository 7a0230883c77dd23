// Biquad execution: 64-bit accumulation with the low word of each sample's accumulator fed
// back into the next (error feedback), and a linear cross-fade when the section changes.
#include "filter/Filter.h"

#include <algorithm>
#include <cstring>

#include "common/fixed_point.h"
#include "filter/biquad_chain_lanes.h"
#include "filter/biquad_pair_lanes.h"
#include "factory_owner.h"

using namespace plenivox;

namespace {

// Per-channel state held in locals across a block, so the recursion runs in registers.
struct SectionState {
    int32_t x1, x2, y1, y2;
    uint32_t frac;
};

// One sample through a section. `in` is the scaled input; returns the high word of the
// accumulator. The state keeps the scaled inputs, the outputs scaled back to the input's
// scale (h << 2) and the accumulator's low word.
inline int32_t section_step(const int64_t* c, SectionState& st, int32_t in) {
    int64_t acc = c[0] * in;
    acc = wrap_add64(acc, c[1] * st.x1);
    acc = wrap_add64(acc, c[2] * st.x2);
    acc = wrap_add64(acc, c[3] * st.y1);
    acc = wrap_add64(acc, c[4] * st.y2);
    acc = wrap_add64(acc, static_cast<int64_t>(st.frac));
    const int32_t h = high32(acc);
    st.x2 = st.x1;
    st.x1 = in;
    st.y2 = st.y1;
    st.y1 = wrap_shl(h, 2);
    st.frac = low32(acc);
    return h;
}

using Coeffs64 = std::array<int64_t, Filter::kSectionWords>;

Coeffs64 widen(const int* coeffs) {
    return {coeffs[0], coeffs[1], coeffs[2], coeffs[3], coeffs[4]};
}

// One sample through a section at the channel layout's scale: mono samples enter with 4 bits
// of headroom and leave rounded; stereo samples with 2 bits, leaving as the truncated high word.
template <int Channels>
inline int32_t through(const Coeffs64& c, SectionState& st, int32_t x) {
    if constexpr (Channels == 1) {
        return wrap_add(section_step(c.data(), st, wrap_shl(x, 4)), 2) >> 2;
    } else {
        return section_step(c.data(), st, wrap_shl(x, 2));
    }
}

SectionState load_state(const int* row) {
    return {row[0], row[1], row[2], row[3], static_cast<uint32_t>(row[4])};
}

void store_state(const SectionState& st, int* row) {
    row[0] = st.x1;
    row[1] = st.x2;
    row[2] = st.y1;
    row[3] = st.y2;
    row[4] = static_cast<int32_t>(st.frac);
}

}  // namespace

Filter::Filter() : mCoeffPtr(mCoeffArea.data()) {
    mActive[0] = 1 << 30;
}

void Filter::IIRExe_frame(int* data, int frames, int channels, int* coeffs, int (*state)[5]) {
    if (frames <= 0) return;
    const Coeffs64 c = widen(coeffs);
    if (channels == 1) {
        SectionState st = load_state(state[0]);
        for (int i = 0; i < frames; ++i) data[i] = through<1>(c, st, data[i]);
        store_state(st, state[0]);
    } else if (channels == 2) {
        SectionState left = load_state(state[0]);
        SectionState right = load_state(state[1]);
        for (int i = 0; i < 2 * frames; i += 2) {
            data[i] = through<2>(c, left, data[i]);
            data[i + 1] = through<2>(c, right, data[i + 1]);
        }
        store_state(left, state[0]);
        store_state(right, state[1]);
    }
}

// Two sections per frame: the second section's step for frame i depends only on the first's
// output for frame i and its own state, so the order of the steps changes nothing.
void Filter::IIRExe_pair(int* data, int frames, int channels, Filter& first, Filter& second) {
    const Coeffs64 a = widen(first.mActive.data());
    const Coeffs64 b = widen(second.mActive.data());
    if (channels == 1 && frames >= 2 && biquad_pair_lanes_available()) {
        run_biquad_pair_lanes({first.mActive.data(), second.mActive.data(), first.mActiveState[0],
                               second.mActiveState[0]},
                              data, frames);
    } else if (channels == 1) {
        SectionState sa = load_state(first.mActiveState[0]);
        SectionState sb = load_state(second.mActiveState[0]);
        for (int i = 0; i < frames; ++i) data[i] = through<1>(b, sb, through<1>(a, sa, data[i]));
        store_state(sa, first.mActiveState[0]);
        store_state(sb, second.mActiveState[0]);
    } else {
        SectionState la = load_state(first.mActiveState[0]);
        SectionState ra = load_state(first.mActiveState[1]);
        SectionState lb = load_state(second.mActiveState[0]);
        SectionState rb = load_state(second.mActiveState[1]);
        for (int i = 0; i < 2 * frames; i += 2) {
            data[i] = through<2>(b, lb, through<2>(a, la, data[i]));
            data[i + 1] = through<2>(b, rb, through<2>(a, ra, data[i + 1]));
        }
        store_state(la, first.mActiveState[0]);
        store_state(ra, first.mActiveState[1]);
        store_state(lb, second.mActiveState[0]);
        store_state(rb, second.mActiveState[1]);
    }
}

bool Filter::Steady(const int* coeffs) const {
    return mFadeCounter == 0 && std::equal(mActive.begin(), mActive.end(), coeffs);
}

void Filter::IIRExe_chain(Filter* const* filters, int* const* coeffs, int count, int* data,
                          int frames, int channels) {
    if (channels != 1 && channels != 2) return;
    for (int k = 0; k < count;) {
        if (channels == 1 && frames > 0 && biquad_chain_lanes_available()) {
            int steady = 0;
            while (steady < kChainLanes && k + steady < count &&
                   filters[k + steady]->Steady(coeffs[k + steady])) {
                ++steady;
            }
            if (steady >= 3) {
                BiquadChainLanes chain{{}, {}, steady};
                for (int j = 0; j < steady; ++j) {
                    chain.coeffs[j] = filters[k + j]->mActive.data();
                    chain.states[j] = filters[k + j]->mActiveState[0];
                }
                run_biquad_chain_lanes(chain, data, frames);
                k += steady;
                continue;
            }
        }
        if (k + 1 < count && frames > 0 && filters[k]->Steady(coeffs[k]) &&
            filters[k + 1]->Steady(coeffs[k + 1])) {
            IIRExe_pair(data, frames, channels, *filters[k], *filters[k + 1]);
            k += 2;
        } else {
            filters[k]->IIRExe(data, frames, channels, coeffs[k]);
            k += 1;
        }
    }
}

void Filter::IIRExe(int* data, int frames, int channels, int* coeffs) {
    if (channels != 1 && channels != 2) return;
    if (mFadeCounter == 0 && !std::equal(mActive.begin(), mActive.end(), coeffs)) {
        std::copy(coeffs, coeffs + kSectionWords, mPending.begin());
        std::memset(mPendingState, 0, sizeof(mPendingState));
        mFadeCounter = kFadeFrames;
    }
    for (int done = 0; done < frames;) {
        const int n = std::min(kPieceFrames, frames - done);
        int* piece = data + done * channels;
        if (mFadeCounter == 0) {
            IIRExe_frame(piece, n, channels, mActive.data(), mActiveState);
        } else {
            FadePiece(piece, n, channels);
        }
        done += n;
    }
}

// Both sections filter the piece; each frame mixes them with the counter d (active weight
// d/2048), which falls by one per frame. At 0 the pending section takes over with its state.
void Filter::FadePiece(int* data, int frames, int channels) {
    const int words = frames * channels;
    std::copy(data, data + words, mScratch.begin());
    IIRExe_frame(mScratch.data(), frames, channels, mPending.data(), mPendingState);
    IIRExe_frame(data, frames, channels, mActive.data(), mActiveState);
    for (int i = 0; i < frames; ++i) {
        const int64_t d = mFadeCounter;
        for (int ch = 0; ch < channels; ++ch) {
            const int k = i * channels + ch;
            data[k] = wrap32((static_cast<int64_t>(mScratch[k]) * (kFadeFrames - d) +
                              static_cast<int64_t>(data[k]) * d) >> 11);
        }
        if (mFadeCounter > 0) --mFadeCounter;
    }
    if (mFadeCounter == 0) {
        mActive = mPending;
        std::memcpy(mActiveState, mPendingState, sizeof(mActiveState));
    }
}

Filter* Filter_Factory::Create() { return audio_blocks::MakeBlock<Filter>(); }

void Filter_Factory::Destroy(Filter* filter) { delete filter; }
