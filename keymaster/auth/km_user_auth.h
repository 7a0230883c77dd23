// User authorization: whether a key is bound to user authentication and how, and the checks of
// hardware auth tokens at begin, update and finish. Nothing here keeps state of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "params/km_tags.h"
#include "der/km_key_records.h"

// Layout of the platform's hardware auth token.
constexpr size_t KM_AUTH_TOKEN_CHALLENGE_OFFSET = 1;
constexpr size_t KM_AUTH_TOKEN_USER_ID_OFFSET = 9;
constexpr size_t KM_AUTH_TOKEN_AUTHENTICATOR_ID_OFFSET = 17;
constexpr size_t KM_AUTH_TOKEN_AUTHENTICATOR_TYPE_OFFSET = 25;
constexpr size_t KM_AUTH_TOKEN_TIMESTAMP_OFFSET = 29;
constexpr size_t KM_AUTH_TOKEN_MAC_OFFSET = 37;
constexpr int KM_MAX_USER_SECURE_IDS = 8;

// 1 (authentication required), 0 (not), -40 (inconsistent parameters) or -1000.
int swd_is_key_requires_authentication(const km_stack* key_params);
// 1 (per-operation authentication), 0, or -38.
int swd_is_force_auth_required(const km_stack* key_params);
// Adds KM_TAG_AUTH_REQUIRED and KM_TAG_FORCE_AUTH_REQUIRED to the request's parameters and
// checks the request's token where the key needs one now.
int km_verify_user_begin(km_stack* request_params, const km_stack* key_params, KM_KEY_OBJECT* key_object);
// The token check proper; `challenge` 0 compares no challenge. 0, -26 or -1000.
int km_authtoken_matches(const km_asn1_string* token, KM_KEY_OBJECT* key_object, uint64_t challenge,
                         bool per_operation, bool required);
