/*
 * Turns what get_ROT_struct and get_verified_boot_hash report into three linked globals: a plain
 * record, a root-of-trust object built from it, and an encoding of that object for binding keys.
 * The record has to be filled before swd_generate_root_of_trust_in_asn1 runs, and refilling it
 * later changes neither the object nor the encoding until that function runs again. Key binding
 * reads the stored encoding, swd_get_root_of_trust copies the object, and
 * swd_set_rot_integrity_status goes straight to the record. No lock guards these globals.
 */
#include "keys/km_root_of_trust.h"

#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "keys/km_integrity.h"
#include "params/km_params.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "tee/tavo_client.h"

namespace {

// In DER the two 32-byte strings take 34 bytes each, and the lock flag and a small state take 3
// each, so 74 bytes plus the outer header fit.
constexpr int kMaxRotEncoding = 128;
// Sits above the three integrity bits kept by the 0x07 mask, so the two can share one byte: status
// 0x05 on a non-user build gives 0x15.
constexpr uint8_t kNotUserBuild = 0x10;

km_rot_record g_rot_record;
KM_ROOT_OF_TRUST* g_root_of_trust;
// What swd_add_rot binds keys to: the global with its boot digest zeroed, encoded once when the
// global is made rather than for every key made or opened; the length is 0 while there is none.
uint8_t g_key_rot_der[kMaxRotEncoding];
int g_key_rot_der_len;

// INTEGER and ENUMERATED have the same content bytes in DER and differ only in their tag. The type
// is therefore written last, over whatever the integer setter left there.
bool set_enumerated(km_asn1_string* s, uint32_t value) {
    if (!km_ASN1_INTEGER_set_u64(s, value)) return false;
    s->type = KM_V_ENUMERATED;
    return true;
}

// A KM_ROOT_OF_TRUST of the global's key, lock flag and state, with `hash` as its boot digest.
KM_ROOT_OF_TRUST* root_of_trust_with_hash(const km_asn1_string* hash) {
    // The caller must make sure g_root_of_trust exists, as it is dereferenced here without a
    // check. The result is a separate object that the caller frees.
    KM_ROOT_OF_TRUST* rot = KM_ROOT_OF_TRUST_new();
    if (!rot) return nullptr;
    const KM_ROOT_OF_TRUST* g = g_root_of_trust;
    bool ok = km_asn1_string_set(rot->verified_boot_key, g->verified_boot_key->data, g->verified_boot_key->length) &&
              km_asn1_string_set(rot->device_locked, g->device_locked->data, g->device_locked->length) &&
              km_asn1_string_set(rot->verified_boot_state, g->verified_boot_state->data,
                                 g->verified_boot_state->length) &&
              km_asn1_string_set(rot->verified_boot_hash, hash->data, hash->length);
    if (!ok) {
        KM_ROOT_OF_TRUST_free(rot);
        return nullptr;
    }
    // The copies above pass only data and length, so the ENUMERATED type has to be carried over by
    // hand for the copy to encode like the global.
    rot->verified_boot_state->type = g->verified_boot_state->type;
    return rot;
}

// Encodes the global as keys are bound to it. The boot digest is zeroed so that keys survive
// system updates.
void encode_key_root_of_trust() {
    static const uint8_t kZeroHash[32] = {};
    // Cleared first, so that a failure in any later step leaves no encoding rather than a stale
    // one from an earlier root of trust.
    g_key_rot_der_len = 0;
    km_asn1_string* zero = km_set_ASN1_OCTET_STRING(kZeroHash, sizeof(kZeroHash));
    KM_ROOT_OF_TRUST* rot = zero ? root_of_trust_with_hash(zero) : nullptr;
    km_asn1_string_free(zero);
    int len = rot ? i2d_KM_ROOT_OF_TRUST(rot, g_key_rot_der, sizeof(g_key_rot_der)) : -1;
    KM_ROOT_OF_TRUST_free(rot);
    if (len >= 1 && len <= kMaxRotEncoding) g_key_rot_der_len = len;
}

}  // namespace

km_rot_record* swd_get_rot() { return &g_rot_record; }

void swd_init_bootloader_data(km_rot_record* record) {
    // Boot states other than verified and self-signed leave the key at these zeros.
    memset(record, 0, sizeof(*record));
    bool failed = false;
    uint8_t item[TAVO_ROT_SIZE];
    if (get_ROT_struct(item) != 0) {
        KM_LOGE("%sget_ROT_struct() failed");
        failed = true;
    } else {
        record->verified_boot_state = tavo_le32(item + TAVO_ROT_BOOT_STATE);
        record->device_locked = tavo_le32(item + TAVO_ROT_LOCK_STATE);
        // Only a verified or self-signed boot names the key that verified it.
        if (record->verified_boot_state == KM_VERIFIED_BOOT_VERIFIED ||
            record->verified_boot_state == KM_VERIFIED_BOOT_SELF_SIGNED) {
            memcpy(record->verified_boot_key, item + TAVO_ROT_BOOT_KEY, sizeof(record->verified_boot_key));
        }
    }
    // Points into the record itself, so the digest needs no copy afterwards.
    km_bytes hash = {record->verified_boot_hash, sizeof(record->verified_boot_hash)};
    if (get_verified_boot_hash(&hash) != 0) {
        KM_LOGE("%sget_verified_boot_hash() failed");
        failed = true;
    }
    if (failed) {
        KM_LOGW("%sError detected while setting ROT, Set Default ROT(like as Secureboot Disable)");
        // Has to be written out, because the zeroed record would otherwise read as
        // KM_VERIFIED_BOOT_VERIFIED, which is 0. Failing to get the boot hash is enough to end up
        // here, even when the state and lock flag were read correctly.
        record->verified_boot_state = KM_VERIFIED_BOOT_UNVERIFIED;
        record->device_locked = 0;
    }
}

