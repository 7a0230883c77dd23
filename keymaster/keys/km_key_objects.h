// Key objects: what the keymaster remembers about a key between requests, found by the key
// blob's authentication tag. They enforce uses per boot and the minimum time between uses, and
// count the live operations of each key. An object keeps only the key parameters read from it:
// these limits, its counters and what the user's auth token is checked against.
#pragma once

#include <cstdint>

#include "der/km_key_records.h"
#include "params/km_tags.h"

constexpr int KM_MAX_KEY_OBJECTS = 100;
// The first interval (seconds) whose thousandfold no longer fits 32 bits.
constexpr uint32_t KM_MAX_MIN_SECONDS_BETWEEN_OPS = 4294968;
// The key parameters the token check reads from a key object; the object keeps them.
constexpr uint32_t KM_TOKEN_CHECK_KEY_TAGS[] = {KM_TAG_USER_SECURE_ID, KM_TAG_AUTH_TIMEOUT,
                                                KM_TAG_USER_AUTH_TYPE};

KM_KEY_OBJECT* key_objects_get(const km_asn1_string* id);
// Refreshes the key object of a deserialized key blob; `key` is the decrypted blob, or none
// when it could not be decrypted.
int km_key_object_add(const KM_EKEY_BLOB* ekey, const KM_KEY_BLOB* key);
// The same for a blob known by its authentication tag `id`, with the parameters the opening read
// (`enc_par`: whether it counts a use).
int km_key_object_add(const km_asn1_string* id, const km_stack* enc_par, const KM_KEY_BLOB* key);
int key_object_validate_velocity(KM_KEY_OBJECT* object);
int km_key_object_set_operation_timestamp(KM_KEY_OBJECT* object, uint32_t increment);
int km_modify_key_usage(KM_OPERATION* operation, int release);
// End-of-request pruning.
void km_key_objects_clean();
int km_key_objects_count();
// Tests only: a new application instance, with no key objects.
void km_key_objects_reset_for_testing();

int km_modify_tag(km_stack* set, uint32_t tag, const void* value);
