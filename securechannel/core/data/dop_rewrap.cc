// securechannel: the re-wrap commands on channels: decrypt (0x62C with the own challenge, 0x62D
// with the carried block) and wrap the plaintext for the channel's target; and 0x62E, which
// wraps the caller's data for a named allow-listed application without any channel.
#include "core/data/dop_rewrap.h"

#include <cstring>

#include "core/base/cmd_record.h"
#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/data/data_commands.h"
#include "core/data/dop_engine.h"
#include "core/store/allowlist.h"
#include "core/store/wrap.h"

namespace {

constexpr uint32_t kRewrapMinimum = 96;  // a fresh-block message with no ciphertext byte

int32_t fail_at(int32_t status, int line) {
    log_error_record(LOG_LEVEL_ERROR, TVK_LOG_NAME, status, line, TVK_VERSION_TEXT, TVK_BASELINE_TEXT, "%s", "");
    return status;
}
#define FAIL(status) fail_at((status), __LINE__)

struct rewrap_rule {
    uint32_t decrypt_code;     // the decryption it runs first
    uint32_t min_input;        // shorter inputs give 0
    int32_t decrypt_failed;    // 0: the decryption's own status stands
    int32_t not_allowed;       // a target off the allow-list
    bool capacity_covers;      // the capacity must cover the plaintext (input - 96)
    bool room_checked_first;   // plaintext < capacity - plaintext is checked before the channel
};

constexpr rewrap_rule kAadRewrap = {0x615, 1, ST_UNWRAP_FAILED, ST_BAD_INPUT, false, true};
constexpr rewrap_rule kCarriedRewrap = {0x617, kRewrapMinimum, 0, ST_TARGET_NOT_ALLOWED, true, false};

int32_t reply(uint8_t* rec, int32_t status, uint32_t out_len) {
    rec_put_i32(rec, DOP_STATUS, status);
    rec_put_u32(rec, DOP_OUTPUT_LEN, out_len);
    return status;
}

bool room_for_object(uint32_t plain, uint32_t capacity) {
    // Compared with the capacity first, so capacity - plain cannot wrap around.
    return plain < capacity && plain < capacity - plain;
}

// *out_len: the capacity in; the object's length out, or the capacity again on a failure.
int32_t rewrap(const rewrap_rule& rule, int32_t handle, const uint8_t* in, uint32_t n, uint8_t* out,
               uint32_t* out_len) {
    const uint32_t capacity = *out_len;
    if (n < rule.min_input || n > DOP_DATA_SIZE || capacity == 0 || capacity > DOP_DATA_SIZE ||
        (rule.capacity_covers && capacity < n - kRewrapMinimum)) {
        return FAIL(DOP_BAD_ARGUMENT);
    }
    uint32_t in_len = n;
    uint32_t plain = capacity;
    int32_t status = dop_run_code(rule.decrypt_code, dop_find_channel, handle, in, &in_len, out, &plain, true);
    if (status != 1) {
        secure_wipe(out, capacity);
        return rule.decrypt_failed != 0 ? FAIL(rule.decrypt_failed) : status;
    }
    op_record* op = nullptr;
    if (rule.room_checked_first && !room_for_object(plain, capacity)) {
        status = FAIL(ST_BAD_INPUT);
    } else if ((op = dop_find_channel(handle)) == nullptr) {
        status = FAIL(ST_NO_RECORD);
    } else if (op->target_len == 0 || op->target_len >= OP_TARGET_SIZE) {
        status = FAIL(ST_NO_TARGET);
    } else if (!rule.room_checked_first && plain > capacity) {
        status = FAIL(DOP_BAD_ARGUMENT);
    } else {
        op->target[op->target_len] = '\0';
        if (uuid_allowlist_contains(op->target, op->target_len) != 1) status = FAIL(rule.not_allowed);
    }
    if (status != 1) {
        // A plaintext longer than the capacity reaches past it, inside the output field.
        secure_wipe(out, plain > capacity ? plain : capacity);
        return status;
    }
    uint32_t object_len = 0;
    status = dop_wrap_in_place(out, plain, capacity, op->target, op->target_len, &object_len);
    if (status == 1) *out_len = object_len;
    return status;
}

// The record around a re-wrap: the status and the output length word.
int32_t rewrap_on_record(uint8_t* rec, dop_channel_op* op) {
    uint32_t in_len = rec_get_u32(rec, DOP_INPUT_LEN);
    uint32_t out_len = rec_get_u32(rec, DOP_OUTPUT_LEN);
    const int32_t status = op(rec_get_i32(rec, REC_ID), rec + DOP_INPUT, &in_len, rec + DOP_OUTPUT, &out_len);
    return reply(rec, status, out_len);
}

}  // namespace

int32_t dop_wrap_in_place(uint8_t* out, uint32_t plain, uint32_t capacity, char* target, uint32_t target_len,
                          uint32_t* out_len) {
    uint32_t object_len = capacity - plain;
    const int status = so_wrap_for_ta(out, plain, target, target_len, out + plain, &object_len);
    if (status != 1) {
        secure_wipe(out, capacity);
        TVK_ERROR(ST_WRAP_REFUSED);
        return status;
    }
    std::memmove(out, out + plain, object_len);
    // What the object did not overwrite may still hold plaintext.
    secure_wipe(out + object_len, capacity - object_len);
    *out_len = object_len;
    return 1;
}

int32_t dop_gcm_decrypt_aad_rewrap(int32_t handle, const uint8_t* in, uint32_t* in_len, uint8_t* out,
                                   uint32_t* out_len) {
    return rewrap(kAadRewrap, handle, in, *in_len, out, out_len);
}

int32_t dop_gcm_decrypt_rewrap(int32_t handle, const uint8_t* in, uint32_t* in_len, uint8_t* out,
                               uint32_t* out_len) {
    return rewrap(kCarriedRewrap, handle, in, *in_len, out, out_len);
}

int32_t dop_cmd_gcm_decrypt_aad_rewrap(uint8_t* rec) {
    return rewrap_on_record(rec, dop_gcm_decrypt_aad_rewrap);
}

int32_t dop_cmd_gcm_decrypt_rewrap(uint8_t* rec) {
    return rewrap_on_record(rec, dop_gcm_decrypt_rewrap);
}

// No channel: the handle is not read.
int32_t dop_cmd_wrap_for_target(uint8_t* rec) {
    const uint32_t n = rec_get_u32(rec, DOP_INPUT_LEN);
    uint32_t capacity = rec_get_u32(rec, DOP_OUTPUT_LEN);
    const uint32_t target_len = rec_get_u32(rec, DOP_TARGET_LEN);
    auto* target = reinterpret_cast<char*>(rec + DOP_TARGET);
    // The input and the object both stay inside their fields.
    if (n > DOP_DATA_SIZE || capacity > DOP_DATA_SIZE) return reply(rec, FAIL(DOP_BAD_ARGUMENT), capacity);
    if (uuid_allowlist_contains(target, target_len) != 1) {
        return reply(rec, FAIL(ST_BAD_INPUT), capacity);
    }
    const int32_t status = so_wrap_for_ta(rec + DOP_INPUT, n, target, target_len, rec + DOP_OUTPUT, &capacity);
    return reply(rec, status, capacity);
}
