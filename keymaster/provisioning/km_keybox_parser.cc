// The keybox parser. Every search is bounded by its region, and every region lies inside the
// keybox text: a pattern counts only where it fits wholly inside the region it is searched in.
#include "provisioning/km_keybox_parser.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "log/km_log.h"

namespace {

// The one record that keybox_parser_init hands out. Starting another keybox releases the contents
// of the previous one, so pointers taken from the getters do not survive a second init.
keybox_parser g_parser;

// Cannot collide with a real offset: a match at i needs i + len <= n with len at least 1, so i
// stays below n.
constexpr size_t kNotFound = static_cast<size_t>(-1);

// A borrowed view into the keybox text. It owns nothing, so whatever the record is to keep must be
// copied out of it.
struct region {
    const uint8_t* p;
    size_t n;
    // Clamps instead of underflowing: a start at or behind the end gives an empty region, in which
    // every search fails.
    region rest(size_t from) const { return from >= n ? region{p + n, 0} : region{p + from, n - from}; }
};

// Offset of the first occurrence of `pattern` that fits wholly inside `r`.
size_t find(region r, const char* pattern) {
    size_t len = strlen(pattern);
    // The length test comes first so that the loop never compares past the region; the empty
    // pattern is refused because the loop reads pattern[0].
    if (len == 0 || len > r.n) return kNotFound;
    for (size_t i = 0; i + len <= r.n; i++) {
        if (r.p[i] == static_cast<uint8_t>(pattern[0]) && memcmp(r.p + i + 1, pattern + 1, len - 1) == 0) return i;
    }
    return kNotFound;
}

// An element's opening tag: offsets of its "<" and of the first ">" behind it.
struct opening {
    size_t lt;
    size_t gt;
};

// OPEN_INFINITE means that the "<" and the name were found but no ">" follows within the region.
enum open_result { OPEN_OK, OPEN_MISSING, OPEN_INFINITE };

// The name is matched as a prefix: "<Key" would also match "<Keybox". The callers therefore search
// inside the body of the enclosing element, behind its own opening tag. Offsets are relative to
// `r`.
open_result open_element(region r, const char* open, opening* tag) {
    tag->lt = find(r, open);
    if (tag->lt == kNotFound) return OPEN_MISSING;
    size_t gt = find(r.rest(tag->lt), ">");
    if (gt == kNotFound) return OPEN_INFINITE;
    tag->gt = tag->lt + gt;
    return OPEN_OK;
}

// ATTR_IMPROPER covers a name without a double quote directly behind it and a value without a
// closing quote inside the tag.
enum attr_result { ATTR_OK, ATTR_MISSING, ATTR_IMPROPER };

// The double-quoted value of `name` (which ends in "=") inside the opening tag.
attr_result attribute(region r, const opening& tag, const char* name, region* value) {
    // Both the "<" and the ">" are included, so the last byte of `inside` is the ">" and the read
    // at `quote` stays in bounds.
    region inside = {r.p + tag.lt, tag.gt - tag.lt + 1};
    size_t at = find(inside, name);
    if (at == kNotFound) return ATTR_MISSING;
    size_t quote = at + strlen(name);  // at most the ">" (the name ends before it)
    if (inside.p[quote] != '"') return ATTR_IMPROPER;
    size_t start = quote + 1;
    if (start >= inside.n - 1) return ATTR_IMPROPER;  // the value would start at the ">"
    // The final ">" is left out of the search. For <Key algorithm="rsa"> the tag has 21 bytes, the
    // name is at 5, the quote at 15 and the value starts at 16; the closing quote is found at 3
    // within the remaining 4 bytes, giving "rsa". An empty pair of quotes is accepted as an empty
    // value.
    size_t close = find(region{inside.p + start, inside.n - 1 - start}, "\"");
    if (close == kNotFound) return ATTR_IMPROPER;
    *value = {inside.p + start, close};
    return ATTR_OK;
}

// Compares lengths before bytes, so a shorter value is not read past its end. The match is exact
// and case-sensitive: "pem" passes, "PEM" does not.
bool value_is(region v, const char* text) { return v.n == strlen(text) && memcmp(v.p, text, v.n) == 0; }

// The content between the opening tag and the first `closing` behind it, and the region bytes
// consumed up to and including the closing tag.
bool close_element(region r, const opening& tag, const char* closing, region* content, size_t* consumed) {
    // The first closing tag ends the element, so nested elements of the same name are not
    // supported. For <A>xy</A>, gt is 2 and the closing tag is at 2 behind it, so 2 + 1 + 2 + 4 =
    // 9 bytes are consumed.
    region behind = r.rest(tag.gt + 1);
    size_t at = find(behind, closing);
    if (at == kNotFound) return false;
    *content = {behind.p, at};
    *consumed = tag.gt + 1 + at + strlen(closing);
    return true;
}

bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0; }

