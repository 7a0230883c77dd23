// Call statuses of the NDK binder runtime: transport statuses (binder_status_t, the values of
// the native runtime's status_t) and the call status a reply carries (AStatus: exception code,
// service-specific or transport error, message).
#pragma once

#include <stdint.h>

#include <utils/Errors.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t binder_status_t;
typedef int32_t binder_exception_t;

enum {
    STATUS_OK = ::android::OK,
    STATUS_UNKNOWN_ERROR = ::android::UNKNOWN_ERROR,
    STATUS_NO_MEMORY = ::android::NO_MEMORY,
    STATUS_INVALID_OPERATION = ::android::INVALID_OPERATION,
    STATUS_BAD_VALUE = ::android::BAD_VALUE,
    STATUS_BAD_TYPE = ::android::BAD_TYPE,
    STATUS_NAME_NOT_FOUND = ::android::NAME_NOT_FOUND,
    STATUS_PERMISSION_DENIED = ::android::PERMISSION_DENIED,
    STATUS_NO_INIT = ::android::NO_INIT,
    STATUS_ALREADY_EXISTS = ::android::ALREADY_EXISTS,
    STATUS_DEAD_OBJECT = ::android::DEAD_OBJECT,
    STATUS_FAILED_TRANSACTION = ::android::FAILED_TRANSACTION,
    STATUS_BAD_INDEX = ::android::BAD_INDEX,
    STATUS_NOT_ENOUGH_DATA = ::android::NOT_ENOUGH_DATA,
    STATUS_WOULD_BLOCK = ::android::WOULD_BLOCK,
    STATUS_TIMED_OUT = ::android::TIMED_OUT,
    STATUS_UNKNOWN_TRANSACTION = ::android::UNKNOWN_TRANSACTION,
    STATUS_FDS_NOT_ALLOWED = ::android::FDS_NOT_ALLOWED,
    STATUS_UNEXPECTED_NULL = ::android::UNEXPECTED_NULL,
};

enum {
    EX_NONE = 0,
    EX_SECURITY = -1,
    EX_BAD_PARCELABLE = -2,
    EX_ILLEGAL_ARGUMENT = -3,
    EX_NULL_POINTER = -4,
    EX_ILLEGAL_STATE = -5,
    EX_NETWORK_MAIN_THREAD = -6,
    EX_UNSUPPORTED_OPERATION = -7,
    EX_SERVICE_SPECIFIC = -8,
    EX_PARCELABLE = -9,
    EX_TRANSACTION_FAILED = -129,
};

struct AStatus;
typedef struct AStatus AStatus;

AStatus* AStatus_newOk(void);
AStatus* AStatus_fromExceptionCode(binder_exception_t exception);
AStatus* AStatus_fromExceptionCodeWithMessage(binder_exception_t exception, const char* message);
AStatus* AStatus_fromServiceSpecificError(int32_t serviceSpecific);
AStatus* AStatus_fromServiceSpecificErrorWithMessage(int32_t serviceSpecific, const char* message);
// STATUS_OK gives an OK status; anything else a failed transaction carrying `status`.
AStatus* AStatus_fromStatus(binder_status_t status);

bool AStatus_isOk(const AStatus* status);
binder_exception_t AStatus_getExceptionCode(const AStatus* status);
int32_t AStatus_getServiceSpecificError(const AStatus* status);
// The transport status of a failed transaction, else STATUS_OK.
binder_status_t AStatus_getStatus(const AStatus* status);
// Never null; empty when the status carries no message. Lives as long as the status.
const char* AStatus_getMessage(const AStatus* status);
// A text for logs, released with AStatus_deleteDescription.
const char* AStatus_getDescription(const AStatus* status);
void AStatus_deleteDescription(const char* description);
void AStatus_delete(AStatus* status);

#ifdef __cplusplus
}
#endif
