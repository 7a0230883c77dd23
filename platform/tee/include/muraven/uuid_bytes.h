// The 16 bytes of a UUID in the order of its text form, for TEE_UUID and TEEC_UUID alike (both
// are {u32 timeLow, u16 timeMid, u16 timeHiAndVersion, u8 clockSeqAndNode[8]}).
#pragma once

#include <cstdint>
#include <cstring>

namespace muraven {

template <typename Uuid>
void uuid_to_text_order(const Uuid& uuid, uint8_t out[16]) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(uuid.timeLow >> (24 - 8 * i));
    out[4] = static_cast<uint8_t>(uuid.timeMid >> 8);
    out[5] = static_cast<uint8_t>(uuid.timeMid);
    out[6] = static_cast<uint8_t>(uuid.timeHiAndVersion >> 8);
    out[7] = static_cast<uint8_t>(uuid.timeHiAndVersion);
    std::memcpy(out + 8, uuid.clockSeqAndNode, 8);
}

}  // namespace muraven
