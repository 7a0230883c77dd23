// Stand-in for the integrity-check application `Tavo`: command 9 reads one data item of the
// device's integrity state, as tests configured it through <muraven/device.h>.
//
// Request (at least 24 bytes): the item identifier at offset 20, little-endian.
// Reply: the status at offset 12 and the item's bytes from offset 24.

#include "builtin_apps.h"
#include "device_state.h"

#include <cstring>

namespace muraven::internal {
namespace {

constexpr uint32_t kReadDataCommand = 9;
constexpr uint32_t kIdOffset = 20;
constexpr uint32_t kStatusOffset = 12;
constexpr uint32_t kItemOffset = 24;

// Item lengths by identifier; any other identifier is a 4-byte item.
uint32_t item_length(uint32_t id) {
    switch (id) {
        case 0xFF3000FF: return 60;  // root-of-trust record
        case 0xFF100001: return 32;  // verified-boot hash
        case 0xFF000007: return 32;  // attestation-blob hash
        case 0xFF300004: return 32;
        default: return 4;
    }
}

uint32_t read_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void write_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

TEE_Result create() { return TEE_SUCCESS; }
void destroy() {}

TEE_Result open_session(uint32_t, TEE_Param*, void**) {
    auto lock = lock_device();
    if (!device_state().tavo_reachable) return TEE_ERROR_ACCESS_DENIED;
    ++device_state().tavo_sessions;
    return TEE_SUCCESS;
}

void close_session(void*) {}

TEE_Result invoke(void*, uint32_t command, uint32_t types, TEE_Param* params) {
    auto lock = lock_device();
    const DeviceState& s = device_state();
    if (s.tavo_command_fails) return TEE_ERROR_GENERIC;
    if (command != kReadDataCommand) return TEE_ERROR_NOT_SUPPORTED;
    if (types != TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INOUT, TEE_PARAM_TYPE_MEMREF_OUTPUT,
                                 TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE))
        return TEE_ERROR_BAD_PARAMETERS;
    const auto* request = static_cast<const uint8_t*>(params[0].memref.buffer);
    auto* reply = static_cast<uint8_t*>(params[1].memref.buffer);
    if (request == nullptr || params[0].memref.size < kItemOffset || reply == nullptr)
        return TEE_ERROR_BAD_PARAMETERS;
    uint32_t id = read_le32(request + kIdOffset);
    uint32_t len = item_length(id);
    if (params[1].memref.size < kItemOffset + len) return TEE_ERROR_SHORT_BUFFER;

    auto it = s.tavo_items.find(id);
    uint32_t status = it == s.tavo_items.end() ? 0 : it->second.status;
    std::memset(reply + kItemOffset, 0, len);
    if (it != s.tavo_items.end()) {
        size_t n = it->second.data.size() < len ? it->second.data.size() : len;
        if (n != 0) std::memcpy(reply + kItemOffset, it->second.data.data(), n);
    }
    write_le32(reply + kStatusOffset, status);
    return TEE_SUCCESS;
}

const TA_PropertyBlock kProperties = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x53, 0x54, 0x53, 0x54, 0xab},
    {0, 0, 0, 0}, 0xFFFFFFFF, 0x00020000, "stand-in", "Tavo", 1, 0, 7, 15, "vorlane_ta",
};

const AppImage kTavo = {&kProperties, {create, destroy, open_session, close_session, invoke}};

}  // namespace

const AppImage& tavo_app() { return kTavo; }

}  // namespace muraven::internal
