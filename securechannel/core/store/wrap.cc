// securechannel: wrapping for a target application.
#include "core/store/wrap.h"

#include <teeq_ext.h>

#include <cstring>

#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/uuid_text.h"

namespace {

constexpr uint32_t kTextField = 64;
constexpr char kGroup[] = "vorlane_ta";

// Departure: the UUID in its text order (fields big-endian), not as the structure lies in memory:
// the platform and every other application name a target in this order.
void uuid_text_order(const TEE_UUID& uuid, uint8_t out[16]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(uuid.timeLow >> (24 - 8 * i));
    out[4] = static_cast<uint8_t>(uuid.timeMid >> 8);
    out[5] = static_cast<uint8_t>(uuid.timeMid);
    out[6] = static_cast<uint8_t>(uuid.timeHiAndVersion >> 8);
    out[7] = static_cast<uint8_t>(uuid.timeHiAndVersion);
    std::memcpy(out + 8, uuid.clockSeqAndNode, 8);
}

int refuse(int code) {
    TVK_ERROR(code);
    return code;
}

}  // namespace

int so_wrap_for_ta(const uint8_t* data, uint32_t data_len, char* text, uint32_t text_len, uint8_t* out,
                   uint32_t* out_len) {
    if (data == nullptr || out == nullptr || out_len == nullptr || data_len == 0 || text == nullptr ||
        text_len >= kTextField || text_len == 0) {
        return refuse(0);
    }
    text[text_len] = '\0';
    SecureObjectTarget target;
    std::memset(&target, 0, sizeof target);
    target.kind = TEEQ_SO_KIND_NAMED;
    std::memcpy(target.group, kGroup, sizeof kGroup);
    if (text_len != UUID_TEXT_LEN) {
        TVK_ERROR(ST_WRONG_SIZE);
        return ST_BAD_INPUT;
    }
    TEE_UUID uuid;
    if (uuid_parse(text, &uuid) != 0) {
        TVK_ERROR(ST_NOT_UUID);
        return ST_BAD_INPUT;
    }
    uuid_text_order(uuid, target.uuid);
    uint32_t length = *out_len;
    if (TEEQ_WrapSecureObject(data, data_len, out, &length, &target) != TEE_SUCCESS) return refuse(ST_WRAP_REFUSED);
    *out_len = length;
    return 1;
}
