// The fixed-point kernels beside their floating-point references: a 512-point complex FFT
// against FFTW's single-precision plan, and a 512-tap stereo FIR over 256 frames against the
// same filter in plain double arithmetic.
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>
#include <vector>

#include "fft_kernels.h"
#include "fir_kernels.h"

namespace {

constexpr int kFftOrder = 9;
constexpr int kFftPoints = 1 << kFftOrder;
constexpr int kTaps = 512;
constexpr int kFrames = 256;

// The generator starts from seed 1 on each call, so equal arguments give equal values in every run
// and timings stay comparable. The bounds are inclusive: a magnitude of 1 << 20 gives -1048576 to
// 1048576.
std::vector<int> random_ints(int n, int magnitude) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> dist(-magnitude, magnitude);
    std::vector<int> v(n);
    for (int& x : v) x = dist(rng);
    return v;
}

void BM_FixedPointFft512(benchmark::State& state) {
    // Init takes the order, 9, not the 512 points, and stays outside the timed loop.
    Plenivox_FFT_NEON_Init(kFftOrder);
    const auto re0 = random_ints(kFftPoints, 1 << 20), im0 = random_ints(kFftPoints, 1 << 20);
    std::vector<int> re = re0, im = im0;
    for (auto _ : state) {
        Plenivox_FFT_NEON(re.data(), im.data());
        // Exposing the pointer and then clobbering memory makes the compiler treat the results as
        // read, so it can't drop the transform.
        benchmark::DoNotOptimize(re.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FixedPointFft512);

void BM_FftwSingleFft512(benchmark::State& state) {
    fftwf_complex* buf = fftwf_alloc_complex(kFftPoints);
    // Planning with FFTW_MEASURE overwrites the buffer, so the input must be filled in after this
    // call. Input and output are the same buffer, which makes the plan in-place.
    fftwf_plan plan = fftwf_plan_dft_1d(kFftPoints, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
    const auto v = random_ints(2 * kFftPoints, 1 << 20);
    for (int i = 0; i < kFftPoints; ++i) {
        buf[i][0] = (float)v[2 * i];
        buf[i][1] = (float)v[2 * i + 1];
    }
    for (auto _ : state) {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(buf);
        benchmark::ClobberMemory();
    }
    fftwf_destroy_plan(plan);
    fftwf_free(buf);
}
BENCHMARK(BM_FftwSingleFft512);

void BM_FixedPointFirStereo512x256(benchmark::State& state) {
    // 2 * (256 + 512 - 2) = 1532 values, or 766 stereo frames. The last output, n = 255, reaches
    // frame 255 + 510 = 765, the last one held.
    const auto in = random_ints(2 * (kFrames + kTaps - 2), 1 << 23);
    // The filter is symmetric, so 256 coefficients describe it.
    const auto coeffs = random_ints(kTaps / 2, 1 << 15);
    std::vector<int> out(2 * kFrames);
    for (auto _ : state) {
        Plenivox_FFT_MB_FIR_stereo(out.data(), in.data(), coeffs.data(), kTaps, kFrames);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FixedPointFirStereo512x256);

// The same symmetric filter over both channels in double precision.
void BM_DoubleFirStereo512x256(benchmark::State& state) {
    const auto in_i = random_ints(2 * (kFrames + kTaps - 2), 1 << 23);
    const auto c_i = random_ints(kTaps / 2, 1 << 15);
    std::vector<double> in(in_i.begin(), in_i.end()), coeffs(c_i.begin(), c_i.end());
    for (double& c : coeffs) c /= 4096.0;
    std::vector<double> out(2 * kFrames);
    for (auto _ : state) {
        for (int ch = 0; ch < 2; ++ch) {
            for (int n = 0; n < kFrames; ++n) {
                double acc = 0;
                for (int k = 0; k < kTaps / 2; ++k) {
                    // Adding the mirrored samples first saves half the multiplications. For n = 0,
                    // k = 0 pairs frames 0 and 510, and k = 255 meets itself at frame 255.
                    acc += coeffs[k] * (in[2 * (n + k) + ch] + in[2 * (n + kTaps - 2 - k) + ch]);
                }
                out[2 * n + ch] = acc;
            }
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DoubleFirStereo512x256);

}  // namespace

BENCHMARK_MAIN();
