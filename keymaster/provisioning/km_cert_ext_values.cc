// Value builders of the certificate-extension table: key usage and extended key usage. The
// subject alternative names and the vendor TEE-properties value have files of their own.
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "params/km_tag_values.h"
#include "attestation/km_attest_cert.h"
#include "km_errors.h"
#include "params/km_params.h"
#include "provisioning/km_cert_ext_values.h"
#include "provisioning/km_ext_helpers.h"
#include "log/km_log.h"

namespace {

// Turns a key's parameters into the DER values of two certificate extensions. For key usage,
// purposes or one explicit number become a 16-bit mask, which is written as a BIT STRING. For
// extended key usage, a comma-separated text is split into tokens, each token is matched against
// fixed lists and turned into an object identifier, and the collected sequence is encoded. Both
// public builders write the caller's output pointer only once an encoded value exists, so a
// failure leaves it as it was.
struct purpose_bits {
    uint32_t purpose;
    uint16_t bits;
};
// digitalSignature; keyEncipherment and dataEncipherment; keyEncipherment; keyAgreement; keyCertSign.
constexpr purpose_bits kPurposeBits[] = {
    {KM_PURPOSE_SIGN, 0x80}, {KM_PURPOSE_DECRYPT, 0x30}, {KM_PURPOSE_WRAP_KEY, 0x20}, {KM_PURPOSE_AGREE_KEY, 0x08},
    {KM_PURPOSE_ATTEST_KEY, 0x04},
};

// Extended-key-usage names accepted by their short names.
struct eku_name {
    const char* name;
    const char* oid;
};
// Only the short names are matched from this table: the dotted form of an entry outside id-kp,
// such as 2.5.29.37.0, is refused although anyExtendedKeyUsage is accepted.
constexpr eku_name kEkuNames[] = {
    {"serverAuth", "1.3.6.1.5.5.7.3.1"},  {"clientAuth", "1.3.6.1.5.5.7.3.2"},
    {"codeSigning", "1.3.6.1.5.5.7.3.3"}, {"emailProtection", "1.3.6.1.5.5.7.3.4"},
    {"msSGC", "1.3.6.1.4.1.311.10.3.3"},  {"nsSGC", "2.16.840.1.113730.4.1"},
    {"OCSPSigning", "1.3.6.1.5.5.7.3.9"}, {"timeStamping", "1.3.6.1.5.5.7.3.8"},
    {"DVCS", "1.3.6.1.5.5.7.3.10"},       {"anyExtendedKeyUsage", "2.5.29.37.0"},
};
// Key purposes under id-kp (1.3.6.1.5.5.7.3) accepted as dotted numbers.
constexpr char kKpArc[] = "1.3.6.1.5.5.7.3.";
// 11 and 12 are not in the list, so 1.3.6.1.5.5.7.3.11 is refused while 1.3.6.1.5.5.7.3.13 passes.
constexpr int kKpNumbers[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 14};
// Must hold the longest identifier and its terminator, because snprintf would cut a longer one
// silently. The longest now is that of msSGC, 22 characters.
constexpr size_t kOidTextMax = 32;

// The token points into the list text and has no terminator of its own, so the length is compared
// first; that also bounds memcmp and stops a prefix from matching.
bool token_is(const uint8_t* token, size_t len, const char* text) {
    return strlen(text) == len && memcmp(token, text, len) == 0;
}

// The dotted identifier of an accepted name (case-sensitive, whole token), written to `oid`.
bool eku_oid_of(const uint8_t* token, size_t len, char (&oid)[kOidTextMax]) {
    for (const eku_name& e : kEkuNames) {
        if (token_is(token, len, e.name)) {
            snprintf(oid, sizeof(oid), "%s", e.oid);
            return true;
        }
    }
    // Each candidate is written into oid and compared there, so a match leaves the answer in
    // place. After a false return oid holds the last candidate tried and must not be used.
    for (int n : kKpNumbers) {
        snprintf(oid, sizeof(oid), "%s%d", kKpArc, n);
        if (token_is(token, len, oid)) return true;
    }
    return false;
}

// Appends the identifiers of the names in the blank-free list, in text order.
int add_eku_names(EXTENDED_KEY_USAGE* eku, const uint8_t* text, size_t len) {
    const uint8_t* pos = text;
    const uint8_t* end = text + len;
    while (pos < end) {
        const uint8_t* token = nullptr;
        size_t token_len = 0;
        // The token is a view into text, which therefore has to stay allocated until the loop
        // ends.
        pos = km_next_token(pos, static_cast<size_t>(end - pos), ',', &token, &token_len);
        char oid[kOidTextMax];
        if (!eku_oid_of(token, token_len, oid)) {
            KM_LOGE("%sThis key usage is not acceptable");
            return -1;
        }
        // The 1 makes OpenSSL read the text as a dotted number only, without looking it up as a
        // registered name.
        ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
        // A successful push hands obj to the stack. Only when the push fails is it still owned
        // here, and ASN1_OBJECT_free accepts the null of a failed conversion. Identifiers pushed
        // earlier stay in eku for the caller to free.
        if (!obj || !sk_ASN1_OBJECT_push(eku, obj)) {
            KM_LOGE("%sFailed to allocate memory");
            ASN1_OBJECT_free(obj);
            return -1;
        }
    }
    return 0;
}

// The DER ExtendedKeyUsage of the blank-free list; none after a logged failure.
km_asn1_string* build_ext_key_usage(const uint8_t* text, size_t len) {
    EXTENDED_KEY_USAGE* eku = sk_ASN1_OBJECT_new_null();
    if (!eku) {
        KM_LOGE("%sFailed to allocate memory");
        return nullptr;
    }
    km_asn1_string* value = nullptr;
    if (add_eku_names(eku, text, len) != 0) {
        // Logged where it failed.
    } else if (sk_ASN1_OBJECT_num(eku) == 0) {
        // An empty list returns no value, just as a failure does, so km_build_ext_key_usage
        // reports it as an invalid argument instead of leaving the extension out.
        KM_LOGW("%sEXTKU is empty!");
    } else {
        km_i2d_step step = km_i2d_to_string(i2d_EXTENDED_KEY_USAGE, eku, &value);
        if (step == KM_I2D_LENGTH) KM_LOGE("%sEXTENDED_KEY_USAGE cannot get length");
        if (step == KM_I2D_ALLOC) KM_LOGE("%sfailed to allocate memory");
        if (step == KM_I2D_ENCODE) KM_LOGE("%sfailed to serialize extku");
    }
    // Frees the stack together with its identifiers, on the success path and after a partly filled
    // list alike.
    sk_ASN1_OBJECT_pop_free(eku, ASN1_OBJECT_free);
    return value;
}

}  // namespace

