// The certificate shell: family choice, issuer, serial, issuer name, validity, key identifiers
// and the placeholder signature.
#include "attestation/km_attest_cert.h"

#include <openssl/bn.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "params/km_tag_values.h"
#include "attestation/km_cert_helpers.h"
#include "params/km_params.h"
#include "log/km_log.h"

namespace {

// A vendor issuer value that begins with this keeps swd_is_tak_attest from choosing the TAK
// family.
constexpr char kVendorPrefix[] = "vorlane";
// Common name of the issuer when the parameters supply no usable name.
constexpr char kDefaultIssuer[] = "Android Keystore Key";
// 9999-12-31T23:59:59.999Z, the last instant an X.509 time can hold.
constexpr uint64_t kMaxCertMillis = 253402300799999ull;
// The same instant in whole seconds: 253402300799999 / 1000, rounded down.
constexpr int64_t kMaxCertSeconds = 253402300799ll;

// The length test comes first so that memcmp never reads past the value. A missing or shorter
// value does not match, while one equal to the prefix does: "vorlane1" matches and "vor" does not.
bool value_starts_with(const km_asn1_string* v, const char* prefix) {
    size_t n = strlen(prefix);
    return v && v->length >= n && memcmp(v->data, prefix, n) == 0;
}

// The value of a byte tag when present exactly once, else none.
const km_asn1_string* single_value(const km_stack* par, uint32_t tag) {
    // A repeated tag is treated like an absent one, so no caller has to choose between two values.
    return km_get_tag(par, tag, 0, nullptr) == 1 ? km_get_km_param_value(par, tag, 0) : nullptr;
}

// A DER name from a byte tag: 1 and the name, 0 when absent or empty, -1 when unreadable.
int name_from_tag(const km_stack* par, uint32_t tag, X509_NAME** out) {
    // A tag that occurs twice also ends in 0, which leads get_issuer_name to the default name.
    int count = km_get_tag(par, tag, 0, nullptr);
    if (count < 0) return -1;
    const km_asn1_string* v = count == 1 ? km_get_km_param_value(par, tag, 0) : nullptr;
    if (!v || v->length == 0) return 0;
    // d2i_X509_NAME advances the pointer it is given, so it gets a copy, and the position it
    // reaches shows how much was read.
    const unsigned char* p = v->data;
    *out = d2i_X509_NAME(nullptr, &p, static_cast<long>(v->length));
    // Bytes left over after the name make it unreadable, even if the name itself parsed.
    // X509_NAME_free accepts null, so both failures share this path.
    if (!*out || p != v->data + v->length) {
        X509_NAME_free(*out);
        *out = nullptr;
        KM_LOGE("%sFailed to get 509_NAME");
        return -1;
    }
    return 1;
}

// Returns a new name that the caller must free, or null on failure. The -1 for the length lets
// OpenSSL measure the string, and the last two arguments append the entry as a new component.
X509_NAME* default_issuer() {
    X509_NAME* name = X509_NAME_new();
    if (!name || !X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                             reinterpret_cast<const unsigned char*>(kDefaultIssuer), -1, -1, 0)) {
        KM_LOGE("%sX509_NAME_add_entry_by_txt() failed");
        KM_LOGE("%sFailed to form KM_ATTEST_CERT_ISSUER issuer");
        X509_NAME_free(name);
        return nullptr;
    }
    return name;
}

// The issuer of a certificate without issuer certificate: a caller key's issuer subject, or the
// certificate's own subject when it issues itself.
X509_NAME* get_issuer_name(const km_stack* par, int mode) {
    // The caller owns the result. An absent name falls back to the default, but an unreadable one
    // fails, so malformed input is not silently replaced.
    bool caller_key = mode == KM_ATTEST_FACTORY || mode == KM_ATTEST_CALLER_KEY;
    uint32_t tag = caller_key ? KM_TAG_ATTESTATION_KEY_ISSUER_SUBJECT : KM_TAG_CERTIFICATE_SUBJECT;
    X509_NAME* name = nullptr;
    int found = name_from_tag(par, tag, &name);
    if (found < 0) {
        if (caller_key) {
            KM_LOGE("%sFailed to get attestation issuer subject name");
        } else {
            KM_LOGE("%sFailed to get certificate subject");
        }
        return nullptr;
    }
    return found == 1 ? name : default_issuer();
}

