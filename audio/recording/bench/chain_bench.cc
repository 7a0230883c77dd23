// The whole recording chain at 48 kHz stereo, every stage on (recording mode 1, location 0),
// on one core. The counter "realtime_x" is audio time over processing (CPU) time; the goal
// is at least 100, and at most 65 M instructions per second of audio. scripts/audio-bench runs
// it pinned to one core five times for the median and once under callgrind (or hardware
// counters) for the instructions of TimedSecond, which do not depend on the load. Two seconds of warm-up first, so the fade-in and the wind detector's hold time are
// over and every timed frame is a steady-state frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "../../loudness/bench/instruction_counter.h"
#include "chain/Tessalune.h"
#include "tests/tuning_fixture.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kBlocks = 188;  // about one second of audio per iteration

// One second of capture in host calls of 256 frames.
void ProcessSecond(Tessalune_Interface& t, std::vector<int16_t>& out, const std::vector<int16_t>& in) {
    for (int b = 0; b < kBlocks; ++b) t.Exe(&out[2 * kBlock * b], &in[2 * kBlock * b], kBlock);
}
// Two names for one loop, so that a profiler can count the timed seconds alone
// (--toggle-collect='*TimedSecond*').
[[gnu::noipa]] void WarmUp(Tessalune_Interface& t, std::vector<int16_t>& out, const std::vector<int16_t>& in) {
    ProcessSecond(t, out, in);
}
[[gnu::noipa]] void TimedSecond(Tessalune_Interface& t, std::vector<int16_t>& out,
                                   const std::vector<int16_t>& in) {
    ProcessSecond(t, out, in);
}

// state.range(0): 1 adds uncorrelated low-frequency rumble to each microphone, so that the wind
// detector reports wind and the wind suppression runs on every bin; 0 is a calm capture.
// state.range(1): 1 also turns on the six tuned calibration sections per channel with a real
// equaliser (a peak at 3 kHz), as a tuned capture host has them; 0 keeps only the fixture's
// pass-through sections.
void BM_TessaluneChain48kStereo(benchmark::State& state) {
    const double rumble = state.range(0) ? 60000.0 : 0.0;
    Tessalune_Interface* t = Tessalune_Factory::Create();
    t->Init(kRate, 16, 16, 2);
    tessalune::test::TuningOptions options;
    options.tunedBiquads = state.range(1) != 0;
    options.tunedCoefs = tessalune::test::kPeak3k;
    std::vector<int> tuning = tessalune::test::TuningArray(options);
    t->SetMicCal(tuning.data(), static_cast<int>(tuning.size()));
    t->SetRecMode(1);
    t->SetMicLoc(0);
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<int16_t> in(2 * kBlock * kBlocks), out(in.size());
    double lo[2] = {0, 0};
    for (size_t i = 0; i < in.size(); ++i) {
        lo[i & 1] += 0.01 * (g(rng) - lo[i & 1]);
        in[i] = static_cast<int16_t>(std::clamp(2000.0 * g(rng) + rumble * lo[i & 1], -32768.0, 32767.0));
    }
    for (int warm = 0; warm < 2; ++warm) WarmUp(*t, out, in);
    audio_bench::InstructionCounter instructions;
    instructions.Start();
    for (auto _ : state) {
        TimedSecond(*t, out, in);
        benchmark::ClobberMemory();
    }
    instructions.Stop();
    const double audioSeconds = double(state.iterations()) * kBlocks * kBlock / kRate;
    if (instructions.available() && audioSeconds > 0) {
        state.counters["Minstr_per_audio_s"] = double(instructions.Read()) / 1e6 / audioSeconds;
    }
    state.counters["realtime_x"] = benchmark::Counter(
        double(state.iterations()) * kBlocks * kBlock / kRate, benchmark::Counter::kIsRate);
    state.counters["goal_x"] = 100;
    state.counters["audio_s_per_timed_call"] = double(kBlocks) * kBlock / kRate;
    state.counters["goal_Minstr_per_audio_s"] = 65;
    Tessalune_Factory::Destroy(t);
}
BENCHMARK(BM_TessaluneChain48kStereo)
    ->ArgNames({"wind", "tuned"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    // Counted over two seconds after the warm-up.
    ->Apply([](benchmark::internal::Benchmark* b) { audio_bench::CountedIterations(b, 2); })
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
