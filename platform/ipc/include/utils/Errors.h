// Status values of the platform's IPC and interface runtimes: 0 for success, negative errno
// values for ordinary failures, and a few codes in the 0x80000000 range for transport faults.
#pragma once

#include <cerrno>
#include <cstdint>

namespace android {

using status_t = int32_t;

enum : status_t {
    OK = 0,
    NO_ERROR = 0,
    UNKNOWN_ERROR = static_cast<status_t>(0x80000000u),
    NO_MEMORY = -ENOMEM,
    INVALID_OPERATION = -ENOSYS,
    BAD_VALUE = -EINVAL,
    BAD_TYPE = static_cast<status_t>(0x80000001u),
    NAME_NOT_FOUND = -ENOENT,
    PERMISSION_DENIED = -EPERM,
    NO_INIT = -ENODEV,
    ALREADY_EXISTS = -EEXIST,
    DEAD_OBJECT = -EPIPE,
    FAILED_TRANSACTION = static_cast<status_t>(0x80000002u),
    BAD_INDEX = -EOVERFLOW,
    NOT_ENOUGH_DATA = -ENODATA,
    WOULD_BLOCK = -EWOULDBLOCK,
    TIMED_OUT = -ETIMEDOUT,
    UNKNOWN_TRANSACTION = -EBADMSG,
    FDS_NOT_ALLOWED = static_cast<status_t>(0x80000007u),
    UNEXPECTED_NULL = static_cast<status_t>(0x80000008u),
};

}  // namespace android
