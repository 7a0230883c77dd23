// Each stage of this library on one 256-frame stereo frame at 48 kHz, beside the real-time
// budget of that frame (256 / 48000 s = 5333 us): the counter "realtime_factor" is how many
// times that budget exceeds the time one frame takes.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "hiss/Tessalune_HissNR.h"
#include "level/Tessalune_DCRemover.h"
#include "level/Tessalune_DRC.h"
#include "level/Tessalune_PreDRC.h"
#include "mic/Tessalune_MicBlock.h"
#include "mic/Tessalune_MicCalibration.h"
#include "zoom/Tessalune_AudioZoom.h"

namespace {

constexpr int kFrames = 256;
constexpr int kRate = 48000;
constexpr double kBudgetSeconds = double(kFrames) / kRate;

// The fixed seed gives the same samples on every call, so runs stay comparable and two calls with
// equal arguments return equal data.
std::vector<int> Noise(size_t n, int magnitude) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> dist(-magnitude, magnitude);
    std::vector<int> v(n);
    for (int& x : v) x = dist(rng);
    return v;
}

// Views interleaved left and right values as frames without copying. The vector must hold two ints
// per frame and outlive the pointer.
StereoFrame* Frames(std::vector<int>& v) { return reinterpret_cast<StereoFrame*>(v.data()); }

// The rate flag divides the audio time processed by the measured time. A frame that takes 53.3 us
// against its 5333 us budget reports about 100.
void Report(benchmark::State& state) {
    state.counters["realtime_factor"] =
        benchmark::Counter(double(state.iterations()) * kBudgetSeconds, benchmark::Counter::kIsRate);
}

// Builds and sets up the stage once, outside the timed loop, then feeds it the same frame
// repeatedly. Its internal state carries on from one iteration to the next, so the figure
// describes a running stage and not a first call.
template <typename Stage, typename Setup>
void RunStage(benchmark::State& state, Setup setup) {
    Stage stage;
    setup(stage);
    auto in = Noise(2 * kFrames, 1 << 22);
    std::vector<int> out(in.size());
    for (auto _ : state) {
        stage.Exe(Frames(out), Frames(in), kFrames);
        // Makes the compiler treat the output as read, so that it cannot drop the stores.
        benchmark::ClobberMemory();
    }
    Report(state);
}

void BM_DCRemover(benchmark::State& state) {
    RunStage<Tessalune_DCRemover>(state, [](auto& s) {
        s.Init(kRate, 0);
        s.DCRemoverMod(6);
    });
}
BENCHMARK(BM_DCRemover);

void BM_DRC(benchmark::State& state) {
    RunStage<Tessalune_DRC>(state, [](auto& s) {
        s.Init(kRate);
        s.SetPar(1);
    });
}
BENCHMARK(BM_DRC);

void BM_PreDRC(benchmark::State& state) {
    RunStage<Tessalune_PreDRC>(state, [](auto& s) {
        AddGain_T gains[8] = {{3, -3}};
        s.Init(kRate);
        s.SetPar(1, 0, gains, gains, gains);
    });
}
BENCHMARK(BM_PreDRC);

// The tuning array is a flat list whose order matters. Each of two channels has the pair 1, 64 and
// 8 * 64 taps, 514 values; each of six sections has a 1 and eight groups of five coefficients, 41
// values. That makes 2 * 514 + 6 * 41 = 1274 in all.
void BM_MicCalibration64Taps(benchmark::State& state) {
    std::vector<int> tuning;
    for (int c = 0; c < 2; ++c) {
        tuning.insert(tuning.end(), {1, 64});
        const auto taps = Noise(8 * 64, 1 << 10);
        tuning.insert(tuning.end(), taps.begin(), taps.end());
    }
    for (int s = 0; s < 6; ++s) {
        tuning.push_back(1);
        // Only the first of the five coefficients is non-zero, so these sections cost their full
        // arithmetic without shaping the signal.
        for (int r = 0; r < 8; ++r) tuning.insert(tuning.end(), {1 << 30, 0, 0, 0, 0});
    }
    RunStage<Tessalune_MicCalibration>(state, [&](auto& s) {
        s.Init(kRate, 16, 2);
        s.SetPar(tuning.data(), 0, static_cast<int>(tuning.size()), false);
    });
}
BENCHMARK(BM_MicCalibration64Taps);

void BM_AudioZoom(benchmark::State& state) {
    RunStage<Tessalune_AudioZoom>(state, [](auto& s) {
        s.Init(kRate, 16, 256, 2);
        s.SetPar(0.5f);
    });
}
BENCHMARK(BM_AudioZoom);

// This stage takes one buffer and returns its result, so it does not fit RunStage; DoNotOptimize
// keeps that result, and the work behind it, alive.
void BM_MicBlock(benchmark::State& state) {
    Tessalune_MicBlock block;
    auto in = Noise(2 * kFrames, 1 << 22);
    for (auto _ : state) benchmark::DoNotOptimize(block.Exe(Frames(in), kFrames));
    Report(state);
}
BENCHMARK(BM_MicBlock);

// The tuning is a leading 1 followed by eight groups of 32 + 32 + 1 values, 521 in all.
void BM_HissNR(benchmark::State& state) {
    std::vector<int> tuning{1};
    for (int b = 0; b < 8; ++b) {
        tuning.insert(tuning.end(), 32, 1 << 12);
        tuning.insert(tuning.end(), 32, 0);
        tuning.push_back(0);
    }
    Tessalune_HissNR hiss;
    hiss.SetPar(tuning.data(), 0, static_cast<int>(tuning.size()));
    // Four values per bin: real and imaginary parts for left and right.
    const auto values = Noise(4 * Tessalune_HissNR::kBins, 1 << 24);
    std::vector<ComplexInt> left(Tessalune_HissNR::kBins), right(Tessalune_HissNR::kBins);
    for (auto _ : state) {
        // Exe has no separate output, so the spectra are filled again each time; otherwise it
        // would work on its own previous result. This copy is part of the measured time.
        for (int k = 0; k < Tessalune_HissNR::kBins; ++k) {
            left[k] = {values[4 * k], values[4 * k + 1]};
            right[k] = {values[4 * k + 2], values[4 * k + 3]};
        }
        hiss.Exe(left.data(), right.data());
        benchmark::ClobberMemory();
    }
    Report(state);
}
BENCHMARK(BM_HissNR);

}  // namespace

BENCHMARK_MAIN();
