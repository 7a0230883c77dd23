// ReconfigurationChannels and StereoMono: protected requests, 2049-frame crossfades, logs.
#include <gtest/gtest.h>
#include <platform/log_capture.h>

#include <memory>

#include "channels/ReconfigurationChannels.h"
#include "channels/StereoMono.h"
#include "signal_helpers.h"

namespace {

// The block divides the spans under test evenly: 2048 fading frames take eight blocks, and the
// 4096 protected frames take sixteen.
constexpr int kBlock = 256;

// Runs `blocks` blocks of constant (l, r) frames; returns the two outputs frame by frame.
struct Split {
    std::vector<int> first, second;
};
// The same input block is fed each time and the fade position lives in `rc`, so a second call
// continues where the first ended. Index 0 of the result is the first frame of this call, not of
// the object's life.
Split run_reconfiguration(ReconfigurationChannels& rc, int blocks, int l, int r) {
    Split s;
    std::vector<int> in(2 * kBlock), a(kBlock), b(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        in[2 * i] = l;
        in[2 * i + 1] = r;
    }
    for (int k = 0; k < blocks; ++k) {
        rc.Exe(a.data(), b.data(), in.data(), kBlock);
        s.first.insert(s.first.end(), a.begin(), a.end());
        s.second.insert(s.second.end(), b.begin(), b.end());
    }
    return s;
}

TEST(ReconfigurationChannels, SwapCrossfadesOver2049Frames) {
    platform::log::Capture logs;
    std::unique_ptr<ReconfigurationChannels_IF, void (*)(ReconfigurationChannels_IF*)> block(
            ReconfigurationChannels_Factory::Create(), ReconfigurationChannels_Factory::Destroy);
    auto& rc = static_cast<ReconfigurationChannels&>(*block);
    rc.Init(1);
    rc.SetOrientation(1);
    const int l = 1000000, r = -600000;
    // Ten blocks make 2560 frames, which leaves 512 fully swapped frames after the fade.
    const Split s = run_reconfiguration(rc, 10, l, r);
    EXPECT_EQ(s.first[0], l);
    EXPECT_EQ(s.second[0], r);
    // Frame 1024 (ramp 2048) is the equal mix, frames from 2048 on are swapped.
    EXPECT_EQ(s.first[1024], (l * 2048LL >> 12) + (r * 2048LL >> 12));
    EXPECT_EQ(s.second[1024], s.first[1024]);
    for (int i = 1; i < 2048; ++i) {
        // The weight is in units of 1/4096 and grows by 2 per frame. It is 64-bit because 1000000
        // * 4094 does not fit an int. Each product is floored by its own shift before the sum: at
        // i = 1 the first output is 999511 - 293 = 999218.
        const int64_t w = 2 * i;
        ASSERT_EQ(s.first[i], (l * (4096 - w) >> 12) + (r * w >> 12)) << i;
    }
    for (size_t i = 2048; i < s.first.size(); ++i) {
        ASSERT_EQ(s.first[i], r) << i;
        ASSERT_EQ(s.second[i], l) << i;
    }
    EXPECT_EQ(rc.Mode(), ReconfigurationChannels::kSwapped);
    // The flag reads 1 when the request is made and -1 after it is applied. Only the presence of
    // these lines is checked, not their order.
    for (const char* line : {"ReconfigurationChannels_Factory::Create()", "ReconfigurationChannels()",
                             "Init() bitdepth : 1", "SetOrientation(1)",
                             "Set_Orientation_Update_Flag() flag : 1",
                             "Orientation_Apply()  mOrientation : 3 , mOrientationRequired : 1 ",
                             "Set_Orientation_Update_Flag() flag : -1"}) {
        EXPECT_TRUE(logs.contains(line)) << line;
    }
    for (const auto& line : logs.lines()) EXPECT_EQ(line.tag, "Plenivox:ReconfigurationChannels");
}

// A request 1024 frames after an applied change waits until 4096 frames have passed and is
// applied at the start of the next block (frame 4096, block 16).
TEST(ReconfigurationChannels, EarlyRequestWaitsForTheProtection) {
    ReconfigurationChannels rc;
    rc.Init(1);
    rc.SetOrientation(1);
    run_reconfiguration(rc, 4, 10, 20);  // applied at frame 0
    rc.SetOrientation(0);
    const Split s = run_reconfiguration(rc, 24, 10, 20);  // frames 1024 .. 7167
    // Indices into `s` start at frame 1024 of the stream, so frame 4096 is index 3072.
    const int start = 4096 - 1024;
    // A fade begun one block too early would be at weight 510 here and give 17 + 1 = 18 instead of
    // 20.
    EXPECT_EQ(s.first[start - 1], 20);  // still swapped
    EXPECT_EQ(s.first[start], 20);      // crossfade back starts at ramp 0
    EXPECT_EQ(s.first[start + 2048], 10);
    EXPECT_EQ(rc.Mode(), ReconfigurationChannels::kStraight);
}

TEST(ReconfigurationChannels, UnknownOrientationChangesNoSample) {
    platform::log::Capture logs;
    ReconfigurationChannels rc;
    rc.Init(1);
    rc.SetOrientation(2);
    const Split s = run_reconfiguration(rc, 2, 5, 7);
    // Exact equality also rules out blending a channel with itself, since separate flooring would
    // lose a unit: 5 * 4094 >> 12 is 4 and 5 * 2 >> 12 is 0.
    for (int i = 0; i < 2 * kBlock; ++i) ASSERT_TRUE(s.first[i] == 5 && s.second[i] == 7) << i;
    EXPECT_TRUE(logs.contains("Orientation_Apply()  mOrientation : 3 , mOrientationRequired : 2 "));
}

TEST(ReconfigurationChannels, SixteenBitSamples) {
    ReconfigurationChannels rc;
    // Init(0) goes with the 16-bit Exe, where the other tests pass 1 for int samples.
    rc.Init(0);
    rc.SetOrientation(1);
    std::vector<short> in(2 * 4096), a(4096), b(4096);
    for (int i = 0; i < 4096; ++i) {
        in[2 * i] = -32768;
        in[2 * i + 1] = 32767;
    }
    // One call holds the whole fade, so the ramp must advance per frame and not per call.
    rc.Exe(a.data(), b.data(), in.data(), 4096);
    EXPECT_EQ(a[0], -32768);
    // The halves are -16384 and 16383, so the equal mix of the two extremes is -1.
    EXPECT_EQ(a[1024], static_cast<short>((-32768 * 2048 >> 12) + (32767 * 2048 >> 12)));
    EXPECT_EQ(a[4000], 32767);
    EXPECT_EQ(b[4000], -32768);
}

TEST(StereoMono, MonoIsTheFlooredAverageAfterTheCrossfade) {
    platform::log::Capture logs;
    std::unique_ptr<StereoMono_IF, void (*)(StereoMono_IF*)> block(StereoMono_Factory::Create(),
                                                                   StereoMono_Factory::Destroy);
    auto& sm = static_cast<StereoMono&>(*block);
    sm.Init(1);
    sm.SetStereoMono(1);
    std::vector<int> buf(2 * 3000);
    for (int i = 0; i < 3000; ++i) {
        buf[2 * i] = 3;
        buf[2 * i + 1] = -4;
    }
    // With one buffer for both, the two samples of a frame must be read before either is
    // overwritten.
    sm.Exe(buf.data(), buf.data(), 3000);  // in place
    EXPECT_EQ(buf[0], 3);
    EXPECT_EQ(buf[1], -4);
    // The sum 3 + -4 = -1 is halved with a floor, giving -1; truncation toward zero would give 0.
    for (int i = 2048; i < 3000; ++i) ASSERT_TRUE(buf[2 * i] == -1 && buf[2 * i + 1] == -1) << i;
    EXPECT_EQ(sm.Mode(), StereoMono::kMono);
    EXPECT_TRUE(logs.contains("StereoMono_Apply()  mStereoMono : 0 , mStereoMonoRequired : 1 "));

    // Asking again for what is already requested neither logs nor raises the flag.
    logs.clear();
    sm.SetStereoMono(1);
    EXPECT_TRUE(logs.lines().empty());
    EXPECT_EQ(sm.Get_StereoMono_Update_Flag(), -1);
}

TEST(StereoMono, BackToStereoCrossfades) {
    StereoMono sm;
    sm.Init(1);
    sm.SetStereoMono(1);
    std::vector<int> buf(2 * 4096, 0);
    // These 4096 silent frames finish the fade to mono and also use up the protection time, so the
    // next request takes effect on the first frame of the following call.
    sm.Exe(buf.data(), buf.data(), 4096);
    sm.SetStereoMono(0);
    std::vector<int> in(2 * 2100), out(in.size());
    for (int i = 0; i < 2100; ++i) {
        in[2 * i] = 8000;
        in[2 * i + 1] = 2000;
    }
    sm.Exe(out.data(), in.data(), 2100);
    // The fade back starts from the mono value, (8000 + 2000) / 2 = 5000 in both channels.
    EXPECT_EQ(out[0], 5000);
    EXPECT_EQ(out[1], 5000);
    // Halfway, the left channel is 2500 + 4000 = 6500.
    EXPECT_EQ(out[2 * 1024], (5000 * 2048 >> 12) + (8000 * 2048 >> 12));
    EXPECT_EQ(out[2 * 2048], 8000);
    EXPECT_EQ(out[2 * 2048 + 1], 2000);
    EXPECT_EQ(sm.Mode(), StereoMono::kStereo);
}

}  // namespace
