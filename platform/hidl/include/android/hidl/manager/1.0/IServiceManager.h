// The hardware service manager as the runtime presents it: registration, lookup and
// registration notifications, over the transport's service registry.
#pragma once

#include <android/hidl/base/1.0/IBase.h>
#include <android/hidl/manager/1.0/IServiceNotification.h>

namespace android::hidl::manager::V1_0 {

struct IServiceManager : virtual public ::android::RefBase {
    using hidl_string = ::android::hardware::hidl_string;
    template <typename T>
    using Return = ::android::hardware::Return<T>;

    virtual ~IServiceManager() = default;
    virtual Return<::android::sp<::android::hidl::base::V1_0::IBase>> get(const hidl_string& fqName,
                                                                          const hidl_string& name) = 0;
    virtual Return<bool> add(const hidl_string& name,
                             const ::android::sp<::android::hidl::base::V1_0::IBase>& service) = 0;
    virtual Return<bool> registerForNotifications(const hidl_string& fqName, const hidl_string& name,
                                                  const ::android::sp<IServiceNotification>& callback) = 0;
};

}  // namespace android::hidl::manager::V1_0