int swd_generate_root_of_trust_in_asn1() {
    KM_ROOT_OF_TRUST_free(g_root_of_trust);
    g_root_of_trust = KM_ROOT_OF_TRUST_new();
    const km_rot_record* r = &g_rot_record;
    // Any nonzero lock word becomes the single byte 1, so the encoding that keys are bound to does
    // not depend on which nonzero value was reported.
    uint8_t locked = r->device_locked ? 1 : 0;
    bool ok = g_root_of_trust &&
              km_asn1_string_set(g_root_of_trust->verified_boot_key, r->verified_boot_key,
                                 sizeof(r->verified_boot_key)) &&
              km_asn1_string_set(g_root_of_trust->verified_boot_hash, r->verified_boot_hash,
                                 sizeof(r->verified_boot_hash)) &&
              set_enumerated(g_root_of_trust->verified_boot_state, r->verified_boot_state) &&
              km_asn1_string_set(g_root_of_trust->device_locked, &locked, 1);
    if (!ok) {
        KM_LOGE("%sfailed");
        KM_ROOT_OF_TRUST_free(g_root_of_trust);
        // Object and encoding are dropped together, so swd_add_rot and swd_key_rot_der both report
        // failure instead of using half of a rebuild.
        g_root_of_trust = nullptr;
        g_key_rot_der_len = 0;
        return KM_ERROR_UNKNOWN_ERROR;
    }
    encode_key_root_of_trust();
    return 0;
}

KM_ROOT_OF_TRUST* swd_get_root_of_trust() {
    if (!g_root_of_trust) return nullptr;
    return root_of_trust_with_hash(g_root_of_trust->verified_boot_hash);
}

int swd_add_rot(km_stack* set) {
    if (!g_root_of_trust) {
        KM_LOGE("%serror: KM_ROOT_OF_TRUST is empty");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // A failed encoding does not fail swd_generate_root_of_trust_in_asn1; it surfaces here, when a
    // key is about to be bound.
    if (g_key_rot_der_len < 1) {
        KM_LOGE("%si2d_KM_ROOT_OF_TRUST() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int present = km_get_tag(set, KM_TAG_ROOT_OF_TRUST, 0, nullptr);
    // An entry already in the set wins and counts as success, so calling this twice does not add a
    // second one.
    if (present > 0) return 0;
    km_blob value = {g_key_rot_der, static_cast<size_t>(g_key_rot_der_len)};
    if (present < 0 || km_add_tag(set, KM_TAG_ROOT_OF_TRUST, &value, KM_PARAM_FLAG_HIDDEN) != 1) {
        KM_LOGE("%sFailed to get internal root of trust");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

bool swd_key_rot_der(const uint8_t** der, size_t* len) {
    // The pointer handed out is to the static buffer, which the next rebuild overwrites. On false,
    // neither output is written.
    if (!g_root_of_trust || g_key_rot_der_len < 1) return false;
    *der = g_key_rot_der;
    *len = static_cast<size_t>(g_key_rot_der_len);
    return true;
}

int km_is_rot_required(const km_stack* set) {
    uint8_t required = 0;
    int r = km_get_tag(set, KM_TAG_VORLANE_ROT_REQUIRED, 0, &required);
    if (r < 0) {
        KM_LOGE("%sFailed to get tag");
        return 0;
    }
    // An absent tag and a tag with value 0 both give 0, as does a failed read above.
    return r > 0 && required ? 1 : 0;
}

int swd_set_rot_integrity_status(km_stack* set) {
    if (!set) return KM_ERROR_INVALID_ARGUMENT;
    const km_rot_record* r = &g_rot_record;
    uint8_t flags = static_cast<uint8_t>(km_get_integrity_status() & 0x07);
    if (!km_is_user_build()) flags |= kNotUserBuild;
    // Assembled with the whole key; the first 16 bytes are the value.
    uint8_t record[3 + sizeof(r->verified_boot_key)];
    record[0] = flags;
    record[1] = static_cast<uint8_t>(r->device_locked);
    record[2] = static_cast<uint8_t>(r->verified_boot_state);
    memcpy(record + 3, r->verified_boot_key, sizeof(r->verified_boot_key));
    // Only logged: a broken state is still reported to the client through the record and does not
    // fail the request.
    if (r->device_locked != 1 || r->verified_boot_state != KM_VERIFIED_BOOT_VERIFIED || flags != 0) {
        KM_LOGW("%sIntegrity broken state integrity_flag=0x%x,lock_state=%u,boot_state=%u", flags, r->device_locked,
                r->verified_boot_state);
    }
    // Of the 35 bytes assembled, 16 are passed on: the three status bytes and the first 13 bytes
    // of the boot key.
    km_blob value = {record, KM_ROT_STATUS_SIZE};
    if (km_add_tag(set, KM_TAG_ROOT_OF_TRUST, &value, 0) != 1) {
        KM_LOGE("%sFailed to add rot for key gen");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

void km_root_of_trust_reset_for_testing() {
    memset(&g_rot_record, 0, sizeof(g_rot_record));
    KM_ROOT_OF_TRUST_free(g_root_of_trust);
    g_root_of_trust = nullptr;
    // The old bytes stay in the buffer, but a length of 0 keeps both users of the encoding from
    // reading them.
    g_key_rot_der_len = 0;
}
