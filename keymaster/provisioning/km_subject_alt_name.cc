// The subjectAltName value of issued certificates: GeneralNames from a comma-separated list of
// kind=value entries, with the address reader of iPAddress names.
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "params/km_params.h"
#include "provisioning/km_cert_ext_values.h"
#include "provisioning/km_ext_helpers.h"
#include "log/km_log.h"

namespace {

// Turns the subject-alternative-name text among a key's characteristics into a DER GeneralNames
// value. km_build_subject_alt reads the text, build_subject_alt walks its comma-separated entries,
// and each entry is matched against kKinds, whose setter stores the value as an IA5 string or, by
// way of scan_ip, as address bytes. One bad entry fails the whole value; no entry is skipped. Each
// GENERAL_NAME belongs to the function that made it until it is pushed on the list, which then
// releases it.
constexpr size_t kIpTextMax = 40;
constexpr size_t kIpTextMin = 8;
constexpr size_t kIpv6Groups = 8;
constexpr size_t kIpv4Groups = 4;
constexpr uint32_t kGroupLimit = 65536;

using name_setter = int (*)(const uint8_t* value, size_t len, int kind, GENERAL_NAME* name);

// Ties the spelling used in the list to the OpenSSL name type and to the setter for its value. A
// new kind needs only a row in kKinds, as long as its setter returns 0 on success and gives the
// value to the name.
struct alt_name_kind {
    const char* text;
    int kind;
    name_setter set;
};
constexpr alt_name_kind kKinds[] = {
    {"rfc822Name", GEN_EMAIL, set_name_ia5_cb},
    {"dNSName", GEN_DNS, set_name_ia5_cb},
    {"uniformResourceIdentifier", GEN_URI, set_name_ia5_cb},
    {"iPAddress", GEN_IPADD, set_name_ip_cb},
};

const alt_name_kind* kind_of(const uint8_t* text, size_t len) {
    for (const alt_name_kind& k : kKinds) {
        // The match is exact, case included. Lengths are compared first because the entry is not
        // NUL-terminated and memcmp must stay inside it.
        if (strlen(k.text) == len && memcmp(text, k.text, len) == 0) return &k;
    }
    return nullptr;
}

// The groups of an address text: decimal numbers below 65536 between separators.
size_t scan_groups(const uint8_t* text, size_t len, uint8_t sep, uint32_t (&groups)[kIpv6Groups]) {
    size_t count = 0;
    uint32_t current = 0;
    // Stores the number read so far and starts the next one. It refuses a ninth group, which would
    // land past the end of groups.
    auto close_group = [&]() {
        if (count == kIpv6Groups) return false;
        groups[count++] = current;
        current = 0;
        return true;
    };
    for (size_t i = 0; i < len; i++) {
        uint8_t c = text[i];
        // A NUL byte ends the text early and closes the group before it.
        if (c == 0) return close_group() ? count : 0;
        if (c == sep) {
            if (!close_group()) return 0;
        } else if (c >= '0' && c <= '9') {
            current = current * 10 + (c - '0');
            // Tested after each digit, so current is at most 65535 * 10 + 9 = 655359 and cannot
            // wrap.
            if (current >= kGroupLimit) return 0;
            if (i + 1 == len && !close_group()) return 0;
        } else {
            return 0;
        }
    }
    return count;
}

// One general name from a blank-free kind=value entry; none after a logged failure.
GENERAL_NAME* convert_str_to_subject_alt_name(const uint8_t* entry, size_t len) {
    // The first equals sign splits the entry, so a URI value may contain more of them. An entry
    // with nothing after the sign is refused.
    const uint8_t* eq = static_cast<const uint8_t*>(memchr(entry, '=', len));
    if (!eq || eq + 1 == entry + len) {
        KM_LOGE("%sFailed to find separator");
        return nullptr;
    }
    const alt_name_kind* kind = kind_of(entry, static_cast<size_t>(eq - entry));
    if (!kind) {
        KM_LOGE("%sFailed to get type of subject alt name");
        return nullptr;
    }
    GENERAL_NAME* name = GENERAL_NAME_new();
    if (!name) {
        KM_LOGE("%sFailed to allocate memory");
        return nullptr;
    }
    // For dNSName=host, 12 bytes long, the sign is at offset 7 and the value length is 12 - 7 - 1
    // = 4.
    if (kind->set(eq + 1, static_cast<size_t>(entry + len - eq - 1), kind->kind, name) != 0) {
        KM_LOGE("%sFailed to setup general name");
        GENERAL_NAME_free(name);
        return nullptr;
    }
    return name;
}

// Takes the next entry of the list at *pos and appends its name; 0 or -1.
int get_next_general_name(GENERAL_NAMES* names, const uint8_t** pos, const uint8_t* end) {
    const uint8_t* entry = nullptr;
    size_t len = 0;
    *pos = km_next_token(*pos, static_cast<size_t>(end - *pos), ',', &entry, &len);
    GENERAL_NAME* name = convert_str_to_subject_alt_name(entry, len);
    if (!name) {
        KM_LOGE("%sFailed to convert str to name");
        return -1;
    }
    if (!sk_GENERAL_NAME_push(names, name)) {
        KM_LOGE("%sFailed to push general name");
        // The push failed, so the list does not own the name and it has to be released here.
        GENERAL_NAME_free(name);
        return -1;
    }
    return 0;
}

// The DER GeneralNames of the blank-free list; none after a logged failure.
km_asn1_string* build_subject_alt(const uint8_t* text, size_t len) {
    GENERAL_NAMES* names = sk_GENERAL_NAME_new_null();
    if (!names) {
        KM_LOGE("%sFailed to allocate memory");
        return nullptr;
    }
    bool ok = true;
    for (const uint8_t* pos = text; ok && pos < text + len;) {
        ok = get_next_general_name(names, &pos, text + len) == 0;
        if (!ok) KM_LOGE("%sFailed to get next general name");
    }
    km_asn1_string* value = nullptr;
    // Text that yields no entry is an error, not an empty extension value.
    if (ok && sk_GENERAL_NAME_num(names) == 0) {
        KM_LOGE("%sNot proper general name string");
    } else if (ok) {
        km_i2d_step step = km_i2d_to_string(i2d_GENERAL_NAMES, names, &value);
        if (step == KM_I2D_LENGTH) KM_LOGE("%si2d_GENERAL_NAMES cannot get length");
        if (step == KM_I2D_ALLOC) KM_LOGE("%sFailed to alocate memory");
        if (step == KM_I2D_ENCODE) KM_LOGE("%si2d_GENERAL_NAMES failed");
    }
    // Releases the list and the names in it on success and failure alike; value holds the separate
    // DER encoding, or is still null.
    GENERAL_NAMES_free(names);
    return value;
}

}  // namespace

