// The whole recording chain at 48 kHz stereo, every stage on (recording mode 1, location 0),
// on one core. The counter "realtime_factor" is audio time over processing time; the goal is
// at least 100.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "chain/Tessalune.h"
#include "tests/tuning_fixture.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 256;
constexpr int kBlocks = 188;  // about one second of audio per iteration

// state.range(0): 1 adds uncorrelated low-frequency rumble to each microphone, so that the wind
// detector reports wind and the wind suppression runs on every bin; 0 is a calm capture.
void BM_TessaluneChain48kStereo(benchmark::State& state) {
    const double rumble = state.range(0) ? 60000.0 : 0.0;
    Tessalune_Interface* t = Tessalune_Factory::Create();
    t->Init(kRate, 16, 16, 2);
    std::vector<int> tuning = tessalune::test::TuningArray();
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
    for (auto _ : state) {
        for (int b = 0; b < kBlocks; ++b) t->Exe(&out[2 * kBlock * b], &in[2 * kBlock * b], kBlock);
        benchmark::ClobberMemory();
    }
    state.counters["realtime_factor"] = benchmark::Counter(
        double(state.iterations()) * kBlocks * kBlock / kRate, benchmark::Counter::kIsRate);
    state.SetLabel("goal: realtime_factor >= 100");
    Tessalune_Factory::Destroy(t);
}
BENCHMARK(BM_TessaluneChain48kStereo)->Arg(0)->Arg(1)->ArgName("wind")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
