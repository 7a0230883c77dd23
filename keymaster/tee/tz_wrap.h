// Sealing and opening of key-blob payloads in place: up to 4096 bytes under the TEE's root
// encryption key service, larger payloads with AES-256-GCM under a key derived from the salt.
#pragma once

#include "der/km_key_records.h"

constexpr size_t TZ_REK_MAX_PAYLOAD = 4096;

// `data` is replaced by its sealed form and `tag` (its length the capacity) by the produced tag.
// 0, -38 for a field too long for the service, -33 when sealing fails.
int _tz_wrap(KM_WRAP* wrap);
// `data` is replaced by the plaintext once `tag` has verified. 0, -38 or -33.
int _tz_unwrap(KM_WRAP* wrap);
