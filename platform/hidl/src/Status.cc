// Call status, its travel at the head of replies, and the fatal rules of Return.

#include <hidl/HidlSupport.h>
#include <hidl/Status.h>
#include <hwbinder/Parcel.h>

namespace android::hardware {

// Represents the outcome of a call, moves it through a parcel and enforces that failures are
// noticed. A status holds an exception code, an error code and a message, set either from an
// exception or from a transport error. In a reply it comes first, and a success takes only the
// exception code. The return_status part tracks whether anyone looked at the status: dropping an
// unchecked failure, or taking a value from a failed call, ends the process.
Status Status::fromExceptionCode(int32_t exceptionCode) {
    Status s;
    s.setException(exceptionCode, "");
    return s;
}

Status Status::fromExceptionCode(int32_t exceptionCode, const char* message) {
    Status s;
    s.setException(exceptionCode, message);
    return s;
}

Status Status::fromStatusT(status_t status) {
    Status s;
    s.setFromStatusT(status);
    return s;
}

void Status::setException(int32_t ex, const char* message) {
    mException = ex;
    // Keeps the two codes consistent: without an exception the error code is OK, with one it is a
    // general failure.
    mErrorCode = ex == EX_NONE ? OK : FAILED_TRANSACTION;
    mMessage = message ? message : "";
}

void Status::setFromStatusT(status_t status) {
    setCodesFromStatusT(status);
    mMessage.clear();
}

std::string Status::description() const {
    if (mException == EX_NONE) return "No error";
    std::string s = "Status(" + std::to_string(mException) + ", ";
    // A transport failure shows its error number, other exceptions their text: code -3 with
    // message "busy" gives "Status(-3, busy)".
    if (mException == EX_TRANSACTION_FAILED) s += std::to_string(mErrorCode);
    else s += mMessage;
    return s + ")";
}

// The status travels as its exception code, then, when not OK, its message and error code.
status_t readFromParcel(Status* status, const Parcel& parcel) {
    int32_t ex;
    status_t err = parcel.readInt32(&ex);
    if (err != OK) return err;
    if (ex == Status::EX_NONE) {
        *status = Status::ok();
        return OK;
    }
    const char* message = parcel.readCString();
    int32_t code;
    // The error code is read for every failure, even where it is not used, so that the cursor ends
    // behind the whole status.
    if (!message || parcel.readInt32(&code) != OK) return BAD_VALUE;
    if (ex == Status::EX_TRANSACTION_FAILED) status->setFromStatusT(code);
    else status->setException(ex, message);
    return OK;
}

status_t writeToParcel(const Status& status, Parcel* parcel) {
    status_t err = parcel->writeInt32(status.exceptionCode());
    // A success stops after the exception code, which is where readFromParcel stops too.
    if (err != OK || status.isOk()) return err;
    err = parcel->writeCString(status.exceptionMessage().c_str());
    if (err == OK) err = parcel->writeInt32(status.transactionError());
    return err;
}

namespace details {

return_status& return_status::operator=(return_status&& o) noexcept {
    mStatus = o.mStatus;
    mCheckedStatus = o.mCheckedStatus;
    o.mCheckedStatus = true;  // the obligation to look moves with the status
    return *this;
}

return_status::~return_status() {
    // Only a failure that nobody looked at is fatal; a checked failure or an unchecked success is
    // simply dropped.
    if (!mCheckedStatus && !mStatus.isOk()) {
        std::string m = "Failed HIDL return status not checked: " + mStatus.description();
        logAlwaysFatal(m.c_str());
    }
}

void return_status::assertOk() const {
    // A failed call has no valid value to hand out, so the process ends here before one can be
    // used.
    if (!isOk()) {
        std::string m = "Attempted to retrieve value from failed HIDL call: " + description();
        logAlwaysFatal(m.c_str());
    }
}

void return_status::onValueRetrieval() const { assertOk(); }

}  // namespace details

}  // namespace android::hardware
