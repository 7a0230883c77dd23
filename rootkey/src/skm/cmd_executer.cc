// rootkey: the service key manager's dispatcher. It checks its arguments and clears the
// per-command state before it selects the command, so a handler never sees the output, the
// request record or the attributes of the command before.
#include "common/log/log.h"
#include "common/rk_errors.h"
#include "common/shell/cmd_table.h"
#include "common/shell/command_shell.h"
#include "crypto/x509/cert_attr_subst.h"
#include "skm/cmd_table.h"
#include "skm/service_key_info.h"
#include "skm/skm_limits.h"

#include <cstring>

namespace {

void clear_command_state(uint8_t* output, size_t capacity) {
    std::memset(output, 0, capacity);
    std::memset(&serviceKeyInfo, 0, sizeof serviceKeyInfo);
    clearAttrSubst();
}

}  // namespace

int taCmdExecute(uint32_t command, const uint8_t* payload, size_t payloadLength, uint8_t* output,
                 size_t* outputLength) {
    if (payloadLength > SKM_PAYLOAD_LIMIT || payload == nullptr || output == nullptr || outputLength == nullptr) {
        LOG_E("%s : Invalid argument.", "taCmdExecute");
        return RK_ERR_INVALID_ARGUMENT;
    }
    // The capacity is the shell's, never more than one payload.
    if (*outputLength > SKM_PAYLOAD_LIMIT) *outputLength = SKM_PAYLOAD_LIMIT;
    clear_command_state(output, *outputLength);
    const CmdRequest request = {command, payload, payloadLength};
    return cmdTableRun(skmCommandTable, skmCommandCount, &request, output, outputLength);
}
