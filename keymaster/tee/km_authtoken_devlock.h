// Auth-token checks that the device-lock check needs: the token's MAC under the auth-token key,
// and a token against the time the device was locked.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t KM_AUTH_TOKEN_SIZE = 69;

// 0 when the MAC of the 69 token bytes is right, -1 otherwise.
int verify_hw_token(const uint8_t* token);
// 0, -72 (token older than the lock, or not a password token when one is required) or -1000.
int km_verify_authtoken_devlock(const uint8_t* token, size_t len, uint64_t lock_time, uint32_t password_only);
