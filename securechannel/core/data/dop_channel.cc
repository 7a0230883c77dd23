// securechannel: the channel data commands in the engine's three forms, one-shot and streamed.
// Every handler reads the dop_record, runs its command's row on the channel the handle names and
// writes the status; all but the inits also write both length words back.
#include "core/base/cmd_record.h"
#include "core/data/data_commands.h"
#include "core/data/dop_engine.h"

namespace {

int32_t run_on_channel(uint8_t* rec) {
    const dop_rule* rule = dop_rule_for(rec_get_u32(rec, REC_CODE));
    uint32_t in_len = rec_get_u32(rec, DOP_INPUT_LEN);
    uint32_t out_len = rec_get_u32(rec, DOP_OUTPUT_LEN);
    const int32_t status = dop_run(rule, dop_find_channel, rec_get_i32(rec, REC_ID), rec + DOP_INPUT, &in_len,
                                   rec + DOP_OUTPUT, &out_len);
    rec_put_i32(rec, DOP_STATUS, status);
    if (rule != nullptr && rule->step != DOP_ENC_INIT && rule->step != DOP_DEC_INIT) {
        rec_put_u32(rec, DOP_INPUT_LEN, in_len);
        rec_put_u32(rec, DOP_OUTPUT_LEN, out_len);
    }
    return status;
}

}  // namespace

#define DOP_CHANNEL_COMMAND(name) \
    int32_t name(uint8_t* rec) { return run_on_channel(rec); }

DOP_CHANNEL_COMMAND(dop_etm_encrypt)
DOP_CHANNEL_COMMAND(dop_etm_decrypt)
DOP_CHANNEL_COMMAND(dop_gcm_encrypt_aad)
DOP_CHANNEL_COMMAND(dop_gcm_decrypt_aad)
DOP_CHANNEL_COMMAND(dop_gcm_encrypt)
DOP_CHANNEL_COMMAND(dop_gcm_decrypt)
DOP_CHANNEL_COMMAND(dop_gcm_encrypt_init)
DOP_CHANNEL_COMMAND(dop_gcm_encrypt_update)
DOP_CHANNEL_COMMAND(dop_gcm_encrypt_final)
DOP_CHANNEL_COMMAND(dop_gcm_decrypt_init)
DOP_CHANNEL_COMMAND(dop_gcm_decrypt_update)
DOP_CHANNEL_COMMAND(dop_gcm_decrypt_final)
DOP_CHANNEL_COMMAND(dop_gcm_aad_encrypt_init)
DOP_CHANNEL_COMMAND(dop_gcm_aad_encrypt_update)
DOP_CHANNEL_COMMAND(dop_gcm_aad_encrypt_final)
DOP_CHANNEL_COMMAND(dop_gcm_aad_decrypt_init)
DOP_CHANNEL_COMMAND(dop_gcm_aad_decrypt_update)
DOP_CHANNEL_COMMAND(dop_gcm_aad_decrypt_final)
DOP_CHANNEL_COMMAND(dop_etm_encrypt_init)
DOP_CHANNEL_COMMAND(dop_etm_encrypt_update)
DOP_CHANNEL_COMMAND(dop_etm_encrypt_final)
DOP_CHANNEL_COMMAND(dop_etm_decrypt_init)
DOP_CHANNEL_COMMAND(dop_etm_decrypt_update)
DOP_CHANNEL_COMMAND(dop_etm_decrypt_final)
