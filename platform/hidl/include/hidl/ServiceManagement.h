// Process-wide tables of the runtime: stub and pass-through factories by descriptor, the
// cache of stubs by implementation, and the service manager.
#pragma once

#include <functional>
#include <string>

#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceManager.h>
#include <hidl/ConcurrentMap.h>
#include <hwbinder/Binder.h>

namespace android::hardware {

sp<hidl::manager::V1_0::IServiceManager> defaultServiceManager();

namespace details {

using BnConstructorMap = ConcurrentMap<std::string, std::function<sp<IBinder>(void*)>>;
using BsConstructorMap =
    ConcurrentMap<std::string, std::function<sp<hidl::base::V1_0::IBase>(void*)>>;
BnConstructorMap& getBnConstructorMap();
BsConstructorMap& getBsConstructorMap();

// The stub made for each local implementation, so an object always travels as one binder.
using BnMap = ConcurrentMap<const hidl::base::V1_0::IBase*, wp<BHwBinder>>;
extern BnMap& gBnMap;

// Registers `service` under its descriptors and `name`; the registry's status (0 success).
status_t registerAsServiceInternal(const sp<hidl::base::V1_0::IBase>& service,
                                   const std::string& name);
// The service under `descriptor` and `instance`: with `retry`, waits a while for a later
// registration; with `getStub`, only a service of this process, as its pass-through wrapper.
sp<hidl::base::V1_0::IBase> getRawServiceInternal(const std::string& descriptor,
                                                   const std::string& instance, bool retry,
                                                   bool getStub);

std::pair<int, int> getMinSchedulerPolicy(const sp<hidl::base::V1_0::IBase>& object);
bool getRequestingSid(const sp<hidl::base::V1_0::IBase>& object);
int32_t getPidIfSharable();
bool debuggable();

}  // namespace details
}  // namespace android::hardware