// The content without leading and trailing blanks (space, tab, line ends, zero bytes).
region get_trimed_string(region r) {
    while (r.n && is_blank(r.p[0])) r = {r.p + 1, r.n - 1};
    while (r.n && is_blank(r.p[r.n - 1])) r.n--;
    // Content made only of blanks comes back with length 0, which the key and certificate parsers
    // refuse.
    return r;
}

// Releases the bytes but not the item itself, because certificates are elements of one array.
// Clearing the fields makes a repeated call harmless.
void free_item_bytes(keybox_item* item) {
    if (!item) return;
    if (item->data) OPENSSL_cleanse(item->data, item->capacity);
    free(item->data);
    item->data = nullptr;
    item->length = item->capacity = 0;
}

// For items allocated on their own, as the private keys are; null is accepted.
void free_item(keybox_item* item) {
    free_item_bytes(item);
    free(item);
}

void free_chain(keybox_chain* chain) {
    if (!chain) return;
    // Also works on a partly filled chain: the array comes from calloc, so records not yet parsed
    // hold null data and are skipped over harmlessly.
    for (int32_t i = 0; chain->certs && i < chain->count; i++) free_item_bytes(&chain->certs[i]);
    free(chain->certs);
    free(chain);
}

// Any index other than RSA selects the EC slot, here and in chain_slot, so callers must check the
// range first.
keybox_item** key_slot(keybox_parser* p, int index) { return index == KEYBOX_INDEX_RSA ? &p->rsa_key : &p->ec_key; }
keybox_chain** chain_slot(keybox_parser* p, int index) {
    return index == KEYBOX_INDEX_RSA ? &p->rsa_chain : &p->ec_chain;
}

// The count's text: one character c gives c - '0', digit or not (the chain's limits refuse what is out of
// range); two decimal digits give their value. Anything else gives 0, which no chain accepts.
int32_t certificate_count(region v) {
    if (v.n == 1) return static_cast<int32_t>(v.p[0]) - '0';
    if (v.n != 2) return 0;
    int32_t count = 0;
    // "12" runs through 1 to 12. The text is not trimmed, so a digit with a blank beside it has
    // two characters and gives 0.
    for (size_t i = 0; i < v.n; i++) {
        if (v.p[i] < '0' || v.p[i] > '9') return 0;
        count = count * 10 + (v.p[i] - '0');
    }
    return count;
}

// Like the other element parsers, returns the bytes consumed from `r`, or 0 on failure. Success
// cannot be 0, since the count includes the closing tag. `out` is written only on success, so a
// failed record stays as the caller left it.
size_t parse_Certificate(keybox_parser* p, region r, keybox_item* out) {
    if (!p || !r.p || !out) {
        KM_LOGE("%sparse %s invalid arg", "Certificate");
        return 0;
    }
    opening tag;
    open_result opened = open_element(r, "<Certificate", &tag);
    if (opened == OPEN_MISSING) {
        KM_LOGE("%sno key in xml");
        return 0;
    }
    if (opened == OPEN_INFINITE) {
        KM_LOGE("%sinfinite tag %s in xml", "Certificate");
        return 0;
    }
    region format;
    attr_result attr = attribute(r, tag, "format=", &format);
    if (attr == ATTR_MISSING) {
        KM_LOGE("%sno %s in xml", "format=");
        return 0;
    }
    if (attr == ATTR_IMPROPER || !value_is(format, "pem")) {
        KM_LOGE("%sno proper format in xml");
        return 0;
    }
    region content;
    size_t consumed = 0;
    if (!close_element(r, tag, "</Certificate>", &content, &consumed)) {
        KM_LOGE("%scannot find the tag %s", "</Certificate>");
        return 0;
    }
    region cert = get_trimed_string(content);
    if (cert.n == 0) {
        KM_LOGE("%sget_trimed_string fail, cert len is %u", 0u);
        return 0;
    }
    // The item gets its own copy, so decoding it in place later does not alter the keybox text.
    uint8_t* bytes = static_cast<uint8_t*>(malloc(cert.n));
    if (!bytes) {
        KM_LOGE("%sallocation error for cert data(len %u)", static_cast<unsigned>(cert.n));
        return 0;
    }
    memcpy(bytes, cert.p, cert.n);
    *out = {KEYBOX_FORMAT_PEM, static_cast<uint32_t>(cert.n), bytes, static_cast<uint32_t>(cert.n)};
    return consumed;
}

