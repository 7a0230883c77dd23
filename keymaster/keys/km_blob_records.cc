/*
 * Supplies the life-cycle hooks of the key-blob records: version numbers and buffers on creation,
 * wiping on release, and parameter upkeep around decoding and encoding. A hook receives its record
 * as an untyped pointer and casts it to the record type it serves.
 */
#include "keys/km_blob_records.h"

#include <cstdint>

#include "der/km_key_records.h"
#include "der/km_record_hooks.h"
#include "params/km_params.h"
#include "log/km_log.h"

namespace {

// Gives a string a zeroed buffer of `capacity` bytes, its length set to the capacity.
void give_capacity(km_asn1_string* s, size_t capacity) { km_asn1_string_set_zeros(s, capacity); }

}  // namespace

void km_key_blob_on_new(void* rec) {
    km_ASN1_INTEGER_assign(&static_cast<KM_KEY_BLOB*>(rec)->ver, KM_KEY_BLOB_VERSION);
}

void km_key_blob_on_free(void* rec) { km_asn1_string_cleanse(static_cast<KM_KEY_BLOB*>(rec)->key); }

int km_key_blob_after_decode(void* rec) {
    auto* blob = static_cast<KM_KEY_BLOB*>(rec);
    return blob->par ? km_mark_hidden_tags(blob->par) : 0;
}

// Drops transient parameters from the record's own set, not from a copy, so whoever still needs
// them must read them before encoding.
int km_key_blob_before_encode(void* rec) {
    auto* blob = static_cast<KM_KEY_BLOB*>(rec);
    return blob->par ? km_del_tags_by_flag(blob->par, KM_PARAM_FLAG_TRANSIENT) : 0;
}

void km_ekey_blob_on_new(void* rec) {
    km_ASN1_INTEGER_assign(&static_cast<KM_EKEY_BLOB*>(rec)->enc_ver, KM_EKEY_BLOB_VERSION);
}

void km_wrap_on_new(void* rec) {
    auto* w = static_cast<KM_WRAP*>(rec);
    // Each length starts at the full capacity; code that fills a buffer directly must then set the
    // real length.
    give_capacity(w->salt, KM_WRAP_SALT_CAPACITY);
    give_capacity(w->iv, KM_WRAP_IV_CAPACITY);
    give_capacity(w->aad, KM_WRAP_AAD_CAPACITY);
    give_capacity(w->tag, KM_WRAP_TAG_CAPACITY);
}

void km_wrap_on_free(void* rec) {
    auto* w = static_cast<KM_WRAP*>(rec);
    km_asn1_string_cleanse(w->data);
    km_asn1_string_cleanse(w->salt);
    km_asn1_string_cleanse(w->iv);
    km_asn1_string_cleanse(w->aad);
    km_asn1_string_cleanse(w->tag);
}
