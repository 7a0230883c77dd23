// The protected, crossfaded switch shared by the channel-mapping blocks: a requested change is
// applied at the start of a block only when the previous one is at least 4096 frames old, and
// the mapping then crossfades over 2049 frames (ramp 0, 2, ..., 4096).
#pragma once

#include <cstdint>

#include "common/fixed_point.h"

struct SMTranStruct {
    int32_t request;  // the update flag seen by this block: negative when nothing waits
    int32_t length;   // frames a change is protected for
    int32_t elapsed;  // frames since the last applied change, up to `length`
};

namespace plenivox {

inline constexpr int32_t kProtectionFrames = 4096;
inline constexpr int32_t kRampEnd = 4096;  // Q12 unity of the crossfade
inline constexpr int32_t kRampStep = 2;

// Whether a pending change may be applied now; counts the block's frames in either case.
bool TransitionAllowed(SMTranStruct* protection, int frames);

// The step at the start of each block: the request takes the block's update flag and, when
// protect() allows it, apply() runs and set_flag(-1) marks the request as served.
template <class Protect, class Apply, class SetFlag>
void ProtectedTransition(SMTranStruct& p, int update_flag, Protect protect, Apply apply,
                         SetFlag set_flag) {
    p.request = update_flag;
    if (protect(&p)) {
        apply();
        p.request = -1;
        set_flag(-1);
    }
}

// a * b >> 12 with a 64-bit product (floor), kept to 32 bits.
inline int32_t mul_q12(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(mul_shift(a, b, 12)));
}

// a * wa >> 12 + b * wb >> 12, each product floored on its own, the sum wrapping at 32 bits.
inline int32_t crossfade(int32_t a, int32_t wa, int32_t b, int32_t wb) {
    return static_cast<int32_t>(static_cast<uint32_t>(mul_q12(a, wa)) +
                                static_cast<uint32_t>(mul_q12(b, wb)));
}

// Ramp position after one frame; returns true when a crossfade has just reached its end.
inline bool AdvanceRamp(int32_t& ramp) {
    if (ramp <= kRampEnd - kRampStep) {
        ramp += kRampStep;
        return false;
    }
    ramp = kRampEnd;
    return true;
}

}  // namespace plenivox
