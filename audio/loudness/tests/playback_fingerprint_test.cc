// Fingerprints of the whole playback object's output in each mode: any change of a single
// output word anywhere in a chain changes them, so a faster form of any block must give the
// same words. Inputs come from integer generators, so they depend neither on the standard
// library nor on the maths library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "interface/Plenivox_Interface.h"
#include "interface/tuning_file.h"

namespace {

constexpr int kRate = 48000;

// 24-bit program material: two triangle waves (about 440 Hz and 3.1 kHz) near -9 dBFS, a
// 90 Hz one joining halfway, and a little noise; or full-scale 24-bit noise.
std::vector<int32_t> Input(int frames, bool loud, int scale) {
    std::vector<int32_t> v(2 * frames);
    uint32_t s = 12345;
    const auto noise = [&s] {
        s = s * 1664525u + 1013904223u;
        return static_cast<int32_t>(s >> 8) - (1 << 23);
    };
    const auto triangle = [](int n, int period, int32_t peak) {
        const int phase = n % period;
        const int64_t up = 4 * int64_t{peak} * phase / period;
        return static_cast<int32_t>(phase < period / 2 ? up - peak : 3 * int64_t{peak} - up);
    };
    for (int n = 0; n < frames; ++n) {
        int32_t x = triangle(n, 109, 3000000) + triangle(n, 15, 1500000) + noise() / 256;
        if (n > frames / 2) x += triangle(n, 533, 2000000);
        v[2 * n] = (loud ? noise() : x) * scale;
        v[2 * n + 1] = (loud ? noise() : -x / 2) * scale;
    }
    return v;
}

uint64_t Fnv1a(const std::vector<int32_t>& v) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t x : v) {
        for (int b = 0; b < 4; ++b) h = (h ^ ((static_cast<uint32_t>(x) >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    return h;
}

TEST(PlaybackFingerprint, EveryModeGivesTheSameWords) {
    plenivox::Tuning t;
    std::FILE* f = std::fopen(PLENIVOX_TUNING_FIXTURE, "r");
    ASSERT_NE(f, nullptr);
    plenivox::ReadTuningFile(t, f);
    std::fclose(f);
    auto& s = t.sets;
    struct Case {
        int mode;
        bool loud;
        PV_BitDepth_T format;
        uint64_t hash;
    };
    const Case cases[] = {
        {kModeLite, false, PV_BITDEPTH_24_IN_32, 10191005107123634749ull},
        {kModeLite, true, PV_BITDEPTH_24_IN_32, 17224582672271401295ull},
        {kModeLite, false, PV_BITDEPTH_32, 2044805619934019222ull},
        {kModeMusic, false, PV_BITDEPTH_24_IN_32, 2711771121869062526ull},
        {kModeMusic, true, PV_BITDEPTH_24_IN_32, 15161157051697361644ull},
        {kModeMusic, false, PV_BITDEPTH_32, 12150878131337620926ull},
        {kModeLegacy, false, PV_BITDEPTH_24_IN_32, 17203729730997577355ull},
        {kModeLegacy, true, PV_BITDEPTH_24_IN_32, 5707657029399665058ull},
        {kModeLegacy, false, PV_BITDEPTH_32, 17181547765288544336ull},
    };
    // Host calls of uneven sizes, the volume stepping down once per second.
    const int calls[] = {480, 256, 17, 1024};
    const int frames = 2 * kRate;
    for (const Case& c : cases) {
        Plenivox_Interface pv(c.mode);
        pv.Init(c.format);
        pv.SetPar(t.S, s[0].H, s[0].F, s[0].L, s[0].M.data(), s[0].A[0], s[0].A[1], s[1].H, s[1].F, s[1].L,
                  s[1].M.data(), s[1].A[0], s[1].A[1], s[2].H, s[2].F, s[2].L, s[2].M.data(), s[2].A[0],
                  s[2].A[1], s[3].H, s[3].F, s[3].L, s[3].M.data(), s[3].A[0], s[3].A[1]);
        const std::vector<int32_t> in = Input(frames, c.loud, c.format == PV_BITDEPTH_32 ? 200 : 1);
        std::vector<int32_t> out(in.size());
        for (int at = 0, i = 0; at < frames; ++i) {
            const int n = std::min(calls[i % 4], frames - at);
            pv.Exe(&out[2 * at], &in[2 * at], n, -6.0f - static_cast<float>(at / kRate));
            at += n;
        }
        EXPECT_EQ(Fnv1a(out), c.hash) << "mode " << c.mode << (c.loud ? " loud" : "") << " format " << c.format;
    }
}

}  // namespace
