// Biquad execution: 64-bit accumulation with the low word of each sample's accumulator fed
// back into the next (error feedback), and a linear cross-fade when the section changes.
#include "filter/Filter.h"

#include <algorithm>
#include <cstring>

#include "common/fixed_point.h"

using namespace plenivox;

namespace {

// One sample through a section. `in` is the scaled input, `st` the channel's state; returns
// the high word of the accumulator. The state keeps the scaled inputs, the outputs scaled
// back to the input's scale (h << 2) and the accumulator's low word.
inline int32_t section_step(const int* c, int* st, int32_t in) {
    int64_t acc = static_cast<int64_t>(c[0]) * in;
    acc = wrap_add64(acc, static_cast<int64_t>(c[1]) * st[0]);
    acc = wrap_add64(acc, static_cast<int64_t>(c[2]) * st[1]);
    acc = wrap_add64(acc, static_cast<int64_t>(c[3]) * st[2]);
    acc = wrap_add64(acc, static_cast<int64_t>(c[4]) * st[3]);
    acc = wrap_add64(acc, static_cast<int64_t>(static_cast<uint32_t>(st[4])));
    const int32_t h = high32(acc);
    st[1] = st[0];
    st[0] = in;
    st[3] = st[2];
    st[2] = wrap_shl(h, 2);
    st[4] = static_cast<int32_t>(low32(acc));
    return h;
}

}  // namespace

Filter::Filter() : mCoeffPtr(mCoeffArea.data()) {
    mActive[0] = 1 << 30;
}

// Mono samples enter with 4 bits of headroom and leave rounded; stereo samples with 2 bits,
// leaving as the truncated high word.
void Filter::IIRExe_frame(int* data, int frames, int channels, int* coeffs, int (*state)[5]) {
    if (frames <= 0) return;
    if (channels == 1) {
        for (int i = 0; i < frames; ++i) {
            const int32_t h = section_step(coeffs, state[0], wrap_shl(data[i], 4));
            data[i] = wrap_add(h, 2) >> 2;
        }
    } else if (channels == 2) {
        for (int i = 0; i < frames; ++i) {
            for (int ch = 0; ch < 2; ++ch) {
                data[2 * i + ch] = section_step(coeffs, state[ch], wrap_shl(data[2 * i + ch], 2));
            }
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

Filter* Filter_Factory::Create() { return new Filter(); }

void Filter_Factory::Destroy(Filter* filter) { delete filter; }
