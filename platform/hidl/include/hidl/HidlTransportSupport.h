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

namespace details {

// castFrom of a generated interface: `parent` as IChild when its interface chain names
// `childDescriptor` (a new proxy for a remote object, the object itself for a local one).
template <typename IChild, typename IParent, typename BpChild>
Return<sp<IChild>> castInterface(const sp<IParent>& parent, const char* childDescriptor,
                                 bool emitError) {
    if (parent == nullptr) return sp<IChild>(nullptr);
    Return<bool> canCast = canCastInterface(parent.get(), childDescriptor, emitError);
    if (!canCast.isOk()) {
        if (emitError) return Return<sp<IChild>>(canCast.getStatus());
        return sp<IChild>(nullptr);
    }
    if (!static_cast<bool>(canCast)) return sp<IChild>(nullptr);
    if (parent->isRemote()) return sp<IChild>(new BpChild(getOrCreateCachedBinder(parent.get())));
    // A dynamic cast: IParent may be a virtual base of IChild.
    return sp<IChild>(dynamic_cast<IChild*>(parent.get()));
}

// getService and tryGetService of a generated interface.
template <typename BpType, typename IType = typename BpType::Pure>
sp<IType> getServiceInternal(const std::string& instance, bool retry, bool getStub) {
    sp<hidl::base::V1_0::IBase> base = getRawServiceInternal(IType::descriptor, instance, retry, getStub);
    if (base == nullptr) return nullptr;
    if (base->isRemote()) return sp<IType>(new BpType(getOrCreateCachedBinder(base.get())));
    return IType::castFrom(base);
}

}  // namespace details

bool setMinSchedulerPolicy(const sp<hidl::base::V1_0::IBase>& service, int policy, int priority);
bool setRequestingSid(const sp<hidl::base::V1_0::IBase>& service, bool requesting);

}  // namespace android::hardware
