// Status of a HIDL call (exception code, transport error, message) and Return<T>, the value of
// a call beside its status. A failed Return whose status nobody looked at ends the process
// when it is destroyed; reading the value of a failed Return ends it too.
#pragma once

#include <string>
#include <utility>

#include <platform/ipc/call_status.h>
#include <utils/Errors.h>

namespace android::hardware {

class Parcel;

class Status final : public platform::ipc::CallStatus {
public:
    // Exceptions of this runtime beside the shared ones.
    static constexpr int32_t EX_HAS_REPLY_HEADER = -128;

    static Status ok() { return Status(); }
    static Status fromExceptionCode(int32_t exceptionCode);
    static Status fromExceptionCode(int32_t exceptionCode, const char* message);
    static Status fromStatusT(status_t status);

    Status() = default;
    void setException(int32_t ex, const char* message);
    void setFromStatusT(status_t status);

    const std::string& exceptionMessage() const { return mMessage; }
    std::string description() const;

private:
    std::string mMessage;
};

// The status as it travels at the head of every reply.
status_t readFromParcel(Status* status, const Parcel& parcel);
status_t writeToParcel(const Status& status, Parcel* parcel);

namespace details {

class return_status {
public:
    return_status() = default;
    return_status(const Status& s) : mStatus(s) {}
    return_status(const return_status&) = delete;
    return_status& operator=(const return_status&) = delete;
    return_status(return_status&& o) noexcept { *this = std::move(o); }
    return_status& operator=(return_status&& o) noexcept;
    ~return_status();

    // Ends the process when the status is not OK.
    void assertOk() const;
    bool isOk() const {
        mCheckedStatus = true;
        return mStatus.isOk();
    }
    bool isDeadObject() const {
        return mStatus.exceptionCode() == Status::EX_TRANSACTION_FAILED &&
               mStatus.transactionError() == DEAD_OBJECT;
    }
    std::string description() const {
        mCheckedStatus = true;
        return mStatus.description();
    }
    const Status& getStatus() const {
        mCheckedStatus = true;
        return mStatus;
    }

protected:
    void onValueRetrieval() const;

private:
    Status mStatus;
    mutable bool mCheckedStatus = false;
};

}  // namespace details

template <typename T>
class Return : public details::return_status {
public:
    Return(T v) : details::return_status(), mVal(std::move(v)) {}
    Return(const Status& s) : details::return_status(s), mVal{} {}
    Return(Return&&) noexcept = default;
    Return& operator=(Return&&) noexcept = default;

    T withDefault(T t) { return isOk() ? mVal : t; }
    operator T() const {
        onValueRetrieval();
        return mVal;
    }

private:
    T mVal;
};

template <>
class Return<void> : public details::return_status {
public:
    Return() : details::return_status() {}
    Return(const Status& s) : details::return_status(s) {}
    Return(Return&&) noexcept = default;
    Return& operator=(Return&&) noexcept = default;
};

inline Return<void> Void() { return Return<void>(); }

}  // namespace android::hardware
