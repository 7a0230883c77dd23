/*
 * Routes the two input channels to two separate outputs and fades between the straight and the
 * swapped routing. A request is just stored by SetOrientation; the next calls of Exe offer it to
 * the transition guard, which can run Orientation_Apply to choose the fade and restart the ramp.
 * Map then moves the ramp on frame by frame and settles the mode when it ends. Mode, ramp and
 * guard state carry over between calls, so a fade may span several blocks.
 */
#include "channels/ReconfigurationChannels.h"
#include "factory_owner.h"

#include <android/log.h>

#include <type_traits>
#include <utility>

#include "common/interleave.h"

using namespace plenivox;

namespace {

constexpr char kTag[] = "Plenivox:ReconfigurationChannels";

#define LOGI(...) __android_log_print(ANDROID_LOG_INFO, kTag, __VA_ARGS__)

}  // namespace

ReconfigurationChannels::ReconfigurationChannels() { LOGI("ReconfigurationChannels()"); }

ReconfigurationChannels::~ReconfigurationChannels() { LOGI("~ReconfigurationChannels()"); }

// Returns to straight routing at once, without a fade. A request stored before Init has no effect
// later: the applied and required orientations are equal again, so Orientation_Apply returns early
// even if the flag is still set.
int ReconfigurationChannels::Init(int bitdepth) {
    LOGI("Init() bitdepth : %d", bitdepth);
    mOrientation = mOrientationRequired = 3;
    mMode = kStraight;
    mBitDepth = bitdepth;
    mRamp = kRampEnd;
    mProtection = {0, kProtectionFrames, kProtectionFrames};
    return 0;
}

// Stores the request without touching the routing. A later request replaces one not yet applied.
int ReconfigurationChannels::SetOrientation(PV_Device_Orientation_T orientation) {
    LOGI("SetOrientation(%d)", orientation);
    Set_Orientation_Update_Flag(1);
    mOrientationRequired = orientation;
    return 0;
}

int ReconfigurationChannels::Get_Orientation_Update_Flag() { return mUpdateFlag; }

void ReconfigurationChannels::Set_Orientation_Update_Flag(int flag) {
    LOGI("Set_Orientation_Update_Flag() flag : %d", flag);
    mUpdateFlag = flag;
}

bool ReconfigurationChannels::SMTransProtect(SMTranStruct* protection, int frames) {
    return TransitionAllowed(protection, frames);
}

void ReconfigurationChannels::Orientation_Apply() {
    LOGI("Orientation_Apply()  mOrientation : %d , mOrientationRequired : %d ", mOrientation,
         mOrientationRequired);
    // A request that was taken back before it was applied ends here, with no fade.
    if (mOrientation == mOrientationRequired) return;
    mRamp = 0;
    // Orientations 0 and 3 both mean straight routing and 1 means swapped. Going from 3 to 0 in
    // straight mode keeps the mode, and the restarted ramp runs without changing the sound.
    if (mMode == kSwapped && (mOrientationRequired == 0 || mOrientationRequired == 3)) {
        mMode = kToStraight;
    } else if (mMode != kSwapped && mOrientationRequired == 1) {
        mMode = kToSwapped;
    }
    mOrientation = mOrientationRequired;
}

int ReconfigurationChannels::Exe(void* first, void* second, const void* in, int frames) {
    if (frames <= 0) return 0;
    // This runs before the samples are mapped, so a fade starts at the first frame of a call.
    ProtectedTransition(
            mProtection, Get_Orientation_Update_Flag(), [&](SMTranStruct* p) { return SMTransProtect(p, frames); },
            [&] { Orientation_Apply(); }, [&](int flag) { Set_Orientation_Update_Flag(flag); });
    // A depth of 0 selects 16-bit samples, any other value 32-bit ones. The buffers must match,
    // since the void pointers are cast unchecked.
    if (mBitDepth != 0) {
        Exe_Frame32(static_cast<int*>(first), static_cast<int*>(second),
                    static_cast<const int(*)[2]>(in), frames);
    } else {
        Exe_Frame16(static_cast<short*>(first), static_cast<short*>(second),
                    static_cast<const short(*)[2]>(in), frames);
    }
    return frames;
}

template <typename Sample>
void ReconfigurationChannels::Map(Sample* first, Sample* second, const Sample (*in)[2], int frames) {
    // Outside a transition the frames only route their channels and leave the state as it is.
    if ((mMode == kStraight || mMode == kSwapped) && mRamp == plenivox::kRampEnd) {
        // Exchanging the local pointers swaps the channels, so the copying code below serves both
        // routings.
        if (mMode == kSwapped) std::swap(first, second);
        if constexpr (std::is_same_v<Sample, int32_t>) {
            plenivox::Deinterleave(first, second, in, frames);
            return;
        }
        for (int i = 0; i < frames; ++i) {
            first[i] = in[i][0];
            second[i] = in[i][1];
        }
        return;
    }
    for (int i = 0; i < frames; ++i) {
        // The weight is read before the ramp advances, so the first frame of a fade has w = 0 and
        // still plays the old routing in full.
        const int32_t l = in[i][0], r = in[i][1], w = mRamp;
        int32_t a = l, b = r;
        switch (mMode) {
            case kSwapped:
                a = r;
                b = l;
                break;
            case kToSwapped:
                // The two weights add up to kRampEnd. Halfway, both outputs carry equal parts of
                // left and right.
                a = crossfade(l, kRampEnd - w, r, w);
                b = crossfade(r, kRampEnd - w, l, w);
                break;
            case kToStraight:
                a = crossfade(r, kRampEnd - w, l, w);
                b = crossfade(l, kRampEnd - w, r, w);
                break;
            default:
                break;
        }
        first[i] = static_cast<Sample>(a);
        second[i] = static_cast<Sample>(b);
        // At the end of the ramp the mode settles inside the loop, so the remaining frames of this
        // block already use the steady case; the plain copy above takes over from the next call.
        if (AdvanceRamp(mRamp)) {
            if (mMode == kToSwapped) mMode = kSwapped;
            if (mMode == kToStraight) mMode = kStraight;
        }
    }
}

void ReconfigurationChannels::Exe_Frame32(int* first, int* second, const int (*in)[2], int frames) {
    Map(first, second, in, frames);
}

void ReconfigurationChannels::Exe_Frame16(short* first, short* second, const short (*in)[2],
                                          int frames) {
    Map(first, second, in, frames);
}

ReconfigurationChannels_IF* ReconfigurationChannels_Factory::Create() {
    LOGI("ReconfigurationChannels_Factory::Create()");
    return audio_blocks::MakeBlock<ReconfigurationChannels>();
}

void ReconfigurationChannels_Factory::Destroy(ReconfigurationChannels_IF* block) {
    LOGI("ReconfigurationChannels_Factory::Destroy()");
    delete block;
}
