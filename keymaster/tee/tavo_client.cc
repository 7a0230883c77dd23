/*
 * Reads single items from another trusted application, with a session opened and closed for each
 * read. The getters go through tavo_read_item, which logs a failure under the getter's name, to
 * Tavo_ReadData_TA, which puts the item id into a request buffer, sends it with tavo_ta_call and
 * copies the item out of the reply. Numbers travel little-endian both ways.
 */
#include "tee/tavo_client.h"

#include <tee_internal_api.h>

#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "log/km_log.h"

namespace {

constexpr uint32_t kTimeoutMs = 1500;
constexpr size_t kRequestIdOffset = 20;
constexpr size_t kReplyStatusOffset = 12;
constexpr size_t kReplyItemOffset = 24;
// Reported when the buffers of a read cannot be allocated: the read then simply fails.
constexpr int kNoMemory = -1;

const TEE_UUID kTavoUuid = {0, 0, 0, {0x00, 0x00, 0x00, 0x53, 0x54, 0x53, 0x54, 0xab}};

// Working byte by byte makes host byte order and the alignment of `p` irrelevant: 0x0102 is stored
// as 02 01 00 00.
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One reader's read: 0, or -1000 after the line "Tavo_ReadData_TA<item> failed", logged under
// the reader's name.
int tavo_read_item(uint32_t id, uint8_t* out, const char* item, const char* reader, int line) {
    // Whatever went wrong, from allocation to the reply's status, callers see one error; the cause
    // is kept only in the log line.
    int r = Tavo_ReadData_TA(id, out);
    if (r == 0) return 0;
    km_log_write(KM_LOG_ERR, "%sTavo_ReadData_TA%s failed. error:0x%x", km_log_prefix(KM_LOG_ERR, reader, line), item,
                 static_cast<unsigned>(r));
    return KM_ERROR_UNKNOWN_ERROR;
}

}  // namespace

uint32_t tavo_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

int tavo_ta_call(uint8_t* request, uint8_t* reply, uint32_t command) {
    tee_printf("tavoOperations_v42: Start TA-to-TA communication \n");
    TEE_TASessionHandle session = TEE_HANDLE_NULL;
    uint32_t origin = 0;
    // Without a session there is nothing to close, so this failure returns at once. A failed
    // command is only noted in `result`, so that the session is still closed.
    TEE_Result r = TEE_OpenTASession(&kTavoUuid, kTimeoutMs, 0, nullptr, &session, &origin);
    tee_printf("tavoOperations_v42: TEE_OpenTASession - returnOrigin = %x \n", origin);
    if (r != TEE_SUCCESS) {
        tee_printf("tavoOperations_v42: TEE_OpenTASession - Error to open Session ret = %x \n", r);
        return TAVO_ERR_OPEN_SESSION;
    }
    TEE_Param params[TEE_NUM_PARAMS];
    memset(params, 0, sizeof(params));
    // Both buffers must be TAVO_BUFFER_SIZE bytes long, as the sizes are set here and not passed
    // in.
    params[0].memref.buffer = request;
    params[0].memref.size = TAVO_BUFFER_SIZE;
    params[1].memref.buffer = reply;
    params[1].memref.size = TAVO_BUFFER_SIZE;
    uint32_t types = TEE_PARAM_TYPES(TEE_PARAM_TYPE_MEMREF_INOUT, TEE_PARAM_TYPE_MEMREF_OUTPUT, TEE_PARAM_TYPE_NONE,
                                     TEE_PARAM_TYPE_NONE);
    int result = 0;
    r = TEE_InvokeTACommand(session, kTimeoutMs, command, types, params, &origin);
    if (r != TEE_SUCCESS) {
        tee_printf("tavoOperations_v42: TEE_InvokeTACommand - Error to send TA Command ret = %x \n", r);
        result = TAVO_ERR_COMMAND;
    }
    TEE_CloseTASession(session);
    tee_printf("tavoOperations_v42: TEE_CloseTASession \n");
    return result;
}

// The number of bytes Tavo_ReadData_TA copies for an id, and so the room its `out` must have. An
// id without a case counts as a 4-byte number.
uint32_t tavo_data_len(uint32_t id) {
    switch (id) {
        case TAVO_ID_ROT:
            return TAVO_ROT_SIZE;
        case TAVO_ID_VERIFIED_BOOT_HASH:
        case TAVO_ID_ATN_BLOB_HASH:
        case TAVO_ID_UNUSED_32:
            return TAVO_HASH_SIZE;
        default:
            return 4;
    }
}

int Tavo_ReadData_TA(uint32_t id, uint8_t* out) {
    // Zeroed memory, so request fields not set below go out as 0 and reply bytes left unwritten
    // read as 0.
    auto* request = static_cast<uint8_t*>(calloc(1, TAVO_BUFFER_SIZE));
    auto* reply = static_cast<uint8_t*>(calloc(1, TAVO_BUFFER_SIZE));
    int result = kNoMemory;
    if (request && reply) {
        put_le32(request + kRequestIdOffset, id);
        result = tavo_ta_call(request, reply, TAVO_CMD_READ_DATA);
        // The reply counts only when the call went through. Its status then becomes the result,
        // and the item is copied whatever that status is, so callers must test the result before
        // using `out`.
        if (result != TAVO_ERR_OPEN_SESSION && result != TAVO_ERR_COMMAND) {
            result = static_cast<int>(tavo_le32(reply + kReplyStatusOffset));
            memcpy(out, reply + kReplyItemOffset, tavo_data_len(id));
        }
    }
    tee_printf("tavoOperations_v42: Tavo_ReadData_TA : ret - (%d) \n", result);
    // Either pointer may be null after a failed allocation, which free accepts.
    free(request);
    free(reply);
    return result;
}

int get_ROT_struct(uint8_t out[TAVO_ROT_SIZE]) {
    if (!out) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    // The name and line are taken here so that the log points at the getter, not at the helper.
    return tavo_read_item(TAVO_ID_ROT, out, "", __func__, __LINE__);
}

int get_verified_boot_hash(const km_bytes* out) {
    // The caller must provide TAVO_HASH_SIZE bytes at out->data, since that many are copied.
    if (!out || !out->data) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    return tavo_read_item(TAVO_ID_VERIFIED_BOOT_HASH, out->data, "", __func__, __LINE__);
}

int get_trustboot_flag(uint32_t* out) {
    if (!out) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    // Starts as zero so that a read failing before the copy yields 0, not stray bytes. The output
    // is written either way; the return value tells whether it counts.
    uint8_t item[4] = {};
    int r = tavo_read_item(TAVO_ID_TRUSTBOOT, item, " for TB", __func__, __LINE__);
    *out = tavo_le32(item);
    return r;
}

int get_warranty_bit(uint32_t* out) {
    if (!out) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    // Zeroed for the same reason as in get_trustboot_flag.
    uint8_t item[4] = {};
    int r = tavo_read_item(TAVO_ID_WARRANTY, item, " for WB", __func__, __LINE__);
    *out = tavo_le32(item);
    return r;
}

int get_atn_blob_hash(uint8_t out[TAVO_HASH_SIZE]) {
    if (!out) return KM_ERROR_UNEXPECTED_NULL_POINTER;
    // The label completes the log line, which then reads "Tavo_ReadData_TA for ATN_BLOB_HASH
    // failed".
    return tavo_read_item(TAVO_ID_ATN_BLOB_HASH, out, " for ATN_BLOB_HASH", __func__, __LINE__);
}
