// The short-time transform of the wind and hiss stage: both channels share one complex FFT
// (left as real part, right as imaginary part) and are split into two half spectra.
#include "fft_kernels.h"
#include "wrapper/Tessalune_WindHissNR.h"
#include "wrapper/dither.h"
#include "wrapper/overlap_window.h"
#include "common/fixed_math.h"

namespace {

// Headroom for the unscaled transform: the input loses 4 bits before the FFT, and the inverse
// (which carries the factor N) gives them back with order - 4 bits.
constexpr int kInputShift = 4;

int32_t Half(int64_t v) {
    return static_cast<int32_t>(v >> 1);
}

// The order last given to the library-wide FFT state, by any stage of this library.
int g_fftOrder = 0;

}  // namespace

// The FFT order is library-wide: another stage's Init may have changed it since this stage
// set its own. Every hop sets the stage's order again when it differs, so each stage
// transforms at its own size.
void Tessalune_WindHissNR::UseFftOrder(int order) {
    if (g_fftOrder != order) {
        Quellaris_FFT_NEON_Init(order);
        g_fftOrder = order;
    }
}

void Tessalune_WindHissNR::SplitSpectra() {
    const int32_t* re = (*cur_)[0].data();
    const int32_t* im = (*cur_)[1].data();
    left_[0] = {re[0], 0};
    right_[0] = {im[0], 0};
    for (int k = 1; k < hop_; ++k) {
        const int64_t rk = re[k], ik = im[k], rn = re[N_ - k], in = im[N_ - k];
        left_[k] = {Half(rk + rn), Half(ik - in)};
        right_[k] = {Half(ik + in), Half(rn - rk)};
    }
    left_[hop_] = {re[hop_], 0};
    right_[hop_] = {im[hop_], 0};
}

void Tessalune_WindHissNR::JoinSpectra() {
    int32_t* re = (*cur_)[0].data();
    int32_t* im = (*cur_)[1].data();
    re[0] = left_[0].re;
    im[0] = right_[0].re;
    for (int k = 1; k < hop_; ++k) {
        const int64_t lr = left_[k].re, li = left_[k].im, rr = right_[k].re, ri = right_[k].im;
        // Z_k = L + jR, Z_(N-k) = conj(L) + j conj(R); wrap-around like the transform's own sums.
        re[k] = static_cast<int32_t>(lr - ri);
        im[k] = static_cast<int32_t>(li + rr);
        re[N_ - k] = static_cast<int32_t>(lr + ri);
        im[N_ - k] = static_cast<int32_t>(rr - li);
    }
    re[hop_] = left_[hop_].re;
    im[hop_] = right_[hop_].re;
}

void Tessalune_WindHissNR::Convert2Spectrum_Exe(StereoFrame* out, const StereoFrame* in) {
    auto& cur = *cur_;
    auto& prev = *prev_;
    // The falling half on this frame's second half, the rising half for the next hop's first.
    int32_t* const falling[2] = {cur[0].data() + hop_, cur[1].data() + hop_};
    int32_t* const rising[2] = {prev[0].data(), prev[1].data()};
    tessalune::WindowHop(in, window_.data(), hop_, falling, rising);
    for (int c = 0; c < 2; ++c) tessalune::DitheredShift(cur[c].data(), N_, kInputShift);
    UseFftOrder(order_);
    Quellaris_FFT_NEON(cur[0].data(), cur[1].data());
    SplitSpectra();
    if (wnrMode_ != 0) wind_.Exe(left_.data(), right_.data());
    if (hissMode_ != 0) hiss_.Exe(left_.data(), right_.data());
    JoinSpectra();
    Quellaris_IFFT_NEON(cur[0].data(), cur[1].data());
    for (int c = 0; c < 2; ++c) tessalune::DitheredShift(cur[c].data(), N_, order_ - kInputShift);
    // Overlap-add with the second half of the last hop's frame (still in the other buffer).
    const int32_t* const first[2] = {cur[0].data(), cur[1].data()};
    const int32_t* const last[2] = {prev[0].data() + hop_, prev[1].data() + hop_};
    tessalune::OverlapAddHop(out, window_.data(), hop_, first, last);
    std::swap(cur_, prev_);
}
