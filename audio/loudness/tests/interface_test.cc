/*
 * Drives the whole loudness processor through its public interface, from parameters to finished
 * samples. Parameters arrive by one of two routes: the tuning file below a temporary vendor root,
 * read by LoadParameter, or structs filled in Direct and handed over with SetPar. Known stereo
 * signals then go through Exe, and the output is compared with the input after its expected delay,
 * swap, mono mix or mute. The type of the last argument of Exe matters: a float is a volume in dB,
 * an int is a volume step from 0 to 15, and one form takes neither.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include <platform/log_capture.h>
#include <platform/temp_folder.h>

#include "delay_check.h"
#include "interface/Plenivox_Interface.h"
#include "signal_helpers.h"

namespace {

namespace fs = std::filesystem;

// One hop of input buffering, 257 frames for the linear-phase filter and one hop of limiter
// look-ahead: 769 frames in all.
constexpr int kMultibandDelay = 256 + 257 + 256;
// Volume for each step: step 0 is 0, step 1 jumps to 58, and each later step adds 3, up to 100 at
// step 15. The thresholds in StepsFromVolumesAndTables follow from these gaps.
constexpr float kVolumeTable[16] = {0, 58, 61, 64, 67, 70, 73, 76, 79, 82, 85, 88, 91, 94, 97, 100};

// Each test runs below a $VENDOR_ROOT of its own holding the tuning fixture.
class InterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.ok());
        fs::create_directories(root / "vendor/etc");
        // The copy sits at the device path below the root, so tests can give LoadParameter the
        // plain /vendor/etc name.
        fs::copy_file(fs::path(VENDOR_SOURCE_DIR) / "audio/loudness/tests/data/PlenivoxParam.txt",
                      root / "vendor/etc/PlenivoxParam.txt");
    }

    // Parameters set directly: both engines, each bypassed or processed.
    struct Direct {
        // The empty braces zero the sets, so a slot that the constructor does not name stays 0.
        PVParamStruct_S S{};
        PVParamStruct_H H{};
        PVParamStruct_F F{};
        PVParamStruct_L L{};
        std::array<PVParamStruct_M, kVolumeSteps> M{};
        PVParamStruct_A A{};

        Direct() {
            for (int slot : {pv_slot::kEnable, pv_slot::kLiteEnable, pv_slot::kMusicEnable, pv_slot::kLegacyEnable,
                             pv_slot::kMultibandMode, pv_slot::kLeftEngine, pv_slot::kRightEngine}) {
                // Tests that need a bypass, a mute or a channel change override slots between
                // construction and Apply.
                S[slot] = 1;
            }
            S[pv_slot::kPreDrcPlacement] = 3;  // no pre-DRC
            L[0] = 1;
            for (auto& m : M) m[1] = 1;
        }
        void Apply(Plenivox_Interface& pv) {
            // SetPar takes four groups of H, F, L, M and two A sets. The same group goes in four
            // times, so the result does not depend on which group a mode or channel picks.
            PVParamStruct_M* m = M.data();
            pv.SetPar(S, H, F, L, m, A, A, H, F, L, m, A, A, H, F, L, m, A, A, H, F, L, m, A, A);
        }
    };

    platform::TempVendorRoot root{"plenivox_test"};
};

// Interleaved, with left at even indices. A different tone on each side lets a test tell a swap or
// a mix from a plain copy.
std::vector<int> Stereo(int frames, double freqL, double freqR, double amplitude) {
    std::vector<int> v(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        v[2 * i] = static_cast<int>(amplitude * std::sin(2 * M_PI * freqL * i / 48000));
        v[2 * i + 1] = static_cast<int>(amplitude * std::sin(2 * M_PI * freqR * i / 48000));
    }
    return v;
}

// The host road in every mode and sample format: create, Init, load the tuning, process with a
// volume in dB, turn the device over and move it, process again.
TEST_F(InterfaceTest, HostRoadInEveryModeAndFormat) {
    // 480 is not a multiple of the 256-frame hop, so hops straddle the calls and frames have to be
    // carried over between them.
    const int frames = 480;
    for (int mode : {kModeLite, kModeMusic, kModeLegacy}) {
        for (PV_BitDepth_T format :
             {PV_BITDEPTH_16, PV_BITDEPTH_24_IN_32, PV_BITDEPTH_32, PV_BITDEPTH_FLOAT}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " format " << format);
            Plenivox_Interface_IF* pv = Plenivox_Interface_Factory::Create(mode);
            ASSERT_EQ(pv->Init(format), 0);
            ASSERT_EQ(pv->SamplingRateConfig(48000), 0);
            ASSERT_EQ(pv->LoadParameter("/vendor/etc/PlenivoxParam.txt", false,
                                        const_cast<float*>(kVolumeTable)),
                      0);

            // Samples are on the 24-bit scale, where full scale is 2^23, so this amplitude is
            // about 12 dB below it.
            const std::vector<int> internal = Stereo(frames * 12, 440, 1000, 2000000);
            std::vector<int16_t> in16(internal.size()), out16(internal.size());
            std::vector<int32_t> in32(internal.size()), out32(internal.size());
            std::vector<float> inF(internal.size()), outF(internal.size());
            for (size_t i = 0; i < internal.size(); ++i) {
                // The same signal in each host scale: a sample of 2000000 becomes 7812 in 16 bits,
                // 512000000 in 32 bits, which still fits an int32_t, and about 0.238 as a float.
                in16[i] = static_cast<int16_t>(internal[i] >> 8);
                in32[i] = format == PV_BITDEPTH_32 ? internal[i] * 256 : internal[i];
                inF[i] = internal[i] / 8388608.0f;
            }
            double energy = 0, peak = 0;
            for (int block = 0; block < 12; ++block) {
                // Changed halfway while audio is running, so the transitions act on a live signal.
                // The six blocks left hold 2880 frames, more than a 2048-frame cross-fade.
                if (block == 6) {
                    pv->SetOrientation(1);
                    pv->SetMotion(0);
                }
                const size_t at = static_cast<size_t>(block) * 2 * frames;
                int done = 0;
                if (format == PV_BITDEPTH_16) {
                    done = pv->Exe(out16.data() + at, in16.data() + at, frames, -6.0f);
                } else if (format == PV_BITDEPTH_FLOAT) {
                    done = pv->Exe(outF.data() + at, inF.data() + at, frames, -6.0f);
                } else {
                    done = pv->Exe(out32.data() + at, in32.data() + at, frames, -6.0f);
                }
                ASSERT_EQ(done, frames);
            }
            // Skips the first two blocks, 960 frames, which is longer than the 769-frame delay.
            // The rest is brought back to the 24-bit scale so that one pair of limits serves every
            // format.
            for (size_t i = 2 * 2 * frames; i < internal.size(); ++i) {
                const double v = format == PV_BITDEPTH_16      ? out16[i] * 256.0
                                 : format == PV_BITDEPTH_FLOAT ? outF[i] * 8388608.0
                                 : format == PV_BITDEPTH_32    ? out32[i] / 256.0
                                                               : out32[i];
                ASSERT_TRUE(std::isfinite(v));
                energy += v * v;
                peak = std::max(peak, std::fabs(v));
            }
            EXPECT_GT(energy, 0.0);
            EXPECT_LE(peak, 8388608.0);
            Plenivox_Interface_Factory::Destroy(pv);
        }
    }
}

TEST_F(InterfaceTest, BypassedEnginesPassEachFormatThroughItsConversions) {
    const int frames = 300;  // more than one internal block
    for (PV_BitDepth_T format :
         {PV_BITDEPTH_16, PV_BITDEPTH_24_IN_32, PV_BITDEPTH_32, PV_BITDEPTH_FLOAT}) {
        Plenivox_Interface pv(kModeLegacy);
        pv.Init(format);
        Direct d;
        // Zero in both engine slots bypasses the engines, so the output has no delay and can be
        // compared index by index.
        d.S[pv_slot::kLeftEngine] = d.S[pv_slot::kRightEngine] = 0;
        d.Apply(pv);
        const std::vector<int> v = plenivox_test::random_samples(2 * frames, 8000000, 17);
        if (format == PV_BITDEPTH_16) {
            std::vector<int16_t> in(v.size()), out(v.size());
            for (size_t i = 0; i < v.size(); ++i) in[i] = static_cast<int16_t>(v[i] >> 8);
            pv.Exe(out.data(), in.data(), frames, 15);
            EXPECT_EQ(out, in);
        } else if (format == PV_BITDEPTH_FLOAT) {
            std::vector<float> in(v.size()), out(v.size());
            // An integer below 2^24 is exact in a float, and dividing by 2^23 changes just the
            // exponent, so exact equality can be demanded.
            for (size_t i = 0; i < v.size(); ++i) in[i] = v[i] / 8388608.0f;
            pv.Exe(out.data(), in.data(), frames, 15);
            EXPECT_EQ(out, in);
        } else {
            std::vector<int32_t> in(v.begin(), v.end()), out(v.size());
            if (format == PV_BITDEPTH_32) {
                // 8000000 * 256 is 2048000000, just inside int32_t. The low eight bits are zero,
                // so the 24-bit internal scale loses nothing.
                for (auto& x : in) x *= 256;
            }
            pv.Exe(out.data(), in.data(), frames, 15);
            EXPECT_EQ(out, in) << format;
        }
    }
}

TEST_F(InterfaceTest, TwoEnginesDelayEachChannelByTheMultibandLatency) {
    Plenivox_Interface pv(kModeLegacy);
    pv.Init(PV_BITDEPTH_24_IN_32);
    Direct d;
    d.Apply(pv);
    const std::vector<int> in = plenivox_test::random_samples(2 * 6000, 300000, 8);
    // In place and in blocks that do not divide the hop.
    std::vector<int> buf = in;
    // Each call covers three hops of 256 frames and 232 more, so the place where a hop completes
    // moves from call to call.
    for (int done = 0; done < 6000; done += 1000)
        pv.Exe(buf.data() + 2 * done, buf.data() + 2 * done, 1000, 15);
    // The comparison starts at frame 3000, well past start-up, and allows 1% of the amplitude, an
    // error of 3000.
    EXPECT_LT(plenivox_test::worst_delayed_error(buf, in, kMultibandDelay, 3000, 2), 300000 * 0.01);
}

TEST_F(InterfaceTest, SingleEngineRunsOnBothChannelsAfterInitAndBuffClear) {
    Plenivox_Interface pv(kModeLegacy);
    pv.Init(PV_BITDEPTH_24_IN_32);
    Direct d;
    d.S[pv_slot::kSingleEngine] = 1;
    d.Apply(pv);
    pv.Init(PV_BITDEPTH_24_IN_32);  // must not undo the two-channel engine
    pv.BuffClear();
    d.S[pv_slot::kSingleEngine] = 0;
    d.Apply(pv);  // one-way: the right engine is gone
    const std::vector<int> in = plenivox_test::random_samples(2 * 4000, 300000, 13);
    std::vector<int> out(in.size());
    ASSERT_EQ(pv.Exe(out.data(), in.data(), 4000, 15), 4000);
    // Both channels are checked, so a right channel left undelayed after its engine is gone would
    // fail here.
    EXPECT_LT(plenivox_test::worst_delayed_error(out, in, kMultibandDelay, 2000, 2), 300000 * 0.01);
}

TEST_F(InterfaceTest, OrientationSwapsTheChannelsAfterTheCrossfade) {
    Plenivox_Interface pv(kModeLegacy);
    pv.Init(PV_BITDEPTH_24_IN_32);
    Direct d;
    d.S[pv_slot::kOrientation] = 1;
    // Without engines there is no latency, so frame n of the output pairs with frame n of the
    // input.
    d.S[pv_slot::kLeftEngine] = d.S[pv_slot::kRightEngine] = 0;
    d.Apply(pv);
    pv.SetOrientation(1);
    const std::vector<int> in = plenivox_test::random_samples(2 * 3000, 1000000, 3);
    std::vector<int> out(in.size());
    pv.Exe(out.data(), in.data(), 3000, 15);
    // The fade begins wholly on the old routing, so frame 0 is not swapped. From frame 2048 on the
    // swap is complete and exact.
    EXPECT_EQ(out[0], in[0]);
    for (int n = 2048; n < 3000; ++n) {
        ASSERT_EQ(out[2 * n], in[2 * n + 1]) << n;
        ASSERT_EQ(out[2 * n + 1], in[2 * n]) << n;
    }
}

TEST_F(InterfaceTest, MotionZeroTurnsLegacyToMonoOnTheFormWithoutStep) {
    Plenivox_Interface pv(kModeLegacy);
    pv.Init(PV_BITDEPTH_24_IN_32);
    Direct d;
    d.S[pv_slot::kMotion] = 1;
    d.Apply(pv);
    pv.SetMotion(0);
    const std::vector<int> in = Stereo(3000, 440, 1000, 1000000);
    std::vector<int> out(in.size());
    // The engine slots are still on, yet the mono mix is expected at the same index n, without the
    // 769-frame delay: this form does not run the signal through the engines.
    pv.Exe(out.data(), in.data(), 3000);
    for (int n = 2100; n < 3000; ++n) {
        // The shift rounds down, so a sum of -3 gives -2, and the expected value must round the
        // same way.
        const int mono = (in[2 * n] + in[2 * n + 1]) >> 1;
        ASSERT_EQ(out[2 * n], mono) << n;
        ASSERT_EQ(out[2 * n + 1], mono) << n;
    }
}

TEST_F(InterfaceTest, EngineeringModeMutesTheLeftChannel) {
    for (bool engMode : {true, false}) {
        Plenivox_Interface pv(kModeLegacy);
        pv.Init(PV_BITDEPTH_24_IN_32);
        ASSERT_EQ(pv.LoadParameter("/vendor/etc/PlenivoxParam.txt", engMode, nullptr), 0);
        Direct d;
        d.S[pv_slot::kLeftEngine] = -1;
        d.S[pv_slot::kRightEngine] = 0;
        // Apply comes after LoadParameter so that these slots replace the file's values, while the
        // engineering flag given to LoadParameter stays in force.
        d.Apply(pv);
        const std::vector<int> in = Stereo(1000, 440, 440, 1000000);
        std::vector<int> out(in.size());
        pv.Exe(out.data(), in.data(), 1000, 15);
        EXPECT_EQ(out[2 * 10 + 1], in[2 * 10 + 1]);  // the right engine is bypassed
        // The -1 in the left slot silences the channel when the flag is set. With the flag clear,
        // the left output must carry some signal.
        EXPECT_EQ(plenivox_test::peak(out, 0, 2, 0) == 0, engMode) << engMode;
    }
}

TEST_F(InterfaceTest, StepsFromVolumesAndTables) {
    Plenivox_Interface music(kModeMusic);
    // The results fit a volume of 100 plus the dB value, matched to the nearest table entry with
    // ties going down: -1.5 gives 98.5, midway between 97 and 100, so step 14. -71 gives 29,
    // midway between 0 and 58, so step 0.
    EXPECT_EQ(music.VolumeToStep(-1.5f), 14);
    EXPECT_EQ(music.VolumeToStep(-1.49f), 15);
    EXPECT_EQ(music.VolumeToStep(-71.0f), 0);
    Plenivox_Interface legacy(kModeLegacy), lite(kModeLite);
    // The other two modes are probed on either side of -50 dB: -50 itself gives the top step,
    // -50.01 gives step 0.
    EXPECT_EQ(legacy.VolumeToStep(-50.0f), 15);
    EXPECT_EQ(lite.VolumeToStep(-50.01f), 0);

    // A table whose steps lie 2 volume units lower moves the thresholds.
    float table[16];
    for (int i = 0; i < 16; ++i) table[i] = kVolumeTable[i] - (i ? 2.0f : 0.0f);
    music.SetVolumeTable(table);
    // -2 dB is volume 98, now the top entry. The thresholds before the change would give step 14.
    EXPECT_EQ(music.VolumeToStep(-2.0f), 15);

    platform::log::Capture capture;
    // Entries 6 and 7 are now both 71. Two equal neighbours are enough for the table to be
    // refused.
    table[7] = table[6];
    music.SetVolumeTable(table);
    EXPECT_TRUE(capture.contains(
            "SetVolumeTable() VolumeTable is NOT Acceptable Please check the table"));
    // The shifted table would give 15 here, so 14 shows that a refused table also drops the one
    // set before it.
    EXPECT_EQ(music.VolumeToStep(-1.5f), 14);  // the fixed thresholds again
    music.SetVolumeTable(nullptr);
    EXPECT_TRUE(capture.contains("SetVolumeTable() VolumeTable is NULL"));
    EXPECT_EQ(music.convertVolumeFloat2Int(-3.0f), 97);
}

TEST_F(InterfaceTest, RefusedCallsTouchNoBuffer) {
    Plenivox_Interface pv(kModeMusic);
    pv.Init(PV_BITDEPTH_24_IN_32);
    // Different fill values in the two buffers reveal a write to either.
    std::vector<int> in(512, 5), out(512, 7);
    EXPECT_EQ(pv.Exe(out.data(), in.data(), 0, -3.0f), 0);
    platform::log::Capture capture;
    // These literals are ints and so are taken as steps. 15 is the last valid one, so 16 and -1
    // are both refused with 0 frames done.
    EXPECT_EQ(pv.Exe(out.data(), in.data(), 256, 16), 0);
    EXPECT_EQ(pv.Exe(out.data(), in.data(), 256, -1), 0);
    EXPECT_EQ(out, std::vector<int>(512, 7));
    EXPECT_EQ(in, std::vector<int>(512, 5));
}

TEST_F(InterfaceTest, TuningFilePaths) {
    Plenivox_Interface pv(kModeLite);
    platform::log::Capture capture;
    EXPECT_EQ(pv.LoadParameter("/somewhere/else.txt", false, nullptr), 0);  // reads the vendor file
    EXPECT_TRUE(capture.contains(
            "LoadParameter() called with wrong path, This Must be fixed by Audio F/W team"));
    // This path is tried as given, not redirected to the vendor file. The fixture puts nothing
    // there, so loading fails.
    EXPECT_EQ(pv.LoadParameter("/data/snd/PlenivoxParam.txt", false, nullptr), -1);
    EXPECT_TRUE(capture.contains("Can not read Plenivox Tuning File : No such file or directory"));
    EXPECT_EQ(pv.LoadParameter(nullptr, false, nullptr), 0);
}

}  // namespace