uint16_t km_purpose_to_key_usage(const km_stack* key_chars) {
    uint16_t usage = 0;
    for (const purpose_bits& p : kPurposeBits) {
        // Only a result of 1 adds bits. Purposes without a table row, such as VERIFY, add none,
        // and overlapping rows merge: SIGN with WRAP_KEY gives 0x80 | 0x20 = 0xA0, DECRYPT with
        // WRAP_KEY stays 0x30.
        if (km_is_tag_value_exist(key_chars, KM_TAG_PURPOSE, &p.purpose) == 1) usage |= p.bits;
    }
    return usage;
}

int km_build_key_usage(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out) {
    uint16_t usage = 0;
    // In this branch the purposes alone decide, and an explicit usage tag in the key is not looked
    // at.
    if (swd_is_tak_attest(key_chars, attest_par)) {
        usage = km_purpose_to_key_usage(key_chars);
    } else {
        uint32_t explicit_usage = 0;
        int count = km_get_tag(key_chars, KM_TAG_VORLANE_KEY_USAGE, 0, &explicit_usage);
        if (count < 0) {
            KM_LOGE("%skm_get_tag() failed");
            return count;
        }
        // The explicit number counts only when the tag occurs exactly once, and then even a 0 is
        // taken as given. With no entry or several, the purposes decide.
        usage = count == 1 ? static_cast<uint16_t>(explicit_usage) : km_purpose_to_key_usage(key_chars);
    }
    // The first octet holds digitalSignature (0x80) down to encipherOnly; the second decipherOnly.
    const unsigned char bits[2] = {static_cast<unsigned char>(usage & 0xFF), static_cast<unsigned char>(usage >> 8)};
    ASN1_BIT_STRING* bs = ASN1_BIT_STRING_new();
    if (!bs) {
        KM_LOGE("%sASN1_BIT_STRING_new() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (!ASN1_BIT_STRING_set(bs, const_cast<unsigned char*>(bits), sizeof(bits))) {
        KM_LOGE("%sASN1_BIT_STRING_set() failed");
        ASN1_BIT_STRING_free(bs);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // i2d drops the trailing zero bits: SIGN alone is 03 02 07 80, no bit at all 03 01 00.
    km_asn1_string* value = nullptr;
    km_i2d_step step = km_i2d_to_string(i2d_ASN1_BIT_STRING, static_cast<const ASN1_BIT_STRING*>(bs), &value);
    ASN1_BIT_STRING_free(bs);
    if (step == KM_I2D_ALLOC) KM_LOGE("%sFailed to allocate memory");
    if (step == KM_I2D_LENGTH || step == KM_I2D_ENCODE) KM_LOGE("%sFailed to i2d bitstring");
    if (step != KM_I2D_DONE) return KM_ERROR_UNKNOWN_ERROR;
    *out = value;
    return 0;
}

int km_build_ext_key_usage(const km_stack* key_chars, const km_stack*, km_asn1_string** out) {
    km_bytes text;
    int found = km_read_list_text(key_chars, KM_TAG_VORLANE_EXTENDED_KEY_USAGE, &text);
    if (found < 0) {
        KM_LOGE("%sFailed to get tag");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // A missing tag is a success without a value, unlike a tag whose list has no names, which
    // fails below.
    if (found == 0) {
        KM_LOGW("%skey extended usage won't be added");
        return 0;
    }
    km_asn1_string* value = build_ext_key_usage(text.data, text.len);
    // The text can go before the result is checked, since the encoded value is built from parsed
    // identifiers and keeps no pointer into it.
    free(text.data);
    if (!value) {
        KM_LOGE("%sFailed to build key extended usage");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    *out = value;
    return 0;
}
