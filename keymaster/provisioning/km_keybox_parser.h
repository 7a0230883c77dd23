// The keybox parser: a small scanner for the one fixed element structure of the factory keybox
// XML, not a general XML parser. It finds elements and attributes by bounded byte searches and
// fills one static record with the device id and, per algorithm, a PEM private key and a PEM
// certificate chain. No text is assumed to be zero-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t KEYBOX_FORMAT_PEM = 0;
// Indices wherever the parser takes one.
constexpr int KEYBOX_INDEX_RSA = 0;
constexpr int KEYBOX_INDEX_EC = 1;
// The most certificates a chain may announce, and the most keybox_parser_get_cert_chain hands out.
constexpr int KEYBOX_MAX_CERTS_ANNOUNCED = 99;
constexpr int KEYBOX_MAX_CERTS_SERVED = 10;

// A private key or a certificate: the trimmed element content (owned, not zero-terminated).
// Command 18 decodes the PEM body in place, after which `data` holds `length` DER bytes.
struct keybox_item {
    uint32_t format;
    uint32_t length;
    uint8_t* data;
    uint32_t capacity;  // of `data`, all of which is wiped on release whatever `length` became
};

struct keybox_chain {
    int32_t count;
    keybox_item* certs;  // count records
};

struct keybox_parser {
    const uint8_t* text;  // not owned
    uint32_t length;
    char* device_id;
    keybox_item* ec_key;
    keybox_chain* ec_chain;
    keybox_item* rsa_key;
    keybox_chain* rsa_chain;
};

// Resets the one static record over `text` and hands it out: 1, or 0 without a record pointer
// or a text.
int keybox_parser_init(keybox_parser** out, const uint8_t* text, uint32_t length);
// 1 when the keybox gave a device id and, for both algorithms, a key and a chain of at least
// one certificate; 0 otherwise.
int keybox_parser_parse(keybox_parser* parser);
// The key of index 0 (RSA) or 1 (EC), or none.
keybox_item* keybox_parser_get_private_key(keybox_parser* parser, int index);
// The certificates of index 0 (RSA) or 1 (EC) when the chain holds 1 to KEYBOX_MAX_CERTS_SERVED,
// none otherwise; `count` receives the chain's count for either index (0 without a chain).
keybox_item* keybox_parser_get_cert_chain(keybox_parser* parser, int index, int32_t* count);
// Frees everything the record owns; key bytes are wiped first.
void keybox_parser_free(keybox_parser* parser);
