// Pass-through (in-process) use of an implementation through its Bs wrapper.
#pragma once

#include <android/hidl/base/1.0/IBase.h>

namespace android::hardware::details {

// The pass-through wrapper of `iface` made by the factory of its descriptor; null when none.
sp<hidl::base::V1_0::IBase> wrapPassthrough(const sp<hidl::base::V1_0::IBase>& iface);

}  // namespace android::hardware::details
