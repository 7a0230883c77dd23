// Certificate subjects: the DER name of KM_TAG_CERTIFICATE_SUBJECT, or the short text form of
// KM_TAG_VORLANE_CERTIFICATE_SUBJECT ("CN=Key 1, O=Lab"): items split at every comma, no
// escaping; a bare item is a CN; each item becomes one attribute in its own RDN.
#include <cstdlib>
#include <cstring>

#include "km_errors.h"
#include "attestation/km_cert_helpers.h"
#include "params/km_params.h"
#include "log/km_log.h"

namespace {

constexpr char kDefaultSubject[] = "Android Keystore Key";
constexpr char kOidPrefix[] = "OID.";
constexpr size_t kOidPrefixLen = sizeof(kOidPrefix) - 1;

// One item of the text, as [begin, end) of the private copy.
struct subject_item {
    char* begin;
    size_t len;
};

// Spaces at either edge go first; then tabs, line feeds and zero bytes go wherever they are.
// Other control bytes are kept: they reach the name as the client sent them.
void trim_item(subject_item* item) {
    while (item->len > 0 && item->begin[0] == ' ') {
        item->begin++;
        item->len--;
    }
    while (item->len > 0 && item->begin[item->len - 1] == ' ') item->len--;
    size_t kept = 0;
    for (size_t i = 0; i < item->len; i++) {
        char c = item->begin[i];
        if (c != '\0' && c != '\t' && c != '\n') item->begin[kept++] = c;
    }
    item->len = kept;
}

// Splits "field=value" (the value ends at the next '='), or takes a bare item as a CN value.
// The field is NUL-terminated in place; 0 or -1.
int parse_subject(subject_item* item, const char** field, const char** value, size_t* value_len) {
    char* eq = item->len ? static_cast<char*>(memchr(item->begin, '=', item->len)) : nullptr;
    if (item->len == 0 || (eq && eq == item->begin + item->len - 1)) {
        KM_LOGE("%sFailed to parse subject");
        return -1;
    }
    if (!eq) {
        *field = "CN";
        *value = item->begin;
        *value_len = item->len;
        return 0;
    }
    char* v = eq + 1;
    size_t rest = item->len - static_cast<size_t>(v - item->begin);
    char* next = static_cast<char*>(memchr(v, '=', rest));
    *value_len = next ? static_cast<size_t>(next - v) : rest;
    if (*value_len == 0) {
        KM_LOGE("%sFailed to parse subject");
        return -1;
    }
    *eq = '\0';
    *field = item->begin;
    *value = v;
    return 0;
}

int add_item(X509_NAME* name, subject_item* item) {
    trim_item(item);
    const char* field = nullptr;
    const char* value = nullptr;
    size_t value_len = 0;
    if (parse_subject(item, &field, &value, &value_len) != 0) {
        KM_LOGE("%sFailed to parse subject");
        return -1;
    }
    if (strncmp(field, kOidPrefix, kOidPrefixLen) == 0) field += kOidPrefixLen;
    if (!X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value),
                                    static_cast<int>(value_len), -1, 0)) {
        KM_LOGE("%sX509_NAME_add_entry_by_txt() failed");
        return -1;
    }
    return 0;
}

// Parses the text (its own copy, which it edits and frees); 0 and the name, or -38.
int form_subject(char* text, size_t len, X509_NAME** out) {
    X509_NAME* name = X509_NAME_new();
    int r = name ? 0 : -1;
    size_t pos = 0;
    while (r == 0) {
        char* comma = static_cast<char*>(memchr(text + pos, ',', len - pos));
        size_t end = comma ? static_cast<size_t>(comma - text) : len;
        subject_item item = {text + pos, end - pos};
        r = add_item(name, &item);
        pos = comma ? end + 1 : len;
        if (pos >= len) break;
    }
    free(text);
    if (r != 0) {
        X509_NAME_free(name);
        KM_LOGE("%sFaield to create subject");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    *out = name;
    return 0;
}

// The value of a byte tag: 1 with an allocated copy (possibly empty), 0 when absent, -1.
int read_subject_tag(const km_stack* par, uint32_t tag, km_bytes* value) {
    int count = km_get_tag(par, tag, 0, nullptr);
    if (count <= 0) return count < 0 ? -1 : 0;
    *value = {nullptr, 0};
    return km_get_tag(par, tag, 0, value) == 1 ? 1 : -1;
}

}  // namespace

int create_subject(const km_stack* par, X509_NAME** out, int der_form) {
    uint32_t tag = der_form ? KM_TAG_CERTIFICATE_SUBJECT : KM_TAG_VORLANE_CERTIFICATE_SUBJECT;
    km_bytes value = {nullptr, 0};
    int found = read_subject_tag(par, tag, &value);
    if (found < 0) {
        if (der_form) {
            KM_LOGE("%sFailed to get KM_TAG_CERTIFICATE_SUBJECT");
        } else {
            KM_LOGE("%sFailed to get KM_TAG_VORLANE_CERTIFICATE_SUBJECT");
        }
        return KM_ERROR_UNKNOWN_ERROR;
    }
    if (found == 1 && value.len > 0) {
        if (!der_form) return form_subject(reinterpret_cast<char*>(value.data), value.len, out);
        const unsigned char* p = value.data;
        X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(value.len));
        bool whole = name && p == value.data + value.len;
        free(value.data);
        if (!whole) {
            X509_NAME_free(name);
            KM_LOGE("%sFaile to get X509_NAME");
            return KM_ERROR_UNKNOWN_ERROR;
        }
        *out = name;
        return 0;
    }
    free(value.data);
    char* text = static_cast<char*>(malloc(sizeof(kDefaultSubject)));
    if (!text) return KM_ERROR_MEMORY_ALLOCATION_FAILED;
    memcpy(text, kDefaultSubject, sizeof(kDefaultSubject));
    return form_subject(text, sizeof(kDefaultSubject) - 1, out);
}

int km_set_cert_subject_name(X509* cert, const km_stack* par, int der_form) {
    X509_NAME* name = nullptr;
    if (create_subject(par, &name, der_form) != 0) {
        KM_LOGE("%sFailed to create subject");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    int ok = X509_set_subject_name(cert, name);
    X509_NAME_free(name);
    if (!ok) {
        KM_LOGE("%sFailed to set subject");
        return KM_ERROR_INVALID_ARGUMENT;
    }
    return 0;
}
