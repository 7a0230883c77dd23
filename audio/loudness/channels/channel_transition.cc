/*
 * Gates channel changes by the frames counted in the caller's struct: a grant restarts the count,
 * which stops at the protection length and so cannot overflow.
 */
#include "channels/channel_transition.h"

#include <algorithm>

namespace plenivox {

bool TransitionAllowed(SMTranStruct* p, int frames) {
    bool allowed;
    if (p->request < 0) {
        allowed = false;
    } else if (p->elapsed >= p->length) {
        p->elapsed = 0;
        allowed = true;
    } else {
        allowed = p->elapsed <= 0;
    }
    p->elapsed = static_cast<int32_t>(std::min<int64_t>(int64_t{p->elapsed} + std::max(frames, 0),
                                                        p->length));
    return allowed;
}

}  // namespace plenivox
