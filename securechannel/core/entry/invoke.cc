// securechannel: the invocation steps. The client's buffer is shared memory the client may still
// change, so it is checked, copied whole into the instance's static copy and only that copy is
// parsed; the reply goes back in one copy at the end.
#include "core/entry/invoke.h"

#include <teeq_ext.h>

#include <cstring>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/base/status.h"
#include "core/entry/dispatch.h"
#include "core/entry/precheck.h"

namespace {

constexpr uint32_t kParamMemrefInout = 7;
constexpr uint32_t kAccessReadWrite = 3;
constexpr uint32_t kReplyMarkerBit = 0x80000000u;
constexpr uint32_t kStatusDone = 0;
constexpr uint32_t kStatusNotDone = 6;

// The one copy of the command buffer of this instance. No invocation overlaps another.
alignas(8) uint8_t g_cmd_message[CMD_MESSAGE_SIZE];

}  // namespace

TEE_Result tvk_invoke(uint32_t command_id, uint32_t param_types, TEE_Param params[TEE_NUM_PARAMS]) {
    TVK_INFO("[%s]\n", "ta.te.s");
    if ((param_types & 0xFu) != kParamMemrefInout) {
        TVK_ERROR(ST_NOT_SHARED_MEMORY);
        return TVK_RESULT_REFUSED;
    }
    void* buffer = params[0].memref.buffer;
    uint32_t size = params[0].memref.size;
    if (TEEQ_IsREESharedMemory(kAccessReadWrite, buffer, size) != TEE_SUCCESS) {
        TVK_ERROR(ST_NOT_SHARED_MEMORY);
        return TVK_RESULT_REFUSED;
    }
    if (buffer == nullptr) {
        TVK_ERROR(ST_NULL_ARGUMENT);
        return TVK_RESULT_REFUSED;
    }
    if (size != CMD_MESSAGE_SIZE) {
        TVK_ERROR(ST_WRONG_SIZE);
        return TVK_RESULT_REFUSED;
    }
    // Nothing of an earlier command survives into this one.
    std::memset(g_cmd_message, 0, sizeof g_cmd_message);
    std::memcpy(g_cmd_message, buffer, CMD_MESSAGE_SIZE);

    int32_t result;
    uint32_t status;
    int precheck = ta_precheck();
    if (precheck == 1) {
        result = ta_dispatch_command(g_cmd_message + MSG_RECORD);
        status = result == DISPATCH_DONE ? kStatusDone : kStatusNotDone;
    } else {
        // Departure: status 6, not 0: a refused command was not carried out, and must not read as done.
        result = precheck;
        status = kStatusNotDone;
    }
    rec_put_i32(g_cmd_message, MSG_RESULT, result);
    rec_put_u32(g_cmd_message, MSG_REPLY_MARKER, command_id | kReplyMarkerBit);
    rec_put_u32(g_cmd_message, MSG_STATUS, status);
    std::memcpy(buffer, g_cmd_message, CMD_MESSAGE_SIZE);
    TVK_INFO("[%s]\n", "ta.te.e");
    return status == kStatusDone ? TVK_RESULT_OK : TVK_RESULT_NOT_DONE;
}
