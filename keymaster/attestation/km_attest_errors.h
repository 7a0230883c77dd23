// The keymaster errors that the attestation code answers, in the published numbering.
#pragma once

#include <cstdint>

constexpr int32_t KM_ERROR_INCOMPATIBLE_PURPOSE = -3;
constexpr int32_t KM_ERROR_INCOMPATIBLE_ALGORITHM = -5;
constexpr int32_t KM_ERROR_INVALID_INPUT_LENGTH = -21;
constexpr int32_t KM_ERROR_INVALID_KEY_BLOB = -33;
constexpr int32_t KM_ERROR_IMPORTED_KEY_DECRYPTION_FAILED = -35;
constexpr int32_t KM_ERROR_INVALID_ARGUMENT = -38;
constexpr int32_t KM_ERROR_MEMORY_ALLOCATION_FAILED = -41;
constexpr int32_t KM_ERROR_SECURE_HW_ACCESS_DENIED = -45;
constexpr int32_t KM_ERROR_ATTESTATION_APPLICATION_ID_MISSING = -65;
constexpr int32_t KM_ERROR_CANNOT_ATTEST_IDS = -66;
constexpr int32_t KM_ERROR_MISSING_NOT_BEFORE = -80;
constexpr int32_t KM_ERROR_MISSING_NOT_AFTER = -81;
constexpr int32_t KM_ERROR_UNKNOWN_ERROR = -1000;
