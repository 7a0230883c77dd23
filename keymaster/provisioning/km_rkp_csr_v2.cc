// Command 44, the version-2 certificate request. Nothing is encrypted: the keys, the device
// information and the server's challenge are signed with the device key of the boot
// certificate chain, and the factory-key chain vouches for that key. No random input enters
// the signed data, so one device answers the same input with the same signed bytes.
#include <openssl/crypto.h>

#include <cstring>
#include <string>

#include "km_errors.h"
#include "provisioning/km_rkp_bcc.h"
#include "provisioning/km_rkp_csr.h"
#include "provisioning/km_rkp_pubkeys.h"
#include "provisioning/km_rkp_request.h"
#include "der/km_asn1_util.h"
#include "log/km_log.h"
#include "km_commands.h"

namespace {

constexpr uint64_t kCsrPayloadVersion = 3;
constexpr uint64_t kCsrVersion = 1;
constexpr char kCsrPayloadText[] = "keymint";

// [1, factory-key certificate map, BCC, signed data]; the caller wipes the device key.
vcbor::Item BuildCsr(km_stack* par, const vcbor::Item& pubkeys, const km_rkp_bytes& challenge,
                     const km_device_info& info, uint8_t bcc_key[KM_BCC_PRIVATE_KEY_SIZE]) {
    vcbor::Bytes csr_payload = vcbor::Encode(vcbor::Array(
        {vcbor::Uint(kCsrPayloadVersion), vcbor::Tstr(kCsrPayloadText), BuildDeviceInfoMap(info), pubkeys}));
    vcbor::Bytes signed_payload =
        vcbor::Encode(vcbor::Array({vcbor::Bstr(challenge.data, challenge.len), vcbor::Bstr(csr_payload)}));
    if (csr_payload.empty() || signed_payload.empty()) return vcbor::Item();
    vcbor::Item bcc;
    int32_t status = GenerateBcc(false, bcc_key, &bcc);
    if (status != 0) {
        KM_LOGE("%sGenerateBcc failed. ret: %d", status);
        return vcbor::Item();
    }
    std::string error;
    vcbor::Item signed_data =
        vcbor::constructCoseSign1(vcbor::ByteView(bcc_key, KM_BCC_PRIVATE_KEY_SIZE), signed_payload, {}, &error);
    if (!signed_data) {
        // Without the signature there is no request to answer with.
        KM_LOGE("%sconstructCoseSign1 failed: %s", error.c_str());
        return vcbor::Item();
    }
    vcbor::Item certs;
    status = CreateVakCertChain(par, bcc_key, &certs);
    if (status != 0) {
        KM_LOGE("%sCreateVakCertChain failed. ret: %d", status);
        return vcbor::Item();
    }
    return vcbor::Array({vcbor::Uint(kCsrVersion), certs, bcc, signed_data});
}

}  // namespace

int32_t gen_rkp_csr_v2(km_stack* par, uint64_t key_count, const km_rkp_keys_to_sign* keys,
                       const km_rkp_bytes* challenge, const km_device_info* info, km_rkp_buffer* csr) {
    // The key count must describe the list: the check reads that many keys from it.
    if (!par || !keys || (keys->count > 0 && !keys->keys) || key_count != keys->count || !challenge ||
        !challenge->data || !info) {
        return KM_ERROR_INVALID_ARGUMENT;
    }
    if (challenge->len > KM_RKP_CSR_V2_CHALLENGE_MAX) {
        KM_LOGE("%sChallenge is too large. %d expected. %zu actual.", static_cast<int>(KM_RKP_CSR_V2_CHALLENGE_MAX),
                static_cast<size_t>(challenge->len));
        return KM_ERROR_INVALID_ARGUMENT;
    }
    km_rkp_pubkeys pubkeys =
        validateAndExtractPubkeys(false, static_cast<uint32_t>(key_count), keys->keys, rkp_kmac_function);
    if (pubkeys.status != KM_RKP_STATUS_OK) {
        KM_LOGE("%sFailed to validate and extract the public keys for the CSR. ret: %d", pubkeys.status);
        return pubkeys.status;
    }
    uint8_t bcc_key[KM_BCC_PRIVATE_KEY_SIZE] = {};
    vcbor::Item request = BuildCsr(par, pubkeys.keys, *challenge, *info, bcc_key);
    OPENSSL_cleanse(bcc_key, sizeof bcc_key);
    if (!request) {
        KM_LOGE("%sFailed to build CSR");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    vcbor::Bytes encoded = vcbor::Encode(request);
    uint8_t* blob = csr && !encoded.empty() ? static_cast<uint8_t*>(OPENSSL_malloc(encoded.size())) : nullptr;
    if (!blob) {
        KM_LOGE("%scsr_blob: vec2blob failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    memcpy(blob, encoded.data(), encoded.size());
    *csr = {blob, static_cast<uint32_t>(encoded.size())};
    return 0;
}

int32_t swd_generate_rkp_csr_v2(const KM_INDATA* in, KM_OUTDATA* out) {
    km_rkp_request req;
    km_rkp_buffer csr = {nullptr, 0};
    int32_t r = km_rkp_request_read(in, in->bin0, &req);
    if (r == 0) {
        r = gen_rkp_csr_v2(in->par, req.key_count, &req.keys, &req.challenge, &req.info, &csr);
        if (r != 0) {
            KM_LOGE("%sgen_rkp_csr_v2() failed. ret: %d", r);
        } else if (!(out->bin0 = km_set_ASN1_OCTET_STRING(csr.data, csr.len))) {
            KM_LOGE("%skm_set_ASN1_OCTET_STRING failed");
            r = KM_ERROR_MEMORY_ALLOCATION_FAILED;
        }
    }
    km_rkp_request_release(&req);
    OPENSSL_free(csr.data);
    if (r < 0) {
        KM_LOGE("%sswd_generate_rkp_csr() failed. ret:%d", r);
        return KM_RKP_STATUS_FAILED;
    }
    return r;
}