// Passes on whatever number the text gives; the range is checked by parse_CertificateChain before
// it sizes an allocation.
size_t parse_NumberOfCertificates(keybox_parser* p, region r, int32_t* count) {
    if (!p || !r.p || !count) {
        KM_LOGE("%sparse %s invalid arg", "NumberOfCertificates");
        return 0;
    }
    opening tag;
    open_result opened = open_element(r, "<NumberOfCertificates", &tag);
    if (opened == OPEN_MISSING) {
        KM_LOGE("%sno key in xml");
        return 0;
    }
    if (opened == OPEN_INFINITE) {
        KM_LOGE("%sinfinite tag %s in xml", "NumberOfCertificates");
        return 0;
    }
    region content;
    size_t consumed = 0;
    if (!close_element(r, tag, "</NumberOfCertificates>", &content, &consumed)) {
        KM_LOGE("%scannot find the tag %s", "</NumberOfCertificates>");
        return 0;
    }
    *count = certificate_count(content);
    return consumed;
}

size_t parse_CertificateChain(keybox_parser* p, region r, int index) {
    if (!p || !r.p) {
        KM_LOGE("%sparse %s invalid arg", "CertificateChain");
        return 0;
    }
    if (index < 0 || index > KEYBOX_INDEX_EC) {
        KM_LOGE("%sunsupported key type %d", index);
        return 0;
    }
    opening tag;
    open_result opened = open_element(r, "<CertificateChain", &tag);
    if (opened == OPEN_MISSING) {
        KM_LOGE("%sno key in xml");
        return 0;
    }
    if (opened == OPEN_INFINITE) {
        KM_LOGE("%sinfinite tag %s in xml", "CertificateChain");
        return 0;
    }
    // All further searches stay inside this body, so a chain with too few certificates cannot
    // borrow one from the next key.
    region body;
    size_t consumed = 0;
    if (!close_element(r, tag, "</CertificateChain>", &body, &consumed)) {
        KM_LOGE("%scannot find the tag %s", "</CertificateChain>");
        return 0;
    }
    keybox_chain* chain = static_cast<keybox_chain*>(calloc(1, sizeof(keybox_chain)));
    if (!chain) {
        KM_LOGE("%scannot allocate memory fo cert chain");
        return 0;
    }
    // `at` becomes the position behind the count element. Certificates are searched from there on,
    // so one placed before the count is not seen.
    size_t at = parse_NumberOfCertificates(p, body, &chain->count);
    if (at == 0) {
        KM_LOGE("%sparsing error for %s", "CertificateChain");
        free(chain);
        return 0;
    }
    // Bounds the allocation and the loop below to 1 to 99 records. Up to this point the chain has
    // no array, so a plain free releases it.
    if (chain->count < 1 || chain->count > KEYBOX_MAX_CERTS_ANNOUNCED) {
        KM_LOGE("%sno certificate number");
        free(chain);
        return 0;
    }
    chain->certs = static_cast<keybox_item*>(calloc(static_cast<size_t>(chain->count), sizeof(keybox_item)));
    if (!chain->certs) {
        KM_LOGE("%scannot allocate memory fo certificates");
        free(chain);
        return 0;
    }
    for (int32_t i = 0; i < chain->count; i++) {
        // Each search starts behind the previous certificate. Fewer certificates than announced
        // fail the whole chain; additional ones are ignored.
        size_t used = parse_Certificate(p, body.rest(at), &chain->certs[i]);
        if (used == 0) {
            KM_LOGE("%sparsing error for %s", "CertificateChain");
            free_chain(chain);
            return 0;
        }
        at += used;
    }
    // The slot changes only once the new chain is complete. A chain already there, from an earlier
    // key of the same algorithm, is released first.
    free_chain(*chain_slot(p, index));
    *chain_slot(p, index) = chain;
    return consumed;
}

