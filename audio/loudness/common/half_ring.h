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
    // A ring of 2 * half words (half 1 to MaxWords / 2), zeroed, writing one half ahead.
    void Init(int half) {
        mHalf = std::clamp<int>(half, 1, MaxWords / 2);
        mSize = 2 * mHalf;
        mRing.fill(0);
        mWrite = mHalf;
        mRead = 0;
        mFill = 0;
    }
    // Returns true each time a half has been completed.
    bool Push(const int32_t* in, int words) {
        // In runs up to the end of the ring: a plain copy per run rather than a wrap test per word.
        for (int done = 0; done < words;) {
            const int run = std::min(words - done, mSize - mWrite);
            std::copy_n(in + done, run, mRing.data() + mWrite);
            done += run;
            mWrite += run;
            if (mWrite >= mSize) mWrite = 0;
        }
        mFill += words;
        if (mFill < mHalf) return false;
        mFill -= mHalf;
        return true;
    }
    void Pop(int32_t* out, int words) {
        for (int done = 0; done < words;) {
            const int run = std::min(words - done, mSize - mRead);
            std::copy_n(mRing.data() + mRead, run, out + done);
            done += run;
            mRead += run;
            if (mRead >= mSize) mRead = 0;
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
