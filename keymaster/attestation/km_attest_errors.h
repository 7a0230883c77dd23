// The keymaster results that only attestation answers, beside the shared table.
#pragma once

#include <cstdint>

#include "km_errors.h"

constexpr int32_t KM_ERROR_INCOMPATIBLE_PURPOSE = -3;
constexpr int32_t KM_ERROR_INCOMPATIBLE_ALGORITHM = -5;
constexpr int32_t KM_ERROR_IMPORTED_KEY_DECRYPTION_FAILED = -35;
constexpr int32_t KM_ERROR_ATTESTATION_APPLICATION_ID_MISSING = -65;
constexpr int32_t KM_ERROR_CANNOT_ATTEST_IDS = -66;
constexpr int32_t KM_ERROR_MISSING_NOT_BEFORE = -80;
constexpr int32_t KM_ERROR_MISSING_NOT_AFTER = -81;