// The date of `tag` in seconds, clamped to what a certificate can hold; 0, or 1 when absent.
int cert_seconds(const km_stack* par, uint32_t tag, bool not_after, int64_t* out) {
    // Milliseconds are cut to whole seconds, so 1500 gives 1. A value beyond the limit becomes the
    // last valid second for the end date, but 0, the start of 1970, for the start date.
    uint64_t millis = 0;
    if (km_get_tag(par, tag, 0, &millis) != 1) return 1;
    if (millis > kMaxCertMillis) {
        *out = not_after ? kMaxCertSeconds : 0;
    } else {
        *out = static_cast<int64_t>(millis / 1000);
    }
    return 0;
}

// Sets one end of the validity period and returns 0 or an error code. With an issuer certificate
// its date is copied and the dates in par are ignored; without one the date must be in par,
// exactly once.
int set_validity(const km_stack* par, X509* issuer, X509* cert, bool not_after) {
    const char* what = not_after ? "na" : "nb";
    int r = KM_ERROR_UNKNOWN_ERROR;
    if (issuer) {
        // The getter lends a pointer into the issuer and the set1 call copies the time, so nothing
        // is freed on this path.
        const ASN1_TIME* t = not_after ? X509_get0_notAfter(issuer) : X509_get0_notBefore(issuer);
        if (!t) {
            KM_LOGE(not_after ? "%sX509_get_notAfter() failed" : "%sX509_get_notBefore() failed");
        } else if (!(not_after ? X509_set1_notAfter(cert, t) : X509_set1_notBefore(cert, t))) {
            KM_LOGE(not_after ? "%sX509_set_notAfter() failed" : "%sX509_set_notBefore() failed");
        } else {
            return 0;
        }
        KM_LOGE("%shal_cert_set/copy_%s_time() failed", what);
        return r;
    }
    int64_t seconds = 0;
    if (cert_seconds(par, not_after ? KM_TAG_CERTIFICATE_NOT_AFTER : KM_TAG_CERTIFICATE_NOT_BEFORE, not_after,
                     &seconds) != 0) {
        // A missing date has its own error code for each end, so the caller can tell which one was
        // not given.
        return not_after ? KM_ERROR_MISSING_NOT_AFTER : KM_ERROR_MISSING_NOT_BEFORE;
    }
    ASN1_TIME* t = ASN1_TIME_set(nullptr, static_cast<time_t>(seconds));
    if (!t) {
        KM_LOGE("%sASN1_TIME_set() failed");
    } else if (!(not_after ? X509_set1_notAfter(cert, t) : X509_set1_notBefore(cert, t))) {
        KM_LOGE(not_after ? "%sX509_set_notAfter() failed" : "%sX509_set_notBefore() failed");
    } else {
        r = 0;
    }
    // The certificate holds its own copy, so the time is freed on success and failure alike; null
    // is accepted.
    ASN1_TIME_free(t);
    if (r != 0) KM_LOGE("%shal_cert_set/copy_%s_time() failed", what);
    return r;
}

// The bytes are read as an unsigned big-endian number, so 01 00 becomes 256 and a leading 80 does
// not make the serial negative. An absent, empty or repeated tag gives serial 1.
bool set_serial(X509* cert, const km_stack* par) {
    const km_asn1_string* serial = single_value(par, KM_TAG_CERTIFICATE_SERIAL);
    ASN1_INTEGER* sn = nullptr;
    if (serial && serial->length > 0) {
        BIGNUM* bn = BN_bin2bn(serial->data, static_cast<int>(serial->length), nullptr);
        if (!bn) {
            KM_LOGE("%sBN_bin2bn() failed");
            return false;
        }
        sn = BN_to_ASN1_INTEGER(bn, nullptr);
        BN_free(bn);
        if (!sn) {
            KM_LOGE("%sBN_to_ASN1_INTEGER() failed");
            return false;
        }
    } else {
        sn = ASN1_INTEGER_new();
        if (!sn || !ASN1_INTEGER_set(sn, 1)) {
            KM_LOGE("%sASN1_INTEGER_set() failed");
            ASN1_INTEGER_free(sn);
            return false;
        }
    }
    // X509_set_serialNumber copies the number, so sn is freed whether or not it succeeds.
    bool ok = X509_set_serialNumber(cert, sn) == 1;
    if (!ok) KM_LOGE("%sX509_set_sn() failed");
    ASN1_INTEGER_free(sn);
    return ok;
}

}  // namespace

