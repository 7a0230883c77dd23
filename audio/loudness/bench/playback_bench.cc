// Real-time factor of each engine mode on 48 kHz stereo 24-bit audio (one core): seconds of
// audio processed per second of processing, and the instructions one second of audio costs.
// Goals: Music and Legacy at least 100x and at most 70 M instructions per audio second, Lite
// 500x and 15 M.
//
// scripts/audio-bench runs it pinned to one core five times for the median time and once under
// callgrind (or hardware counters) for the instruction count, which a loaded machine does not
// move; the count is taken over TimedCall alone. The figure is per CPU second of the thread. Program material (a two-tone signal
// at about -9 dBFS) is the case the goals are for; full-scale noise, labelled "loud", shows
// that the figure holds at full scale too (the blocks' fast forms are chosen by range).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/instruction_counter.h"
#include "interface/Plenivox_Interface.h"
#include "interface/tuning_file.h"

namespace {

constexpr int kRate = 48000;
constexpr int kFramesPerCall = 480;  // 10 ms, a typical host period

// One host call, under two names so that an instruction count can take the timed calls alone.
[[gnu::noipa]] void WarmUpCall(Plenivox_Interface& pv, int* out, const int* in) {
    pv.Exe(out, in, kFramesPerCall, -6.0f);
}
[[gnu::noipa]] void TimedCall(Plenivox_Interface& pv, int* out, const int* in) {
    pv.Exe(out, in, kFramesPerCall, -6.0f);
}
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
    const bool loud = state.range(1) != 0;
    Plenivox_Interface pv(mode);
    pv.Init(PV_BITDEPTH_24_IN_32);
    auto t = LoadFixture();
    auto& s = t->sets;
    pv.SetPar(t->S, s[0].H, s[0].F, s[0].L, s[0].M.data(), s[0].A[0], s[0].A[1], s[1].H, s[1].F,
              s[1].L, s[1].M.data(), s[1].A[0], s[1].A[1], s[2].H, s[2].F, s[2].L, s[2].M.data(),
              s[2].A[0], s[2].A[1], s[3].H, s[3].F, s[3].L, s[3].M.data(), s[3].A[0], s[3].A[1]);

    std::vector<int> in(2 * kFramesPerCall * 100), out(in.size());
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> full_scale(-(1 << 23), (1 << 23) - 1);
    for (size_t i = 0; i < in.size(); i += 2) {
        const double t_s = static_cast<double>(i / 2) / kRate;
        const int v = static_cast<int>(3000000 * std::sin(2 * M_PI * 440 * t_s) +
                                       1500000 * std::sin(2 * M_PI * 3100 * t_s));
        in[i] = loud ? full_scale(rng) : v;
        in[i + 1] = loud ? full_scale(rng) : -v / 2;
    }
    // One second first, so that every timed call is a steady-state call (the first ones fill
    // look-ahead lines and settle the gains).
    size_t offset = 0;
    for (size_t i = 0; i < in.size(); i += 2 * kFramesPerCall) WarmUpCall(pv, out.data() + i, in.data() + i);
    int64_t frames = 0;
    audio_bench::InstructionCounter instructions;
    instructions.Start();
    for (auto _ : state) {
        TimedCall(pv, out.data() + offset, in.data() + offset);
        offset = (offset + 2 * kFramesPerCall) % in.size();
        frames += kFramesPerCall;
    }
    instructions.Stop();
    if (instructions.available() && frames > 0) {
        state.counters["Minstr_per_audio_s"] = double(instructions.Read()) / 1e6 / (double(frames) / kRate);
    }
    benchmark::DoNotOptimize(out.data());
    state.counters["realtime_x"] =
            benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    state.counters["goal_x"] = mode == kModeLite ? 500 : 100;
    state.counters["audio_s_per_timed_call"] = double(kFramesPerCall) / kRate;
    // Without the CPU's counter the instructions come from scripts/audio-bench (callgrind).
    state.counters["goal_Minstr_per_audio_s"] = mode == kModeLite ? 15 : 70;
    state.SetLabel(std::string(mode == kModeLite ? "Lite" : mode == kModeMusic ? "Music" : "Legacy") +
                   (loud ? " loud" : ""));
}

BENCHMARK(RealTimeFactor)
        ->ArgsProduct({{kModeLite, kModeMusic, kModeLegacy}, {0, 1}})
        // Counted over one pass through the second of input.
        ->Apply([](benchmark::internal::Benchmark* b) { audio_bench::CountedIterations(b, 100); })
        ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
