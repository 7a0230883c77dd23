// securechannel: data commands on channels (dop_record layout): each reads and writes its own fields of the record.
#pragma once

#include <cstdint>

#include "core/base/handler_shapes.h"

cmd_record_fn dop_cmd_cbc_encrypt;
cmd_record_fn dop_cmd_cbc_decrypt;
cmd_record_fn dop_etm_encrypt;
cmd_record_fn dop_etm_decrypt;
cmd_record_fn dop_gcm_encrypt_aad;
cmd_record_fn dop_gcm_decrypt_aad;
cmd_record_fn dop_gcm_encrypt;
cmd_record_fn dop_gcm_decrypt;
cmd_record_fn dop_cmd_cbc_encrypt_iv;
cmd_record_fn dop_cmd_cbc_decrypt_iv;
cmd_record_fn dop_gcm_encrypt_init;
cmd_record_fn dop_gcm_encrypt_update;
cmd_record_fn dop_gcm_encrypt_final;
cmd_record_fn dop_gcm_decrypt_init;
cmd_record_fn dop_gcm_decrypt_update;
cmd_record_fn dop_gcm_decrypt_final;
cmd_record_fn dop_gcm_aad_encrypt_init;
cmd_record_fn dop_gcm_aad_encrypt_update;
cmd_record_fn dop_gcm_aad_encrypt_final;
cmd_record_fn dop_gcm_aad_decrypt_init;
cmd_record_fn dop_gcm_aad_decrypt_update;
cmd_record_fn dop_gcm_aad_decrypt_final;
cmd_record_fn dop_etm_encrypt_init;
cmd_record_fn dop_etm_encrypt_update;
cmd_record_fn dop_etm_encrypt_final;
cmd_record_fn dop_etm_decrypt_init;
cmd_record_fn dop_etm_decrypt_update;
cmd_record_fn dop_etm_decrypt_final;
cmd_record_fn dop_gcm_decrypt_aad_rewrap;
cmd_record_fn dop_gcm_decrypt_rewrap;
cmd_record_fn dop_cmd_wrap_for_target;
