// securechannel: the channel data commands in the engine's three forms, one-shot and streamed.
// Each command is an operation (the handle, the input and its length, the output and its
// length) that runs its command's row of the engine on the channel the handle names, and a
// handler that reads the dop_record, calls the operation and writes the status; all but the
// inits also write both length words back.
#include "core/base/cmd_record.h"
#include "core/base/cmd_table.h"
#include "core/data/data_commands.h"
#include "core/data/dop_engine.h"

namespace {

// Shared body of the handlers below. The operation gets pointers straight into the record for its
// data, but the two lengths go through local copies, so the record's own length words stay as they
// were until the operation has returned.
int32_t run_on_channel(uint8_t* rec, dop_channel_op* op, bool writes_lengths) {
    uint32_t in_len = rec_get_u32(rec, DOP_INPUT_LEN);
    uint32_t out_len = rec_get_u32(rec, DOP_OUTPUT_LEN);
    // On entry out_len is the capacity the record claims, and the engine replaces it on success: a
    // one-shot encrypt-then-MAC of 100 bytes leaves 184, the input plus 84 bytes of IV, counter
    // and MAC.
    const int32_t status = op(rec_get_i32(rec, REC_ID), rec + DOP_INPUT, &in_len, rec + DOP_OUTPUT, &out_len);
    rec_put_i32(rec, DOP_STATUS, status);
    // The engine neither checks nor changes the lengths for an init, so its length words are left
    // alone in the record.
    if (writes_lengths) {
        rec_put_u32(rec, DOP_INPUT_LEN, in_len);
        // Written after a failure too. A command refused by the argument checks puts back the
        // capacity it came with, so this word is a result length only when the status is 1.
        rec_put_u32(rec, DOP_OUTPUT_LEN, out_len);
    }
    return status;
}

}  // namespace

// Defines both functions of one command. The code alone picks the engine row, so a code that does
// not match the names still compiles and runs another command's rules. The call leaves
// accept_marker to its declared default.
#define DOP_CHANNEL_COMMAND(handler, operation, code, writes_lengths)                                          \
    int32_t operation(int32_t handle, const uint8_t* in, uint32_t* in_len, uint8_t* out, uint32_t* out_len) { \
        return dop_run_code(code, dop_find_channel, handle, in, in_len, out, out_len);                        \
    }                                                                                                          \
    int32_t handler(uint8_t* rec) { return run_on_channel(rec, operation, writes_lengths); }

// The init, update and final of a stream meet only in the channel's op_record, so they must name
// the same handle and run in that order; the final releases the stream even when it fails.
DOP_CHANNEL_COMMAND(dop_cmd_etm_encrypt, dop_etm_encrypt, CMD_DOP_ETM_ENCRYPT, true)
DOP_CHANNEL_COMMAND(dop_cmd_etm_decrypt, dop_etm_decrypt, CMD_DOP_ETM_DECRYPT, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_encrypt_aad, dop_gcm_encrypt_aad, CMD_DOP_GCM_ENCRYPT_AAD, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_decrypt_aad, dop_gcm_decrypt_aad, CMD_DOP_GCM_DECRYPT_AAD, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_encrypt, dop_gcm_encrypt, CMD_DOP_GCM_ENCRYPT, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_decrypt, dop_gcm_decrypt, CMD_DOP_GCM_DECRYPT, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_encrypt_init, dop_gcm_encrypt_init, CMD_DOP_GCM_ENCRYPT_INIT, false)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_encrypt_update, dop_gcm_encrypt_update, CMD_DOP_GCM_ENCRYPT_UPDATE, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_encrypt_final, dop_gcm_encrypt_final, CMD_DOP_GCM_ENCRYPT_FINAL, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_decrypt_init, dop_gcm_decrypt_init, CMD_DOP_GCM_DECRYPT_INIT, false)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_decrypt_update, dop_gcm_decrypt_update, CMD_DOP_GCM_DECRYPT_UPDATE, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_decrypt_final, dop_gcm_decrypt_final, CMD_DOP_GCM_DECRYPT_FINAL, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_aad_encrypt_init, dop_gcm_aad_encrypt_init, CMD_DOP_GCM_AAD_ENCRYPT_INIT, false)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_aad_encrypt_update, dop_gcm_aad_encrypt_update, CMD_DOP_GCM_AAD_ENCRYPT_UPDATE, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_aad_encrypt_final, dop_gcm_aad_encrypt_final, CMD_DOP_GCM_AAD_ENCRYPT_FINAL, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_aad_decrypt_init, dop_gcm_aad_decrypt_init, CMD_DOP_GCM_AAD_DECRYPT_INIT, false)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_aad_decrypt_update, dop_gcm_aad_decrypt_update, CMD_DOP_GCM_AAD_DECRYPT_UPDATE, true)
DOP_CHANNEL_COMMAND(dop_cmd_gcm_aad_decrypt_final, dop_gcm_aad_decrypt_final, CMD_DOP_GCM_AAD_DECRYPT_FINAL, true)
DOP_CHANNEL_COMMAND(dop_cmd_etm_encrypt_init, dop_etm_encrypt_init, CMD_DOP_ETM_ENCRYPT_INIT, false)
DOP_CHANNEL_COMMAND(dop_cmd_etm_encrypt_update, dop_etm_encrypt_update, CMD_DOP_ETM_ENCRYPT_UPDATE, true)
DOP_CHANNEL_COMMAND(dop_cmd_etm_encrypt_final, dop_etm_encrypt_final, CMD_DOP_ETM_ENCRYPT_FINAL, true)
DOP_CHANNEL_COMMAND(dop_cmd_etm_decrypt_init, dop_etm_decrypt_init, CMD_DOP_ETM_DECRYPT_INIT, false)
DOP_CHANNEL_COMMAND(dop_cmd_etm_decrypt_update, dop_etm_decrypt_update, CMD_DOP_ETM_DECRYPT_UPDATE, true)
DOP_CHANNEL_COMMAND(dop_cmd_etm_decrypt_final, dop_etm_decrypt_final, CMD_DOP_ETM_DECRYPT_FINAL, true)
