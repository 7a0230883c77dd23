// What the call statuses of both interface runtimes share: an exception code (EX_NONE for a call
// that went well) and an error code, which for a failed transaction is its transport status.
// Replies of both carry them alike: the int32 exception code first and, for an exception, the
// runtime's message (text of its own form) followed by the int32 error code.
#pragma once

#include <cstdint>

#include <utils/Errors.h>

namespace platform::ipc {

class CallStatus {
public:
    // The exception codes of both runtimes; each runtime's status adds its own.
    enum Exception : int32_t {
        EX_NONE = 0,
        EX_SECURITY = -1,
        EX_BAD_PARCELABLE = -2,
        EX_ILLEGAL_ARGUMENT = -3,
        EX_NULL_POINTER = -4,
        EX_ILLEGAL_STATE = -5,
        EX_NETWORK_MAIN_THREAD = -6,
        EX_UNSUPPORTED_OPERATION = -7,
        EX_TRANSACTION_FAILED = -129,
    };

    bool isOk() const { return mException == EX_NONE; }
    int32_t exceptionCode() const { return mException; }
    // The transport status of a failed transaction, else OK.
    android::status_t transactionError() const {
        return mException == EX_TRANSACTION_FAILED ? mErrorCode : android::OK;
    }

protected:
    // OK gives no exception; anything else a failed transaction carrying `status`.
    void setCodesFromStatusT(android::status_t status) {
        mException = status == android::OK ? EX_NONE : EX_TRANSACTION_FAILED;
        mErrorCode = status;
    }

    int32_t mException = EX_NONE;
    int32_t mErrorCode = 0;
};

}  // namespace platform::ipc
