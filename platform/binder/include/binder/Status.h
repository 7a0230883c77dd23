// The outcome of a binder call as the reply carries it: an exception code (0 for none), an
// error code (the transport status of a failed transaction, or a service's own code) and a
// message.
#pragma once

#include <cstdint>
#include <string>

#include <platform/ipc/call_status.h>
#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {

class Parcel;

namespace binder {

class Status : public platform::ipc::CallStatus {
public:
    // Exceptions of this runtime beside the shared ones.
    static constexpr int32_t EX_SERVICE_SPECIFIC = -8;
    static constexpr int32_t EX_PARCELABLE = -9;

    Status() = default;
    static Status ok() { return Status(); }
    static Status fromExceptionCode(int32_t exception, const String8& message = String8());
    static Status fromServiceSpecificError(int32_t code, const String8& message = String8());
    // 0 gives an ok status; anything else a failed transaction carrying `status`.
    static Status fromStatusT(status_t status);

    void setException(int32_t exception, const String8& message);
    void setServiceSpecificError(int32_t code, const String8& message);
    void setFromStatusT(status_t status);

    int32_t serviceSpecificErrorCode() const { return mException == EX_SERVICE_SPECIFIC ? mErrorCode : 0; }
    const String8& exceptionMessage() const { return mMessage; }
    String8 toString8() const;

    // A failed transaction is not written: its status is returned, as the transport's result.
    status_t writeToParcel(Parcel* parcel) const;
    // Replaces whatever the parcel holds with this status.
    status_t writeOverParcel(Parcel* parcel) const;
    status_t readFromParcel(const Parcel& parcel);

private:
    String8 mMessage;
};

}  // namespace binder
}  // namespace android