// The key's own parameters take precedence: once they hold the tag, attest_par is not consulted,
// even if the value does not match or the tag is repeated, which counts as no match.
int km_vendor_issuer_starts_with(const km_stack* key_par, const km_stack* attest_par, const char* prefix) {
    if (km_get_tag(key_par, KM_TAG_VENDOR_ISSUER, 0, nullptr) > 0) {
        return value_starts_with(single_value(key_par, KM_TAG_VENDOR_ISSUER), prefix) ? 1 : 0;
    }
    return value_starts_with(single_value(attest_par, KM_TAG_VENDOR_ISSUER), prefix) ? 1 : 0;
}

// Returns 1 for the TAK family and 0 for VAK. A vendor issuer in key_par decides alone, so a value
// of "other" gives 1 even when KM_TAG_VAK_ATTESTATION is present.
int swd_is_tak_attest(const km_stack* key_par, const km_stack* attest_par) {
    if (km_get_tag(key_par, KM_TAG_VENDOR_ISSUER, 0, nullptr) > 0) {
        return km_vendor_issuer_starts_with(key_par, attest_par, kVendorPrefix) ? 0 : 1;
    }
    // Only attest_par can match here, since key_par was just found to have no vendor issuer. The
    // VAK tag is the last thing that can still give 0.
    if (km_vendor_issuer_starts_with(key_par, attest_par, kVendorPrefix)) return 0;
    return km_get_tag(key_par, KM_TAG_VAK_ATTESTATION, 0, nullptr) > 0 ? 0 : 1;
}

// VAK has one key blob tag for all algorithms. For TAK, everything other than RSA takes the EC
// tag.
uint32_t km_factory_key_tag(int tak, uint32_t algorithm) {
    if (!tak) return KM_TAG_VAK_KEY_BLOB;
    return algorithm == KM_ALGORITHM_RSA ? KM_TAG_TAK_RSA_KEY_BLOB : KM_TAG_TAK_EC_KEY_BLOB;
}

// Branches exactly as km_factory_key_tag does, so pass both the same arguments or the certificate
// will not belong to the key.
uint32_t km_factory_cert_tag(int tak, uint32_t algorithm) {
    if (!tak) return KM_TAG_VAK_CERT;
    return algorithm == KM_ALGORITHM_RSA ? KM_TAG_TAK_RSA_CERT : KM_TAG_TAK_EC_CERT;
}

// The caller owns the certificate returned. Null covers an absent, empty or repeated tag as well
// as DER that does not parse.
X509* swd_get_issuer_cert(const km_stack* par, uint32_t tag) {
    const km_asn1_string* der = single_value(par, tag);
    if (!der || der->length == 0) {
        KM_LOGE("%sfailed to get issuer cert");
        return nullptr;
    }
    const unsigned char* p = der->data;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der->length));
    if (!cert) KM_LOGE("%sd2i_X509() failed");
    return cert;
}

