// securechannel: the CBC data commands on channels. Output is ciphertext only, no MAC, in the
// format the companion device speaks; the IV field carries the chaining block from one command
// to the next, so a long plaintext goes piece by piece (0x618, 0x619).
#include "core/data/dop_cbc.h"

#include <tee_internal_api.h>

#include <cstring>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/cipher.h"
#include "core/crypto/pkcs7.h"
#include "core/data/data_commands.h"
#include "core/data/dop_engine.h"

const uint8_t tvk_cbc_key[16] = {TVK_CBC_KEY_BYTES};

namespace {

constexpr uint32_t kBlock = 16;

int32_t fail_at(int32_t status, int line) {
    log_error_record(LOG_LEVEL_ERROR, TVK_LOG_NAME, status, line, TVK_VERSION_TEXT, TVK_BASELINE_TEXT, "%s", "");
    return status;
}
#define FAIL(status) fail_at((status), __LINE__)

// The IV: the first 16 bytes of the channel key, or the caller's for flag 1.
void load_iv(const op_record* op, const uint8_t* iv_field, uint32_t flag, uint8_t* iv) {
    std::memcpy(iv, flag == 1 ? iv_field : op->key, kBlock);
}

int32_t on_record(uint8_t* rec, uint32_t flag, bool encrypt) {
    uint32_t out_len = rec_get_u32(rec, DOP_OUTPUT_LEN);
    const int32_t handle = rec_get_i32(rec, REC_ID);
    const uint32_t in_len = rec_get_u32(rec, DOP_INPUT_LEN);
    const int32_t status =
        encrypt ? dop_cbc_encrypt(handle, rec + DOP_INPUT, in_len, rec + DOP_OUTPUT, &out_len, rec + DOP_IV, flag)
                : dop_cbc_decrypt(handle, rec + DOP_INPUT, in_len, rec + DOP_OUTPUT, &out_len, rec + DOP_IV, flag);
    rec_put_i32(rec, DOP_STATUS, status);
    rec_put_u32(rec, DOP_OUTPUT_LEN, out_len);
    return status;
}

}  // namespace

namespace {

// Pads and encrypts once the arguments are checked: *out_len becomes the padded length.
int32_t encrypt_on_channel(int32_t handle, const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len,
                           const uint8_t* iv_field, uint32_t flag) {
    const uint32_t padded_len = pkcs7_padded_length(in_len);
    const op_record* op = dop_find_channel(handle);
    if (op == nullptr) return FAIL(ST_NO_RECORD);
    auto* padded = static_cast<uint8_t*>(TEE_Malloc(padded_len, 0));
    if (padded == nullptr) return FAIL(ST_NO_MEMORY);
    std::memcpy(padded, in, in_len);
    pkcs7_pad(padded, in_len);
    uint8_t iv[kBlock];
    load_iv(op, iv_field, flag, iv);
    const int ok = crypt_aes_cbc_encrypt(out, padded, padded_len, iv, tvk_cbc_key);
    secure_wipe(iv, sizeof iv);
    secure_wipe(padded, padded_len);
    TEE_Free(padded);
    if (ok != 1) return FAIL(ST_CBC_ENCRYPT_FAILED);
    *out_len = padded_len;
    return 1;
}

// Decrypts whole blocks and checks the padding once the arguments are checked: *out_len becomes
// the plaintext length; a failure wipes the output.
int32_t decrypt_on_channel(int32_t handle, const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len,
                           const uint8_t* iv_field, uint32_t flag) {
    const op_record* op = dop_find_channel(handle);
    if (op == nullptr) return FAIL(ST_NO_RECORD);
    uint8_t iv[kBlock];
    load_iv(op, iv_field, flag, iv);
    int32_t status = crypt_aes_cbc_decrypt(in, out, in_len, iv, tvk_cbc_key) == 1 ? 1 : ST_CBC_DECRYPT_FAILED;
    secure_wipe(iv, sizeof iv);
    uint32_t plain = 0;
    // A last byte that is not valid padding is refused, never taken as a length.
    if (status == 1 && pkcs7_unpad_checked(out, in_len, &plain) != 1) status = ST_CBC_DECRYPT_FAILED;
    if (status != 1) {
        secure_wipe(out, in_len);
        return FAIL(status);
    }
    *out_len = plain;
    return 1;
}

}  // namespace

int32_t dop_cbc_encrypt(int32_t handle, const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len,
                        uint8_t* iv_field, uint32_t flag) {
    // The padding adds 1 to 16 bytes: 8,192 bytes of input would not fit the output field.
    if (in == nullptr || out == nullptr || out_len == nullptr || iv_field == nullptr || in_len == 0 ||
        in_len >= DOP_DATA_SIZE || *out_len == 0) {
        return FAIL(DOP_BAD_ARGUMENT);
    }
    const int32_t status = encrypt_on_channel(handle, in, in_len, out, out_len, iv_field, flag);
    if (status == 1) std::memcpy(iv_field, out + *out_len - kBlock, kBlock);
    return status;
}

int32_t dop_cbc_decrypt(int32_t handle, const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len,
                        uint8_t* iv_field, uint32_t flag) {
    // Whole blocks only: a partial block has no plaintext, and its padding nothing to check.
    if (in == nullptr || out == nullptr || out_len == nullptr || iv_field == nullptr || in_len == 0 ||
        *out_len < in_len || in_len > DOP_DATA_SIZE || in_len % kBlock != 0) {
        return FAIL(DOP_BAD_ARGUMENT);
    }
    const int32_t status = decrypt_on_channel(handle, in, in_len, out, out_len, iv_field, flag);
    if (status == 1) std::memcpy(iv_field, in + in_len - kBlock, kBlock);
    return status;
}

int32_t dop_cbc_encrypt_basic(int32_t handle, const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len) {
    // A length whose padded form wraps around is refused with the rest.
    if (in == nullptr || out == nullptr || out_len == nullptr || in_len == 0 ||
        pkcs7_padded_length(in_len) < in_len || *out_len < pkcs7_padded_length(in_len)) {
        return FAIL(DOP_BAD_ARGUMENT);
    }
    return encrypt_on_channel(handle, in, in_len, out, out_len, nullptr, 0);
}

int32_t dop_cbc_decrypt_basic(int32_t handle, const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t* out_len) {
    if (in == nullptr || out == nullptr || out_len == nullptr || in_len == 0 || *out_len < in_len ||
        in_len % kBlock != 0) {
        return FAIL(DOP_BAD_ARGUMENT);
    }
    return decrypt_on_channel(handle, in, in_len, out, out_len, nullptr, 0);
}

int32_t dop_cmd_cbc_encrypt(uint8_t* rec) { return on_record(rec, 0, true); }
int32_t dop_cmd_cbc_decrypt(uint8_t* rec) { return on_record(rec, 0, false); }
int32_t dop_cmd_cbc_encrypt_iv(uint8_t* rec) { return on_record(rec, 1, true); }
int32_t dop_cmd_cbc_decrypt_iv(uint8_t* rec) { return on_record(rec, 1, false); }
