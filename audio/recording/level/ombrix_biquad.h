// Biquad kernels of the DC remover and the microphone calibration: Q30 coefficients
// (b0, b1, b2, a1, a2, feedback signs folded in) with the truncation error of each output fed
// into the next sample. State: x1, x2, y1, y2, e.
#pragma once

extern "C" {

// One channel of interleaved stereo: every second word of data, count samples.
void Ombrix_BQ_narrow_int2int(int* data, const int* coefs, int* state, int count);
// Contiguous samples.
void Ombrix_BQ_narrow_int2int_m(int* data, const int* coefs, int* state, int count);

}

namespace tessalune {
constexpr int kBiquadCoefs = 5;
constexpr int kBiquadState = 5;

// Both channels of interleaved stereo frames, each with its own coefficients and state; the
// same result as Ombrix_BQ_narrow_int2int on each channel.
void BiquadStereo(int* data, const int* coefsL, int* stateL, const int* coefsR, int* stateR, int frames);

// One stereo section: each channel's coefficients and state.
struct StereoSection {
    const int* coefsL;
    int* stateL;
    const int* coefsR;
    int* stateR;
};

// Two sections in turn on both channels: the same result as BiquadStereo with the first and
// then with the second.
void BiquadStereoTwo(int* data, const StereoSection& first, const StereoSection& second, int frames);
}  // namespace tessalune
