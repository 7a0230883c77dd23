// DER records of key blobs, key objects, operations, tokens, device identifiers and the root of
// trust. Their use belongs to the key store, operation and attestation code.
#pragma once

#include "der/km_records.h"

struct KM_TIMESTAMP_TOKEN {
    km_asn1_string* challenge;
    km_asn1_string* timestamp;
    km_asn1_string* security_level;
    km_asn1_string* hmac;
};

struct KM_DEVICE_IDS {
    km_asn1_string* ver;
    km_asn1_string* hmac;
    km_stack* id_par;   // of KM_PARAM
    km_stack* enc_par;  // of KM_PARAM
};

struct KM_ROOT_OF_TRUST {
    km_asn1_string* verified_boot_key;
    km_asn1_string* device_locked;  // BOOLEAN
    km_asn1_string* verified_boot_state;  // ENUMERATED
    km_asn1_string* verified_boot_hash;
};

struct KM_KEY_BLOB {
    km_asn1_string* ver;
    km_asn1_string* key;
    km_stack* par;
};

struct KM_EKEY_BLOB {
    km_asn1_string* enc_ver;
    km_asn1_string* ekey;
    km_stack* enc_par;
};

struct KM_WRAP {
    km_asn1_string* data;
    km_asn1_string* salt;
    km_asn1_string* iv;
    km_asn1_string* aad;
    km_asn1_string* tag;
};

struct KM_OPERATION_ARGS {
    km_asn1_string* in;
    km_asn1_string* out;
    km_asn1_string* finish_out;
    km_asn1_string* signature;
    // In memory only: the request's associated data (not owned: it stays in the request's
    // parameters), the input bytes the engine consumed, and whether this is a finish.
    const uint8_t* aad;
    uint32_t aad_len;
    uint32_t consumed;
    uint32_t is_finish;
    // In memory only: where the engine may write its update output instead of a buffer of its
    // own (none: it makes one). Output written there is a borrowed value over those bytes.
    uint8_t* out_room;
    size_t out_room_len;
};

struct KM_KEY_OBJECT {
    km_asn1_string* id;
    km_stack* par;
    int32_t in_use;  // live operations with the key; in memory only
};

struct km_operation_engine;

// Room for the state of any algorithm engine: the symmetric or the asymmetric context, whose
// pointers take twice the room of the device's 32-bit build.
constexpr size_t KM_OPERATION_CTX_SIZE = 656;

// A live operation: its parameters, then (in memory only) the key's usage record, the engine
// state and the engine that runs it.
struct KM_OPERATION {
    km_stack* par;
    KM_KEY_OBJECT* key_object;
    alignas(16) uint8_t ctx[KM_OPERATION_CTX_SIZE];
    const km_operation_engine* engine;
    // Read from the parameters when the operation is made (they do not change afterwards), so
    // that update and finish do not search the set for them again.
    uint64_t handle;          // KM_TAG_OPERATION_HANDLE: the table's lookup key
    int32_t algorithm_count;  // entries of KM_TAG_ALGORITHM and of KM_TAG_PURPOSE (or -1: unreadable)
    int32_t purpose_count;
    uint32_t algorithm;
    uint32_t purpose;
    int32_t sealed_peers;        // entries of KM_TAG_SEALED_DATA_PEER, or -1 when unreadable
    int32_t confirmation_count;  // entries of KM_TAG_TRUSTED_CONFIRMATION_REQUIRED
    // Entries of KM_TAG_OPERATION_FAILED (or -1: unreadable) once `failed_known`: read by the
    // first validity check, and again after the operation table flags the operation.
    int32_t failed_count;
    bool failed_known;
    bool user_settled;  // handle and both authentication flags present, none per operation:
                        // update and finish have no user check to make
};

KM_DECLARE_RECORD(KM_TIMESTAMP_TOKEN)
KM_DECLARE_RECORD(KM_DEVICE_IDS)
KM_DECLARE_RECORD(KM_ROOT_OF_TRUST)
KM_DECLARE_RECORD(KM_KEY_BLOB)
KM_DECLARE_RECORD(KM_EKEY_BLOB)
KM_DECLARE_RECORD(KM_WRAP)
KM_DECLARE_RECORD(KM_OPERATION_ARGS)
KM_DECLARE_RECORD(KM_KEY_OBJECT)
KM_DECLARE_RECORD(KM_OPERATION)
