// Life-cycle hooks of the key-blob records: KM_KEY_BLOB (plaintext), KM_EKEY_BLOB (envelope)
// and KM_WRAP (the working record of one sealing).
#pragma once

constexpr unsigned KM_KEY_BLOB_VERSION = 2;
constexpr unsigned KM_EKEY_BLOB_VERSION = 41;
// Capacities of the KM_WRAP buffers; they limit what is copied in.
constexpr unsigned KM_WRAP_SALT_CAPACITY = 3072;
constexpr unsigned KM_WRAP_IV_CAPACITY = 16;
constexpr unsigned KM_WRAP_AAD_CAPACITY = 32;
constexpr unsigned KM_WRAP_TAG_CAPACITY = 16;

// A new plaintext has version 2; its key bytes are wiped on release; decoding marks its hidden
// parameters; encoding drops its transient ones, so those are never stored.
void km_key_blob_on_new(void* rec);
void km_key_blob_on_free(void* rec);
int km_key_blob_after_decode(void* rec);
int km_key_blob_before_encode(void* rec);
// A new envelope has version 41.
void km_ekey_blob_on_new(void* rec);
// A new KM_WRAP has its buffers at full capacity; all five fields are wiped on release.
void km_wrap_on_new(void* rec);
void km_wrap_on_free(void* rec);
