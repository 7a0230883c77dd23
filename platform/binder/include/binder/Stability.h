// Stability marking: a binder served across the vendor interface is marked VINTF-stable by its
// stub before first use. The mark stays with the local object; this runtime does not refuse
// calls on unmarked binders.
#pragma once

#include <cstdint>

namespace android {

class IBinder;

namespace internal {

class Stability {
public:
    enum Level : int16_t { UNDECLARED = 0, VENDOR = 0b000011, SYSTEM = 0b001100, VINTF = 0b111111 };

    static void markVintf(IBinder* binder);
    static void markVndk(IBinder* binder);
    // A local object's mark; UNDECLARED for a remote binder or null.
    static Level getLevel(IBinder* binder);
};

}  // namespace internal
}  // namespace android
