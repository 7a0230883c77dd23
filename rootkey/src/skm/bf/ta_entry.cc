// rootkey: entry points of ORMSEAL#SKM, the service key manager. The property block, the
// open-session banner, and every invocation through the command shell.
#include <tee_internal_api.h>

#include "common/log/log.h"
#include "common/shell/command_shell.h"

#define SKM_VERSION "4.1.20"
#define SKM_DESCRIPTION "ORMSEAL#SKM"

// UUID 00000000-0000-0000-0000-000000534b4d: thirteen zero bytes, then "SKM".
TA_PROPERTY_BLOCK = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'S', 'K', 'M'},
    {0, 0, 0, 0},
    0xFFFFFFFFu,
    0x00020000u,
    SKM_VERSION,
    SKM_DESCRIPTION,
    1,
    0,
    7,
    15,
    "vorlane_ta",
};

namespace {

constexpr char kBannerRule[] = "===============================";  // 31
static_assert(sizeof kBannerRule - 1 == 31, "the service key manager's banner rule is 31 wide");

}  // namespace

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }

void TA_DestroyEntryPoint(void) {}

// Sessions carry nothing: what outlives a command lives in the instance.
TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param[TEE_NUM_PARAMS], void**) {
    LOG_I("%s", kBannerRule);
    LOG_I(" %s trustlet v%s", SKM_DESCRIPTION, SKM_VERSION);
    LOG_I("%s", kBannerRule);
    return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void*) {}

// The GlobalPlatform command identifier is not used: the command is the one in the buffer.
TEE_Result TA_InvokeCommandEntryPoint(void*, uint32_t, uint32_t paramTypes, TEE_Param params[TEE_NUM_PARAMS]) {
    return commandShellInvoke(paramTypes, params);
}
