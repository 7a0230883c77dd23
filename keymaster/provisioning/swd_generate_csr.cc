// Command 23: the certification request of a key that the normal world keeps as a key blob.
// The command keeps nothing: it opens the blob, builds the request, has the key sign it, checks
// the signature and answers the DER request. It checks no purpose or authorization of the key
// beyond what opening the blob checks: requests for decryption, wrapping and agreement keys
// are meant (their key-usage bits are built for them), and the operation checks would need a
// request time, an auth token and a usage record that this request does not carry.
#include "provisioning/km_csr.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include "attestation/km_attest_keys.h"
#include "attestation/km_cert_helpers.h"
#include "keys/km_key_characteristics.h"
#include "km_errors.h"
#include "params/km_tag_values.h"
#include "params/km_params.h"
#include "log/km_log.h"
#include "km_commands.h"

namespace {

constexpr uint32_t kCmdGenerateCsr = 23;

// The key's private key, RSA or EC by its algorithm; none after a logged failure.
EVP_PKEY* get_evp_key(const KM_KEY_BLOB* key) {
    uint32_t algorithm = 0;
    if (km_get_tag(key->par, KM_TAG_ALGORITHM, 0, &algorithm) != 1) {
        KM_LOGE("%sFailed to get algorithm from key");
        return nullptr;
    }
    if (algorithm != KM_ALGORITHM_RSA && algorithm != KM_ALGORITHM_EC) {
        KM_LOGE("%sUnsupported algorithm for attestation");
        return nullptr;
    }
    // The DER private key as generation and import keep it in the blob.
    return km_parse_private_key(key->key, algorithm == KM_ALGORITHM_RSA ? EVP_PKEY_RSA : EVP_PKEY_EC);
}

// The subject from the key's own subject text, CN "Android Keystore Key" without one.
int km_set_csr_subject_name(X509_REQ* req, const km_stack* key_par) {
    X509_NAME* name = nullptr;
    if (create_subject(key_par, &name, 0) != 0) {
        KM_LOGE("%sFailed to create subject");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int ok = X509_REQ_set_subject_name(req, name);
    X509_NAME_free(name);
    if (!ok) {
        KM_LOGE("%sFailed to set subject");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

void free_extensions(STACK_OF(X509_EXTENSION) * exts) { sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free); }

// The extensions of the certificate-extension table whose builders give a value, in
// table order; -1 after a logged failure.
int add_table_extensions(STACK_OF(X509_EXTENSION) * exts, const km_stack* key_par, const km_stack* request_par) {
    for (const km_cert_ext_row& row : km_cert_ext_table) {
        km_asn1_string* value = nullptr;
        if (row.build(key_par, request_par, &value) != 0) return -1;
        if (!value) continue;
        X509_EXTENSION* ext = create_ext_by_oid(value, row.oid, row.critical);
        km_asn1_string_free(value);
        if (!ext) {
            KM_LOGE("%sFailed to build tarq extension");
            return -1;
        }
        if (!sk_X509_EXTENSION_push(exts, ext)) {
            KM_LOGE("%sFailed to push extension");
            X509_EXTENSION_free(ext);
            return -1;
        }
    }
    return 0;
}

// The marker, then the extension request of the table's values.
int form_extensions_stack(X509_REQ* req, km_stack* key_par, const km_stack* request_par) {
    const uint8_t yes = 1;
    if (km_add_tag(key_par, KM_TAG_VORLANE_CSR_INTERNAL, &yes, 0) < 1) {
        KM_LOGE("%sFailed to add internal tag");
        KM_LOGE("%sFailed to build extensiond for csr");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    STACK_OF(X509_EXTENSION)* exts = sk_X509_EXTENSION_new_null();
    if (!exts) {
        KM_LOGE("%sMemoery allocation failed");
        KM_LOGE("%sFailed to build extensiond for csr");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (add_table_extensions(exts, key_par, request_par) != 0) {
        free_extensions(exts);
        KM_LOGE("%sFailed to build extensiond for csr");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    // The key-usage builder always gives a value, so the list is never empty.
    int ok = X509_REQ_add_extensions(req, exts);
    free_extensions(exts);
    if (!ok) {
        KM_LOGE("%sFailed to add extensions");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// The challenge as a challengePassword, its bytes unchanged in a PrintableString.
int add_csr_attrs(X509_REQ* req, const km_stack* request_par) {
    km_bytes challenge = {nullptr, 0};
    // Absent or unreadable (given twice): no attribute.
    if (km_get_tag(request_par, KM_TAG_ATTESTATION_CHALLENGE, 0, &challenge) <= 0) return 0;
    int r = 0;
    ASN1_STRING* value = ASN1_STRING_type_new(V_ASN1_PRINTABLESTRING);
    if (!value || challenge.len > INT32_MAX ||
        !ASN1_STRING_set(value, challenge.len ? challenge.data : nullptr, static_cast<int>(challenge.len))) {
        KM_LOGE("%sFailed to form attribute");
        ASN1_STRING_free(value);
        r = KM_ERROR_UNKNOWN_ERROR;
    } else {
        X509_ATTRIBUTE* attr = X509_ATTRIBUTE_create(NID_pkcs9_challengePassword, V_ASN1_PRINTABLESTRING, value);
        if (!attr) ASN1_STRING_free(value);
        if (!attr || !X509_REQ_add1_attr(req, attr)) {
            KM_LOGE("%sFailed to add attr");
            r = KM_ERROR_UNKNOWN_ERROR;
        }
        X509_ATTRIBUTE_free(attr);
    }
    free(challenge.data);
    if (r != 0) KM_LOGE("%sFailed to add attrs");
    return r;
}

// Public key, subject, extensions and challenge of a new request, signed and checked with the
// key's own private key.
int build_and_sign(X509_REQ* req, EVP_PKEY* pkey, KM_KEY_BLOB* key, const km_stack* request_par) {
    if (!X509_REQ_set_pubkey(req, pkey)) {
        KM_LOGE("%spubkey set fail");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (km_set_csr_subject_name(req, key->par) != 0) {
        KM_LOGE("%sFailed to set CSR");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (form_extensions_stack(req, key->par, request_par) != 0) return KM_ERROR_UNKNOWN_ERROR;
    if (add_csr_attrs(req, request_par) != 0) return KM_ERROR_UNKNOWN_ERROR;
    // sha256WithRSAEncryption (PKCS #1 v1.5) or ecdsa-with-SHA256; no factory key takes part.
    if (X509_REQ_sign(req, pkey, EVP_sha256()) <= 0) {
        KM_LOGE("%sX509 req sign fail");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (X509_REQ_verify(req, pkey) != 1) {
        KM_LOGE("%sgenerated CSR is failed during verification");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    return 0;
}

// The DER request as a new string; none after a logged failure.
km_asn1_string* encode_csr(X509_REQ* req) {
    int len = i2d_X509_REQ(req, nullptr);
    if (len <= 0) {
        KM_LOGE("%sFailed to deserialize csr");
        return nullptr;
    }
    km_asn1_string* value = km_asn1_string_new(KM_V_OCTET_STRING);
    auto* der = static_cast<uint8_t*>(malloc(static_cast<size_t>(len)));
    if (!value || !der) {
        KM_LOGE("%sFailed to allocate memory");
        free(der);
        km_asn1_string_free(value);
        return nullptr;
    }
    unsigned char* p = der;
    if (i2d_X509_REQ(req, &p) != len) {
        KM_LOGE("%sFailed to deserialize csr");
        free(der);
        km_asn1_string_free(value);
        return nullptr;
    }
    km_asn1_string_adopt(value, der, static_cast<size_t>(len));
    return value;
}

}  // namespace

X509_EXTENSION* create_ext_by_oid(const km_asn1_string* value, const char* oid, int critical) {
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 0);
    if (!obj) {
        KM_LOGE("%sOBJ_txt2obj() failed");
        return nullptr;
    }
    X509_EXTENSION* ext = nullptr;
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    if (data && value->length <= INT32_MAX &&
        ASN1_OCTET_STRING_set(data, value->data, static_cast<int>(value->length))) {
        ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, critical, data);
    }
    if (!ext) KM_LOGE("%sX509_EXTENSION_create_by_OBJ() failed");
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(obj);
    return ext;
}

int form_csr(KM_KEY_BLOB* key, const km_stack* request_par, X509_REQ** out) {
    // A new request has version 0, which nothing changes.
    X509_REQ* req = X509_REQ_new();
    if (!req) {
        KM_LOGE("%sFailed to allocate memory");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    if (!key->par && !(key->par = km_sk_new_null())) {
        KM_LOGE("%sFailed to allocate memory");
        X509_REQ_free(req);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    EVP_PKEY* pkey = get_evp_key(key);
    if (!pkey) {
        KM_LOGE("%scertificate new fail");
        X509_REQ_free(req);
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    int r = build_and_sign(req, pkey, key, request_par);
    EVP_PKEY_free(pkey);
    if (r != 0) {
        X509_REQ_free(req);
        return r;
    }
    *out = req;
    return 0;
}

int32_t swd_generate_csr(const KM_INDATA* in, KM_OUTDATA* out) {
    if (!km_ASN1_INTEGER_assign(&out->cmd, kCmdGenerateCsr)) return KM_ERROR_UNKNOWN_ERROR;
    KM_KEY_BLOB* key = nullptr;
    int r = km_deserialize_key(in, &key);
    if (r != 0) {
        KM_LOGE("%sFailed to deserialize key");
        return r;
    }
    X509_REQ* req = nullptr;
    r = form_csr(key, in->par, &req);
    KM_KEY_BLOB_free(key);
    if (r != 0) {
        KM_LOGE("%sFailed to form csr");
        return r;
    }
    km_asn1_string* der = encode_csr(req);
    X509_REQ_free(req);
    if (!der) return KM_ERROR_UNKNOWN_ERROR;
    km_asn1_string_free(out->bin0);
    out->bin0 = der;
    return 0;
}
