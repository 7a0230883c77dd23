// The device's integrity flags.

#include "device_state.h"

#include <teeq_ext.h>

// Looks up one flag in the device state under the device lock. A recorded flag_failure is returned
// before any lookup, and an id with no entry reads as 0 with TEE_SUCCESS.
extern "C" TEE_Result TEEQ_GetIrsFlagValue(const uint32_t* flagId, uint32_t* value) {
    if (flagId == nullptr || value == nullptr) return TEE_ERROR_BAD_PARAMETERS;
    auto lock = muraven::internal::lock_device();
    const auto& s = muraven::internal::device_state();
    if (s.flag_failure != TEE_SUCCESS) return s.flag_failure;
    auto it = s.flags.find(*flagId);
    *value = it == s.flags.end() ? 0 : it->second;
    return TEE_SUCCESS;
}