size_t scan_ip(const uint8_t* text, size_t len, uint8_t out[16]) {
    // A colon wins over a dot, so text with both is read as colon-separated and then refused at
    // the dot. Text with neither gets a count of 0 and is reported as malformed.
    uint8_t sep = memchr(text, ':', len) ? ':' : memchr(text, '.', len) ? '.' : 0;
    if (sep && len > kIpTextMax) {
        KM_LOGE("%sToo long string");
        return 0;
    }
    uint32_t groups[kIpv6Groups];
    size_t count = sep && len >= kIpTextMin ? scan_groups(text, len, sep, groups) : 0;
    if (sep == ':' && count == kIpv6Groups) {
        for (size_t i = 0; i < count; i++) {
            // High byte first, as iPAddress names need network order: group 8193 becomes 0x20,
            // 0x01.
            out[2 * i] = static_cast<uint8_t>(groups[i] >> 8);
            out[2 * i + 1] = static_cast<uint8_t>(groups[i]);
        }
        return 2 * kIpv6Groups;
    }
    if (sep == '.' && count == kIpv4Groups) {
        bool bytes = true;
        for (size_t i = 0; i < count; i++) bytes = bytes && groups[i] < 256;
        if (bytes) {
            for (size_t i = 0; i < count; i++) out[i] = static_cast<uint8_t>(groups[i]);
            return kIpv4Groups;
        }
    }
    KM_LOGE("%sMalformed address");
    return 0;
}

int set_name_ia5_cb(const uint8_t* value, size_t len, int kind, GENERAL_NAME* name) {
    ASN1_IA5STRING* ia5 = ASN1_IA5STRING_new();
    // The length is bounded before the cast to int. The string is released here on failure, while
    // GENERAL_NAME_set0_value below hands it to name.
    if (!ia5 || len > INT32_MAX || !ASN1_STRING_set(ia5, value, static_cast<int>(len))) {
        KM_LOGE("%sFailed to set ia5 string");
        ASN1_IA5STRING_free(ia5);
        return -1;
    }
    GENERAL_NAME_set0_value(name, kind, ia5);
    return 0;
}

int set_name_ip_cb(const uint8_t* value, size_t len, int kind, GENERAL_NAME* name) {
    uint8_t address[16];
    size_t n = scan_ip(value, len, address);
    // A failed scan leaves ip null, so it shares the failure path with a failed allocation.
    ASN1_OCTET_STRING* ip = n ? ASN1_OCTET_STRING_new() : nullptr;
    if (!ip || !ASN1_OCTET_STRING_set(ip, address, static_cast<int>(n))) {
        KM_LOGE("%sFailed to scan IP address");
        ASN1_OCTET_STRING_free(ip);
        return -1;
    }
    GENERAL_NAME_set0_value(name, kind, ip);
    return 0;
}

int km_build_subject_alt(const km_stack* key_chars, const km_stack*, km_asn1_string** out) {
    km_bytes text;
    int found = km_read_list_text(key_chars, KM_TAG_VORLANE_SUBJECT_ALT_NAME, &text);
    if (found < 0) {
        KM_LOGE("%sFailed to get subject");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    // No list is not an error: *out stays untouched and the caller gets 0.
    if (found == 0) return 0;
    km_asn1_string* value = build_subject_alt(text.data, text.len);
    free(text.data);
    if (!value) {
        KM_LOGE("%sFailed to add subject");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    *out = value;
    return 0;
}
