// Key blobs opened before, kept for the next request that opens the same blob. A client keeps its
// blob and sends it with every operation it begins; unsealing it again (salt digest, TEE unwrap,
// plaintext decode) costs more than the rest of a begin.
//
// A kept opening is found only by the exact blob bytes together with every input the opening
// reads from its parameter set (root of trust, application id and data, integrity status), and
// only while the device stays as it was when the blob was opened: the same root key, configured
// versions, boot state and integrity flags. Any change of those drops every kept opening. Only
// openings that succeeded are kept; what follows an opening (version checks, key objects) runs
// on every use, kept or not.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keys/km_key_levels.h"
#include "der/km_key_records.h"

constexpr size_t KM_BLOB_CACHE_SIZE = 8;

// The parameters of an opening's set that decide its plaintext; none where the set has none.
struct km_blob_inputs {
    const KM_PARAM* bound[4];  // root of trust, application id, application data, integrity status
};

// Fills `inputs` from the parameter set given to an opening. False when the set holds any tag
// other than the four inputs and the two markers that steer the checks after opening (upgrade,
// use count), or one of them twice: openings with such sets are never kept.
bool km_blob_inputs_of(const km_stack* par, km_blob_inputs* inputs);

// What is kept of one opening. All of it stays the cache's and is valid until the kept openings
// next change (an opening kept or dropped, a device change seen by a later call): a request
// reads it and lets go before it ends.
struct km_kept_opening {
    const KM_KEY_BLOB* key;         // the plaintext
    const km_asn1_string* id;       // the blob's authentication tag
    const km_key_levels* levels;    // the key's levels for the version check; none for a key
                                    // that has none to check
};
// The opening kept for `blob` opened with `inputs`; false when none is.
bool km_blob_cache_lend(const km_asn1_string* blob, const km_blob_inputs* inputs, km_kept_opening* out);
// A copy owned by the caller of a plaintext, opened or kept; none when memory runs out. Freed
// with km_blob_plaintext_free, which wipes the parameters that may hold secrets.
KM_KEY_BLOB* km_blob_plaintext_dup(const KM_KEY_BLOB* key);
void km_blob_plaintext_free(KM_KEY_BLOB* key);
// The SHA-256 of a kept plaintext's key bytes (what names the key to the key cache), made once
// per kept opening and dropped with it: a begin on a kept key then does not hash its key bytes
// again. False for a plaintext the cache does not keep (`key` is compared with the kept ones, as
// a lend gives them) or when the digest cannot be made.
bool km_blob_cache_key_digest(const KM_KEY_BLOB* key, uint8_t digest[32]);
// Keeps a copy of a successful opening of `blob` (authentication tag `id`); the opening used
// longest ago makes room.
void km_blob_cache_add(const km_asn1_string* blob, const km_blob_inputs* inputs, const km_asn1_string* id,
                       const KM_KEY_BLOB* key);
// Wipes and drops every kept opening.
void km_blob_cache_clear();
size_t km_blob_cache_count();
