// Entry points of the keymaster trusted application: parameter and shared-memory checks, then
// one request through the dispatcher.
#include <tee_internal_api.h>
#include <teeq_ext.h>

#include "log/km_log.h"
#include "swd_dispatch.h"

// UUID 00000000-0000-0000-0000-4b45594d5354: ten zero bytes, then "KEYMST".
TA_PROPERTY_BLOCK = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'K', 'E', 'Y', 'M', 'S', 'T'},
    {0x01, 0x01, 0x00, 0x00},
    0xFFFFFFFFu,
    0x00020000u,
    "TA version: 200078",
    "TA desc: Ostrakey",
    1,
    0,
    7,
    15,
    "vorlane_ta",
};

namespace {

// Parameter 0 the request (read), parameter 1 the response (written), nothing else.
constexpr uint32_t kParamTypes =
    TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INPUT, TEE_PARAM_TYPE_MEMREF_OUTPUT, TEE_PARAM_TYPE_NONE, TEE_PARAM_TYPE_NONE);
constexpr uint32_t kAccessRead = 1;
constexpr uint32_t kAccessWrite = 2;

}  // namespace

TEE_Result TA_CreateEntryPoint(void) { return TEE_SUCCESS; }

void TA_DestroyEntryPoint(void) {}

// Session lines belong to no request, so none ends them: they are released here, or a client
// that opens and closes sessions without requests would grow the kept lines without bound.
TEE_Result TA_OpenSessionEntryPoint(uint32_t, TEE_Param[TEE_NUM_PARAMS], void**) {
    KM_LOGW("%sTl initialization done ");
    km_log_lines_free();
    return TEE_SUCCESS;
}

void TA_CloseSessionEntryPoint(void*) {
    KM_LOGW("%sTl shutdown ... ");
    km_log_lines_free();
}

TEE_Result TA_InvokeCommandEntryPoint(void*, uint32_t, uint32_t paramTypes, TEE_Param params[TEE_NUM_PARAMS]) {
    if (paramTypes != kParamTypes) return TEE_ERROR_BAD_PARAMETERS;
    // Both references must at least hold their length word.
    if (params[0].memref.size < KM_SHARED_MEM_HEADER || params[1].memref.size < KM_SHARED_MEM_HEADER) {
        return TEE_ERROR_BAD_PARAMETERS;
    }
    if (TEEQ_IsREESharedMemory(kAccessRead, params[0].memref.buffer, params[0].memref.size) != TEE_SUCCESS ||
        TEEQ_IsREESharedMemory(kAccessWrite, params[1].memref.buffer, params[1].memref.size) != TEE_SUCCESS) {
        KM_LOGE("%sMemory access check error\n");
        return TEE_ERROR_ACCESS_DENIED;
    }
    const km_shared_buf in = {params[0].memref.buffer, params[0].memref.size};
    const km_shared_buf out = {params[1].memref.buffer, params[1].memref.size};
    tz_process_command(&in, &out);
    return TEE_SUCCESS;
}
