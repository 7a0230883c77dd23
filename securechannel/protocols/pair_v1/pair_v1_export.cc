// securechannel: what an agreed first-generation pairing gives its users: the six-letter
// comparison code, and the export that derives the link key and seals the key block.
#include "core/base/log.h"
#include "core/base/status.h"
#include "core/base/wipe.h"
#include "core/crypto/kdf.h"
#include "core/store/seal.h"
#include "protocols/auth_v2/auth_v2_ctx.h"
#include "protocols/common/code_letters.h"
#include "protocols/pair_v1/pair_v1.h"
#include "protocols/pair_v1/pair_v1_pairing.h"

namespace {
constexpr uint32_t kCodeDigestSize = 32;
}  // namespace

// The code is a digest over Z and public values. Without a key agreement (a new or a restored
// pairing) Z is zero and the code follows from the identities and short tags alone, which
// anyone can compute: such a code would confirm nothing, so none is given.
// Departure: the reference gives a code in every state, over a zero Z before the key agreement.
int32_t pair_v1_get_code(int32_t id, uint8_t* out) {
    auth_ctx* pairing = pair_v1_lookup(id);
    if (pairing == nullptr) return ST_NO_CONTEXT;
    if (auth_has_live_secret(pairing) != 1) {
        TVK_ERROR(0);
        return 0;
    }
    uint8_t digest[kCodeDigestSize];
    if (kdf_v1_code_digest(pairing, digest) != 1) {
        secure_wipe(digest, sizeof digest);
        TVK_ERROR(ST_CODE_DIGEST_FAILED);
        return ST_CODE_DIGEST_FAILED;
    }
    char letters[CODE_LETTERS];
    const int32_t result = code_from_digest(digest, letters);
    secure_wipe(digest, sizeof digest);
    if (result != 1) return result;
    for (uint32_t i = 0; i < CODE_LETTERS; ++i) out[i] = static_cast<uint8_t>(letters[i]);
    return 1;
}

// Confirmed (state 3) to established (state 4): the link key, then the 64-byte key block sealed
// under the own identity. The state moves only once the blob exists, so a pairing that reads
// as established always has an export to show; a failed seal leaves state 3 and the command
// may be run again.
const uint8_t* pair_v1_export_sealed(int32_t id) {
    auth_ctx* pairing = pair_v1_lookup(id);
    if (pairing == nullptr) return nullptr;
    if (pairing->state != AUTH_STATE_CONFIRMED) {
        TVK_ERROR(0);
        return nullptr;
    }
    if (kdf_v1_link_key(pairing) != 1) {
        TVK_ERROR(ST_LINK_KEY_FAILED);
        return nullptr;
    }
    const char* label = auth_own_identity(pairing);
    uint32_t out_len = 0;
    if (seal_blob(pairing->key_block, AUTH_KEY_BLOCK_SIZE, pairing->sealed_export, &out_len,
                  reinterpret_cast<const uint8_t*>(label), auth_identity_len(label)) != 1) {
        TVK_ERROR(ST_LINK_KEY_FAILED);
        return nullptr;
    }
    pairing->state = AUTH_STATE_ESTABLISHED;
    return pairing->sealed_export;
}
