// rootkey: both applications' command shells with arbitrary buffers, headers and TLV payloads,
// and the TLV container's readers and writer over the same bytes.
//
// Both installed applications are loaded from the build's tee/ folder into one process (each
// keeps its own copy of the common library, as on the device). Input: one mode byte, then the
// client's buffer. Mode bit 0 chooses the application; bits 1-2 the parameter types (in/out,
// in/out with other parameters, input, output); bit 3 private memory; bit 4 makes the header's
// length word match the payload that follows, so more inputs reach the dispatcher; bit 5 takes
// the command from bits 6-7 (the protocol query, an unknown command, 0, or as written).
#include "common/rk_errors.h"
#include "common/shell/cmd_table.h"
#include "common/tlv/tlv.h"

#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

const uint32_t kTypes[] = {
    TEE_PARAM_TYPE_MEMREF_INOUT,
    TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INOUT, TEE_PARAM_TYPE_VALUE_INPUT, TEE_PARAM_TYPE_MEMREF_OUTPUT, 0),
    TEE_PARAM_TYPE_MEMREF_INPUT,
    TEE_PARAM_TYPE_MEMREF_OUTPUT,
};
const uint32_t kCommands[] = {CMD_SUPPORTS_DRK_V2, 0xDEAD, 0};

void put_u32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void run_shell(uint8_t mode, const uint8_t* data, size_t size) {
    static const TEE_UUID kApps[] = {*muraven::parse_uuid("00000000-0000-0000-0000-000000534b4d"),
                                     *muraven::parse_uuid("00000000-0000-0000-0000-505256544545")};
    std::vector<uint8_t> buffer(data, data + size);
    if (buffer.size() >= 8 && (mode & 0x10)) put_u32(buffer.data() + 4, static_cast<uint32_t>(buffer.size() - 8));
    if (buffer.size() >= 4 && (mode & 0x20) && (mode >> 6) < 3) put_u32(buffer.data(), kCommands[mode >> 6]);
    // An empty input is the client passing no buffer at all.
    TEE_Param params[TEE_NUM_PARAMS] = {};
    params[0].memref.buffer = buffer.empty() ? nullptr : buffer.data();
    params[0].memref.size = static_cast<uint32_t>(buffer.size());
    muraven::Sharing sharing = (mode & 8) ? muraven::Sharing::kPrivate : muraven::Sharing::kShared;
    muraven::ClientSession session;
    if (session.open(kApps[mode & 1]) != TEE_SUCCESS) __builtin_trap();
    session.invoke(0, kTypes[(mode >> 1) & 3], params, nullptr, sharing);
}

// The container functions over the input as a TLV buffer of exactly its size.
void run_tlv(uint8_t mode, const uint8_t* data, size_t size) {
    std::vector<uint8_t> buffer(data, data + size);
    uint8_t* bytes = buffer.empty() ? nullptr : buffer.data();
    uint16_t length = 0;
    const uint8_t* value = nullptr;
    int result = tlvGet(bytes, buffer.size(), mode, &length, &value);
    if (result == RK_OK && value != nullptr) {
        if (value < bytes || value + length > bytes + buffer.size()) __builtin_trap();
    }
    int total = tlvGetSize(bytes, buffer.size());
    if (total > 0 && static_cast<size_t>(total) > buffer.size() && buffer.size() < 0x10000) __builtin_trap();
    const CmdRequest request = {0, bytes, buffer.size()};
    cmdGetElement(&request, mode, &length, &value);
    tlvAdd(bytes, buffer.size(), mode, data, static_cast<uint16_t>(size / 2));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool loaded = [] {
        muraven::device::reset();
        muraven::set_app_directory(ROOTKEY_TA_DIR);
        return true;
    }();
    (void)loaded;
    if (size < 1) return 0;
    platform::log::Capture quiet;
    run_shell(data[0], data + 1, size - 1);
    run_tlv(data[0], data + 1, size - 1);
    return 0;
}
