// securechannel: the data commands of second-generation operations (one-shot and streamed, in
// the engine's three forms) and the hand-over to target applications (0x430, 0x440). The
// encrypt-then-MAC and challenge-bound streams also take a channel handle; the fresh-block
// forms take operations only.
#include <tee_internal_api.h>
#include <teeq_ext.h>

#include <cstring>

#include "core/base/cmd_record.h"
#include "core/base/cmd_table.h"
#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/kdf.h"
#include "core/data/dop_engine.h"
#include "core/data/dop_rewrap.h"
#include "core/store/allowlist.h"
#include "core/store/wrap.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/pair_v2/pair_v2.h"
#include "protocols/pair_v2/pair_v2_list.h"
#include "protocols/pair_v2/pair_v2_ops.h"

namespace {

constexpr uint32_t kBindingSize = 32;

int32_t refuse(int32_t code) {
    TVK_ERROR(code);
    return code;
}

// The checks 0x430 and 0x440 share: data of 1 to 8,192 bytes, a capacity inside the output
// field, a target text of 1 to 63 bytes, which is terminated in place.
bool wrap_arguments_ok(const uint8_t* in, uint32_t in_len, char* target, uint32_t target_len, uint8_t* out,
                       const uint32_t* out_len) {
    if (in == nullptr || target == nullptr || out == nullptr || out_len == nullptr || in_len == 0 ||
        in_len > DOP_DATA_SIZE || *out_len == 0 || *out_len > DOP_DATA_SIZE || target_len == 0 ||
        target_len >= OP_TARGET_SIZE) {
        return false;
    }
    target[target_len] = '\0';
    return true;
}

}  // namespace

#define PAIR_V2_DATA(name, code, finder)                                                          \
    int32_t name(int32_t handle, const uint8_t* in, uint32_t* in_len, uint8_t* out, uint32_t* out_len) { \
        return dop_run_code(code, finder, handle, in, in_len, out, out_len);                      \
    }
#define PAIR_V2_ENC_INIT(name, code, finder) \
    int32_t name(int32_t handle, uint8_t* out) { return dop_run_code(code, finder, handle, nullptr, nullptr, out, nullptr); }
#define PAIR_V2_DEC_INIT(name, code, finder) \
    int32_t name(int32_t handle, const uint8_t* in) { return dop_run_code(code, finder, handle, in, nullptr, nullptr, nullptr); }

// One-shot, operations only.
PAIR_V2_DATA(pair_v2_op_etm_encrypt, CMD_PAIR2_OP_ETM_ENCRYPT, pair_v2_op_record)
PAIR_V2_DATA(pair_v2_op_etm_decrypt, CMD_PAIR2_OP_ETM_DECRYPT, pair_v2_op_record)
PAIR_V2_DATA(pair_v2_op_gcm_encrypt, CMD_PAIR2_OP_GCM_ENCRYPT, pair_v2_op_record)
PAIR_V2_DATA(pair_v2_op_gcm_decrypt, CMD_PAIR2_OP_GCM_DECRYPT, pair_v2_op_record)
PAIR_V2_DATA(pair_v2_op_gcm_encrypt_aad, CMD_PAIR2_OP_GCM_ENCRYPT_AAD, pair_v2_op_record)
PAIR_V2_DATA(pair_v2_op_gcm_decrypt_aad, CMD_PAIR2_OP_GCM_DECRYPT_AAD, pair_v2_op_record)
// Fresh-block streams, operations only.
PAIR_V2_ENC_INIT(pair_v2_op_gcm_encrypt_init, CMD_PAIR2_OP_GCM_ENCRYPT_INIT, pair_v2_op_record)
PAIR_V2_DATA(pair_v2_op_gcm_encrypt_update, CMD_PAIR2_OP_GCM_ENCRYPT_UPDATE, pair_v2_op_record)
PAIR_V2_DATA(pair_v2_op_gcm_encrypt_final, CMD_PAIR2_OP_GCM_ENCRYPT_FINAL, pair_v2_op_record)
PAIR_V2_DEC_INIT(pair_v2_op_gcm_decrypt_init, CMD_PAIR2_OP_GCM_DECRYPT_INIT, pair_v2_op_record)
PAIR_V2_DATA(pair_v2_op_gcm_decrypt_update, CMD_PAIR2_OP_GCM_DECRYPT_UPDATE, pair_v2_op_record)
PAIR_V2_DATA(pair_v2_op_gcm_decrypt_final, CMD_PAIR2_OP_GCM_DECRYPT_FINAL, pair_v2_op_record)
// Encrypt-then-MAC and challenge-bound streams: operations, then channels.
PAIR_V2_ENC_INIT(pair_v2_op_etm_encrypt_init, CMD_PAIR2_OP_ETM_ENCRYPT_INIT, pair_v2_op_resolve)
PAIR_V2_DATA(pair_v2_op_etm_encrypt_update, CMD_PAIR2_OP_ETM_ENCRYPT_UPDATE, pair_v2_op_resolve)
PAIR_V2_DATA(pair_v2_op_etm_encrypt_final, CMD_PAIR2_OP_ETM_ENCRYPT_FINAL, pair_v2_op_resolve)
PAIR_V2_DEC_INIT(pair_v2_op_etm_decrypt_init, CMD_PAIR2_OP_ETM_DECRYPT_INIT, pair_v2_op_resolve)
PAIR_V2_DATA(pair_v2_op_etm_decrypt_update, CMD_PAIR2_OP_ETM_DECRYPT_UPDATE, pair_v2_op_resolve)
PAIR_V2_DATA(pair_v2_op_etm_decrypt_final, CMD_PAIR2_OP_ETM_DECRYPT_FINAL, pair_v2_op_resolve)
PAIR_V2_ENC_INIT(pair_v2_op_gcm_aad_encrypt_init, CMD_PAIR2_OP_GCM_AAD_ENCRYPT_INIT, pair_v2_op_resolve)
PAIR_V2_DATA(pair_v2_op_gcm_aad_encrypt_update, CMD_PAIR2_OP_GCM_AAD_ENCRYPT_UPDATE, pair_v2_op_resolve)
PAIR_V2_DATA(pair_v2_op_gcm_aad_encrypt_final, CMD_PAIR2_OP_GCM_AAD_ENCRYPT_FINAL, pair_v2_op_resolve)
PAIR_V2_DEC_INIT(pair_v2_op_gcm_aad_decrypt_init, CMD_PAIR2_OP_GCM_AAD_DECRYPT_INIT, pair_v2_op_resolve)
PAIR_V2_DATA(pair_v2_op_gcm_aad_decrypt_update, CMD_PAIR2_OP_GCM_AAD_DECRYPT_UPDATE, pair_v2_op_resolve)
PAIR_V2_DATA(pair_v2_op_gcm_aad_decrypt_final, CMD_PAIR2_OP_GCM_AAD_DECRYPT_FINAL, pair_v2_op_resolve)

