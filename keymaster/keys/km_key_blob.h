// Key blobs: the plaintext KM_KEY_BLOB (key material and parameters) sealed into the envelope
// KM_EKEY_BLOB that the normal world keeps. A blob opens only on the device that sealed it, with
// the application id and data given at creation, the same root of trust and the same integrity
// status.
#pragma once

#include <cstddef>
#include <cstdint>

#include "der/km_key_records.h"

constexpr size_t KM_BLOB_SALT_SIZE = 16;
constexpr size_t KM_BLOB_IV_SIZE = 12;
constexpr size_t KM_BLOB_TAG_SIZE = 16;

// The DER KM_EKEY_BLOB sealing `key` under its own parameters, or none.
km_asn1_string* swd_key_serialize(KM_KEY_BLOB* key);
KM_EKEY_BLOB* swd_key_serialize_ekey(KM_KEY_BLOB* key, const km_stack* par);
// Decodes and opens a blob with what the request adds for opening (`par`). 0 and a new
// plaintext owned by the caller, or -33, -38, -62, -1000 or a key-object code. Without `out`
// it only checks that the bytes decode as an envelope.
int swd_key_deserialize(const km_asn1_string* blob, const km_stack* par, KM_KEY_BLOB** out);

// A key opened for one request, to be read only. A kept opening is lent (`owned` is none and
// `key` is valid until the kept openings next change, so until the request ends); otherwise the
// plaintext is the request's own.
struct km_opened_key {
    const KM_KEY_BLOB* key;
    KM_KEY_BLOB* owned;
};
// Opens a blob as swd_key_deserialize does, with the same results and log lines, but without
// copying a kept opening.
int swd_key_open(const km_asn1_string* blob, const km_stack* par, km_opened_key* out);
// Frees (and wipes) what the request owns of an opened key.
void km_opened_key_release(km_opened_key* key);
int swd_key_deserialize_ekey(KM_EKEY_BLOB* ekey, const km_stack* par, KM_KEY_BLOB** out);

// The 32-byte sealing salt: SHA-256 over the binding inputs; 0 or -1.
int swd_get_salt(const km_stack* par, uint32_t version, const uint8_t* blob_salt, size_t blob_salt_len,
                 km_asn1_string* out);
int swd_get_aad(const km_stack* par, uint32_t version, const uint8_t* blob_salt, size_t blob_salt_len,
                km_asn1_string* out);
int swd_get_iv(km_asn1_string* out);