// Builds the key aside and puts it into the slot of `index` as the last step, so a failure leaves
// the slot as it was.
size_t parse_PrivateKey(keybox_parser* p, region r, int index) {
    if (!p || !r.p) {
        KM_LOGE("%sparse %s invalid arg", "PrivateKey");
        return 0;
    }
    if (index < 0 || index > KEYBOX_INDEX_EC) {
        KM_LOGE("%sunsupported key type %d", index);
        return 0;
    }
    opening tag;
    open_result opened = open_element(r, "<PrivateKey", &tag);
    if (opened == OPEN_MISSING) {
        KM_LOGE("%sno key in xml");
        return 0;
    }
    if (opened == OPEN_INFINITE) {
        KM_LOGE("%sinfinite tag %s in xml", "PrivateKey");
        return 0;
    }
    region format;
    attr_result attr = attribute(r, tag, "format=", &format);
    if (attr == ATTR_MISSING) {
        KM_LOGE("%sno %s in xml", "format=");
        return 0;
    }
    if (attr == ATTR_IMPROPER || !value_is(format, "pem")) {
        KM_LOGE("%sno proper format in xml");
        return 0;
    }
    region content;
    size_t consumed = 0;
    if (!close_element(r, tag, "</PrivateKey>", &content, &consumed)) {
        KM_LOGE("%scannot find the tag %s", "</PrivateKey>");
        return 0;
    }
    keybox_item* key = static_cast<keybox_item*>(calloc(1, sizeof(keybox_item)));
    if (!key) {
        KM_LOGE("%sallocation error for pkey structure");
        return 0;
    }
    region pem = get_trimed_string(content);
    if (pem.n == 0) {
        KM_LOGE("%sget_trimed_string fail, privatekey len is %u", 0u);
        free(key);
        return 0;
    }
    key->data = static_cast<uint8_t*>(malloc(pem.n));
    if (!key->data) {
        KM_LOGE("%sallocation error for pkey data(len %u)", static_cast<unsigned>(pem.n));
        free(key);
        return 0;
    }
    memcpy(key->data, pem.p, pem.n);
    key->format = KEYBOX_FORMAT_PEM;
    // The cast loses nothing, because the region lies within a text whose length is itself 32
    // bits. `capacity` keeps the allocated size even if `length` is reduced later.
    key->length = key->capacity = static_cast<uint32_t>(pem.n);
    free_item(*key_slot(p, index));
    *key_slot(p, index) = key;
    return consumed;
}

size_t parse_Key(keybox_parser* p, region r) {
    if (!p || !r.p) {
        KM_LOGE("%sparse %s invalid arg", "Key");
        return 0;
    }
    opening tag;
    open_result opened = open_element(r, "<Key", &tag);
    if (opened == OPEN_MISSING) {
        KM_LOGE("%sno key in xml");
        return 0;
    }
    if (opened == OPEN_INFINITE) {
        KM_LOGE("%sinfinite tag %s in xml", "Key");
        return 0;
    }
    region algorithm;
    attr_result attr = attribute(r, tag, "algorithm=", &algorithm);
    if (attr == ATTR_MISSING) {
        KM_LOGE("%sno %s in xml", "algorithm=");
        return 0;
    }
    // Stays -1 for an improper attribute as well as for an unknown name, so both end in the same
    // refusal.
    int index = -1;
    if (attr == ATTR_OK && value_is(algorithm, "rsa")) index = KEYBOX_INDEX_RSA;
    if (attr == ATTR_OK && value_is(algorithm, "ecdsa")) index = KEYBOX_INDEX_EC;
    if (index < 0) {
        KM_LOGE("%sno proper algorithm in xml");
        return 0;
    }
    region body;
    size_t consumed = 0;
    if (!close_element(r, tag, "</Key>", &body, &consumed)) {
        KM_LOGE("%scannot find the tag %s", "</Key>");
        return 0;
    }
    // The key stays in its slot even if the chain then fails; keybox_parser_parse notices the
    // missing chain.
    size_t at = parse_PrivateKey(p, body, index);
    if (at == 0) {
        KM_LOGE("%sparsing error for %s", "PrivateKey");
        return 0;
    }
    // The chain is searched only behind the private key.
    if (parse_CertificateChain(p, body.rest(at), index) == 0) {
        KM_LOGE("%sparsing error for %s", "CertificateChain");
        return 0;
    }
    return consumed;
}

