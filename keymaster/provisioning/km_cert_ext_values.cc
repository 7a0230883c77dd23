// Value builders of the certificate-extension table. Key usage is built here; the vendor
// TEE-properties, extended-key-usage and subject-alternative-name values come with the
// certificate-request work and give no value until then, so those extensions are left out.
#include <openssl/asn1.h>

#include "attestation/km_attest_cert.h"
#include "km_errors.h"
#include "params/km_params.h"
#include "provisioning/km_cert_ext_values.h"
#include "shell/km_log.h"

namespace {

struct purpose_bits {
    uint32_t purpose;
    uint16_t bits;
};
// digitalSignature; keyEncipherment and dataEncipherment; keyEncipherment; keyAgreement; keyCertSign.
constexpr purpose_bits kPurposeBits[] = {
    {KM_PURPOSE_SIGN, 0x80}, {KM_PURPOSE_DECRYPT, 0x30}, {KM_PURPOSE_WRAP_KEY, 0x20}, {KM_PURPOSE_AGREE_KEY, 0x08},
    {KM_PURPOSE_ATTEST_KEY, 0x04},
};

}  // namespace

uint16_t km_purpose_to_key_usage(const km_stack* key_chars) {
    uint16_t usage = 0;
    for (const purpose_bits& p : kPurposeBits) {
        if (km_is_tag_value_exist(key_chars, KM_TAG_PURPOSE, &p.purpose) == 1) usage |= p.bits;
    }
    return usage;
}

int km_build_key_usage(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out) {
    uint16_t usage = 0;
    if (swd_is_tak_attest(key_chars, attest_par)) {
        usage = km_purpose_to_key_usage(key_chars);
    } else {
        uint32_t explicit_usage = 0;
        int count = km_get_tag(key_chars, KM_TAG_VORLANE_KEY_USAGE, 0, &explicit_usage);
        if (count < 0) {
            KM_LOGE("%skm_get_tag() failed");
            return count;
        }
        usage = count == 1 ? static_cast<uint16_t>(explicit_usage) : km_purpose_to_key_usage(key_chars);
    }
    // The first octet holds digitalSignature (0x80) down to encipherOnly; the second decipherOnly.
    const unsigned char bits[2] = {static_cast<unsigned char>(usage & 0xFF), static_cast<unsigned char>(usage >> 8)};
    ASN1_BIT_STRING* bs = ASN1_BIT_STRING_new();
    if (!bs || !ASN1_BIT_STRING_set(bs, const_cast<unsigned char*>(bits), sizeof(bits))) {
        KM_LOGE("%sASN1_BIT_STRING_set() failed");
        ASN1_BIT_STRING_free(bs);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    unsigned char* der = nullptr;
    int len = i2d_ASN1_BIT_STRING(bs, &der);
    ASN1_BIT_STRING_free(bs);
    km_asn1_string* value = len > 0 ? km_set_ASN1_OCTET_STRING(der, static_cast<size_t>(len)) : nullptr;
    OPENSSL_free(der);
    if (!value) {
        KM_LOGE("%sFailed to i2d bitstring");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    *out = value;
    return 0;
}

int km_build_ext_key_usage(const km_stack* key_chars, const km_stack*, km_asn1_string**) {
    if (km_get_tag(key_chars, KM_TAG_VORLANE_EXTENDED_KEY_USAGE, 0, nullptr) <= 0) {
        KM_LOGW("%skey extended usage won't be added");
    }
    return 0;
}

int km_build_subject_alt(const km_stack*, const km_stack*, km_asn1_string**) { return 0; }

int km_build_tarq_properties(const km_stack*, const km_stack*, km_asn1_string**) { return 0; }
