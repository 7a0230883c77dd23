// The vendor TEE-properties extension value: what the TEE vouches for about a key (the caller's
// challenge, the applications that created, administer or use it, a confirmed device
// identifier and, on request, the device's integrity state).
#include <cstdlib>
#include <cstring>

#include "attestation/km_attest_cert.h"
#include "attestation/km_key_attest.h"
#include "keys/km_integrity.h"
#include "km_errors.h"
#include "params/km_params.h"
#include "provisioning/km_cert_ext_values.h"
#include "log/km_log.h"
#include "keys/km_device_state.h"

namespace {

// Builds the DER value of the TEE-properties extension from a key's characteristics and the
// attestation parameters. km_build_tarq_properties gathers the inputs into a tarq_inputs, decides
// whether a device identifier is required, and returns without a value when there is nothing to
// state. Otherwise build_TARQ_properties fills a TARQ_TEE_PROPERTIES, leaving absent inputs unset,
// and encodes it. Each part hangs on that record as soon as it is made, so releasing the record on
// failure releases the parts as well.
constexpr char kVendorIssuerPrefix[] = "vorlane";
// Serial and IMEI are only looked at for their presence, within this size.
constexpr size_t kIdScratch = 32;

// A byte value read as an allocated copy; `present` when the tag is there (possibly empty).
struct tag_text {
    bool present = false;
    km_bytes value = {nullptr, 0};
    // The bytes came from malloc, and free accepts the null of a tag that was absent. Pass this
    // type by pointer or reference: a copy would free the same bytes a second time.
    ~tag_text() { free(value.data); }
};

// Everything the value is made of.
struct tarq_inputs {
    bool integrity = false;
    tag_text challenge, creator, accessors, administrators, device_id;
};

bool read_text(const km_stack* set, uint32_t tag, tag_text* out) {
    // The value starts as a null pointer, which is how an allocated copy is asked for;
    // has_short_id passes a buffer of its own instead. An absent tag is a success with present
    // left false, and only a negative count is a failure.
    int count = km_get_tag(set, tag, 0, &out->value);
    if (count < 0) return false;
    out->present = count > 0;
    return true;
}

// Present when it reads once and fits the scratch buffer.
bool has_short_id(const km_stack* set, uint32_t tag) {
    uint8_t scratch[kIdScratch];
    km_bytes b = {scratch, sizeof(scratch)};
    return km_get_tag(set, tag, 0, &b) > 0;
}

// The device identifier is stated only for the maker's issuer with serial and IMEI given.
bool device_id_expected(const km_stack* attest_par) {
    return km_vendor_issuer_starts_with(nullptr, attest_par, kVendorIssuerPrefix) &&
           has_short_id(attest_par, KM_TAG_ATTESTATION_ID_SERIAL) && has_short_id(attest_par, KM_TAG_ATTESTATION_ID_IMEI);
}

// Gives null both when the allocation fails and when the bytes cannot be set, so callers need a
// single test. The caller owns the result.
km_asn1_string* printable(const uint8_t* bytes, size_t len) {
    km_asn1_string* s = km_asn1_string_new(KM_V_PRINTABLE_STRING);
    if (s && !km_asn1_string_set(s, bytes, len)) {
        km_asn1_string_free(s);
        return nullptr;
    }
    return s;
}

// An accessor entry: "*" is everyone; otherwise user, '_', application; without '_' the
// whole entry names the application.
void split_accessor(const uint8_t* entry, size_t len, const uint8_t** user, size_t* user_len, const uint8_t** app,
                    size_t* app_len) {
    // The first underscore splits, so the application may contain more: 0_my_app, 8 bytes long,
    // gives user 0 and the 6 bytes my_app. An empty entry skips memchr and comes out as an empty
    // user and an empty application. The results point into the entry and are valid only as long
    // as it is.
    const auto* us = len ? static_cast<const uint8_t*>(memchr(entry, '_', len)) : nullptr;
    if (len == 1 && entry[0] == '*') {
        *user = *app = entry;
        *user_len = *app_len = 1;
    } else if (us) {
        *user = entry;
        *user_len = static_cast<size_t>(us - entry);
        *app = us + 1;
        *app_len = static_cast<size_t>(entry + len - us - 1);
    } else {
        *user = entry;
        *user_len = 0;
        *app = entry;
        *app_len = len;
    }
}

// Fills trustboot, warranty and icd from the integrity record; 0, -41 or -1000.
int build_integrity_status(const km_attestation_integrity* record, INTEGRITY_STATUS** slot) {
    INTEGRITY_STATUS* status = INTEGRITY_STATUS_new();
    if (!status) {
        KM_LOGE("%sFailed to allocate memory or invalid input");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    status->trustboot = km_set_ASN1_ENUMERATED(record->trustboot);
    status->warranty = km_set_ASN1_ENUMERATED(record->warranty);
    status->icd = km_set_ASN1_ENUMERATED(record->compromised);
    // The three values are tested together once all have been tried; INTEGRITY_STATUS_free also
    // releases a partly filled record. auth_result is not set here: build_TARQ_properties adds it
    // afterwards.
    if (!status->trustboot || !status->warranty || !status->icd) {
        KM_LOGE("%sFailed to create integrity_status. Some values are NULL");
        INTEGRITY_STATUS_free(status);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    *slot = status;
    return 0;
}

// Releases what a failed build holds; none.
km_asn1_string* abandon(TARQ_TEE_PROPERTIES* ktp, km_asn1_string* value = nullptr) {
    // Takes the record and, once it exists, the output string, so that each failure below can log
    // and leave in one step. The null it returns is the caller's failure result.
    km_asn1_string_free(value);
    TARQ_TEE_PROPERTIES_free(ktp);
    return nullptr;
}

// The record from the inputs and its DER; none after a logged failure.
km_asn1_string* build_TARQ_properties(const tarq_inputs& in) {
    TARQ_TEE_PROPERTIES* ktp = TARQ_TEE_PROPERTIES_new();
    if (!ktp) {
        KM_LOGE("%sTARQ_TEE_PROPERTIES_new() fail");
        return nullptr;
    }
    // Presence decides, not length: a challenge tag that is there but empty still produces a
    // field.
    if (in.challenge.present && !(ktp->challenge = printable(in.challenge.value.data, in.challenge.value.len))) {
        KM_LOGE("%sASN1_OCTET_STRING_set error");
        return abandon(ktp);
    }
    if (in.creator.present) {
        // Only the first entry names the creator.
        const uint8_t* first = nullptr;
        size_t first_len = 0;
        km_next_token(in.creator.value.data, in.creator.value.len, ',', &first, &first_len);
        const uint8_t *user, *app;
        size_t user_len, app_len;
        split_accessor(first, first_len, &user, &user_len, &app, &app_len);
        int r = build_TARQ_accessor(&ktp->creator, user, user_len, app, app_len, KM_TARQ_RIGHTS_CREATOR);
        if (r != 0) {
            KM_LOGE("%sbuild_TARQ_accessor() fail halret = %d", r);
            return abandon(ktp);
        }
    }
    // Administrators and accessors differ only in their source text, target field and rights
    // value, so one loop builds both. The text is held by reference, because copying a tag_text
    // would free its bytes twice.
    const struct {
        const tag_text& text;
        km_stack** slot;
        uint32_t rights;
    } sets[] = {{in.administrators, &ktp->administrators, KM_TARQ_RIGHTS_ADMINISTRATOR},
                {in.accessors, &ktp->accessors, KM_TARQ_RIGHTS_ACCESSOR}};
    for (const auto& s : sets) {
        if (!s.text.present) continue;
        int r = build_TARQ_accessor_set(s.slot, s.text.value.data, s.text.value.len, s.rights);
        if (r != 0) {
            KM_LOGE("%sbuild_TARQ_accessor_set() fail halret = %d", r);
            return abandon(ktp);
        }
    }
    if (in.device_id.present && !(ktp->id_attest = printable(in.device_id.value.data, in.device_id.value.len))) {
        KM_LOGE("%sASN1_OCTET_STRING_set error");
        return abandon(ktp);
    }
    if (in.integrity) {
        km_attestation_integrity record;
        // An incomplete record still goes in: its hash is then all zero.
        int r = tz_check_attestation_integrity_status(&record);
        // Logged but not fatal: the integrity fields are still built from the record.
        if (r != 0) KM_LOGE("%stz_check_attestation_integrity_status failed. ret = %d", r);
        r = build_integrity_status(&record, &ktp->integrity);
        if (r != 0) {
            KM_LOGE("%sbuild_integrity_status failed. ret = %d", r);
            return abandon(ktp);
        }
        // This has to follow build_integrity_status, which creates the ktp->integrity record that
        // auth_result is stored in.
        if (!(ktp->integrity->auth_result = swd_get_authenticate_result())) {
            KM_LOGE("%sswd_get_authenticate_result failed");
            return abandon(ktp);
        }
        ktp->attestation_record_hash = km_set_ASN1_OCTET_STRING(record.atn_blob_hash, sizeof(record.atn_blob_hash));
        if (!ktp->attestation_record_hash) {
            KM_LOGE("%sASN1_OCTET_STRING_set error");
            return abandon(ktp);
        }
    }
    km_asn1_string* value = km_asn1_string_new(KM_V_OCTET_STRING);
    if (!value) {
        KM_LOGE("%sFailed to allocate memory");
        return abandon(ktp);
    }
    // The first call, without a buffer, only measures; the second encodes into a buffer of exactly
    // that size. The record must not change between the two.
    int len = i2d_TARQ_TEE_PROPERTIES(ktp, nullptr, 0);
    if (len <= 0) {
        KM_LOGE("%si2d_TARQ_TEE_PROPERTIES(ktp, NULL) fail");
        return abandon(ktp, value);
    }
    auto* der = static_cast<uint8_t*>(malloc(static_cast<size_t>(len)));
    if (!der) {
        KM_LOGE("%starq_properties alloc fail");
        return abandon(ktp, value);
    }
    int written = i2d_TARQ_TEE_PROPERTIES(ktp, der, static_cast<size_t>(len));
    if (written <= 0) {
        KM_LOGE("%si2d_KM_KEY_DESCRIPTION(ktp, &p) fail");
        // The buffer still belongs to this function until km_asn1_string_adopt, so abandon would
        // not release it.
        free(der);
        return abandon(ktp, value);
    }
    // value takes over der here, which is why it is not freed afterwards. Only the record is left
    // to release.
    km_asn1_string_adopt(value, der, static_cast<size_t>(written));
    TARQ_TEE_PROPERTIES_free(ktp);
    return value;
}

}  // namespace

int build_TARQ_accessor(ACCESSOR** slot, const uint8_t* user, size_t user_len, const uint8_t* app, size_t app_len,
                        uint32_t rights) {
    ACCESSOR* accessor = ACCESSOR_new();
    if (!accessor) {
        KM_LOGE("%sFailed to allocate memory");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    // All three fields are made before the single test, and ACCESSOR_free clears up whichever of
    // them exist. *slot is written only on success, so a failed call leaves nothing for the caller
    // to release.
    accessor->user = printable(user, user_len);
    accessor->application = printable(app, app_len);
    accessor->rights = km_set_ASN1_ENUMERATED(rights);
    if (!accessor->user || !accessor->application || !accessor->rights) {
        KM_LOGE("%sFailed to create user = %p or application = %p or rights = %p", static_cast<void*>(accessor->user),
                static_cast<void*>(accessor->application), static_cast<void*>(accessor->rights));
        ACCESSOR_free(accessor);
        return KM_ERROR_UNKNOWN_ERROR;
    }
    *slot = accessor;
    return 0;
}

// Makes one accessor per comma-separated entry, all with the same rights: the text 0_a,* gives
// user 0 with application a, then * for both. The caller's slot is set only when the whole list
// was built.
int build_TARQ_accessor_set(km_stack** slot, const uint8_t* text, size_t len, uint32_t rights) {
    km_stack* set = km_sk_new_null();
    if (!set) {
        KM_LOGE("%sFailed to allocate memory");
        return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    }
    int r = 0;
    // The loop ends at the end of the text, at the first failure or on a null position. Empty text
    // therefore gives an empty set and a result of 0.
    for (const uint8_t* pos = text; r == 0 && pos && pos < text + len;) {
        const uint8_t* entry = nullptr;
        size_t entry_len = 0;
        pos = km_next_token(pos, static_cast<size_t>(text + len - pos), ',', &entry, &entry_len);
        const uint8_t *user, *app;
        size_t user_len, app_len;
        split_accessor(entry, entry_len, &user, &user_len, &app, &app_len);
        ACCESSOR* accessor = nullptr;
        if (build_TARQ_accessor(&accessor, user, user_len, app, app_len, rights) != 0) {
            KM_LOGE("%sFailed to build tarq accessor");
            r = KM_ERROR_UNKNOWN_ERROR;
        } else if (!km_sk_push(set, accessor)) {
            KM_LOGE("%sFailed to push accessor");
            // The push failed, so the cleanup loop below cannot reach this accessor and it is
            // released on its own.
            ACCESSOR_free(accessor);
            r = KM_ERROR_UNKNOWN_ERROR;
        }
    }
    if (r != 0) {
        // The accessors are released one by one before the stack that holds the pointers to them.
        for (int i = 0; i < km_sk_num(set); i++) ACCESSOR_free(static_cast<ACCESSOR*>(km_sk_value(set, i)));
        km_sk_free(set);
        return r;
    }
    *slot = set;
    return 0;
}

int km_build_tarq_properties(const km_stack* key_chars, const km_stack* attest_par, km_asn1_string** out) {
    // Its destructors free the copied tag values on each return below, so no path needs a release
    // of its own.
    tarq_inputs in;
    in.integrity = swd_is_attest_integrity_required(attest_par) != 0;
    // The challenge comes from the attestation request; creator, accessors and administrators come
    // from the key's own characteristics. A missing tag passes, a failed read stops the build.
    if (!read_text(attest_par, KM_TAG_ATTESTATION_CHALLENGE, &in.challenge) ||
        !read_text(key_chars, KM_TAG_VORLANE_CREATOR, &in.creator) ||
        !read_text(key_chars, KM_TAG_VORLANE_ACCESSORS, &in.accessors) ||
        !read_text(key_chars, KM_TAG_VORLANE_ADMINISTRATORS, &in.administrators)) {
        KM_LOGE("%sFailed to get tag");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // The maker's issuer with serial and IMEI must state which device the key is on.
    if (device_id_expected(attest_par) &&
        (!read_text(attest_par, KM_TAG_ATTESTATION_ID_DEVICE, &in.device_id) || !in.device_id.present)) {
        KM_LOGE("%sFailed to get tag");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // Asks only for the number of occurrences, hence the null output. A missing tag is logged and
    // the build goes on.
    if (in.integrity && km_get_tag(attest_par, KM_TAG_VORLANE_AUTHENTICATE_PACKAGE, 0, nullptr) == 0) {
        KM_LOGW("%sno KM_TAG_VORLANE_AUTHENTICATE_PACKAGE in attest_par");
    }
    // Nothing to state: *out is left untouched and 0 is returned, so having no value is not an
    // error. A device identifier counts only if device_id_expected held, as it is not read
    // otherwise.
    if (!in.challenge.present && !in.creator.present && !in.administrators.present && !in.accessors.present &&
        !in.device_id.present && !in.integrity) {
        KM_LOGW("%sTARQ properties won't be added");
        return 0;
    }
    km_asn1_string* value = build_TARQ_properties(in);
    // Whatever went wrong in the build, out of memory included, is reported as
    // KM_ERROR_INVALID_ARGUMENT; the log holds the detail.
    if (!value) {
        KM_LOGE("%sFailed to build TARQ properties");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    *out = value;
    return 0;
}
