// securechannel: data commands on channels (dop_record layout): each handler (dop_cmd_*) reads and
// writes its own fields of the record and calls its operation.
#pragma once

#include <cstdint>

#include "core/base/handler_shapes.h"

// The operation behind a channel data command: the handle, the input and its length, the output
// and its length (the capacity on entry); the status is returned and both length words are
// written as the command writes them.
typedef int32_t dop_channel_op(int32_t handle, const uint8_t* in, uint32_t* in_len, uint8_t* out,
                               uint32_t* out_len);

cmd_record_fn dop_cmd_cbc_encrypt;
cmd_record_fn dop_cmd_cbc_decrypt;
cmd_record_fn dop_cmd_etm_encrypt;
cmd_record_fn dop_cmd_etm_decrypt;
cmd_record_fn dop_cmd_gcm_encrypt_aad;
cmd_record_fn dop_cmd_gcm_decrypt_aad;
cmd_record_fn dop_cmd_gcm_encrypt;
cmd_record_fn dop_cmd_gcm_decrypt;
cmd_record_fn dop_cmd_cbc_encrypt_iv;
cmd_record_fn dop_cmd_cbc_decrypt_iv;
cmd_record_fn dop_cmd_gcm_encrypt_init;
cmd_record_fn dop_cmd_gcm_encrypt_update;
cmd_record_fn dop_cmd_gcm_encrypt_final;
cmd_record_fn dop_cmd_gcm_decrypt_init;
cmd_record_fn dop_cmd_gcm_decrypt_update;
cmd_record_fn dop_cmd_gcm_decrypt_final;
cmd_record_fn dop_cmd_gcm_aad_encrypt_init;
cmd_record_fn dop_cmd_gcm_aad_encrypt_update;
cmd_record_fn dop_cmd_gcm_aad_encrypt_final;
cmd_record_fn dop_cmd_gcm_aad_decrypt_init;
cmd_record_fn dop_cmd_gcm_aad_decrypt_update;
cmd_record_fn dop_cmd_gcm_aad_decrypt_final;
cmd_record_fn dop_cmd_etm_encrypt_init;
cmd_record_fn dop_cmd_etm_encrypt_update;
cmd_record_fn dop_cmd_etm_encrypt_final;
cmd_record_fn dop_cmd_etm_decrypt_init;
cmd_record_fn dop_cmd_etm_decrypt_update;
cmd_record_fn dop_cmd_etm_decrypt_final;
cmd_record_fn dop_cmd_gcm_decrypt_aad_rewrap;
cmd_record_fn dop_cmd_gcm_decrypt_rewrap;
cmd_record_fn dop_cmd_wrap_for_target;

dop_channel_op dop_etm_encrypt;
dop_channel_op dop_etm_decrypt;
dop_channel_op dop_gcm_encrypt_aad;
dop_channel_op dop_gcm_decrypt_aad;
dop_channel_op dop_gcm_encrypt;
dop_channel_op dop_gcm_decrypt;
dop_channel_op dop_gcm_encrypt_init;
dop_channel_op dop_gcm_encrypt_update;
dop_channel_op dop_gcm_encrypt_final;
dop_channel_op dop_gcm_decrypt_init;
dop_channel_op dop_gcm_decrypt_update;
dop_channel_op dop_gcm_decrypt_final;
dop_channel_op dop_gcm_aad_encrypt_init;
dop_channel_op dop_gcm_aad_encrypt_update;
dop_channel_op dop_gcm_aad_encrypt_final;
dop_channel_op dop_gcm_aad_decrypt_init;
dop_channel_op dop_gcm_aad_decrypt_update;
dop_channel_op dop_gcm_aad_decrypt_final;
dop_channel_op dop_etm_encrypt_init;
dop_channel_op dop_etm_encrypt_update;
dop_channel_op dop_etm_encrypt_final;
dop_channel_op dop_etm_decrypt_init;
dop_channel_op dop_etm_decrypt_update;
dop_channel_op dop_etm_decrypt_final;
dop_channel_op dop_gcm_decrypt_aad_rewrap;
dop_channel_op dop_gcm_decrypt_rewrap;
