// NDK services and the thread pool, on the native runtime's service manager and pool.

#include <android/binder_manager.h>
#include <android/binder_process.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>

#include "ibinder_internal.h"

namespace {

// Registers and looks up services by instance name and drives the thread pool, converting C
// arguments and results for the native runtime. Both lookups end in handOut, which wraps the
// platform binder and adds a strong reference before its own goes away, so the caller owns the one
// returned. When there is no wrapper, the result is null.
AIBinder* handOut(const ::android::sp<::android::IBinder>& binder) {
    ::android::sp<AIBinder> ours = binder_ndk::fromPlatform(binder);
    if (ours) ours->incStrong(nullptr);
    return ours.get();
}

}  // namespace

extern "C" {

binder_exception_t AServiceManager_addService(AIBinder* binder, const char* instance) {
    if (!binder || !instance) return EX_ILLEGAL_ARGUMENT;
    // The native error code is not passed on: any failure becomes EX_ILLEGAL_STATE, while null
    // arguments were already refused as EX_ILLEGAL_ARGUMENT.
    const ::android::status_t err = ::android::defaultServiceManager()->addService(
        ::android::String16(std::string_view(instance)), binder->platform());
    return err == ::android::OK ? EX_NONE : EX_ILLEGAL_STATE;
}

AIBinder* AServiceManager_checkService(const char* instance) {
    if (!instance) return nullptr;
    return handOut(::android::defaultServiceManager()->checkService(::android::String16(std::string_view(instance))));
}

AIBinder* AServiceManager_waitForService(const char* instance) {
    if (!instance) return nullptr;
    return handOut(::android::defaultServiceManager()->waitForService(::android::String16(std::string_view(instance))));
}

bool ABinderProcess_setThreadPoolMaxThreadCount(uint32_t numThreads) {
    // The detailed error is reduced to true or false.
    return ::android::ProcessState::self()->setThreadPoolMaxThreadCount(numThreads) == ::android::OK;
}

void ABinderProcess_startThreadPool(void) { ::android::ProcessState::self()->startThreadPool(); }

void ABinderProcess_joinThreadPool(void) { ::android::IPCThreadState::self()->joinThreadPool(); }

}  // extern "C"
