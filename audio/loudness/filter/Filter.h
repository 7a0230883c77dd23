// Biquad sections: coefficient design and execution with a cross-fade on every change.
//
// A section is five int32 words b0, b1, b2, c1, c2 computing
//   y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + c1 y[n-1] + c2 y[n-2]
// (the feedback signs folded into c1 and c2), Q30.
#pragma once

#include <array>
#include <cstdint>

enum FilterType_T : int {
    kFilterPeaking = 1,
    kFilterLowPass = 2,
    kFilterHighPass = 3,
    kFilterLowShelf = 4,
    kFilterHighShelf = 5,
};

class Filter {
public:
    static constexpr int kSectionWords = 5;
    // Per channel: x[n-1], x[n-2], y[n-1], y[n-2], carried fraction.
    static constexpr int kStateWords = 5;
    static constexpr int kFadeFrames = 2048;
    static constexpr int kPieceFrames = 256;

    Filter();

    // Designs one Q30 section into coeffs[0..4]; an unknown type gives an all-zero section.
    void BQcoeff_compute(int* coeffs, int freq, int bandwidth, int gain_dB, int rate,
                         FilterType_T type);
    // Fourth-order Butterworth high-pass as two sections (coeffs[0], coeffs[1]).
    void GetHPFcoeffs(int (*coeffs)[5], int cutoff, int rate);
    // Second-order Butterworth high-pass / low-pass, one section.
    void GetHPFcoeffs_2nd(int (*coeffs)[5], int cutoff, int rate);
    void GetLPFcoeffs_2nd(int (*coeffs)[5], int cutoff, int rate);

    // Filters `frames` frames of 1 or 2 interleaved channels in place with one section,
    // fading over 2048 frames from the active section whenever `coeffs` differ from it.
    void IIRExe(int* data, int frames, int channels, int* coeffs);
    // One section, no fade, with the caller's state (one row of five words per channel).
    void IIRExe_frame(int* data, int frames, int channels, int* coeffs, int (*state)[5]);
    // A cascade: filters[k] runs coeffs[k], giving the same samples as each filter's IIRExe in
    // turn. While no section fades, each frame passes through two sections before the next
    // frame, so their recursions overlap instead of each waiting on its own feedback.
    static void IIRExe_chain(Filter* const* filters, int* const* coeffs, int count, int* data,
                             int frames, int channels);

    // Space in which an owner keeps up to two sections of its own.
    int* Coeffs() { return mCoeffPtr; }

private:
    using Section = std::array<int32_t, kSectionWords>;
    using State = int[2][kStateWords];

    void FadePiece(int* data, int frames, int channels);
    // True when IIRExe with these coefficients would neither fade nor start a fade.
    bool Steady(const int* coeffs) const;
    static void IIRExe_pair(int* data, int frames, int channels, Filter& first, Filter& second);

    std::array<int32_t, 2 * kSectionWords> mCoeffArea{};
    int* mCoeffPtr;
    Section mActive{};
    State mActiveState{};
    Section mPending{};
    State mPendingState{};
    int mFadeCounter = 0;
    std::array<int32_t, kPieceFrames * 2> mScratch{};
};

class Filter_Factory {
public:
    static Filter* Create();
    static void Destroy(Filter* filter);
};
