/*
 * Describes key, operation, token and device records as field tables that the generic codec walks
 * to create, encode, decode and free them. Table order is the order of the encoded elements:
 * encoding goes from top to bottom, and decoding only moves forward, passing over a field just
 * when it is optional. Each table is tied to a record type, which adds the size, the hooks and
 * whether the encoding is secret. Struct members without a row stay in memory, out of the codec's
 * sight.
 */
#include "der/km_key_records.h"

#include "der/km_record_hooks.h"

namespace {

constexpr int kInt = KM_V_INTEGER;
constexpr int kOct = KM_V_OCTET_STRING;
constexpr km_field_kind kVal = KM_FIELD_VALUE;
constexpr km_field_kind kSet = KM_FIELD_SET_OF;

// A context tag of -1 means none. `hmac` has explicit tag 1, so a 32-byte value is written as 0xA1
// 0x22 0x04 0x20 and then its bytes.
const km_field kTimestampFields[] = {
    KM_FIELD(KM_TIMESTAMP_TOKEN, challenge, kVal, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_TIMESTAMP_TOKEN, timestamp, kVal, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_TIMESTAMP_TOKEN, security_level, kVal, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_TIMESTAMP_TOKEN, hmac, kVal, kOct, nullptr, 1, false, true),
};

// Both lists are optional and would share the SET tag, so context tags 0 and 1 tell the decoder
// which one is present.
const km_field kDeviceIdsFields[] = {
    KM_FIELD(KM_DEVICE_IDS, ver, kVal, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_DEVICE_IDS, hmac, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_DEVICE_IDS, id_par, kSet, 0, &KM_PARAM_type, 0, false, true),
    KM_FIELD(KM_DEVICE_IDS, enc_par, kSet, 0, &KM_PARAM_type, 1, false, true),
};

const km_field kRootOfTrustFields[] = {
    KM_FIELD(KM_ROOT_OF_TRUST, verified_boot_key, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_ROOT_OF_TRUST, device_locked, kVal, KM_V_BOOLEAN, nullptr, -1, false, false),
    KM_FIELD(KM_ROOT_OF_TRUST, verified_boot_state, kVal, KM_V_ENUMERATED, nullptr, -1, false, false),
    KM_FIELD(KM_ROOT_OF_TRUST, verified_boot_hash, kVal, kOct, nullptr, -1, false, false),
};

const km_field kKeyBlobFields[] = {
    KM_FIELD(KM_KEY_BLOB, ver, kVal, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_KEY_BLOB, key, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_KEY_BLOB, par, kSet, 0, &KM_PARAM_type, 0, false, true),
};

// `enc_par` is required here, so a new record starts with an empty list, which is still encoded as
// an empty SET.
const km_field kEkeyBlobFields[] = {
    KM_FIELD(KM_EKEY_BLOB, enc_ver, kVal, kInt, nullptr, -1, false, false),
    KM_FIELD(KM_EKEY_BLOB, ekey, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_EKEY_BLOB, enc_par, kSet, 0, &KM_PARAM_type, -1, false, false),
};

const km_field kWrapFields[] = {
    KM_FIELD(KM_WRAP, data, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_WRAP, salt, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_WRAP, iv, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_WRAP, aad, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_WRAP, tag, kVal, kOct, nullptr, -1, false, false),
};

// All four are optional and carry the same tag, so decoding goes by position alone: the first
// octet string found lands in `in`.
const km_field kOperationArgsFields[] = {
    KM_FIELD(KM_OPERATION_ARGS, in, kVal, kOct, nullptr, -1, false, true),
    KM_FIELD(KM_OPERATION_ARGS, out, kVal, kOct, nullptr, -1, false, true),
    KM_FIELD(KM_OPERATION_ARGS, finish_out, kVal, kOct, nullptr, -1, false, true),
    KM_FIELD(KM_OPERATION_ARGS, signature, kVal, kOct, nullptr, -1, false, true),
};

// `in_use` has no row, so a copy made through DER does not carry the count over.
const km_field kKeyObjectFields[] = {
    KM_FIELD(KM_KEY_OBJECT, id, kVal, kOct, nullptr, -1, false, false),
    KM_FIELD(KM_KEY_OBJECT, par, kSet, 0, &KM_PARAM_type, 0, false, true),
};

// The key object pointer, engine state and cached parameter values have no rows, so the field walk
// neither encodes nor releases them.
const km_field kOperationFields[] = {
    KM_FIELD(KM_OPERATION, par, kSet, 0, &KM_PARAM_type, 0, false, true),
};

}  // namespace

KM_RECORD_TYPE(KM_TIMESTAMP_TOKEN, kTimestampFields)
KM_RECORD_TYPE(KM_DEVICE_IDS, kDeviceIdsFields)
KM_RECORD_TYPE(KM_ROOT_OF_TRUST, kRootOfTrustFields)
// The key-blob records carry the key store's life-cycle hooks (der/km_record_hooks.h).
// The plaintext key record and the sealing's working record hold key material; the envelope
// holds only sealed bytes.
const km_record_type KM_KEY_BLOB_type = {"KM_KEY_BLOB",          sizeof(KM_KEY_BLOB),     kKeyBlobFields, 3,
                                         km_key_blob_on_new,     km_key_blob_on_free,     km_key_blob_after_decode,
                                         km_key_blob_before_encode, true};
// The codec skips null hooks. With the secret flag false, its encoding buffers are freed without a
// wipe.
const km_record_type KM_EKEY_BLOB_type = {
    "KM_EKEY_BLOB", sizeof(KM_EKEY_BLOB), kEkeyBlobFields, 3, km_ekey_blob_on_new, nullptr, nullptr, nullptr, false};
// The count must match the table, as it bounds each walk over the fields. Decoding into fresh
// memory does not call the on_new hook, yet the on_free hook runs even after a failed decode, so
// it must cope with null fields.
const km_record_type KM_WRAP_type = {"KM_WRAP", sizeof(KM_WRAP), kWrapFields,   5,
                                     km_wrap_on_new, km_wrap_on_free, nullptr, nullptr, true};
KM_RECORD_TYPE(KM_OPERATION_ARGS, kOperationArgsFields)
KM_RECORD_TYPE(KM_KEY_OBJECT, kKeyObjectFields)
KM_RECORD_TYPE(KM_OPERATION, kOperationFields)

KM_IMPLEMENT_RECORD(KM_TIMESTAMP_TOKEN)
KM_IMPLEMENT_RECORD(KM_DEVICE_IDS)
KM_IMPLEMENT_RECORD(KM_ROOT_OF_TRUST)
KM_IMPLEMENT_RECORD(KM_KEY_BLOB)
KM_IMPLEMENT_RECORD(KM_EKEY_BLOB)
KM_IMPLEMENT_RECORD(KM_WRAP)
KM_IMPLEMENT_RECORD(KM_OPERATION_ARGS)
KM_IMPLEMENT_RECORD(KM_KEY_OBJECT)
KM_IMPLEMENT_RECORD(KM_OPERATION)
