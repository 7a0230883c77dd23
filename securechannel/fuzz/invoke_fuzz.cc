// securechannel: drives the application's entry point in process with arbitrary buffers, sizes,
// parameter types and command codes, on a fresh instance for every input.
//
// Input: 4 bytes of command identifier, one mode byte, then the buffer's bytes (zero-padded to
// its size). Mode bits 0-1 choose the size (0 and 1: exactly the command buffer; 2: the input's
// own length; 3: the command buffer's size off by up to 8 either way, from bits 2-5), bit 6 an
// input-only or output-only reference, bit 7 private memory.
#include <muraven/device.h>
#include <muraven/runtime.h>
#include <platform/log_capture.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/entry/dispatch.h"
#include "core/store/opstore.h"

extern "C" const TA_PropertyBlock ta_property_block;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    platform::log::Capture quiet;
    uint32_t command = 0;
    std::memcpy(&command, data, 4);
    uint8_t mode = data[4];
    data += 5;
    size -= 5;

    size_t buffer_size = CMD_MESSAGE_SIZE;
    if ((mode & 3) == 2) buffer_size = size;
    if ((mode & 3) == 3) buffer_size = CMD_MESSAGE_SIZE + ((mode >> 2) & 0xF) - 8;
    std::vector<uint8_t> buffer(buffer_size + 1);  // never empty, so the reference is never null
    std::memcpy(buffer.data(), data, size < buffer_size ? size : buffer_size);
    uint32_t type = TEE_PARAM_TYPE_MEMREF_INOUT;
    if (mode & 0x40) type = (mode & 1) ? TEE_PARAM_TYPE_MEMREF_INPUT : TEE_PARAM_TYPE_MEMREF_OUTPUT;
    muraven::Sharing sharing = (mode & 0x80) ? muraven::Sharing::kPrivate : muraven::Sharing::kShared;

    // A fresh instance: the application's globals as they are when it is loaded.
    muraven::device::reset();
    muraven::register_app(MURAVEN_LINKED_APP());
    opstore_clear_for_testing();
    cmd_trailer_set(-1, -2);
    log_set_threshold(3);
    static const TEE_UUID uuid = *muraven::parse_uuid("ffffffff-0000-0000-0000-000000000030");
    {
        muraven::ClientSession session;
        if (session.open(uuid) == TEE_SUCCESS) {
            TEE_Param params[4] = {};
            params[0].memref.buffer = buffer.data();
            params[0].memref.size = static_cast<uint32_t>(buffer_size);
            session.invoke(command, TEE_PARAM_TYPES(type, 0, 0, 0), params, nullptr, sharing);
        }
    }
    muraven::shutdown();
    return 0;
}
