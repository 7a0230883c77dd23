/*
 * Holds a decoded request against a table that says, for each command, which fields must be
 * absent, required or optional and how many bytes each may have. A compile-time index turns the
 * command number into its row and a mask of the required fields. swd_verify_input joins that mask
 * with the fields actually present and checks just those, in a fixed order, so the first refused
 * field decides the error. The caller's command number is written only on success.
 */
#include "swd_verify.h"

#include <cstddef>

#include "km_errors.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "params/km_params.h"

namespace {

constexpr int32_t kBlob = 12288;
constexpr int32_t kData = 97280;  // update and finish input: the largest octet string

// Shorthands for one cell. The last number is the error for a presence violation, 0 standing for
// the default. RE names its own: command 10 without bin0 reports a bad input length instead of a
// null pointer.
#define A {SWD_VFY_ABSENT, 0, 0, 0}
#define R(lo, hi) {SWD_VFY_REQUIRED, lo, hi, 0}
#define RE(lo, hi, e) {SWD_VFY_REQUIRED, lo, hi, e}
#define O(lo, hi) {SWD_VFY_OPTIONAL, lo, hi, 0}

// Columns: cmd, int0, long0, long1, bin0, bin1, bin2, key, par, sk_bin.
constexpr swd_vfy_row swd_vfy_table[] = {
    {1, A, A, A, R(0, 102400), A, A, A, A, A},
    {2, A, A, A, A, A, A, A, R(0, kBlob), A},
    {3, A, A, A, A, A, A, R(1, kBlob), R(0, kBlob), A},
    {4, R(1, kBlob), A, A, R(1, kBlob), A, A, A, R(0, kBlob), A},
    {5, R(1, kBlob), A, A, A, A, A, R(1, kBlob), R(0, kBlob), A},
    {8, R(1, kBlob), A, A, A, A, A, R(0, kBlob), R(0, kBlob), A},
    {9, A, R(1, kBlob), A, O(0, kData), A, A, A, O(0, kBlob), A},
    {10, A, R(1, kBlob), A, RE(0, kData, KM_ERROR_INVALID_INPUT_LENGTH), R(0, kBlob), A, A, O(0, kBlob), A},
    {11, A, R(1, kBlob), A, A, A, A, A, A, A},
    {14, A, A, A, A, A, A, R(1, kBlob), R(0, kBlob), A},
    {15, A, A, A, R(0, kBlob), A, A, A, R(0, kBlob), A},
    {16, A, A, A, A, A, A, R(1, kBlob), O(0, kBlob), A},
    {17, R(1, kBlob), R(1, kBlob), A, R(1, kBlob), R(1, kBlob), R(1, kBlob), R(1, kBlob), A, A},
    {18, R(1, kBlob), A, A, R(1, 49152), A, A, A, A, A},
    {23, A, A, A, A, A, A, R(1, kBlob), R(0, kBlob), A},
    {25, A, O(0, kBlob), O(0, kBlob), R(1, kBlob), R(1, kBlob), A, R(1, kBlob), R(1, kBlob), A},
    {26, A, A, A, A, A, A, A, A, A},
    {27, A, A, A, O(0, kBlob), O(0, kBlob), A, A, A, A},
    {28, A, R(1, kBlob), A, O(0, kBlob), A, A, A, A, A},
    {30, R(1, kBlob), A, A, R(1, 49152), A, A, A, A, A},
    {33, A, A, A, R(1, kBlob), R(1, kBlob), R(0, kBlob), R(0, kBlob), A, A},
    {34, A, A, A, A, A, A, A, A, A},
    {35, R(1, kBlob), A, A, A, A, A, A, O(0, kBlob), A},
    {36, A, A, A, A, A, A, A, A, A},
    {37, R(1, kBlob), A, A, R(1, kBlob), A, A, A, A, A},
    {38, R(1, kBlob), A, A, A, A, A, A, A, A},
    {39, R(1, kBlob), R(1, kBlob), A, A, R(1, kBlob), R(1, kBlob), A, R(1, kBlob), O(0, kBlob)},
    {40, A, A, A, A, A, A, A, R(1, kBlob), A},
    {41, A, A, A, R(1, kBlob), A, A, A, A, A},
    {44, A, R(1, kBlob), A, R(0, kBlob), A, A, A, R(1, kBlob), O(0, kBlob)},
};

#undef A
#undef R
#undef RE
#undef O

// Integers are measured by km_ASN1_INTEGER_magnitude_len and not by their length field; everything
// else counts its stored bytes.
size_t content_len(const km_asn1_string* s) {
    return km_asn1_is_integer(s) ? km_ASN1_INTEGER_magnitude_len(s) : s->length;
}

// The length check of swd_vfy_str_len without its line; a failing caller logs the refusal.
bool length_fits(const km_asn1_string* s, const swd_vfy_check* check) {
    size_t len = content_len(s);
    // Both ends are inclusive: [1, 12288] takes 1 and 12288 and refuses 0 and 12289. Bounds must
    // not be negative, as the casts would turn them into huge lengths.
    return len >= static_cast<size_t>(check->min) && len <= static_cast<size_t>(check->max);
}

// The bounds apply to each parameter's value, not to the list: a list without entries passes even
// where the row says R(1, kBlob), which then only demands that the list is there.
int verify_params(const km_stack* par, const swd_vfy_check* check, const char* name) {
    for (int i = 0; i < km_sk_num(par); i++) {
        auto* p = static_cast<const KM_PARAM*>(km_sk_value(par, i));
        // The byte string wins when a parameter carries both. An entry that is null or carries
        // neither ends the check with the unknown error, not the length error.
        const km_asn1_string* value = p ? (p->b ? p->b : p->i) : nullptr;
        if (!value) return KM_ERROR_UNKNOWN_ERROR;
        // The quiet test settles the usual case. swd_vfy_str_len repeats it only to log the range
        // under the field's name, and the line below adds which tag it was.
        if (!length_fits(value, check) && swd_vfy_str_len(value, check, name) != 0) {
            KM_LOGE("%serror: tag %s has invalid length %d, expected [%d, %d]", km_tag_to_str(km_param_tag(p)),
                    static_cast<int>(content_len(value)), check->min, check->max);
            return KM_ERROR_INVALID_INPUT_LENGTH;
        }
    }
    return 0;
}

// swd_verify_item's check of one field.
int verify_item(const void* field, swd_vfy_field_kind kind, const swd_vfy_check* check, const char* name) {
    bool present = field != nullptr;
    // Presence must equal "required" unless the field is optional, so one comparison catches both
    // a missing required field and a forbidden one that was sent. An optional field that is
    // present still faces the length check.
    if (check->mode != SWD_VFY_OPTIONAL && present != (check->mode == SWD_VFY_REQUIRED)) {
        // Whether the field is there, never its address: a log reader learns nothing of the heap.
        KM_LOGE("%serror: in->%s = %s, expected %s", name, present ? "NOT null" : "NULL",
                check->mode == SWD_VFY_ABSENT ? "NULL" : "NOT null");
        return check->err ? check->err : KM_ERROR_UNEXPECTED_NULL_POINTER;
    }
    // A null field gets this far only where absence is allowed; past this point the casts have an
    // object to work on.
    if (!present) return 0;
    switch (kind) {
        case SWD_VFY_SINGLE: {
            auto* s = static_cast<const km_asn1_string*>(field);
            if (length_fits(s, check)) return 0;
            return swd_vfy_str_len(s, check, name) ? KM_ERROR_INVALID_INPUT_LENGTH : 0;  // logs the refusal
        }
        case SWD_VFY_BYTES_LIST: {
            auto* list = static_cast<const km_stack*>(field);
            for (int i = 0; i < km_sk_num(list); i++) {
                auto* s = static_cast<const km_asn1_string*>(km_sk_value(list, i));
                // The bounds limit each element, not their sum. A null element is passed over
                // here, while verify_params refuses one.
                if (s && swd_vfy_str_len(s, check, name) != 0) return KM_ERROR_INVALID_INPUT_LENGTH;
            }
            return 0;
        }
        case SWD_VFY_PARAMS:
            return verify_params(static_cast<const km_stack*>(field), check, name);
    }
    return 0;
}

// The request fields checked, in order, with the column of the row that checks each. `long1` is
// accepted with every command: no handler but wrapped import reads it.
struct verify_item_desc {
    size_t field;  // offset of the field's pointer in KM_INDATA
    swd_vfy_field_kind kind;
    swd_vfy_check swd_vfy_row::*check;
    const char* name;
};

// The position in this list is also the bit number in vfy_index::required, from int0 as bit 0 to
// sk_bin as bit 7. Reordering it changes which error a request with several bad fields gets.
constexpr verify_item_desc kItems[] = {
    {offsetof(KM_INDATA, int0), SWD_VFY_SINGLE, &swd_vfy_row::int0, "int0"},
    {offsetof(KM_INDATA, long0), SWD_VFY_SINGLE, &swd_vfy_row::long0, "long0"},
    {offsetof(KM_INDATA, bin0), SWD_VFY_SINGLE, &swd_vfy_row::bin0, "bin0"},
    {offsetof(KM_INDATA, bin1), SWD_VFY_SINGLE, &swd_vfy_row::bin1, "bin1"},
    {offsetof(KM_INDATA, bin2), SWD_VFY_SINGLE, &swd_vfy_row::bin2, "bin2"},
    {offsetof(KM_INDATA, key), SWD_VFY_SINGLE, &swd_vfy_row::key, "key"},
    {offsetof(KM_INDATA, par), SWD_VFY_PARAMS, &swd_vfy_row::par, "par"},
    {offsetof(KM_INDATA, sk_bin), SWD_VFY_BYTES_LIST, &swd_vfy_row::sk_bin, "sk_bin"},
};
constexpr size_t kItemCount = sizeof(kItems) / sizeof(kItems[0]);

// Fetches the pointer stored at the item's offset without its type; the item's kind tells
// verify_item what to cast it to.
const void* field_of(const KM_INDATA* in, const verify_item_desc& item) {
    return *reinterpret_cast<const void* const*>(reinterpret_cast<const uint8_t*>(in) + item.field);
}

// The row of each command by command number, and the items the row requires (bit i for
// kItems[i]), worked out when the program is built: every request looks its row up.
struct vfy_index {
    // One slot more than the highest command number, so the number itself is the index. A null
    // slot marks a number without a row, such as 0 or 6.
    const swd_vfy_row* rows[SWD_MAX_CMD + 1] = {};
    uint32_t required[SWD_MAX_CMD + 1] = {};
};

constexpr vfy_index make_vfy_index() {
    vfy_index index;
    for (const auto& row : swd_vfy_table) {
        // On a duplicate command the first row wins, so a mask never mixes the needs of two rows.
        if (row.cmd > SWD_MAX_CMD || index.rows[row.cmd]) continue;
        index.rows[row.cmd] = &row;
        for (size_t i = 0; i < kItemCount; i++) {
            // Row 4 requires int0, bin0 and par, which are items 0, 2 and 6, so its mask is 1 + 4
            // + 64 = 0x45.
            if ((row.*kItems[i].check).mode == SWD_VFY_REQUIRED) index.required[row.cmd] |= 1u << i;
        }
    }
    return index;
}

constexpr vfy_index kVfyIndex = make_vfy_index();

}  // namespace

