// Command 41. The answer changes nothing: it reads the root of trust and version records that
// configure filled, and binds them to the challenge with the auth-token key, so that an answer
// cannot be replayed for another challenge.
#include "provisioning/km_maced_rot.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "keys/km_root_of_trust.h"
#include "km_errors.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "km_commands.h"
#include "keys/swd_configure.h"

namespace {

constexpr uint64_t kCborTagRootOfTrust = 40001;
constexpr uint64_t kCborTagCoseMac0 = 17;

}  // namespace

// Builds the payload, MACs it and copies the encoding into a buffer that the caller must release
// with OPENSSL_free. `result` is written only on success.
int32_t gen_maced_rot(const km_rkp_bytes* challenge, km_rkp_buffer* result) {
    if (!challenge || !challenge->data || !result) return KM_ERROR_INVALID_ARGUMENT;
    vcbor::ByteView aad(challenge->data, challenge->len);
    const km_ver_lev_t* ver = swd_get_ver_lev();
    const km_rot_record* rot = swd_get_rot();
    // The array has no keys, so a reader depends on the order: boot key, lock flag, boot state,
    // boot hash, boot patch level. Any nonzero lock value becomes true. The challenge is not part
    // of the payload; it enters the MAC only as additional data.
    vcbor::Bytes payload = vcbor::Encode(vcbor::Tag(
        kCborTagRootOfTrust,
        vcbor::Array({vcbor::Bstr(rot->verified_boot_key, sizeof rot->verified_boot_key),
                      vcbor::Bool(rot->device_locked != 0), vcbor::Uint(rot->verified_boot_state),
                      vcbor::Bstr(rot->verified_boot_hash, sizeof rot->verified_boot_hash),
                      vcbor::Uint(ver->boot_patchlevel)})));
    // Preset for the case where the payload could not be encoded: the MAC step is then skipped and
    // the log below still has a reason to print.
    std::string error = "Out of memory";
    vcbor::Item mac0;
    if (!payload.empty()) mac0 = vcbor::constructCoseMac0(authtoken_mac_function, aad, payload, &error);
    if (!mac0) {
        KM_LOGE("%sconstructCoseMac0 failed. err: %s", error.c_str());
        return KM_ERROR_UNKNOWN_ERROR;
    }
    vcbor::Bytes encoded = vcbor::Encode(vcbor::Tag(kCborTagCoseMac0, mac0));
    // An empty encoding and a failed allocation both end as a null blob and share one error path.
    uint8_t* blob = encoded.empty() ? nullptr : static_cast<uint8_t*>(OPENSSL_malloc(encoded.size()));
    if (!blob) {
        KM_LOGE("%smaced_root_of_trust: vec2blob failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    memcpy(blob, encoded.data(), encoded.size());
    *result = {blob, static_cast<uint32_t>(encoded.size())};
    return 0;
}

int32_t swd_get_root_of_trust(const KM_INDATA* in, KM_OUTDATA* out) {
    const km_asn1_string* challenge = in->bin0;
    // Only a challenge of exactly 16 bytes is accepted; gen_maced_rot itself does not look at the
    // length. `in` and `out` must be valid, as they are used unchecked.
    if (!challenge || !challenge->data || challenge->length != KM_ROT_CHALLENGE_SIZE) {
        KM_LOGE("%sInvalid input, challenge size: %zu", challenge ? challenge->length : size_t{0});
        return KM_ERROR_INVALID_ARGUMENT;
    }
    km_rkp_bytes range = {challenge->data, static_cast<uint32_t>(challenge->length)};
    km_rkp_buffer result = {nullptr, 0};
    int32_t r = gen_maced_rot(&range, &result);
    if (r != 0) {
        KM_LOGE("%sgen_maced_rot() failed. ret: %d", r);
        return r;
    }
    out->bin0 = km_set_ASN1_OCTET_STRING(result.data, result.len);
    // Released before the new string is checked, so the success and the failure path both free the
    // buffer.
    OPENSSL_free(result.data);
    if (!out->bin0) {
        KM_LOGE("%skm_set_ASN1_OCTET_STRING failed");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    return 0;
}
