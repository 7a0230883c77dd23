// One classification of a 600-sample window (feature extraction and the recurrent network).
// Goal: under 1 ms on one core.
#include <benchmark/benchmark.h>
#include <platform/log_capture.h>

#include "fall_windows.h"
#include "kestrin/FallClassifier_IF.h"

static void BM_FallClassifier_Recognize(benchmark::State& state) {
    synth::Rng rng(42);
    const synth::FallWindow w = synth::drawFallWindow(rng);
    platform::log::Capture quiet;  // keeps the log lines out of the timing
    uint32_t inactivity = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            FallClassifier_Recognize(0, 0, w.samples.data(), synth::kFallWindowSamples, &inactivity));
        quiet.clear();
    }
    state.counters["goal_ms"] = 1;
}
BENCHMARK(BM_FallClassifier_Recognize)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
