// The log stream's cost against its floor: realistic log frames through
// lal_log_write_to_file into /dev/null, beside compress2 level 9 of the same 512-byte blocks
// alone. Prints MB/s of input for both and their ratio.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tests/log_stream_support.h"
#include "util/log/lal_aes.h"
#include "util/log/lal_log_util.h"

namespace {

constexpr size_t kInputBytes = 16 * 1024 * 1024;

const std::vector<uint8_t>& input() {
    static const std::vector<uint8_t> data = [] {
        std::vector<uint8_t> out;
        const auto frames = gnss_test::realistic_log_frames(2000);
        while (out.size() < kInputBytes)
            for (const auto& f : frames) {
                if (out.size() >= kInputBytes) break;
                out.insert(out.end(), f.begin(), f.end());
            }
        out.resize(kInputBytes);
        return out;
    }();
    return data;
}

// Frame boundaries as the log sink hands them over.
const std::vector<size_t>& frame_sizes() {
    static const std::vector<size_t> sizes = [] {
        std::vector<size_t> out;
        for (const auto& f : gnss_test::realistic_log_frames(2000)) out.push_back(f.size());
        return out;
    }();
    return sizes;
}

void BM_LogStreamToFile(benchmark::State& state) {
    const auto& data = input();
    const auto& sizes = frame_sizes();
    const auto key = gnss_test::test_log_key();
    FILE* null = fopen("/dev/null", "wb");
    for (auto _ : state) {
        lal_log_util_t* ctx = init_lal_log_util(key.data(), 32);
        size_t off = 0, i = 0;
        while (off < data.size()) {
            size_t n = sizes[i++ % sizes.size()];
            if (n > data.size() - off) n = data.size() - off;
            lal_log_write_to_file(ctx, null, data.data() + off, static_cast<int>(n));
            off += n;
        }
        lal_log_flush_file(ctx, nullptr);
        close_lal_log_util(ctx);
    }
    fclose(null);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

void BM_Compress2Floor(benchmark::State& state) {
    const auto& data = input();
    uint8_t out[1024];
    for (auto _ : state) {
        for (size_t off = 0; off + 512 <= data.size(); off += 512) {
            uLongf len = sizeof out;
            compress2(out, &len, data.data() + off, 512, 9);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// The cipher stage alone, for reading the gap between the two above.
void BM_AesEcb256(benchmark::State& state) {
    const auto key = gnss_test::test_log_key();
    aes_ctx_t aes;
    AesCtxIni(&aes, nullptr, key.data(), 32, 0);
    std::vector<uint8_t> buf(1 << 20);
    for (auto _ : state) {
        AesEncrypt(&aes, buf.data(), buf.data(), static_cast<unsigned>(buf.size()));
        benchmark::DoNotOptimize(buf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

BENCHMARK(BM_AesEcb256);
BENCHMARK(BM_LogStreamToFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Compress2Floor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// After the benchmarks, one timed pass of each in the same run, printed side by side with the
// ratio the stream is held to (within 1.25x of the floor).
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& data = input();
    const auto& sizes = frame_sizes();
    const auto key = gnss_test::test_log_key();
    FILE* null = fopen("/dev/null", "wb");
    // Alternating passes, best of five each: the machine is shared, and the best pass is the
    // one least disturbed by others.
    double stream_s = 1e9, floor_s = 1e9;
    for (int pass = 0; pass < 5; pass++) {
        auto t0 = std::chrono::steady_clock::now();
        lal_log_util_t* ctx = init_lal_log_util(key.data(), 32);
        for (size_t off = 0, i = 0; off < data.size();) {
            size_t n = std::min(sizes[i++ % sizes.size()], data.size() - off);
            lal_log_write_to_file(ctx, null, data.data() + off, static_cast<int>(n));
            off += n;
        }
        lal_log_flush_file(ctx, nullptr);
        close_lal_log_util(ctx);
        auto t1 = std::chrono::steady_clock::now();
        uint8_t out[1024];
        for (size_t off = 0; off + 512 <= data.size(); off += 512) {
            uLongf len = sizeof out;
            compress2(out, &len, data.data() + off, 512, 9);
            benchmark::DoNotOptimize(out);
        }
        auto t2 = std::chrono::steady_clock::now();
        stream_s = std::min(stream_s, std::chrono::duration<double>(t1 - t0).count());
        floor_s = std::min(floor_s, std::chrono::duration<double>(t2 - t1).count());
    }
    fclose(null);
    const double mb = static_cast<double>(data.size()) / 1e6;
    printf("log stream %.1f MB/s, compress2 level 9 floor %.1f MB/s, ratio %.2fx (goal <= 1.25x)\n", mb / stream_s,
           mb / floor_s, stream_s / floor_s);
    return 0;
}
