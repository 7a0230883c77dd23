// Bridges between the NDK runtime's binders and the native runtime's, for code (and tests)
// that holds one and needs the other.
#pragma once

#include <android/binder_ibinder.h>
#include <binder/IBinder.h>

// A strong reference the caller owns (null for null): the NDK object itself when `binder` is
// one, else a reference that calls `binder`.
AIBinder* AIBinder_fromPlatformBinder(const ::android::sp<::android::IBinder>& binder);
::android::sp<::android::IBinder> AIBinder_toPlatformBinder(AIBinder* binder);
