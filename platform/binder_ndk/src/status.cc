// Call statuses: the native runtime's status behind the C interface.

#include <cstring>

#include "ibinder_internal.h"

using ::android::String8;
using ::android::binder::Status;

namespace {

// Builds, queries and frees the statuses of the C interface. Success is one shared object and each
// failure a new one; make chooses between them, and AStatus_delete tells them apart by address.
// The message is stored beside the native status, so a pointer to it can be handed out for as long
// as the status lives.
AStatus* make(Status status) {
    if (status.isOk()) return binder_ndk::okStatus();
    auto* s = new AStatus{std::move(status), {}};
    s->message = s->status.exceptionMessage().text();
    return s;
}

}  // namespace

extern "C" {

AStatus* AStatus_newOk(void) { return binder_ndk::okStatus(); }

AStatus* AStatus_fromExceptionCode(binder_exception_t exception) {
    return make(Status::fromExceptionCode(exception));
}

AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message) {
    // A null message becomes an empty one before the String8 is built.
    return make(Status::fromExceptionCode(exception, String8(message ? message : "")));
}

AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific) {
    return make(Status::fromServiceSpecificError(serviceSpecific));
}

AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message) {
    return make(Status::fromServiceSpecificError(serviceSpecific, String8(message ? message : "")));
}

AStatus* AStatus_fromStatus(binder_status_t status) {
    return status == STATUS_OK ? binder_ndk::okStatus() : make(Status::fromStatusT(status));
}

// Null is not ok here, although the getters below report it as EX_NONE, 0 and STATUS_OK.
bool AStatus_isOk(const AStatus* status) { return status && status->status.isOk(); }

binder_exception_t AStatus_getExceptionCode(const AStatus* status) {
    return status ? status->status.exceptionCode() : EX_NONE;
}

int32_t AStatus_getServiceSpecificError(const AStatus* status) {
    return status ? status->status.serviceSpecificErrorCode() : 0;
}

binder_status_t AStatus_getStatus(const AStatus* status) {
    return status ? status->status.transactionError() : STATUS_OK;
}

const char* AStatus_getMessage(const AStatus* status) { return status ? status->message.c_str() : ""; }

const char* AStatus_getDescription(const AStatus* status) {
    const std::string text = status ? status->status.toString8().text() : "No status";
    // The text is a local string, so the caller gets its own array, which has to be released with
    // AStatus_deleteDescription to match new[].
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

void AStatus_deleteDescription(const char* description) { delete[] description; }

void AStatus_delete(AStatus* status) {
    // The shared success object must outlive every caller, so it is skipped; deleting null does
    // nothing.
    if (status != binder_ndk::okStatus()) delete status;
}

}  // extern "C"
