// securechannel: entry points of the Tolvenmark trusted application: the property block and the
// five entry points (the exported version is in core/base/version.cc); every invocation goes to tvk_invoke.
#include <tee_internal_api.h>

#include <cstdint>

#include "core/base/log.h"
#include "core/entry/banner.h"
#include "core/entry/invoke.h"

// UUID ffffffff-0000-0000-0000-000000000030, in the byte order of its text.
TA_PROPERTY_BLOCK = {
    {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30},
    {0x00, 0x00, 0x00, 0x00},
    0xFFFFFFFFu,
    0x00020000u,
    "ver.3.2.3",
    "descr. Tolvenmark",
    1,
    1,
    7,
    15,
    "vorlane_ta",
};

// The application's version, __TVK_VERSION, is in core/base/version.cc.

TEE_Result TA_CreateEntryPoint(void) {
    TVK_INFO("[%s]\n", "ta.te.cre");
    return TEE_SUCCESS;
}

void TA_DestroyEntryPoint(void) { TVK_INFO("[%s]\n", "ta.te.d"); }

// Sessions carry no state: every context lives in the instance and may be used from any session.
TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param[TEE_NUM_PARAMS], void**) {
    banner_print(BANNER_KIND_TA);
    return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void*) {}

TEE_Result TA_InvokeCommandEntryPoint(void*, uint32_t commandID, uint32_t paramTypes,
                                      TEE_Param params[TEE_NUM_PARAMS]) {
    return tvk_invoke(commandID, paramTypes, params);
}
