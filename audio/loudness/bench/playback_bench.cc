// Real-time factor of each engine mode on 48 kHz stereo 24-bit audio (one core): seconds of
// audio processed per second of processing. Goals: Music and Legacy at least 100x, Lite 500x.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "interface/Plenivox_Interface.h"
#include "interface/tuning_file.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFramesPerCall = 480;  // 10 ms, a typical host period

std::unique_ptr<plenivox::Tuning> LoadFixture() {
    auto tuning = std::make_unique<plenivox::Tuning>();
    if (std::FILE* f = std::fopen(PLENIVOX_TUNING_FIXTURE, "r")) {
        plenivox::ReadTuningFile(*tuning, f);
        std::fclose(f);
    }
    return tuning;
}

void RealTimeFactor(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    Plenivox_Interface pv(mode);
    pv.Init(PV_BITDEPTH_24_IN_32);
    auto t = LoadFixture();
    auto& s = t->sets;
    pv.SetPar(t->S, s[0].H, s[0].F, s[0].L, s[0].M.data(), s[0].A[0], s[0].A[1], s[1].H, s[1].F,
              s[1].L, s[1].M.data(), s[1].A[0], s[1].A[1], s[2].H, s[2].F, s[2].L, s[2].M.data(),
              s[2].A[0], s[2].A[1], s[3].H, s[3].F, s[3].L, s[3].M.data(), s[3].A[0], s[3].A[1]);

    std::vector<int> in(2 * kFramesPerCall * 100), out(in.size());
    for (size_t i = 0; i < in.size(); i += 2) {
        const double t_s = static_cast<double>(i / 2) / kRate;
        const int v = static_cast<int>(3000000 * std::sin(2 * M_PI * 440 * t_s) +
                                       1500000 * std::sin(2 * M_PI * 3100 * t_s));
        in[i] = v;
        in[i + 1] = -v / 2;
    }
    size_t offset = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        pv.Exe(out.data() + offset, in.data() + offset, kFramesPerCall, -6.0f);
        offset = (offset + 2 * kFramesPerCall) % in.size();
        frames += kFramesPerCall;
    }
    benchmark::DoNotOptimize(out.data());
    state.counters["realtime_x"] =
            benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    state.counters["goal_x"] = mode == kModeLite ? 500 : 100;
    state.SetLabel(mode == kModeLite ? "Lite" : mode == kModeMusic ? "Music" : "Legacy");
}

BENCHMARK(RealTimeFactor)
        ->Arg(kModeLite)
        ->Arg(kModeMusic)
        ->Arg(kModeLegacy)
        ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
