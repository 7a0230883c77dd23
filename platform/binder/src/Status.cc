// Call status and its reply header: int32 exception; for an exception, the message (UTF-16
// string) and the int32 error code follow.

#include <binder/Parcel.h>
#include <binder/Status.h>

namespace android::binder {

// Builds call outcomes and moves them through parcels. The factories fill a fresh object through
// the setters, which keep exception, error code and message consistent. writeToParcel and
// readFromParcel must agree on the order of fields, and a failed transaction stays out of the
// parcel and travels as the returned status.
Status Status::fromExceptionCode(int32_t exception, const String8& message) {
    Status s;
    s.setException(exception, message);
    return s;
}

Status Status::fromServiceSpecificError(int32_t code, const String8& message) {
    Status s;
    s.setServiceSpecificError(code, message);
    return s;
}

Status Status::fromStatusT(status_t status) {
    Status s;
    s.setFromStatusT(status);
    return s;
}

void Status::setException(int32_t exception, const String8& message) {
    mException = exception;
    mErrorCode = exception == EX_TRANSACTION_FAILED ? UNKNOWN_ERROR : 0;
    mMessage = exception == EX_NONE ? String8() : message;
}

void Status::setServiceSpecificError(int32_t code, const String8& message) {
    // This comes first because setException resets the error code.
    setException(EX_SERVICE_SPECIFIC, message);
    mErrorCode = code;
}

void Status::setFromStatusT(status_t status) {
    setCodesFromStatusT(status);
    mMessage = String8();
}

String8 Status::toString8() const {
    if (isOk()) return String8("No error");
    std::string text = "Status(" + std::to_string(mException) + ", " + std::to_string(mErrorCode) + ")";
    if (mMessage.size()) text += ": '" + mMessage.text() + "'";
    return String8(text);
}

status_t Status::writeToParcel(Parcel* parcel) const {
    if (mException == EX_TRANSACTION_FAILED) return mErrorCode != OK ? mErrorCode : FAILED_TRANSACTION;
    status_t err = parcel->writeInt32(mException);
    if (err != OK || mException == EX_NONE) return err;
    // Service error 7 with message "no" becomes -8, length 2, 4 bytes of text and 7, 16 bytes in
    // all.
    err = parcel->writeString16(String16(std::string_view(mMessage.text())));
    return err == OK ? parcel->writeInt32(mErrorCode) : err;
}

status_t Status::writeOverParcel(Parcel* parcel) const {
    parcel->freeData();
    return writeToParcel(parcel);
}

status_t Status::readFromParcel(const Parcel& parcel) {
    int32_t exception;
    status_t err = parcel.readInt32(&exception);
    if (err != OK) {
        setFromStatusT(err);
        return err;
    }
    if (exception == EX_NONE) {
        *this = Status();
        return OK;
    }
    String16 message;
    int32_t code;
    // Both fields go into locals, so a header that breaks off leaves no mixture: the object
    // becomes the failure that is also returned. A null message counts as such a failure.
    if ((err = parcel.readString16(&message)) != OK || (err = parcel.readInt32(&code)) != OK) {
        setFromStatusT(err);
        return err;
    }
    mException = exception;
    mErrorCode = code;
    mMessage = String8(message);
    return OK;
}

}  // namespace android::binder