size_t parse_Keybox(keybox_parser* p, region r) {
    opening tag;
    open_result opened = open_element(r, "<Keybox", &tag);
    if (opened == OPEN_MISSING) {
        KM_LOGE("%sno keybox in xml");
        return 0;
    }
    if (opened == OPEN_INFINITE) {
        KM_LOGE("%sinfinite tag %s in xml", "Keybox");
        return 0;
    }
    region id;
    attr_result attr = attribute(r, tag, "DeviceID=", &id);
    if (attr == ATTR_MISSING) {
        KM_LOGE("%sno %s in xml", "DeviceID=");
        return 0;
    }
    if (attr == ATTR_IMPROPER) {
        KM_LOGE("%sno proper device id in xml");
        return 0;
    }
    char* copy = static_cast<char*>(malloc(id.n + 1));
    if (!copy) {
        KM_LOGE("%smemory allocation fail");
        return 0;
    }
    // The value is not zero-terminated in the text, hence the additional byte. The id is stored
    // before the body is looked at, so it can be present although the keys are not.
    memcpy(copy, id.p, id.n);
    copy[id.n] = 0;
    free(p->device_id);
    p->device_id = copy;
    region body;
    size_t consumed = 0;
    if (!close_element(r, tag, "</Keybox>", &body, &consumed)) {
        KM_LOGE("%scannot find the tag %s", "</Keybox>");
        return 0;
    }
    // Exactly two key elements are read, in either order. If both name the same algorithm, the
    // second replaces the first and the other algorithm's slots remain empty, which fails the
    // check in keybox_parser_parse.
    size_t first = parse_Key(p, body);
    if (first == 0 || parse_Key(p, body.rest(first)) == 0) {
        KM_LOGE("%sparsing error for %s", "Key");
        return 0;
    }
    return consumed;
}

bool chain_present(const keybox_chain* chain) { return chain && chain->count >= 1 && chain->certs; }

}  // namespace

int keybox_parser_init(keybox_parser** out, const uint8_t* text, uint32_t length) {
    if (!out || !text) {
        KM_LOGE("%sinvalid ctx pointer");
        return 0;
    }
    // Whatever a previous keybox left behind is released, not dropped.
    keybox_parser_free(&g_parser);
    // The text is borrowed and must stay valid until parsing is done; keys, certificates and the
    // device id are copies and do not depend on it afterwards.
    g_parser = {text, length, nullptr, nullptr, nullptr, nullptr, nullptr};
    *out = &g_parser;
    return 1;
}

int keybox_parser_parse(keybox_parser* parser) {
    if (!parser || !parser->text) return 0;
    // Success is read from what the record holds afterwards, not from the element parsers.
    parse_Keybox(parser, region{parser->text, parser->length});
    // Expects a record fresh from keybox_parser_init, since entries left by an earlier parse would
    // count here too. A chain of more than KEYBOX_MAX_CERTS_SERVED certificates still passes.
    return parser->device_id && parser->ec_key && parser->ec_key->data && chain_present(parser->ec_chain) &&
                   parser->rsa_key && parser->rsa_key->data && chain_present(parser->rsa_chain)
               ? 1
               : 0;
}

keybox_item* keybox_parser_get_private_key(keybox_parser* parser, int index) {
    if (!parser || (index != KEYBOX_INDEX_RSA && index != KEYBOX_INDEX_EC)) return nullptr;
    // The item remains owned by the record, so the caller must not free it; null when no such key
    // was parsed.
    return *key_slot(parser, index);
}

keybox_item* keybox_parser_get_cert_chain(keybox_parser* parser, int index, int32_t* count) {
    if (!parser || !count || (index != KEYBOX_INDEX_RSA && index != KEYBOX_INDEX_EC)) return nullptr;
    const keybox_chain* chain = *chain_slot(parser, index);
    *count = chain ? chain->count : 0;
    // `count` is already set at this point: a chain of 12 certificates gives 12 together with a
    // null result. With invalid arguments `count` is left untouched.
    if (!chain || chain->count < 1 || chain->count > KEYBOX_MAX_CERTS_SERVED) return nullptr;
    return chain->certs;
}

void keybox_parser_free(keybox_parser* parser) {
    if (!parser) return;
    free(parser->device_id);
    free_item(parser->ec_key);
    free_item(parser->rsa_key);
    free_chain(parser->ec_chain);
    free_chain(parser->rsa_chain);
    // The record is static and is not freed itself. Clearing the pointers lets it be released
    // again, as keybox_parser_init does on each start.
    parser->device_id = nullptr;
    parser->ec_key = parser->rsa_key = nullptr;
    parser->ec_chain = parser->rsa_chain = nullptr;
}