const swd_vfy_row* get_vfy_find(uint32_t cmd) {
    // The range test must come before the array read, since callers may pass any number.
    const swd_vfy_row* row = cmd <= SWD_MAX_CMD ? kVfyIndex.rows[cmd] : nullptr;
    if (!row) KM_LOGE("%sinvalid cmd: %u", cmd);
    return row;
}

int swd_vfy_str_len(const km_asn1_string* s, const swd_vfy_check* check, const char* name) {
    size_t len = content_len(s);
    if (len < static_cast<size_t>(check->min) || len > static_cast<size_t>(check->max)) {
        KM_LOGE("%serror: in->%s has invalid length %d, expected [%d, %d]", name, static_cast<int>(len), check->min,
                check->max);
        return -1;
    }
    return 0;
}

int swd_verify_item(const void* field, swd_vfy_field_kind kind, const swd_vfy_check* check, const char* name) {
    return verify_item(field, kind, check, name);
}

int swd_verify_input(const KM_INDATA* in, uint32_t* cmd_out) {
    // Starts at 0 so that the refusal below has a defined number to log even when `in` is null.
    uint32_t cmd = 0;
    if (!in || asn1_get_uint32(in->cmd, &cmd) != 0 || cmd > SWD_MAX_CMD) {
        KM_LOGE("%sinvalid cmd: %u", cmd);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    const swd_vfy_row* row = get_vfy_find(cmd);
    if (!row) {
        KM_LOGE("%sinvalid cmd: %u", cmd);
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // Most fields are absent where they may be, which leaves nothing to check: only the fields
    // that are present or required are visited, in the items' order.
    uint32_t todo = kVfyIndex.required[cmd];
#pragma GCC unroll 8
    // Adding the present fields is what gets forbidden ones refused: for command 4 with an
    // unwanted key, bit 5 turns 0x45 into 0x65, and the key then fails its absent check.
    for (size_t i = 0; i < kItemCount; i++) todo |= static_cast<uint32_t>(field_of(in, kItems[i]) != nullptr) << i;
    // Each round takes the lowest set bit and clears it, so 0x45 visits items 0, 2 and 6. The loop
    // condition also keeps zero away from __builtin_ctz, whose result is undefined for it.
    for (; todo != 0; todo &= todo - 1) {
        const verify_item_desc& item = kItems[__builtin_ctz(todo)];
        int r = verify_item(field_of(in, item), item.kind, &(row->*item.check), item.name);
        if (r != 0) return r;
    }
    *cmd_out = cmd;
    return 0;
}
