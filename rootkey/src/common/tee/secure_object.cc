// Secure objects travel between applications through the normal world: a producer seals one
// for the consumer's UUID, and the consumer opens it only after the platform confirms who
// made it. The creator named by the caller is the only one accepted.

#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/tee/tee_adapter.h"

#include <teeq_ext.h>

#include <cstring>

namespace {

constexpr char kGroupTrustedApp[] = "vorlane_ta";

#if RK_HAS_DRIVER_TARGETS
struct DriverTarget {
    uint8_t uuid[RK_UUID_SIZE];
    const char* group;
};

// Two drivers receive objects from the service key manager; their group is not the trusted
// applications' one, so the platform derives another key for them.
constexpr DriverTarget kDriverTargets[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x53, 0x54, 0x53, 0x54, 0xab}, "vorlane_drv"},
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08}, "quv_drv"},
};
#endif

void set_group(SecureObjectTarget* target, const char* group) {
    std::memset(target->group, 0, sizeof target->group);
    std::memcpy(target->group, group, strnlen(group, sizeof target->group - 1));
}

// Kind 4 with the first 16 bytes of the UUID (the rest zero) and the trusted-application group.
void make_descriptor(SecureObjectTarget* target, const uint8_t* uuid, size_t uuidLength) {
    std::memset(target, 0, sizeof *target);
    target->kind = TEEQ_SO_KIND_NAMED;
    std::memcpy(target->uuid, uuid, uuidLength < RK_UUID_SIZE ? uuidLength : RK_UUID_SIZE);
    set_group(target, kGroupTrustedApp);
}

}  // namespace

int createSecureObject(const uint8_t* content, size_t contentLength, uint8_t* output,
                       size_t* outputLength, const uint8_t* targetUuid, size_t uuidLength) {
    if (content == nullptr || output == nullptr || outputLength == nullptr) {
        LOG_E("%s : Invalid argument.", "createSecureObject");
        return RK_ERR_INVALID_ARGUMENT;
    }
    size_t capacity = *outputLength;
    if (capacity <= RK_SECURE_OBJECT_OVERHEAD || capacity - RK_SECURE_OBJECT_OVERHEAD < contentLength)
        return RK_ERR_LENGTH;
    if (capacity > UINT32_MAX) capacity = UINT32_MAX;  // the platform counts in 32 bits
    if (targetUuid == nullptr || uuidLength == 0) {
        LOG_E("Invalid targetUid.");
        return RK_ERR_INVALID_ARGUMENT;
    }
    SecureObjectTarget target;
    make_descriptor(&target, targetUuid, uuidLength);
#if RK_HAS_DRIVER_TARGETS
    for (const DriverTarget& driver : kDriverTargets) {
        if (std::memcmp(target.uuid, driver.uuid, RK_UUID_SIZE) == 0) set_group(&target, driver.group);
    }
#endif
    uint32_t length = static_cast<uint32_t>(capacity);
    TEE_Result result = TEEQ_WrapSecureObject(content, static_cast<uint32_t>(contentLength), output,
                                              &length, &target);
    if (result != TEE_SUCCESS) {
        LOG_E("Failed to create secure object with error 0x%X.", result);
        return rk_tee_error(result);
    }
    *outputLength = length;
    return RK_OK;
}

int openSecureObject(const uint8_t* object, size_t objectLength, uint8_t* output,
                     size_t* outputLength, const uint8_t* creatorUuid, size_t uuidLength) {
    if (object == nullptr || output == nullptr || outputLength == nullptr || creatorUuid == nullptr) {
        LOG_E("%s : Invalid argument.", "openSecureObject");
        return RK_ERR_INVALID_ARGUMENT;
    }
    if (objectLength > UINT32_MAX) return RK_ERR_LENGTH;
    SecureObjectTarget creator;
    make_descriptor(&creator, creatorUuid, uuidLength);
    // Only the named creator is accepted: an object another application made is refused
    // whoever that is, so no application's objects can stand in for another's.
    // Departure: no second try with the service key manager as creator, as the reference makes.
    TEE_Result result = TEEQ_CheckSecureObjectCreator(object, static_cast<uint32_t>(objectLength), &creator);
    if (result != TEE_SUCCESS) {
        LOG_E("Invalid secure object creator with error 0x%X", 1u);
        return RK_ERR_CREATOR;
    }
    uint32_t length = *outputLength > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(*outputLength);
    result = TEEQ_UnwrapSecureObject(object, static_cast<uint32_t>(objectLength), output, &length);
    if (result != TEE_SUCCESS) {
        LOG_E("Failed to open secure object with error 0x%X.", result);
        return rk_tee_error(result);
    }
    *outputLength = length;
    return RK_OK;
}
