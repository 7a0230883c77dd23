// A key's characteristics: the client's parameters completed with what the TEE binds the key
// to (root of trust, origin, OS version and patch levels, integrity status), sealed into the
// key blob; their reading back and checking at every use; and key upgrade.
#pragma once

#include <cstdint>

#include "der/km_key_records.h"

struct km_opened_key;

constexpr uint32_t KM_ORIGIN_GENERATED = 0;
constexpr uint32_t KM_ORIGIN_IMPORTED = 2;
constexpr uint32_t KM_ORIGIN_SECURELY_IMPORTED = 4;
// Upgrade: the stored origin is kept.
constexpr uint32_t KM_ORIGIN_KEEP = 3;

// Removes from a client's parameter set the values only the TEE may set: the root of trust, the
// integrity status and the key-blob steering tags (associated data among them). 0 or -1.
int km_strip_tee_tags(km_stack* set);
// Moves the request's parameters into the response as the key's characteristics and writes the
// blob into response.bin1; 0 or -1000.
int km_pack_key_data(KM_INDATA* in, KM_OUTDATA* out, uint32_t origin, const km_asn1_string* key_material);
int km_set_tag_os_version_patch_level(km_stack* set);
// Opens the request's key blob with the request's application id and data; 0 or an error.
int km_deserialize_key(const KM_INDATA* in, KM_KEY_BLOB** out);
// The same for a request that only reads the key until it ends: a kept opening is lent, not
// copied. Released with km_opened_key_release.
int km_open_key(const KM_INDATA* in, km_opened_key* out);