// Sets only the version and the serial; issuer name, validity and extensions come from the other
// functions here. Version 3 is required because the key identifiers are extensions. The caller
// owns the result.
X509* swd_cert_new(const km_stack* par) {
    X509* cert = X509_new();
    if (!cert) return nullptr;
    if (!X509_set_version(cert, X509_VERSION_3)) {
        KM_LOGE("%sX509_set_version() failed");
        X509_free(cert);
        return nullptr;
    }
    if (!set_serial(cert, par)) {
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

// With an issuer certificate its subject becomes the issuer name, and par and mode are not used.
// They matter only without one, when get_issuer_name chooses.
int swd_attest_set_issuer_name(X509* issuer, X509* cert, const km_stack* par, int mode) {
    if (issuer) {
        X509_NAME* subject = X509_get_subject_name(issuer);
        if (!subject) {
            KM_LOGE("%sFailed X509_get_subject_name");
            return KM_ERROR_UNKNOWN_ERROR;
        }
        if (!X509_set_issuer_name(cert, subject)) {
            KM_LOGE("%sX509_set_issuer_name() failed");
            return KM_ERROR_UNKNOWN_ERROR;
        }
        return 0;
    }
    X509_NAME* name = get_issuer_name(par, mode);
    if (!name) {
        KM_LOGE("%sFailed to get_issuer_name");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int ok = X509_set_issuer_name(cert, name);
    // The certificate took a copy, so this name is freed before the result is checked. The subject
    // above was only borrowed from the issuer and must not be freed.
    X509_NAME_free(name);
    if (!ok) {
        KM_LOGE("%sX509_set_issuer_name() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

int swd_attest_set_not_before(const km_stack* par, X509* issuer, X509* cert) {
    return set_validity(par, issuer, cert, false);
}

int swd_attest_set_not_after(const km_stack* par, X509* issuer, X509* cert) {
    return set_validity(par, issuer, cert, true);
}

// Writes the issuer's subject key identifier into the certificate as its authority key identifier.
// Without an issuer, or if the issuer has no such extension, it warns, adds nothing and still
// returns 0.
int swd_cert_copy_auth_keyid_ext(X509* cert, X509* issuer) {
    ASN1_OCTET_STRING* skid =
        issuer ? static_cast<ASN1_OCTET_STRING*>(X509_get_ext_d2i(issuer, NID_subject_key_identifier, nullptr, nullptr))
               : nullptr;
    if (!skid) {
        KM_LOGW("%sskip: X509_get_ext_d2i() failed or issuer has no AKID ext");
        return 0;
    }
    AUTHORITY_KEYID* akid = AUTHORITY_KEYID_new();
    int r = KM_ERROR_UNKNOWN_ERROR;
    if (akid) {
        // The identifier now belongs to akid. Clearing skid prevents a double free below, where it
        // is released only if akid could not be allocated.
        akid->keyid = skid;
        skid = nullptr;
        // The extension is added as non-critical. X509V3_ADD_DEFAULT refuses one that already
        // exists, so a second call on the same certificate returns an error.
        if (X509_add1_ext_i2d(cert, NID_authority_key_identifier, akid, 0, X509V3_ADD_DEFAULT) == 1) r = 0;
    }
    AUTHORITY_KEYID_free(akid);
    ASN1_OCTET_STRING_free(skid);
    return r;
}

// The identifier is the 20-byte SHA-1 digest of the certificate's public key, so the key must be
// set before this call. If no digest can be made, nothing is added and the result is 0.
int swd_cert_add_subj_keyid_ext(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!X509_pubkey_digest(cert, EVP_sha1(), md, &len) || len == 0 || len > 64) return 0;
    ASN1_OCTET_STRING* skid = ASN1_OCTET_STRING_new();
    int r = KM_ERROR_UNKNOWN_ERROR;
    if (skid && ASN1_OCTET_STRING_set(skid, md, static_cast<int>(len)) &&
        X509_add1_ext_i2d(cert, NID_subject_key_identifier, skid, 0, X509V3_ADD_DEFAULT) == 1) {
        r = 0;
    }
    ASN1_OCTET_STRING_free(skid);
    return r;
}

// Returns 1 on success, unlike the setters above, which return 0, so a caller must not take a
// nonzero result for an error.
int swd_fake_sign_cert(X509* cert) {
    // Both algorithm fields name sha256WithRSAEncryption; the signature is one zero byte.
    const X509_ALGOR* outer_alg = nullptr;
    const ASN1_BIT_STRING* sig = nullptr;
    // These getters return const pointers to the certificate's own fields. Writing through the
    // casts below changes the certificate in place, and none of them may be freed.
    X509_get0_signature(&sig, &outer_alg, cert);
    X509_ALGOR* outer = const_cast<X509_ALGOR*>(outer_alg);
    X509_ALGOR* inner = const_cast<X509_ALGOR*>(X509_get0_tbs_sigalg(cert));
    ASN1_BIT_STRING* signature = const_cast<ASN1_BIT_STRING*>(sig);
    static const unsigned char kZero[1] = {0};
    // X.509 requires the algorithm inside the signed part and the one beside the signature to be
    // identical, so both are set to the same value.
    if (!outer || !inner || !signature ||
        !X509_ALGOR_set0(inner, OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL, nullptr) ||
        !X509_ALGOR_set0(outer, OBJ_nid2obj(NID_sha256WithRSAEncryption), V_ASN1_NULL, nullptr) ||
        !ASN1_STRING_set(signature, kZero, sizeof(kZero))) {
        KM_LOGE("%sASN1_STRING_set() failed");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    // Keep the zero byte: without this the encoder would drop trailing zero bits.
    signature->flags = (signature->flags & ~0x07L) | ASN1_STRING_FLAG_BITS_LEFT;
    return 1;
}

km_asn1_string* km_cert_to_der(X509* cert) {
    unsigned char* der = nullptr;
    // With der null, i2d_X509 allocates the buffer itself and returns its length, or a value of
    // zero or less on failure, which makes the result null. The buffer is released here in both
    // cases.
    int len = i2d_X509(cert, &der);
    km_asn1_string* out = len > 0 ? km_set_ASN1_OCTET_STRING(der, static_cast<size_t>(len)) : nullptr;
    OPENSSL_free(der);
    return out;
}
