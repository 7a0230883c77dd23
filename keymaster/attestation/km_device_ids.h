// Device identifier attestation: requested identifiers checked against the MACed record that
// factory provisioning made (TAK), or serial and IMEI against the digest in the maker's VAK
// certificate (VAK), whose outcome goes into the record as the device identifier.
#pragma once

#include <openssl/x509.h>

#include "der/km_key_records.h"

constexpr size_t KM_DEVICE_ID_COUNT = 8;
constexpr size_t KM_DEVICE_ID_MAX = 32;
constexpr uint32_t KM_DEVICE_IDS_VERSION = 1;
// The tags identifiers are stored under in KM_DEVICE_IDS (factory provisioning writes them).
constexpr uint32_t KM_TAG_DEVICE_ID_BRAND = 0x90001412;
constexpr uint32_t KM_TAG_DEVICE_ID_DEVICE = 0x90001413;
constexpr uint32_t KM_TAG_DEVICE_ID_PRODUCT = 0x90001414;
constexpr uint32_t KM_TAG_DEVICE_ID_SERIAL = 0x90001415;
constexpr uint32_t KM_TAG_DEVICE_ID_IMEI = 0x90001416;
constexpr uint32_t KM_TAG_DEVICE_ID_IMEI2 = 0x90001417;
constexpr uint32_t KM_TAG_DEVICE_ID_MEID = 0x90001418;
constexpr uint32_t KM_TAG_DEVICE_ID_MANUFACTURER = 0x90001419;
constexpr uint32_t KM_TAG_DEVICE_ID_MODEL = 0x9000141A;
constexpr uint32_t KM_TAG_STORED_SECOND_IMEI = KM_TAG_DEVICE_ID_IMEI2;

// The request identifier tags in order, and the tags they are stored under.
extern const uint32_t km_request_id_tags[KM_DEVICE_ID_COUNT];
extern const uint32_t km_stored_id_tags[KM_DEVICE_ID_COUNT];
// The nine stored tags in record order (the second IMEI after the IMEI).
extern const uint32_t km_stored_id_order[KM_DEVICE_ID_COUNT + 1];

// 1 when the attestation parameters ask for any device identifier.
int km_has_device_id_request(const km_stack* attest_par);
// The TAK check; 0 or -66.
int swd_attest_ids_params(const km_stack* attest_par);
// The HMAC-SHA256 of each identifier and of the record: the factory side's steps, also used to
// make test records. 0 or -1.
int swd_hmac_device_id(const uint8_t key[32], const uint8_t* id, size_t len, uint8_t mac[32]);
int swd_hmac_device_ids_record(const uint8_t key[32], const km_stack* id_par, uint8_t mac[32]);
// The maker's check of serial and IMEI against the VAK certificate; 0 or -66.
int swd_attest_check_device_id(const km_stack* key_par, km_stack* attest_par, X509* issuer);
