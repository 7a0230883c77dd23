// Thread pool of a serving process, and scheduling settings of served objects.
#pragma once

#include <cstddef>

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlBinderSupport.h>
#include <hidl/ServiceManagement.h>

namespace android::hardware {

// How many threads serve this process's objects; the caller joins with joinRpcThreadpool().
void configureRpcThreadpool(size_t maxThreads, bool callerWillJoin);
[[noreturn]] void joinRpcThreadpool();

bool setMinSchedulerPolicy(const sp<hidl::base::V1_0::IBase>& service, int policy, int priority);
bool setRequestingSid(const sp<hidl::base::V1_0::IBase>& service, bool requesting);

}  // namespace android::hardware
