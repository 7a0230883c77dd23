// Keymaster results: 0, or a negative code in the published keymaster numbering, plus the two
// codes of the TEE key service.
#pragma once

#include <cstdint>

enum km_error : int32_t {
    KM_ERROR_OK = 0,
    KM_ERROR_INVALID_INPUT_LENGTH = -21,
    KM_ERROR_KEY_USER_NOT_AUTHENTICATED = -26,
    KM_ERROR_VERIFICATION_FAILED = -30,
    KM_ERROR_UNEXPECTED_NULL_POINTER = -32,
    KM_ERROR_INVALID_KEY_BLOB = -33,
    KM_ERROR_INVALID_ARGUMENT = -38,
    KM_ERROR_MEMORY_ALLOCATION_FAILED = -41,
    KM_ERROR_DEVICE_COMPROMISED = -45,
    KM_ERROR_SECURE_HW_BUSY = -48,
    KM_ERROR_SECURE_HW_COMMUNICATION_FAILED = -49,
    KM_ERROR_KEY_REQUIRES_UPGRADE = -62,
    KM_ERROR_KEYMASTER_NOT_CONFIGURED = -64,
    KM_ERROR_DEVICE_LOCKED = -72,
    KM_ERROR_EARLY_BOOT_ENDED = -73,
    KM_ERROR_STORAGE_KEY_UNSUPPORTED = -77,
    KM_ERROR_UNIMPLEMENTED = -100,
    KM_ERROR_WRONG_KEY_TYPE = -907,       // a key type the TEE key service does not serve
    KM_ERROR_TEE_SECURE_OBJECT = -908,    // a TEE secure-object call failed
    KM_ERROR_UNKNOWN_ERROR = -1000,
};
