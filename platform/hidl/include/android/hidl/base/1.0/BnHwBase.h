// Stub of the base interface: every interface's stub derives from it. It holds the
// implementation and serves the base operations' transactions.
#pragma once

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlInstrumentor.h>
#include <hwbinder/Binder.h>

namespace android::hidl::base::V1_0 {

class BnHwBase : public ::android::hardware::BHwBinder,
                 public ::android::hardware::details::HidlInstrumentor {
public:
    explicit BnHwBase(const sp<IBase>& impl);
    BnHwBase(const sp<IBase>& impl, const std::string& package, const std::string& interface);
    ~BnHwBase() override;

    using Pure = IBase;
    const sp<IBase>& getImpl() const { return _hidl_mImpl; }

    ::android::status_t onTransact(uint32_t code, const ::android::hardware::Parcel& data,
                                   ::android::hardware::Parcel* reply, uint32_t flags,
                                   TransactCallback callback) override;

    Return<void> ping();
    Return<void> getDebugInfo(IBase::getDebugInfo_cb cb);

private:
    sp<IBase> _hidl_mImpl;
};

}  // namespace android::hidl::base::V1_0
