// Told of service registrations (see IServiceManager::registerForNotifications).
#pragma once

#include <android/hidl/base/1.0/IBase.h>

namespace android::hidl::manager::V1_0 {

// Callback interface that clients implement; deriving from IBase makes it a HIDL object itself,
// callable across processes.
struct IServiceNotification : public ::android::hidl::base::V1_0::IBase {
    // `preexisting` is true for a service already registered when the callback was added.
    virtual ::android::hardware::Return<void> onRegistration(
        const ::android::hardware::hidl_string& fqName, const ::android::hardware::hidl_string& name,
        bool preexisting) = 0;
};

}  // namespace android::hidl::manager::V1_0
