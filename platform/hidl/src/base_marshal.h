// Marshalling of the base operations' values (string vectors, hash chains, debug info).
#pragma once

#include <android/hidl/base/1.0/IBase.h>
#include <hidl/HidlBinderSupport.h>

namespace android::hardware::details {

status_t writeStringVec(const hidl_vec<hidl_string>& v, Parcel* p);
status_t readStringVec(const Parcel& p, const hidl_vec<hidl_string>** v);
status_t writeHashChain(const hidl_vec<hidl_array<uint8_t, 32>>& v, Parcel* p);
status_t readHashChain(const Parcel& p, const hidl_vec<hidl_array<uint8_t, 32>>** v);
status_t writeTopString(const hidl_string& s, Parcel* p);
status_t readTopString(const Parcel& p, const hidl_string** s);

}  // namespace android::hardware::details