// 0x430: binding value || data, wrapped for an allow-listed target. The binding exists only
// for an established pairing with a live key agreement (not for one restored from its blob
// before a re-key), as for 0x291.
int32_t pair_v2_wrap_for_target(int32_t id, const uint8_t* in, uint32_t in_len, char* target, uint32_t target_len,
                                uint8_t* out, uint32_t* out_len) {
    if (!wrap_arguments_ok(in, in_len, target, target_len, out, out_len)) return refuse(0);
    if (uuid_allowlist_contains(target, target_len) != 1) return refuse(ST_BAD_INPUT);
    // Binding, data and the object's own overhead must fit the output field.
    if (in_len > DOP_DATA_SIZE - kBindingSize - TEEQ_SO_OVERHEAD) return refuse(ST_BAD_INPUT);
    auth_ctx* pairing = pair_v2_lookup(id);
    if (pairing == nullptr) return ST_NO_CONTEXT;
    if (pairing->state != AUTH_STATE_ESTABLISHED || auth_has_live_secret(pairing) != 1 ||
        kdf_v2_binding(pairing) != 1) {
        return refuse(ST_BINDING_FAILED);
    }
    const uint32_t len = kBindingSize + in_len;
    auto* buffer = static_cast<uint8_t*>(TEE_Malloc(len, 0));
    if (buffer == nullptr) return refuse(ST_NO_MEMORY);
    std::memcpy(buffer, pairing->binding, kBindingSize);
    std::memcpy(buffer + kBindingSize, in, in_len);
    uint32_t object_len = *out_len;
    const int status = so_wrap_for_ta(buffer, len, target, target_len, out, &object_len);
    secure_wipe(buffer, len);
    TEE_Free(buffer);
    if (status != 1) {
        TVK_ERROR(ST_WRAP_REFUSED);
        return status;
    }
    *out_len = object_len;
    return 1;
}

// 0x440: a challenge-bound message decrypted straight into an object for the target; the
// plaintext never leaves, marked or not.
int32_t pair_v2_decrypt_rewrap(int32_t handle, const uint8_t* in, uint32_t in_len, char* target,
                               uint32_t target_len, uint8_t* out, uint32_t* out_len) {
    if (!wrap_arguments_ok(in, in_len, target, target_len, out, out_len)) return refuse(0);
    const uint32_t capacity = *out_len;
    uint32_t n = in_len;
    uint32_t plain = capacity;
    const int32_t status = dop_run_code(CMD_PAIR2_OP_GCM_DECRYPT_AAD, pair_v2_op_record, handle, in, &n, out, &plain, true);
    if (status != 1) {
        secure_wipe(out, capacity);
        TVK_ERROR(ST_UNWRAP_FAILED);
        return status;
    }
    // Compared with the capacity first, so capacity - plain cannot wrap around.
    if (plain >= capacity || plain >= capacity - plain || uuid_allowlist_contains(target, target_len) != 1) {
        secure_wipe(out, DOP_DATA_SIZE);
        return refuse(ST_BAD_INPUT);
    }
    return dop_wrap_in_place(out, plain, capacity, target, target_len, out_len);
}
