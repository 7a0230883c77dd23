// One maximum-heart-rate estimate (100 trees, 36 standardised features). Goal: under 20 us.
#include <benchmark/benchmark.h>

#include "vorthen/hrmax.h"

// Times computeHrMax alone: initHrMax runs once before the timed loop, and the first argument
// alternates between 4200 and 4700 so consecutive calls never get identical input.
static void BM_ComputeHrMax(benchmark::State& state) {
    initHrMax(35, 1, 178.0f, 74.0f, 186.0f, 1000, 1000 + 3 * 86400);
    int32_t v = 4200;
    for (auto _ : state) {
        benchmark::DoNotOptimize(computeHrMax(v, 150, 0, 0, 0, 8000, 0, 1, 1, 0));
        v = v == 4200 ? 4700 : 4200;
    }
    state.counters["goal_us"] = 20;
}
BENCHMARK(BM_ComputeHrMax)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
