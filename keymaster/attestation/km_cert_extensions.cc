// The fixed extension table of issued certificates and the one way an extension is added.
#include <cstring>

#include "km_errors.h"
#include "attestation/km_cert_helpers.h"
#include "provisioning/km_cert_ext_values.h"
#include "log/km_log.h"

// Adds the fixed set of extensions to a certificate and then sets its subject name. Each table row
// pairs an extension's name with the function that builds its value and a critical flag, set for
// keyUsage alone. km_add_cert_extensions() walks the rows in order and passes each value built to
// swd_cert_add_ext_by_oid().
const km_cert_ext_row km_cert_ext_table[4] = {
    {KM_TARQ_PROPERTIES_OID, km_build_tarq_properties, 0},
    {"extendedKeyUsage", km_build_ext_key_usage, 0},
    {"subjectAltName", km_build_subject_alt, 0},
    {"keyUsage", km_build_key_usage, 1},
};

int swd_cert_add_ext_by_oid(X509* cert, const km_asn1_string* value, const char* oid, int critical) {
    // The 0 lets names as well as dotted numbers be looked up, so the table can use "keyUsage"
    // directly.
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 0);
    if (!obj) {
        KM_LOGE("%sOBJ_txt2obj() failed");
        return KM_ERROR_UNKNOWN_ERROR;
    }
    int r = KM_ERROR_UNKNOWN_ERROR;
    ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_new();
    X509_EXTENSION* ext = nullptr;
    if (data && ASN1_OCTET_STRING_set(data, value->data, static_cast<int>(value->length))) {
        ext = X509_EXTENSION_create_by_OBJ(nullptr, obj, critical, data);
    }
    if (!ext) {
        KM_LOGE("%sX509_EXTENSION_create_by_OBJ() failed");
    } else if (!X509_add_ext(cert, ext, -1)) {
        KM_LOGE("%sX509_add_ext() failed");
    } else {
        r = 0;
    }
    X509_EXTENSION_free(ext);
    ASN1_OCTET_STRING_free(data);
    ASN1_OBJECT_free(obj);
    return r;
}

int km_add_cert_extensions(X509* cert, const km_stack* key_chars, const km_stack* attest_par, X509*, int tak) {
    for (const km_cert_ext_row& row : km_cert_ext_table) {
        // TAK certificates carry keyUsage alone from the table.
        if (tak && strcmp(row.oid, "keyUsage") != 0) continue;
        km_asn1_string* value = nullptr;
        if (row.build(key_chars, attest_par, &value) != 0) {
            // A builder may have set a value before failing, so it is released here too.
            km_asn1_string_free(value);
            return KM_ERROR_INVALID_ARGUMENT;
        }
        // No value without an error means the extension does not apply, and the row is skipped.
        if (!value) continue;
        int r = swd_cert_add_ext_by_oid(cert, value, row.oid, row.critical);
        km_asn1_string_free(value);
        if (r != 0) return KM_ERROR_UNKNOWN_ERROR;
    }
    return km_set_cert_subject_name(cert, attest_par, tak) == 0 ? 0 : KM_ERROR_UNKNOWN_ERROR;
}
