// Versions and buffer capacities of the key-blob records: KM_KEY_BLOB (plaintext), KM_EKEY_BLOB
// (envelope) and KM_WRAP (the working record of one sealing). Their life-cycle hooks are declared
// in der/km_record_hooks.h and defined in km_blob_records.cc.
#pragma once

constexpr unsigned KM_KEY_BLOB_VERSION = 2;
constexpr unsigned KM_EKEY_BLOB_VERSION = 41;
// Capacities of the KM_WRAP buffers; they limit what is copied in.
constexpr unsigned KM_WRAP_SALT_CAPACITY = 3072;
constexpr unsigned KM_WRAP_IV_CAPACITY = 16;
constexpr unsigned KM_WRAP_AAD_CAPACITY = 32;
constexpr unsigned KM_WRAP_TAG_CAPACITY = 16;
