// rootkey: entry points of ORMSEAL#PROV, the provisioning application. The property block, the
// open-session banner, and every invocation through the command shell.
#include <tee_internal_api.h>

#include "common/log/log.h"
#include "common/shell/command_shell.h"

#define PROV_VERSION "4.1.11"
#define PROV_DESCRIPTION "ORMSEAL#PROV"

// UUID 00000000-0000-0000-0000-505256544545: ten zero bytes, then "PRVTEE".
TA_PROPERTY_BLOCK = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'P', 'R', 'V', 'T', 'E', 'E'},
    {0, 0, 0, 0},
    0xFFFFFFFFu,
    0x00020000u,
    PROV_VERSION,
    PROV_DESCRIPTION,
    1,
    0,
    7,
    15,
    "vorlane_ta",
};

namespace {

constexpr char kBannerRule[] =
    "=============================================================================";  // 77
static_assert(sizeof kBannerRule - 1 == 77, "the provisioning application's banner rule is 77 wide");

}  // namespace

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }

void TA_DestroyEntryPoint(void) {}

// Sessions carry nothing: the application keeps no state between commands but its log ring.
TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param[TEE_NUM_PARAMS], void**) {
    LOG_I("%s", kBannerRule);
    LOG_I(" %s trustlet v%s", PROV_DESCRIPTION, PROV_VERSION);
    LOG_I("%s", kBannerRule);
    return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void*) {}

// The GlobalPlatform command identifier is not used: the command is the one in the buffer.
TEE_Result TA_InvokeCommandEntryPoint(void*, uint32_t, uint32_t paramTypes, TEE_Param params[TEE_NUM_PARAMS]) {
    return commandShellInvoke(paramTypes, params);
}
