// Ring buffer of two halves for blocks that process whole frames of a fixed size: input is
// pushed in pieces, each completed half is processed in place, and output is popped one half
// behind, so the output lags the input by exactly one half.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace plenivox {

template <size_t MaxWords>
class HalfRing {
public:
    // A ring of 2 * half words (half at most MaxWords / 2), zeroed, writing one half ahead.
    void Init(int half) {
        mHalf = std::min<int>(half, MaxWords / 2);
        mSize = 2 * mHalf;
        mRing.fill(0);
        mWrite = mHalf;
        mRead = 0;
        mFill = 0;
    }
    // Returns true each time a half has been completed.
    bool Push(const int32_t* in, int words) {
        for (int i = 0; i < words; ++i) {
            mRing[mWrite] = in[i];
            if (++mWrite >= mSize) mWrite = 0;
        }
        mFill += words;
        if (mFill < mHalf) return false;
        mFill -= mHalf;
        return true;
    }
    void Pop(int32_t* out, int words) {
        for (int i = 0; i < words; ++i) {
            out[i] = mRing[mRead];
            if (++mRead >= mSize) mRead = 0;
        }
    }
    // The half just completed: the first when writing has moved on into the second.
    int32_t* CompletedHalf() { return mWrite >= mHalf ? mRing.data() : mRing.data() + mHalf; }

private:
    std::array<int32_t, MaxWords> mRing{};
    int mHalf = MaxWords / 2;
    int mSize = MaxWords;
    int mRead = 0;
    int mWrite = MaxWords / 2;
    int mFill = 0;
};

}  // namespace plenivox
