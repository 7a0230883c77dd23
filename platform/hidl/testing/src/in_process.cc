/*
 * Keeps a copy of each request before forwarding it, and of each successful reply after alterReply
 * has changed it, so the kept reply is the one the proxy reads.
 */
#include "hidl/testing/in_process.h"

namespace platform::hidl::testing {

::android::status_t Capture::transact(uint32_t code, const platform::ipc::Message& request,
                                      platform::ipc::Message* reply, uint32_t flags) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        codes.push_back(code);
        requests.push_back(platform::ipc::transfer(request));
    }
    // Runs without the lock, so a nested call through the same Capture cannot deadlock on it.
    const ::android::status_t status = next_->transact(code, request, reply, flags);
    if (status == ::android::OK && reply != nullptr) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (alterReply) alterReply(reply);
        replies.push_back(platform::ipc::transfer(*reply));
    }
    return status;
}

::android::sp<platform::ipc::Remote> stubOf(const ::android::sp<::android::hidl::base::V1_0::IBase>& impl) {
    ::android::sp<::android::hardware::IBinder> stub = ::android::hardware::getOrCreateCachedBinder(impl.get());
    return stub ? platform::ipc::localRemote(stub->localBinder()) : nullptr;
}

}  // namespace platform::hidl::testing
